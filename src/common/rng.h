#pragma once
// The organ's pseudo-random generator.
//
// Every instance owns one, so that one instance's draws never shift another's, and every
// platform draws the same sequence from the same seed. It reproduces the classic C runtime
// generator whose rand() yields 0 to 32767 (a 32-bit linear congruential generator, multiplier
// 214013, increment 2531011, output bits 16 to 30). glibc's rand() returns up to 2^31-1, so the
// C library's own generator cannot be used.
#include <cstdint>

struct ostrel_rng {
    uint32_t state = 1;  // LCG state; rand() without srand() starts from seed 1
};

// srand(seed)
void rng_seed(ostrel_rng* rng, uint32_t seed);

// rand(): an integer from 0 to 32767 inclusive.
int rng_rand(ostrel_rng* rng);

// The seed an engine uses at creation: the value of the environment variable OSTREL_SEED when
// it is set to a decimal number (reproducible renders and tests), otherwise time(NULL).
uint32_t rng_creation_seed();

constexpr int RNG_MAX = 32767;
