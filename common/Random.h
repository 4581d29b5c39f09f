#pragma once
// The one pseudo-random generator of the plug-in: MT19937 (32-bit), shared
// by every action and kernel. Not locked: only the thread that runs an
// action's compute call may seed or draw, never worker threads.

#include <cstdint>

// seed -1 takes the millisecond part of the clock (0..999). Returns the seed used.
std::uint32_t seedRandom(std::int32_t seed);
// The next 32-bit draw; a draw before any seeding starts from seed 5489.
std::uint32_t randomUInt32();
// randomUInt32() * 2^-32: in [0, 1), never 1.
double randomDouble();
