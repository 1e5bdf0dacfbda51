#pragma once

// Plain C++. The run-time library's pseudo-random generator: a small fixed generator of our own,
// seeded from the time of day.

#include <cstdint>
#include <functional>

// Seeds the generator from the time of day in nanoseconds, so two seeds taken even
// a microsecond apart differ.
void Randomize();

// A pseudo-random integer from 0 to range - 1; 0 when range <= 0.
int Random(int range);

// The generator's state; Randomize writes it, and setting it replays a sequence.
extern std::uint64_t RandSeed;

// Test hooks. An empty function restores the default.
// The clock Randomize reads, in nanoseconds.
void setRandomClock(std::function<std::uint64_t()> clock);
// Replaces Random altogether: it then returns source(range).
void setRandomSource(std::function<int(int range)> source);
