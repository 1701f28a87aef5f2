// Test signals and the exact comparison of processed samples.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include "bits.h"

namespace pellucine::testing {

// Bit-identical, or both NaN: IEEE leaves a NaN's sign and payload to the
// compiler's choice of operand order.
template <typename Sample>
::testing::AssertionResult sameSamples(const std::vector<Sample>& actual,
                                       const std::vector<Sample>& expected) {
    if (actual.size() != expected.size()) return ::testing::AssertionFailure() << "sizes differ";
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const bool bothNan = std::isnan(actual[i]) && std::isnan(expected[i]);
        if (!bothNan && bitsOf(actual[i]) != bitsOf(expected[i]))
            return ::testing::AssertionFailure()
                   << "sample " << i << ": " << actual[i] << " instead of " << expected[i];
    }
    return ::testing::AssertionSuccess();
}

// Noise from its own generator (rand() belongs to the seeds), with the values
// the guard and the filter treat specially sprinkled in.
template <typename Sample>
std::vector<Sample> testSignal(std::size_t frames, std::uint32_t seed) {
    std::vector<Sample> signal(frames);
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < frames; ++i) {
        state = state * 1664525u + 1013904223u;
        signal[i] = Sample((double(state >> 8) / double(1u << 24)) * 2.0 - 1.0);
    }
    const Sample special[] = {Sample(0), Sample(1.18e-23), Sample(-1e-30), Sample(1e-40),
                              std::numeric_limits<Sample>::infinity(),
                              std::numeric_limits<Sample>::quiet_NaN(), Sample(8.0)};
    for (std::size_t k = 0; k < std::size(special) && 37 * (k + 1) < frames; ++k)
        signal[37 * (k + 1)] = special[k];
    return signal;
}

}  // namespace pellucine::testing
