/*
 * Turns float or double samples into clipped integers, with optional noise added before rounding.
 * The constructor fixes scale, limits and shift for one bit width; both narrow overloads and the
 * call operator then share one loop. That loop advances the noise and the clip count without a
 * lock, so an object serves one thread at a time.
 */
#include "narrowing.h"

#include <cmath>

namespace pellucine::tool {

DitherNoise::DitherNoise(std::uint64_t seed) {
    for (auto& word : state_) {  // splitmix64, as the generator's authors seed it
        std::uint64_t z = (seed += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        word = z ^ (z >> 31);
    }
}

// For 16 bits: scale_ 32768, range -32768 to 32767, shift_ 65536. The limits read scale_, so it
// must stay declared before them.
Narrowing::Narrowing(int bits, std::optional<std::uint64_t> ditherSeed)
    : scale_(std::ldexp(1.0, bits - 1)),
      lowest_(-scale_),
      highest_(scale_ - 1.0),
      shift_(std::int64_t{1} << (32 - bits)) {
    if (ditherSeed) dither_.emplace(*ditherSeed);
}

template <bool dithered, typename Sample>
void Narrowing::narrowAll(const Sample* samples, std::int32_t* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        double scaled = static_cast<double>(samples[i]) * scale_;
        if constexpr (dithered) scaled += dither_->next();
        // floor(scaled + 0.5), by truncation where the value is in range: a
        // call of floor would cost more than the rest together.
        const double half = scaled + 0.5;
        double rounded;
        if (half >= scale_) {  // rounds above highest_
            rounded = highest_;
            ++clipped_;
        } else if (half >= lowest_) {
            rounded = static_cast<double>(static_cast<std::int64_t>(half));
            // Truncation goes toward zero, so a negative fraction lands one too high: -2.5 becomes
            // -2, then -3.
            if (rounded > half) rounded -= 1.0;
        } else {  // below lowest_, or NaN
            rounded = std::isnan(half) ? 0.0 : lowest_;
            ++clipped_;
        }
        // The clipped value times shift_ fits an int32: -32768 * 65536 is exactly -2^31.
        out[i] = static_cast<std::int32_t>(static_cast<std::int64_t>(rounded) * shift_);
    }
}

void Narrowing::narrow(const float* samples, std::int32_t* out, std::size_t count) {
    if (dither_)
        narrowAll<true>(samples, out, count);
    else
        narrowAll<false>(samples, out, count);
}

void Narrowing::narrow(const double* samples, std::int32_t* out, std::size_t count) {
    if (dither_)
        narrowAll<true>(samples, out, count);
    else
        narrowAll<false>(samples, out, count);
}

std::int32_t Narrowing::operator()(double sample) {
    std::int32_t value = 0;
    narrow(&sample, &value, 1);
    return value;
}

}  // namespace pellucine::tool
