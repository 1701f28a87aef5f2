#include "narrowing.h"

#include <cmath>

namespace pellucine::tool {
namespace {

std::uint64_t splitMix64(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

std::uint64_t rotateLeft(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

DitherNoise::DitherNoise(std::uint64_t seed) {
    for (auto& word : state_) word = splitMix64(seed);
}

double DitherNoise::uniform() {
    const std::uint64_t result = rotateLeft(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotateLeft(state_[3], 45);
    return static_cast<double>(result >> 11) * 0x1.0p-53;  // 53 random bits: exact in a double
}

double DitherNoise::next() {
    const double first = uniform();
    return first - uniform();
}

Narrowing::Narrowing(int bits, std::optional<std::uint64_t> ditherSeed)
    : scale_(std::ldexp(1.0, bits - 1)),
      lowest_(-scale_),
      highest_(scale_ - 1.0),
      shift_(std::int64_t{1} << (32 - bits)) {
    if (ditherSeed) dither_.emplace(*ditherSeed);
}

std::int32_t Narrowing::operator()(double sample) {
    double scaled = sample * scale_;
    if (dither_) scaled += dither_->next();
    if (std::isnan(scaled)) {
        ++clipped_;
        return 0;
    }
    double rounded = std::floor(scaled + 0.5);
    if (rounded > highest_) {
        rounded = highest_;
        ++clipped_;
    } else if (rounded < lowest_) {
        rounded = lowest_;
        ++clipped_;
    }
    return static_cast<std::int32_t>(static_cast<std::int64_t>(rounded) * shift_);
}

}  // namespace pellucine::tool
