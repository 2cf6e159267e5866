#pragma once
#include <cstdint>

// Singly linked list that owns its nodes: a node released through the list is
// destroyed through its virtual destructor.
class ListNode {
public:
    ListNode() = default;
    ListNode(const ListNode&) = delete;
    ListNode& operator=(const ListNode&) = delete;
    virtual ~ListNode() = default;

    ListNode* next = nullptr;
};

class List {
public:
    List() = default;
    List(const List&) = delete;
    List& operator=(const List&) = delete;
    virtual ~List();

    void Append(ListNode* node);
    void Prepend(ListNode* node);
    void InsertAfter(ListNode* node, ListNode* chain);
    void Unlink(ListNode* node, ListNode* before);
    void Remove(ListNode* node, ListNode* before);
    void MoveToEnd(ListNode* node);
    bool Next(ListNode*& cursor) const;
    void Clear();
    int32_t Count() const;

    ListNode* head = nullptr;
    ListNode* tail = nullptr;
};
