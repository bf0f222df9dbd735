/*
 * Appends and unlinks elements by pairing the byte table, which decides membership, with len,
 * which decides whether first and last mean anything. Add and remove return 1 when they changed
 * the list and 0 when they left it untouched.
 */
#include "list/list.h"

#include <algorithm>

indexed_list* create_indexed_list(int max_element, const char* name) {
    indexed_list* list = new indexed_list;
    // A negative size would become a huge count in the cast below; at 0 the list refuses every
    // element.
    if (max_element < 0) max_element = 0;
    list->name = name != nullptr ? name : "";
    list->active.assign(static_cast<size_t>(max_element), 0);
    list->max_len = max_element;
    list->len = 0;
    list->first = nullptr;
    list->last = nullptr;
    return list;
}

void free_indexed_list(indexed_list* list) {
    delete list;
}

void indexed_list_clear(indexed_list* list) {
    // The links keep their stale values: with len 0 nobody follows them, and the next add
    // starts a fresh list.
    std::fill(list->active.begin(), list->active.end(), 0);
    list->len = 0;
}

namespace {

bool valid_index(const indexed_list* list, const indexed_list_elem* elem) {
    return elem->index >= 0 && elem->index < list->max_len;
}

}  // namespace

// Membership goes by index, so a second element with an index already listed is refused too.
int add_to_indexed_list(indexed_list* list, indexed_list_elem* elem) {
    if (!valid_index(list, elem) || list->active[static_cast<size_t>(elem->index)] != 0) return 0;
    if (list->len == 0) {
        list->first = elem;
        list->last = elem;
        elem->next = nullptr;
        elem->previous = nullptr;
    } else {
        list->last->next = elem;
        elem->previous = list->last;
        elem->next = nullptr;
        list->last = elem;
    }
    list->active[static_cast<size_t>(elem->index)] = 1;
    ++list->len;
    return 1;
}

int remove_from_indexed_list(indexed_list* list, indexed_list_elem* elem) {
    if (!valid_index(list, elem) || list->active[static_cast<size_t>(elem->index)] == 0) return 0;
    indexed_list_elem* prev = elem->previous;
    indexed_list_elem* next = elem->next;
    // The element's own links stay as they were, so a walk standing on it can still step on.
    if (prev == nullptr && next != nullptr) {
        list->first = next;
        next->previous = nullptr;
    } else if (prev != nullptr && next != nullptr) {
        // With 3, 5, 7 listed, removing 5 joins 3 and 7, while 5 still points to 7.
        prev->next = next;
        next->previous = prev;
    } else if (prev != nullptr && next == nullptr) {
        list->last = prev;
        prev->next = nullptr;
    }
    // A sole element matches no branch above: first and last still point at it, and len reaching 0
    // voids them.
    list->active[static_cast<size_t>(elem->index)] = 0;
    --list->len;
    return 1;
}
