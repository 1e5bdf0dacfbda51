#include "platform/random.h"

#include <chrono>

std::uint64_t RandSeed = 0;

namespace {

std::function<std::uint64_t()> g_clock;
std::function<int(int)> g_source;

// Nanoseconds since midnight (UTC): the time of day at a fine resolution.
std::uint64_t timeOfDay()
{
    using namespace std::chrono;
    const auto now = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    constexpr std::int64_t day = 86'400'000'000'000;
    return std::uint64_t(((now % day) + day) % day);
}

} // namespace

void Randomize() { RandSeed = g_clock ? g_clock() : timeOfDay(); }

int Random(int range)
{
    if (g_source)
        return g_source(range);
    if (range <= 0)
        return 0;
    // splitmix64: every seed, neighbouring ones included, gives an unrelated sequence.
    RandSeed += 0x9E3779B97F4A7C15u;
    std::uint64_t z = RandSeed;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    // The top 32 bits scaled to the range.
    return int(((z >> 32) * std::uint64_t(range)) >> 32);
}

void setRandomClock(std::function<std::uint64_t()> clock) { g_clock = std::move(clock); }

void setRandomSource(std::function<int(int)> source) { g_source = std::move(source); }
