/*
 * Keeps a chain of nodes with head and tail, both null when empty, so adding at either end needs
 * no walk. Unlink only detaches a node, leaving its next pointer as it was; Remove and Clear also
 * delete.
 */
#include "core/list.h"

List::~List()
{
    Clear();
}

void List::Append(ListNode* node)
{
    if (!node) {
        return;
    }
    node->next = nullptr;
    if (tail) {
        tail->next = node;
    } else {
        head = node;
    }
    tail = node;
}

void List::Prepend(ListNode* node)
{
    if (!node) {
        return;
    }
    node->next = head;
    head = node;
    if (!tail) {
        tail = node;
    }
}

void List::InsertAfter(ListNode* node, ListNode* chain)
{
    if (!node || !chain) {
        return;
    }
    // The whole chain goes in: X-Y after A in A-B gives A-X-Y-B.
    ListNode* last = chain;
    while (last->next) {
        last = last->next;
    }
    last->next = node->next;
    node->next = chain;
    if (node == tail) {
        tail = last;
    }
}

void List::Unlink(ListNode* node, ListNode* before)
{
    if (!node) {
        return;
    }
    // Without a given predecessor the walk finds it, and a node not in the list changes nothing. A
    // given one is not checked.
    if (!before) {
        ListNode* walk = head;
        while (walk && walk != node) {
            before = walk;
            walk = walk->next;
        }
        if (!walk) {
            return;
        }
    }
    if (!before) {
        head = head->next;
    }
    if (node == tail) {
        tail = before;
        if (before) {
            before->next = nullptr;
        }
    } else if (before) {
        before->next = node->next;
    }
}

void List::Remove(ListNode* node, ListNode* before)
{
    if (!node) {
        return;
    }
    Unlink(node, before);
    delete node;
}

void List::MoveToEnd(ListNode* node)
{
    if (!node) {
        return;
    }
    Unlink(node, nullptr);
    Append(node);
}

bool List::Next(ListNode*& cursor) const
{
    // Null starts at the head, so calling again after the end starts over.
    cursor = cursor ? cursor->next : head;
    return cursor != nullptr;
}

void List::Clear()
{
    // Each node leaves the list before its destructor runs, so an exit
    // function that edits or clears the list never meets the running entry.
    while (head) {
        ListNode* node = head;
        head = node->next;
        // Reset before the delete, so a node appended by the destructor does not link to the dying
        // one.
        if (!head) {
            tail = nullptr;
        }
        delete node;
    }
}

int32_t List::Count() const
{
    int32_t count = 0;
    for (ListNode* node = head; node; node = node->next) {
        ++count;
    }
    return count;
}
