// The program's one pseudo-random generator: the 48-bit linear congruential
// generator of drand48 (x' = 0x5DEECE66D * x + 0xB mod 2^48), kept here so
// that every user (Rnd, transitions, random colours) draws from one sequence
// and tests can seed it. The math library seeds it when it opens.
#pragma once

#include <cstdint>

namespace qz {

// Seeds the generator as srand48(seed) does: the state becomes the low 32
// bits of the seed followed by 0x330E. The C library's rand() sequence is
// seeded with the same value, so both sequences repeat together.
void SeedRandom(std::int64_t seed);

// The next number of the sequence, 0 <= r < 1, as drand48() gives it.
double RandomUnit();

// The next number of the C library's rand() sequence, 0..RAND_MAX (the
// stripe transitions draw their random stripe size from it).
int RandomInt();

}  // namespace qz
