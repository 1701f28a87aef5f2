// Float samples into integer ones for an output of 8, 16, 24 or 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace pellucine::tool {

// Triangular dither noise, in units of the output's least significant bit.
//
// The rule: each value is u1 - u2, with u1 and u2 uniform on [0, 1) in steps
// of 2^-32, the two halves of one 64-bit draw of a generator seeded once.
// The difference of two uniform draws is triangular on (-1, 1) with zero
// mean and a variance of 1/6 LSB^2; added before rounding, it makes the
// rounding error's mean and variance independent of the signal, so quiet
// passages fade into noise instead of turning into distortion. The same
// seed gives the same sequence on every build, so that a seeded render is
// reproducible byte for byte.
class DitherNoise {
public:
    explicit DitherNoise(std::uint64_t seed);
    double next() {
        const std::uint64_t bits = draw();
        return static_cast<double>(bits >> 32) * 0x1.0p-32 - static_cast<double>(bits & 0xFFFFFFFFu) * 0x1.0p-32;
    }

private:
    std::uint64_t draw() {  // xoshiro256**
        const std::uint64_t result = rotateLeft(state_[1] * 5, 7) * 9;
        const std::uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = rotateLeft(state_[3], 45);
        return result;
    }
    static std::uint64_t rotateLeft(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

    std::uint64_t state_[4];
};

// Scales a sample so that 1.0 is full scale (2^(bits-1)), adds the dither
// when there is one, rounds to the nearest integer (halves up) and clips to
// the range of `bits`. Full scale at a power of two makes the narrowing the
// exact inverse of how an integer file is read: an integer input that passes
// unchanged through the plug-in comes back with the same values when
// undithered.
class Narrowing {
public:
    // Without a seed, no dither: plain rounding.
    Narrowing(int bits, std::optional<std::uint64_t> ditherSeed);

    // Each sample as an integer in the top `bits` of an int32, as libsndfile
    // takes integer samples for every width.
    void narrow(const float* samples, std::int32_t* out, std::size_t count);
    void narrow(const double* samples, std::int32_t* out, std::size_t count);
    std::int32_t operator()(double sample);

    // Samples beyond full scale after the dither, and NaNs (written as 0).
    std::int64_t clipped() const { return clipped_; }

private:
    template <bool dithered, typename Sample>
    void narrowAll(const Sample* samples, std::int32_t* out, std::size_t count);

    double scale_;
    double lowest_;
    double highest_;
    std::int64_t shift_;  // 2^(32 - bits)
    std::optional<DitherNoise> dither_;
    std::int64_t clipped_ = 0;
};

}  // namespace pellucine::tool
