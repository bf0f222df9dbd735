#pragma once
// Doubly linked list of caller-owned elements with a fixed small index each; a byte table by
// index records membership, so test, append and removal are O(1) and allocate nothing.
#include <cstdint>
#include <string>
#include <vector>

#include "common/owner.h"

struct indexed_list_elem {
    void* obj = nullptr;
    indexed_list_elem* next = nullptr;
    indexed_list_elem* previous = nullptr;
    int32_t index = 0;  // slot in the list's `active` table, fixed for the element's life
};

struct indexed_list {
    std::string name;
    indexed_list_elem* first = nullptr;  // meaningful only while len > 0
    indexed_list_elem* last = nullptr;
    std::vector<uint8_t> active;  // max_len bytes: 1 while element i is listed
    int32_t len = 0;
    int32_t max_len = 0;
};

indexed_list* create_indexed_list(int max_element, const char* name);
void free_indexed_list(indexed_list* list);
using indexed_list_ptr = std::unique_ptr<indexed_list, free_with<indexed_list, free_indexed_list>>;
void indexed_list_clear(indexed_list* list);
int add_to_indexed_list(indexed_list* list, indexed_list_elem* elem);
int remove_from_indexed_list(indexed_list* list, indexed_list_elem* elem);
