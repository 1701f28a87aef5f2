// Stereo block processing of the VST builds: two channels that share one
// alternating sign, with a rule that keeps their generators apart.
#pragma once

#include <cstdint>

#include "dust_channel.h"

namespace pellucine {

struct StereoDust {
    DustChannelState leftChannel;
    DustChannelState rightChannel;
    bool signFlip;
};

// Resets the left channel, then the right (each draws a seed), and clears the sign.
void resetStereoDust(StereoDust& stereo, RandomDraw draw = nullptr);

// 5 * dust^2 with the square rounded to float32 before widening.
inline double stereoDustRate(float dust) {
    const float squared = dust * dust;
    return 5.0 * static_cast<double>(squared);
}

// True when the two generator states lie within 2^30 of each other, in either
// direction and with wrap-around; the right generator then takes an extra step.
inline bool generatorsTooClose(std::uint32_t left, std::uint32_t right) {
    constexpr std::uint32_t kMinimumDistance = 1u << 30;
    return static_cast<std::uint32_t>(left - right) < kMinimumDistance ||
           static_cast<std::uint32_t>(right - left) < kMinimumDistance;
}

// Advances both generators after a frame: one step each, and one more on the
// right when they lie too close.
inline void advanceStereoNoise(StereoDust& stereo) {
    advanceNoise(stereo.leftChannel.noiseState);
    advanceNoise(stereo.rightChannel.noiseState);
    if (generatorsTooClose(stereo.leftChannel.noiseState, stereo.rightChannel.noiseState))
        advanceNoise(stereo.rightChannel.noiseState);
}

// The plain scalar form, frame by frame in the order the algorithm gives. It is
// the reference that every faster path must match bit for bit. `dust` and
// `dryWet` are the parameter values read once for the block. Inputs and outputs
// may be the same buffers. Nothing happens for sampleFrames <= 0.
namespace reference {

// Float path: outputs are dithered to float32.
void processStereoBlock(StereoDust& stereo, const float* const* inputs, float* const* outputs,
                        std::int32_t sampleFrames, float dust, float dryWet);

// Double path: outputs stored without dither; the state advances identically.
void processStereoBlock(StereoDust& stereo, const double* const* inputs, double* const* outputs,
                        std::int32_t sampleFrames, float dust, float dryWet);

}  // namespace reference

// The path the plug-ins ship; same contract and same bits as the reference,
// several frames at a time in the fastest SIMD lanes the processor has.
// [audio-thread] allocation-free and lock-free.
void processStereoBlock(StereoDust& stereo, const float* const* inputs, float* const* outputs,
                        std::int32_t sampleFrames, float dust, float dryWet);

void processStereoBlock(StereoDust& stereo, const double* const* inputs, double* const* outputs,
                        std::int32_t sampleFrames, float dust, float dryWet);

}  // namespace pellucine
