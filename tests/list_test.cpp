// The list container on its own: elements are distinct dummy pointers.
#include <gtest/gtest.h>

#include <vector>

#include "OrvaneCompiler.hpp"

namespace orvane {
namespace {

// Exercises the linked list through its header fields, its edit calls and its iterator. The
// elements are addresses of five globals, compared but not read through, so a test can tell them
// apart by pointer alone. Many tests start from the three-element list of ListABC, edit it, and
// hand it to Elements, which walks the nodes and checks the header against them. ListFree gets a
// null callback wherever the elements need no handling, since globals must not be freed.
int a, b, c, x, w;
void* const A = &a;
void* const B = &b;
void* const C = &c;
void* const X = &x;
void* const W = &w;

// Follows the next links from first and checks that size and last agree with the walk, so each
// comparison of contents also tests the header. The checks are EXPECTs: a mismatch is recorded and
// the contents still come back.
std::vector<void*> Elements(const list_t* lst) {
    std::vector<void*> out;
    for (const node_t* n = lst->first; n != nullptr; n = n->next) {
        out.push_back(n->data);
    }
    EXPECT_EQ(static_cast<int>(out.size()), lst->size);
    EXPECT_EQ(lst->last == nullptr ? nullptr : lst->last->data, out.empty() ? nullptr : out.back());
    // Comparing data alone would accept an earlier node holding the same pointer; a null next
    // shows that last is the end of the chain.
    if (lst->last != nullptr) {
        EXPECT_EQ(lst->last->next, nullptr);
    }
    return out;
}

list_t* ListABC() {
    list_t* lst = ListInit(nullptr);
    ListPushBack(lst, A);
    ListPushBack(lst, B);
    ListPushBack(lst, C);
    return lst;
}

TEST(List, WorkedExample) {
    list_t* lst = ListInit(nullptr);
    ASSERT_NE(lst, nullptr);
    EXPECT_EQ(lst->first, nullptr);
    EXPECT_EQ(lst->last, nullptr);
    EXPECT_EQ(lst->size, 0);
    ListPushBack(lst, A);
    ListPushBack(lst, B);
    ListPushBack(lst, C);
    EXPECT_EQ(Elements(lst), (std::vector<void*>{A, B, C}));
    ListInsert(lst, 0, X);
    EXPECT_EQ(Elements(lst), (std::vector<void*>{X, A, B, C}));
    ListFree(lst, nullptr);
}

TEST(List, InsertAtEachPosition) {
    // Index 3 equals the size and appends; 10 lies past the end and appends as well.
    const struct {
        size_t idx;
        std::vector<void*> expected;
    } cases[] = {
        {1, {A, X, B, C}},
        {2, {A, B, X, C}},
        {3, {A, B, C, X}},
        {10, {A, B, C, X}},
    };
    for (const auto& tc : cases) {
        list_t* lst = ListABC();
        ListInsert(lst, tc.idx, X);
        EXPECT_EQ(Elements(lst), tc.expected) << "idx " << tc.idx;
        ListFree(lst, nullptr);
    }
}

TEST(List, InsertIntoEmptyListIgnoresIndex) {
    list_t* lst = ListInit(nullptr);
    ListInsert(lst, 7, W);
    EXPECT_EQ(Elements(lst), (std::vector<void*>{W}));
    EXPECT_EQ(lst->first, lst->last);
    ListFree(lst, nullptr);
}

TEST(List, IteratorPeeksAndAdvances) {
    list_t* lst = ListABC();
    list_iter_t it = ListGetIter(lst);
    // k counts from the current element, so 3 and 4 run past the three elements. Peeking leaves
    // the iterator on A.
    const void* peeks[] = {A, B, C, nullptr, nullptr};
    for (size_t k = 0; k < 5; k++) {
        EXPECT_EQ(ListPeekK(&it, k), peeks[k]) << "k " << k;
    }
    EXPECT_EQ(ListPeek(&it), A);
    EXPECT_EQ(ListPeekNext(&it), B);
    EXPECT_EQ(ListAdvance(&it), A);
    EXPECT_EQ(ListPeek(&it), B);
    EXPECT_EQ(ListAdvance(&it), B);
    EXPECT_EQ(ListPeekNext(&it), nullptr);
    EXPECT_EQ(ListAdvance(&it), C);
    EXPECT_TRUE(ListAtEnd(&it));
    // A second round shows that advancing at the end leaves the iterator there.
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(ListAdvance(&it), nullptr);
        EXPECT_EQ(ListPeek(&it), nullptr);
        EXPECT_EQ(ListPeekNext(&it), nullptr);
        EXPECT_TRUE(ListAtEnd(&it));
    }
    ListFree(lst, nullptr);
}

TEST(List, CheckpointRestore) {
    list_t* lst = ListABC();
    list_iter_t it = ListGetIter(lst);
    ListAdvance(&it);
    // A plain copy of the iterator is the checkpoint. It is taken on B, so restoring undoes the
    // two advances that reach the end.
    list_iter_t checkpoint = it;
    ListAdvance(&it);
    ListAdvance(&it);
    ListRestore(&it, checkpoint);
    EXPECT_EQ(ListPeek(&it), B);
    ListFree(lst, nullptr);
}

bool SameElement(void* element, void* target) {
    return element == target;
}

TEST(List, MatchAdvancesOnlyOnTrue) {
    list_t* lst = ListABC();
    list_iter_t it = ListGetIter(lst);
    ListAdvance(&it);
    EXPECT_FALSE(ListMatch(&it, SameElement, A));
    EXPECT_EQ(ListPeek(&it), B);
    EXPECT_TRUE(ListMatch(&it, SameElement, B));
    EXPECT_EQ(ListPeek(&it), C);
    ListAdvance(&it);
    // Static, so the lambda can count without a capture and still convert to a plain function
    // pointer. It is zeroed separately because a static keeps its value if the test runs again.
    static int calls;
    calls = 0;
    auto counting = [](void*, void*) {
        calls++;
        return true;
    };
    // The predicate would return true, so false with no calls shows that the end is checked first.
    EXPECT_FALSE(ListMatch(&it, counting, nullptr));
    EXPECT_EQ(calls, 0);
    ListFree(lst, nullptr);
}

// ListAdvance returns null both for a stored null and at the end; only ListAtEnd separates them.
TEST(List, NullElementAndEndAreToldApartByAtEnd) {
    list_t* lst = ListInit(nullptr);
    ListPushBack(lst, nullptr);
    list_iter_t it = ListGetIter(lst);
    EXPECT_FALSE(ListAtEnd(&it));
    EXPECT_EQ(ListAdvance(&it), nullptr);
    EXPECT_TRUE(ListAtEnd(&it));
    ListFree(lst, nullptr);
}

TEST(List, IteratorSeesLaterAppends) {
    list_t* lst = ListInit(nullptr);
    list_iter_t at_end = ListGetIter(lst);
    EXPECT_TRUE(ListAtEnd(&at_end));
    ListPushBack(lst, A);
    // An iterator already at the end holds no node to continue from, so an append goes unseen
    // until ListReset. Once it stands on A, the later append of B is visible through A's link.
    EXPECT_TRUE(ListAtEnd(&at_end));
    ListReset(&at_end, lst);
    EXPECT_EQ(ListPeek(&at_end), A);
    ListPushBack(lst, B);
    EXPECT_EQ(ListPeekNext(&at_end), B);
    ListFree(lst, nullptr);
}

// The callback receives only the element, so the record is a global, cleared before each use.
std::vector<void*> freed;
void RecordFree(void* element) {
    freed.push_back(element);
}

TEST(List, FreeHandsElementsOutInOrder) {
    freed.clear();
    ListFree(ListABC(), RecordFree);
    EXPECT_EQ(freed, (std::vector<void*>{A, B, C}));
    freed.clear();
    ListFree(ListInit(nullptr), RecordFree);
    EXPECT_TRUE(freed.empty());
}

TEST(List, InitOnAHeaderThatHoldsNodesEmptiesIt) {
    list_t header;
    ListInit(&header);
    ListPushBack(&header, A);
    // Saved first, because the second ListInit clears the header's pointers to the node without
    // freeing it.
    node_t* orphan = header.first;
    EXPECT_EQ(ListInit(&header), &header);
    EXPECT_EQ(header.size, 0);
    EXPECT_EQ(header.first, nullptr);
    EXPECT_EQ(header.last, nullptr);
    EXPECT_EQ(orphan->data, A); // not released: still ours to free
    free(orphan);
}

TEST(List, LinkAndUnlinkKeepTheHeaderRight) {
    list_t* lst = ListABC();
    // The unlinked node is returned and belongs to the caller; a null predecessor means the front.
    free(ListUnlinkAfter(lst, nullptr)); // A, at the front
    EXPECT_EQ(Elements(lst), (std::vector<void*>{B, C}));
    free(ListUnlinkAfter(lst, lst->first)); // C, the last
    EXPECT_EQ(Elements(lst), (std::vector<void*>{B}));
    free(ListUnlinkAfter(lst, nullptr)); // B, the only one
    EXPECT_EQ(Elements(lst), (std::vector<void*>{}));
    EXPECT_EQ(lst->first, nullptr);
    ListLinkAfter(lst, nullptr, NewNode(X));
    ListLinkAfter(lst, lst->first, NewNode(W));
    // Linking after X, which is not the last node, must leave last on W: X, W becomes X, A, W.
    ListLinkAfter(lst, lst->first, NewNode(A));
    EXPECT_EQ(Elements(lst), (std::vector<void*>{X, A, W}));
    ListFree(lst, nullptr);
}

} // namespace
} // namespace orvane
