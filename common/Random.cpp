/*
 * Draws come from a table of 624 words, renewed in one pass whenever position reaches its end, and
 * each word is bit-mixed on its way out. Seeding fills the table but marks it used up, so the next
 * draw renews it first. The state is file-wide, so reseeding restarts the sequence for every
 * caller.
 */
#include "Random.h"

#include <chrono>

namespace {

constexpr int stateSize = 624;
constexpr int shift = 397;
constexpr std::uint32_t matrixA = 0x9908B0DFu;
constexpr std::uint32_t upperBit = 0x80000000u;
constexpr std::uint32_t lowerMask = 0x7FFFFFFFu;

std::uint32_t state[stateSize];
int position = stateSize + 1; // never seeded

void initialise(std::uint32_t seed) {
    state[0] = seed;
    for (int i = 1; i < stateSize; ++i) state[i] = 1812433253u * (state[i - 1] ^ (state[i - 1] >> 30)) + std::uint32_t(i);
    position = stateSize;
}

void regenerate() {
    // Renewed in place and in ascending order: from i = 227 on, i + 397 wraps round to words
    // already renewed in this pass.
    for (int i = 0; i < stateSize; ++i) {
        const std::uint32_t y = (state[i] & upperBit) | (state[(i + 1) % stateSize] & lowerMask);
        state[i] = state[(i + shift) % stateSize] ^ (y >> 1) ^ ((y & 1u) ? matrixA : 0u);
    }
    position = 0;
}

} // namespace

std::uint32_t seedRandom(std::int32_t seed) {
    std::uint32_t used = std::uint32_t(seed);
    if (seed == -1) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        used = std::uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count() % 1000);
    }
    initialise(used);
    return used;
}

std::uint32_t randomUInt32() {
    if (position >= stateSize) {
        if (position == stateSize + 1) initialise(5489u);
        regenerate();
    }
    std::uint32_t y = state[position++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

double randomDouble() { return double(randomUInt32()) * 2.3283064365386963e-10; }
