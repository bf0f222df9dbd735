#pragma once
// Named pool of block-sized sample buffers.
//
// Each buffer is registered with the address of its owner's buffer variable, which the pool
// rewrites whenever the storage moves, so owners read their buffers through their variables
// and nobody else has to be told.
//
// Storage is kept at a capacity: the largest block size ever set. A change of block length
// within the capacity neither reallocates nor clears (what a block's events already rendered
// must survive, and the audio thread must not allocate); growth beyond it allocates once and
// leaves every buffer zero.
#include <string>
#include <vector>

#include "common/owner.h"

constexpr int BUFFERS_MAX = 256;

struct buffers {
    std::string name;
    int nb_buffers = 0;
    int block_size = 0;                       // current block length, frames
    int capacity = 0;                         // samples allocated in every buffer (>= block_size)
    std::vector<std::string> buffers_name;    // kept in the record, unread
    std::vector<std::vector<float>> buffers;  // nb_buffers buffers of `capacity` samples
    std::vector<float**> buffers_ptr;         // owners' variables; not owned
};

// Storage for every buffer of a pool at a new capacity, built off the audio thread and
// adopted at a block start (see buffers_adopt_storage).
struct buffers_storage {
    int capacity = 0;
    std::vector<std::vector<float>> data;
};

buffers* buffers_create(const char* name, int block_size);
// Registers a buffer of the pool's capacity, zeroed; writes its address into *buff.
// Returns the buffer, or nullptr when the pool already holds BUFFERS_MAX buffers.
float* buffers_add(buffers* pool, const char* name, float** buff);
// Same size: nothing. Within capacity: stores the size only. Beyond: grows (allocates, zero).
// Sizes of 0 or less are ignored.
void buffers_set_block_size(buffers* pool, int block_size);
void buffers_free(buffers* pool);
using buffers_ptr = std::unique_ptr<buffers, free_with<buffers, buffers_free>>;

// Allocates zeroed storage of `capacity` samples for every registered buffer; the pool is not
// touched, so this may run on any thread while the pool is in use.
void buffers_prepare_storage(const buffers* pool, int capacity, buffers_storage* out);
// Swaps the prepared storage in (no allocation), rewrites every owner variable, raises the
// capacity; `io` receives the old storage, to be released off the audio thread.
void buffers_adopt_storage(buffers* pool, buffers_storage* io);
