// Float samples into integer ones for an output of 8, 16, 24 or 32 bits.
#pragma once

#include <cstdint>
#include <optional>

namespace pellucine::tool {

// Triangular dither noise, in units of the output's least significant bit.
//
// The rule: each value is u1 - u2, with u1 and u2 drawn uniformly from
// [0, 1) by a generator seeded once. The difference of two uniform draws is
// triangular on (-1, 1) with zero mean and a variance of 1/6 LSB^2; added
// before rounding, it makes the rounding error's mean and variance
// independent of the signal, so quiet passages fade into noise instead of
// turning into distortion. The same seed gives the same sequence on every
// build, so that a seeded render is reproducible byte for byte.
class DitherNoise {
public:
    explicit DitherNoise(std::uint64_t seed);
    double next();

private:
    double uniform();
    std::uint64_t state_[4];  // xoshiro256**
};

// Scales a sample so that 1.0 is full scale (2^(bits-1)), adds the dither
// when there is one, rounds to the nearest integer and clips to the range of
// `bits`. Full scale at a power of two makes the narrowing the exact inverse
// of how an integer file is read: an integer input that passes unchanged
// through the plug-in comes back with the same values when undithered.
class Narrowing {
public:
    // Without a seed, no dither: plain rounding.
    Narrowing(int bits, std::optional<std::uint64_t> ditherSeed);

    // The integer in the top `bits` of an int32, as libsndfile takes integer
    // samples for every width.
    std::int32_t operator()(double sample);

    // Samples beyond full scale after the dither, and NaNs (written as 0).
    std::int64_t clipped() const { return clipped_; }

private:
    double scale_;
    double lowest_;
    double highest_;
    std::int64_t shift_;  // 2^(32 - bits)
    std::optional<DitherNoise> dither_;
    std::int64_t clipped_ = 0;
};

}  // namespace pellucine::tool
