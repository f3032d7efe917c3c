// The list container: a singly linked list of untyped element pointers and a
// one-pointer iterator. It knows nothing of tokens. The records and
// declarations are in the public header; this file holds the definitions and
// is included once, by main.cpp.
#pragma once

#include <cstdlib>

#include "OrvaneCompiler.hpp"

namespace orvane {

// A node from the general-purpose heap, as every node of a list must be.
// Running out of memory ends the run rather than leave the list half-linked.
static node_t* AllocNode(void* data) {
    node_t* node = NewNode(data);
    if (node == nullptr) {
        OutOfMemory();
    }
    return node;
}

list_t* ListInit(list_t* lst) {
    if (lst == nullptr) {
        lst = static_cast<list_t*>(malloc(sizeof(list_t)));
        if (lst == nullptr) {
            return nullptr;
        }
    }
    lst->size = 0;
    lst->first = nullptr;
    lst->last = nullptr;
    return lst;
}

void ListLinkAfter(list_t* lst, node_t* prev, node_t* node) {
    node_t** slot = prev != nullptr ? &prev->next : &lst->first;
    node->next = *slot;
    *slot = node;
    if (node->next == nullptr) {
        lst->last = node;
    }
    lst->size += 1;
}

node_t* ListUnlinkAfter(list_t* lst, node_t* prev) {
    node_t** slot = prev != nullptr ? &prev->next : &lst->first;
    node_t* node = *slot;
    *slot = node->next;
    if (lst->last == node) {
        lst->last = prev;
    }
    lst->size -= 1;
    return node;
}

// Reads `size` for emptiness, as callers that keep only `size` right rely on.
void ListInsert(list_t* lst, size_t idx, void* data) {
    node_t* node = AllocNode(data);
    if (lst->size == 0) {
        lst->first = node;
        lst->last = node;
        lst->size = 1;
        return;
    }
    if (idx == 0) {
        ListLinkAfter(lst, nullptr, node);
        return;
    }
    node_t* prev = lst->first;
    for (size_t i = 0; i < idx - 1 && prev->next != nullptr; i++) {
        prev = prev->next;
    }
    ListLinkAfter(lst, prev, node);
}

// Reads `first` for emptiness and appends through `last`: constant time.
void ListPushBack(list_t* lst, void* data) {
    node_t* node = AllocNode(data);
    if (lst->first == nullptr) {
        lst->first = node;
    } else {
        lst->last->next = node;
    }
    lst->last = node;
    lst->size += 1;
}

list_iter_t ListGetIter(const list_t* lst) {
    return list_iter_t{lst != nullptr ? lst->first : nullptr};
}

void* ListAdvance(list_iter_t* it) {
    if (it->current == nullptr) {
        return nullptr;
    }
    void* data = it->current->data;
    it->current = it->current->next;
    return data;
}

void* ListPeek(const list_iter_t* it) {
    return it->current != nullptr ? it->current->data : nullptr;
}

void* ListPeekNext(const list_iter_t* it) {
    if (it->current == nullptr || it->current->next == nullptr) {
        return nullptr;
    }
    return it->current->next->data;
}

bool ListAtEnd(const list_iter_t* it) {
    return it->current == nullptr;
}

void ListReset(list_iter_t* it, const list_t* lst) {
    it->current = lst->first;
}

// Takes each `next` before the element and node go, so `free_func` may do
// anything to its element but must not touch the list.
void ListFree(list_t* lst, void (*free_func)(void*)) {
    if (lst == nullptr) {
        return;
    }
    node_t* node = lst->first;
    while (node != nullptr) {
        node_t* next = node->next;
        if (free_func != nullptr) {
            free_func(node->data);
        }
        free(node);
        node = next;
    }
    free(lst);
}

void* ListPeekK(const list_iter_t* it, size_t k) {
    node_t* node = it->current;
    for (size_t i = 0; i < k && node != nullptr; i++) {
        node = node->next;
    }
    return node != nullptr ? node->data : nullptr;
}

void ListRestore(list_iter_t* it, list_iter_t checkpoint) {
    *it = checkpoint;
}

bool ListMatch(list_iter_t* it, bool (*predicate)(void*, void*), void* target) {
    if (it->current == nullptr || !predicate(it->current->data, target)) {
        return false;
    }
    ListAdvance(it);
    return true;
}

} // namespace orvane
