// The list container driven by a byte-coded sequence of operations, checked
// after every step against a vector of the same elements and an iterator
// kept as an index into it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "OrvaneCompiler.hpp"

using namespace orvane;

namespace {

[[noreturn]] void Fail(const char* what) {
    fprintf(stderr, "list_fuzz: %s\n", what);
    abort();
}

void Check(bool ok, const char* what) {
    if (!ok) {
        Fail(what);
    }
}

// Elements are plain ids dressed as pointers, compared here but not read through. Id 0 would be
// null, which marks the end, so ids have to start at 1.
void* Element(uintptr_t id) {
    return reinterpret_cast<void*>(id);
}

// The iterator and the checkpoint are kept as the element they stand on;
// null is the end, as in the list.
struct Model {
    std::vector<void*> items;
    void* iter = nullptr;
    void* checkpoint = nullptr;
};

// An absent element gives the size, which After turns into null. The first match is enough because
// each element gets a fresh id.
size_t IndexOf(const Model& m, void* element) {
    for (size_t i = 0; i < m.items.size(); i++) {
        if (m.items[i] == element) {
            return i;
        }
    }
    return m.items.size();
}

// The element `k` steps after `from`, or null past the end.
void* After(const Model& m, void* from, size_t k) {
    // The end has no index, so it stays the end for every k.
    if (from == nullptr) {
        return nullptr;
    }
    size_t index = IndexOf(m, from) + k;
    return index < m.items.size() ? m.items[index] : nullptr;
}

void CheckList(const list_t* lst, const Model& m) {
    Check(lst->size == static_cast<int>(m.items.size()), "size");
    Check((lst->first == nullptr) == m.items.empty(), "first");
    Check((lst->last == nullptr) == m.items.empty(), "last");
    size_t i = 0;
    for (const node_t* n = lst->first; n != nullptr; n = n->next, i++) {
        // The bound comes before the index, so a chain that is too long, or that loops, fails here
        // instead of reading past the vector.
        Check(i < m.items.size() && n->data == m.items[i], "chain");
        Check(n->next != nullptr || n == lst->last, "last node");
    }
    Check(i == m.items.size(), "chain length");
}

bool Equal(void* element, void* target) {
    return element == target;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    list_t* lst = ListInit(nullptr);
    Model m;
    list_iter_t it = ListGetIter(lst);
    list_iter_t checkpoint = it;
    uintptr_t next_id = 1;
    // A step takes two bytes, the operation and its argument; an odd byte left at the end is
    // ignored.
    for (size_t pos = 0; pos + 1 < size; pos += 2) {
        uint8_t arg = bytes[pos + 1];
        switch (bytes[pos] % 12) {
        case 0:
            ListPushBack(lst, Element(next_id));
            m.items.push_back(Element(next_id++));
            break;
        case 1: {
            size_t idx = arg % 8;
            // An index past the end is expected to append: with 3 elements, idx 7 gives at 3.
            size_t at = idx == 0 ? 0 : std::min(idx, m.items.size());
            ListInsert(lst, idx, Element(next_id));
            m.items.insert(m.items.begin() + static_cast<long>(at), Element(next_id++));
            break;
        }
        case 2: {
            if (m.items.empty()) {
                break;
            }
            size_t at = arg % m.items.size();
            // prev ends on the node before position at, and stays null when the head is to go. For
            // at 2 it goes to the first node, then to the second.
            node_t* prev = nullptr;
            for (size_t i = 0; i < at; i++) {
                prev = prev == nullptr ? lst->first : prev->next;
            }
            node_t* removed = ListUnlinkAfter(lst, prev);
            Check(removed->data == m.items[at], "unlinked the wrong node");
            // The unlinked node belongs to the caller. Its data is an id, so the node is all there
            // is to free.
            free(removed);
            // An iterator on a released node must not be used again.
            if (m.iter == m.items[at] || m.checkpoint == m.items[at]) {
                // Both are renewed even if only one stood on the node. The model still counts the
                // removed element here, so a size above 1 means the list has a first node to read.
                it = checkpoint = ListGetIter(lst);
                m.iter = m.checkpoint = m.items.size() > 1 ? lst->first->data : nullptr;
            }
            m.items.erase(m.items.begin() + static_cast<long>(at));
            break;
        }
        case 3:
            // The advance returns the element it leaves, so it is compared before the model moves.
            Check(ListAdvance(&it) == m.iter, "advance");
            m.iter = After(m, m.iter, 1);
            break;
        case 4: Check(ListPeek(&it) == m.iter, "peek"); break;
        case 5: Check(ListPeekNext(&it) == After(m, m.iter, 1), "peek next"); break;
        case 6: Check(ListPeekK(&it, arg % 6) == After(m, m.iter, arg % 6), "peek k"); break;
        case 7: Check(ListAtEnd(&it) == (m.iter == nullptr), "at end"); break;
        case 8:
            ListReset(&it, lst);
            m.iter = m.items.empty() ? nullptr : m.items[0];
            break;
        case 9:
            checkpoint = it;
            m.checkpoint = m.iter;
            break;
        case 10:
            ListRestore(&it, checkpoint);
            m.iter = m.checkpoint;
            break;
        case 11: {
            // An odd argument asks for next_id, which is not in the list yet, so the match must
            // fail and leave the iterator in place. At the end even a null target must not match.
            void* target = arg % 2 == 0 ? m.iter : Element(next_id);
            bool expected = m.iter != nullptr && target == m.iter;
            Check(ListMatch(&it, Equal, target) == expected, "match");
            if (expected) {
                m.iter = After(m, m.iter, 1);
            }
            break;
        }
        }
        CheckList(lst, m);
        Check(ListPeek(&it) == m.iter, "iterator position");
    }
    // No element destructor is passed, since the ids own no memory.
    ListFree(lst, nullptr);
    return 0;
}
