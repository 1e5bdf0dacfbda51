#pragma once

#include <cstdint>

// Plain C++. The current sample, in percent. No field is limited to 0..100; only the sum
// tests restrict a sample.
struct TSoilSample {
    std::int32_t Sand = 0;
    std::int32_t Silt = 0;
    std::int32_t Clay = 0;
    // Exact: three 32-bit values cannot overflow 64 bits.
    std::int64_t sum() const { return std::int64_t(Sand) + Silt + Clay; }
};

// Program-wide; written only by the value entry dialog's OK handler.
extern TSoilSample SoilSample;
