/*
 * Filters one channel a sample at a time and narrows results to float32 with dither. A reset seeds
 * the generator; each sample then passes the guard, the history, the weighted window and the
 * blend. Nothing here steps the generator afterwards: callers advance noiseState, and the lane
 * code filters a frame with one state and dithers it with the next.
 */
#include "dust_channel.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace pellucine {

namespace {

int drawFromLibrary() { return std::rand(); }

}  // namespace

std::uint32_t seedNoiseState(RandomDraw draw) {
    if (draw == nullptr) draw = drawFromLibrary;
    std::uint32_t seed = 1;
    // A draw of 0 gives 0, a state xorshift32 can never leave, so it is drawn again; a draw of 1
    // gives 4294967295.
    do {
        // r * (2^32 - 1) in uint32 arithmetic is 2^32 - r, or 0 for r = 0.
        seed = static_cast<std::uint32_t>(draw()) * 4294967295u;
    } while (seed < 16386);
    return seed;
}

void resetDustChannel(DustChannelState& channel, RandomDraw draw) {
    for (int k = 0; k < kHistoryLength; ++k) {
        channel.history[k] = 0.0;
        channel.weights[k] = 0.0;
    }
    channel.noiseState = seedNoiseState(draw);
}

double processDustSample(DustChannelState& channel, double input, double dustRate, double dryWet,
                         bool negateNoise) {
    const double state = static_cast<double>(channel.noiseState);
    double x = input;
    if (std::fabs(x) < kGuardThreshold) x = state * kGuardScale;  // false for NaN

    // Runs from the oldest entry down, since going up would copy entry 0 over all the others.
    for (int k = kHistoryLength - 1; k > 0; --k) channel.history[k] = channel.history[k - 1];
    channel.history[0] = x;

    const double draw = state / kNoiseStateMax;
    const double slope = std::fabs(x - channel.history[1]);

    double noise = draw * (((1.0 - slope) * dustRate) * 0.002);
    if (negateNoise) noise = -noise;

    const double total = ((draw * dustRate) + (dustRate * 0.4)) + 1.0;
    double remaining = total;
    double acc = noise;
    // With dustRate 2 and a draw of 0.5 the total is 2.8: two taps weigh 1/2.8, the third 0.8/2.8
    // and the rest 0.
    for (int j = 0; j < kTapCount; ++j) {
        double portion;
        if (remaining > 1.0) {
            portion = 1.0;
            remaining = remaining - 1.0;
        } else {  // also for a NaN remaining
            portion = remaining;
            remaining = 0.0;
        }
        channel.weights[j] = portion / total;
        acc = acc + channel.weights[j] * channel.history[j];
    }

    if (dryWet < 1.0) acc = ((1.0 - dryWet) * x) + (acc * dryWet);  // false for NaN
    return acc;
}

int float32Exponent(float f) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
    const int biased = static_cast<int>((bits >> 23) & 0xFFu);
    const std::uint32_t mantissa = bits & 0x7FFFFFu;
    if (biased == 0xFF) return 0;  // infinity or NaN
    if (biased != 0) return biased - 126;
    if (mantissa == 0) return 0;
    // Subnormal: m * 2^-149 with the highest set bit of m at position p.
    const int highestBit = 31 - std::countl_zero(mantissa);
    // The smallest subnormal, 2^-149, has p = 0 and gives -148, being 0.5 * 2^-148.
    return highestBit - 148;
}

double powerOfTwo(int k) {
    return std::bit_cast<double>(static_cast<std::uint64_t>(k + 1023) << 52);
}

float ditherToFloat(double value, std::uint32_t state) {
    const float narrowed = static_cast<float>(value);
    // Taken after narrowing, so 0.99999999999 counts as 1.0 with exponent 1. A zero gives exponent
    // 0 and so receives a dither of up to about 3.5e-16.
    const int exponent = float32Exponent(narrowed);
    const double dither = (static_cast<double>(state) - kDitherCentre) * kDitherScale;
    // e + 62 lies in -86..190, so the scaling is exact and the sum is the only rounding.
    const double dithered = value + dither * powerOfTwo(exponent + 62);
    return static_cast<float>(dithered);
}

}  // namespace pellucine
