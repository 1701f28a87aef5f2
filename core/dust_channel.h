// The signal path of one audio channel: denormal guard, random-length
// averaging window, alternating noise term, dry/wet blend and the float32
// output dither. Knows nothing of blocks, buses or hosts.
#pragma once

#include <cstdint>

namespace pellucine {

inline constexpr int kHistoryLength = 11;  // entries 0..8 are the averaging taps
inline constexpr int kTapCount = 9;

struct DustChannelState {
    double history[kHistoryLength];  // guarded inputs, most recent first
    double weights[kHistoryLength];  // tap weights of the last sample
    std::uint32_t noiseState;        // xorshift32 state, never 0
};

// Where seeds come from; the default is the C library's rand().
using RandomDraw = int (*)();

// Draws a seed of at least 16386 from `draw` (rand() unless a test supplies one).
std::uint32_t seedNoiseState(RandomDraw draw = nullptr);

// Zeroes history and weights and seeds the generator.
void resetDustChannel(DustChannelState& channel, RandomDraw draw = nullptr);

// One xorshift32 step.
inline void advanceNoise(std::uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
}

// Filters one sample; changes history and weights, reads noiseState only.
double processDustSample(DustChannelState& channel, double input, double dustRate, double dryWet,
                         bool negateNoise);

// Adds the generator's dither for `state` to `value` and narrows to float32.
float ditherToFloat(double value, std::uint32_t state);

// The exponent frexpf would give for f (f = m * 2^e, 0.5 <= |m| < 1);
// 0 for zeros, and also for infinities and NaN, whose exponent is unspecified.
int float32Exponent(float f);

// 2^k as an exact double, for the normal range -1022..1023.
double powerOfTwo(int k);

// The guard threshold and the scale of the value that replaces a tiny input.
inline constexpr double kGuardThreshold = 1.18e-23;
inline constexpr double kGuardScale = 1.18e-17;
inline constexpr double kDitherScale = 3.553e-44;
inline constexpr double kNoiseStateMax = 4294967295.0;
inline constexpr double kDitherCentre = 2147483647.0;

// state / kNoiseStateMax without the long division, for code that forms many
// draws at once. state / (2^32 - 1) is state (2^-32 + 2^-64 + 2^-96 + ...);
// the first term is exact, and the first three, rounded twice, give the
// quotient's bits for every state (the tests try them all). For doubles and
// vectors of doubles alike.
template <typename Value>
inline Value drawWithoutDivision(Value state) {
    return state * 0x1p-32 + state * (0x1p-64 + 0x1p-96);
}

}  // namespace pellucine
