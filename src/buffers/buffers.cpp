/*
 * Keeps a set of equally long sample buffers and writes the address of each into a variable of its
 * owner. Storage grows either in place, when a longer block is set, or by swapping in storage
 * prepared beforehand. Both ways end in point_owners, so a pointer copied from an owner's variable
 * earlier is stale afterwards. The lists run in parallel, one entry per buffer in order of adding.
 */
#include "buffers/buffers.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

void point_owners(buffers* pool) {
    for (int i = 0; i < pool->nb_buffers; ++i) {
        *pool->buffers_ptr[static_cast<size_t>(i)] = pool->buffers[static_cast<size_t>(i)].data();
    }
}

}  // namespace

buffers* buffers_create(const char* name, int block_size) {
    buffers* pool = new buffers;
    pool->name = name != nullptr ? name : "";
    pool->block_size = std::max(block_size, 0);
    pool->capacity = pool->block_size;
    pool->buffers_name.reserve(BUFFERS_MAX);
    pool->buffers.reserve(BUFFERS_MAX);
    pool->buffers_ptr.reserve(BUFFERS_MAX);
    return pool;
}

float* buffers_add(buffers* pool, const char* name, float** buff) {
    if (pool->nb_buffers >= BUFFERS_MAX) {
        std::fprintf(stderr, "buffer pool \"%s\" is full (%d buffers): \"%s\" not added\n",
                     pool->name.c_str(), BUFFERS_MAX, name != nullptr ? name : "");
        return nullptr;
    }
    pool->buffers.emplace_back(static_cast<size_t>(pool->capacity), 0.0f);
    pool->buffers_name.emplace_back(name != nullptr ? name : "");
    pool->buffers_ptr.push_back(buff);
    float* data = pool->buffers.back().data();
    if (buff != nullptr) *buff = data;
    ++pool->nb_buffers;
    return data;
}

void buffers_set_block_size(buffers* pool, int block_size) {
    if (block_size <= 0 || block_size == pool->block_size) return;
    pool->block_size = block_size;
    // With a capacity of 512, going to 128 and back to 512 changes only the number; 1024 goes on
    // to reallocate and zero every buffer.
    if (block_size <= pool->capacity) return;  // what the block holds already stays
    pool->capacity = block_size;
    for (auto& buffer : pool->buffers) {
        buffer.assign(static_cast<size_t>(block_size), 0.0f);
    }
    point_owners(pool);
}

void buffers_free(buffers* pool) {
    delete pool;
}

void buffers_prepare_storage(const buffers* pool, int capacity, buffers_storage* out) {
    out->capacity = std::max(capacity, 0);
    out->data.assign(static_cast<size_t>(pool->nb_buffers),
                     std::vector<float>(static_cast<size_t>(out->capacity), 0.0f));
}

void buffers_adopt_storage(buffers* pool, buffers_storage* io) {
    // Storage prepared for another set of buffers, or no larger than what the pool holds, is
    // left with the caller untouched.
    if (io->data.size() != static_cast<size_t>(pool->nb_buffers) ||
        io->capacity <= pool->capacity) {
        return;
    }
    // No samples are copied, so the pool continues with the prepared contents. The block size
    // stays as it was; a later buffers_set_block_size up to the new capacity then allocates
    // nothing.
    std::swap(pool->buffers, io->data);
    std::swap(pool->capacity, io->capacity);
    point_owners(pool);
}
