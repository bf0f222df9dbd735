/*
 * Steps a linear congruential generator held in the caller's record, and picks a starting seed
 * from the environment or else the clock.
 */
#include "common/rng.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

void rng_seed(ostrel_rng* rng, uint32_t seed) {
    rng->state = seed;
}

int rng_rand(ostrel_rng* rng) {
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. From state 1 the new
    // state is 2745024, and its upper half gives 41.
    rng->state = rng->state * 214013u + 2531011u;
    return static_cast<int>((rng->state >> 16) & 0x7FFFu);
}

uint32_t rng_creation_seed() {
    const char* text = std::getenv("OSTREL_SEED");
    if (text != nullptr && *text != '\0') {
        char* end = nullptr;
        // strtoull reports overflow through errno, so an older error must be cleared first.
        errno = 0;
        unsigned long long value = std::strtoull(text, &end, 10);
        if (errno == 0 && end != text && *end == '\0' && value <= 0xFFFFFFFFull) {
            return static_cast<uint32_t>(value);
        }
        std::fprintf(
            stderr,
            "OSTREL_SEED=\"%s\" is not a decimal number below 2^32; seeding from the clock\n",
            text);
    }
    return static_cast<uint32_t>(std::time(nullptr));
}
