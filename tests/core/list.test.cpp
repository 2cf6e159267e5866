/*
 * Checks the linked list's order, its tail pointer and its ownership of nodes. Each node adds its
 * letter to one shared string when destroyed, so a test can read which nodes were released and in
 * what order. The table runs one operation on a list A, B, C, compares the walk and the released
 * letters, then lets the list die and compares again. Because the string is shared, it has to be
 * cleared before each measurement.
 */
#include "core/list.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::string destroyed;

struct Node : ListNode {
    explicit Node(char id_) : id(id_) {}
    ~Node() override { destroyed += id; }
    char id;
};

// A list A, B, C of nodes that record their destruction.
struct Fixture {
    // The member initialisers have already made all four nodes here. The list takes over A, B and
    // C; X stays outside, and whoever does not hand it to the list must delete it.
    Fixture()
    {
        destroyed.clear();
        list.Append(a);
        list.Append(b);
        list.Append(c);
    }
    List list;
    Node* a = new Node('A');
    Node* b = new Node('B');
    Node* c = new Node('C');
    Node* x = new Node('X');
};

// The order by `next` from head, checking that it ends at tail.
std::string Walk(const List& list)
{
    std::string ids;
    ListNode* last = nullptr;
    for (ListNode* n = list.head; n; n = n->next) {
        ids += static_cast<Node*>(n)->id;
        last = n;
    }
    // For an empty list last stays null, so the tail must be null too.
    EXPECT_EQ(last, list.tail) << "tail is not the last node";
    EXPECT_EQ(list.Count(), static_cast<int32_t>(ids.size()));
    return ids;
}

struct ListCase {
    const char* name;
    std::function<void(Fixture&)> op;
    const char* order;
    // Letters released by the operation itself, before the fixture ends.
    const char* destroyed;
};

class ListOperation : public testing::TestWithParam<ListCase> {};

TEST_P(ListOperation, KeepsOrderTailAndOwnership)
{
    const ListCase& c = GetParam();
    {
        Fixture f;
        c.op(f);
        EXPECT_EQ(Walk(f.list), c.order);
        EXPECT_EQ(destroyed, c.destroyed);
        // X may have been destroyed by the operation, be owned by the list, or be loose, as after
        // UnlinkMissingChangesNothing. Only a loose X is deleted here; otherwise it would be freed
        // twice.
        bool xReleased = std::string(c.destroyed).find('X') != std::string::npos;
        bool xInList = false;
        for (ListNode* n = f.list.head; n; n = n->next) {
            xInList |= n == f.x;
        }
        if (!xReleased && !xInList) {
            delete f.x;
        }
        // Drops the letters of the operation and of a loose X, so that only the list's own
        // destruction is recorded next.
        destroyed.clear();
    }
    // The list's destruction releases what is left, first to last.
    EXPECT_EQ(destroyed, std::string(c.order));
}

// Unlink only takes a node off, so those cases delete it themselves; Remove destroys it, even when
// it was not in the list.
INSTANTIATE_TEST_SUITE_P(
    List, ListOperation,
    testing::Values(
        ListCase{"AppendAtTail", [](Fixture& f) { f.list.Append(f.x); }, "ABCX", ""},
        ListCase{"PrependAtHead", [](Fixture& f) { f.list.Prepend(f.x); }, "XABC", ""},
        ListCase{"InsertAfterHead", [](Fixture& f) { f.list.InsertAfter(f.a, f.x); }, "AXBC", ""},
        ListCase{"InsertChainAfterTail",
                 [](Fixture& f) {
                     // With A taken off, the list is B, C. A then leads to X, and inserting A
                     // after C must bring both along and move the tail to X.
                     f.list.Unlink(f.a, nullptr);
                     f.a->next = f.x;
                     f.x->next = nullptr;
                     f.list.InsertAfter(f.c, f.a);
                 },
                 "BCAX", ""},
        ListCase{"UnlinkHead", [](Fixture& f) { f.list.Unlink(f.a, nullptr); delete f.a; }, "BC", "A"},
        ListCase{"UnlinkTailWithPredecessor",
                 [](Fixture& f) { f.list.Unlink(f.c, f.b); delete f.c; }, "AB", "C"},
        ListCase{"UnlinkMissingChangesNothing", [](Fixture& f) { f.list.Unlink(f.x, nullptr); }, "ABC", ""},
        ListCase{"RemoveMiddle", [](Fixture& f) { f.list.Remove(f.b, nullptr); }, "AC", "B"},
        ListCase{"RemoveTail", [](Fixture& f) { f.list.Remove(f.c, nullptr); }, "AB", "C"},
        ListCase{"RemoveMissingStillReleases", [](Fixture& f) { f.list.Remove(f.x, nullptr); }, "ABC", "X"},
        ListCase{"MoveHeadToEnd", [](Fixture& f) { f.list.MoveToEnd(f.a); }, "BCA", ""},
        ListCase{"MoveTailToEnd", [](Fixture& f) { f.list.MoveToEnd(f.c); }, "ABC", ""},
        ListCase{"AbsentNodesDoNothing",
                 [](Fixture& f) {
                     f.list.Append(nullptr);
                     f.list.Prepend(nullptr);
                     f.list.InsertAfter(nullptr, f.x);
                     f.list.Remove(nullptr, nullptr);
                     f.list.MoveToEnd(nullptr);
                 },
                 "ABC", ""},
        ListCase{"ClearFirstToLast", [](Fixture& f) { f.list.Clear(); }, "", "ABC"}),
    [](const testing::TestParamInfo<ListCase>& p) { return std::string(p.param.name); });

TEST(List, NextWalksFromAnAbsentCursorToTheEnd)
{
    Fixture f;
    std::string seen;
    ListNode* cursor = nullptr;
    // Next moves the cursor itself: null starts at the head, and stepping past C returns false and
    // leaves it null again.
    while (f.list.Next(cursor)) {
        seen += static_cast<Node*>(cursor)->id;
    }
    EXPECT_EQ(seen, "ABC");
    EXPECT_EQ(cursor, nullptr);
    delete f.x;
}

TEST(List, PrependAndRemoveOnAnEmptyListKeepHeadAndTailTogether)
{
    destroyed.clear();
    List list;
    auto* only = new Node('O');
    list.Prepend(only);
    EXPECT_EQ(list.head, only);
    EXPECT_EQ(list.tail, only);
    list.Remove(only, nullptr);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(destroyed, "O");
}

// Clear takes each node off before destroying it, so a destructor that looks
// at the list never sees itself there.
TEST(List, ClearDetachesEachNodeBeforeItsDestructorRuns)
{
    // With three nodes the destructors must see 2, 1 and 0 left; destroying before detaching would
    // give 3, 2, 1.
    struct Watching : ListNode {
        Watching(List& l, std::vector<int32_t>& c) : list(l), counts(c) {}
        ~Watching() override { counts.push_back(list.Count()); }
        List& list;
        std::vector<int32_t>& counts;
    };
    List list;
    std::vector<int32_t> counts;
    for (int i = 0; i < 3; ++i) {
        list.Append(new Watching(list, counts));
    }
    // Emptied by hand because counts is declared after list and dies first; nodes left for the
    // list's destructor would write to a dead vector.
    list.Clear();
    EXPECT_EQ(counts, (std::vector<int32_t>{2, 1, 0}));
}

} // namespace
