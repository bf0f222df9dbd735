/*
 * Tests a pool of float buffers whose owners hold plain pointers that the pool rewrites whenever
 * storage is allocated or replaced. The fixture registers two owners on an empty pool. Each test
 * then changes the block length, swaps in prepared storage or fills the pool, and compares the
 * owners' pointers with the pool's own vectors. Two numbers stay apart throughout: block_size is
 * the length in use, capacity the length allocated.
 */
#include "buffers/buffers.h"

#include <gtest/gtest.h>

namespace {

struct PoolFixture : ::testing::Test {
    buffers* pool = buffers_create("organ_buffers", 0);
    float* a = nullptr;
    float* b = nullptr;
    PoolFixture() {
        buffers_add(pool, "A", &a);
        buffers_add(pool, "B", &b);
    }
    ~PoolFixture() override { buffers_free(pool); }
    void expect_owners_match() {
        // Index 0 and 1 follow from the order of registration in the constructor.
        EXPECT_EQ(a, pool->buffers[0].data());
        EXPECT_EQ(b, pool->buffers[1].data());
        // At least, not equal: storage stays at capacity when the block is shorter, as with 128
        // samples in use out of 4096.
        EXPECT_GE(pool->buffers[0].size(), static_cast<size_t>(pool->block_size));
    }
    void fill(float v, int n) {
        for (int i = 0; i < n; ++i) a[i] = b[i] = v;
    }
    bool all(float v, int n) {
        for (int i = 0; i < n; ++i) {
            if (a[i] != v || b[i] != v) return false;
        }
        return true;
    }
};

TEST_F(PoolFixture, EmptyAtZeroThenFullLengthAndZeroOnFirstSize) {
    EXPECT_TRUE(pool->buffers[0].empty());
    buffers_set_block_size(pool, 512);
    EXPECT_EQ(pool->block_size, 512);
    EXPECT_EQ(pool->capacity, 512);
    expect_owners_match();
    EXPECT_TRUE(all(0.0f, 512));
}

// Within the largest size seen a new length keeps storage and contents (what a block already
// rendered survives); growth beyond it reallocates once and clears.
TEST_F(PoolFixture, LengthChangesWithinCapacityKeepContentsGrowthClears) {
    buffers_set_block_size(pool, 512);
    fill(0.5f, 512);
    const float* before = a;
    // All 512 samples are read back at each step, even at length 1, because shrinking leaves the
    // storage in place.
    for (int size : {512, 64, 300, 512, 1}) {
        buffers_set_block_size(pool, size);
        EXPECT_EQ(pool->block_size, size);
        EXPECT_EQ(a, before);
        EXPECT_TRUE(all(0.5f, 512)) << size;
    }
    buffers_set_block_size(pool, 1024);
    EXPECT_EQ(pool->capacity, 1024);
    expect_owners_match();
    EXPECT_TRUE(all(0.0f, 1024));
    // Zero and negative lengths are ignored, so the length stays 1024.
    for (int size : {0, -5}) {
        buffers_set_block_size(pool, size);
        EXPECT_EQ(pool->block_size, 1024);
    }
}

TEST_F(PoolFixture, PreparedStorageIsAdoptedWithoutTouchingTheOldUntilSwapped) {
    buffers_set_block_size(pool, 128);
    buffers_storage storage;
    buffers_prepare_storage(pool, 4096, &storage);
    ASSERT_EQ(storage.data.size(), 2u);
    const float* prepared = storage.data[0].data();
    const float* old = a;
    buffers_adopt_storage(pool, &storage);
    EXPECT_EQ(pool->capacity, 4096);
    EXPECT_EQ(pool->block_size, 128);
    EXPECT_EQ(a, prepared);
    expect_owners_match();
    EXPECT_EQ(storage.data[0].data(), old);  // handed back for release elsewhere
    // A later block length up to the new capacity changes no storage.
    buffers_set_block_size(pool, 4096);
    EXPECT_EQ(a, prepared);

    // Storage that no longer fits (smaller, or for another buffer count) is refused.
    buffers_storage smaller;
    // 2048 would still cover the current block of 128; it is refused because it is below the
    // capacity of 4096.
    buffers_prepare_storage(pool, 2048, &smaller);
    buffers_adopt_storage(pool, &smaller);
    EXPECT_EQ(pool->capacity, 4096);
    buffers_storage wrong_count;
    // The capacity exceeds 4096, so only the count, one vector against two registered buffers, can
    // cause the refusal.
    wrong_count.capacity = 8192;
    wrong_count.data.resize(1);
    buffers_adopt_storage(pool, &wrong_count);
    EXPECT_EQ(pool->capacity, 4096);
    EXPECT_EQ(a, prepared);
}

TEST_F(PoolFixture, RegistrationBeyondCapacityIsRefused) {
    buffers_set_block_size(pool, 16);
    float* owner = nullptr;
    // Starts at 2 because the fixture already holds two slots.
    for (int i = 2; i < BUFFERS_MAX; ++i) ASSERT_NE(buffers_add(pool, "x", &owner), nullptr);
    // A non-null marker that is only compared: a refused registration must leave the caller's
    // pointer as it was.
    float* untouched = reinterpret_cast<float*>(&owner);
    float* probe = untouched;
    EXPECT_EQ(buffers_add(pool, "too many", &probe), nullptr);
    EXPECT_EQ(probe, untouched);
    EXPECT_EQ(pool->nb_buffers, BUFFERS_MAX);
    // Growing from 16 to 32 reallocates, which shows the refused entry did not disturb the
    // registered owners.
    buffers_set_block_size(pool, 32);
    expect_owners_match();
}

}  // namespace
