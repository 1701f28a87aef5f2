// One channel's block loop as the Audio Unit kernel runs it: its own sign,
// one generator step per frame, every output through the extended dither, and
// samples that may lie `stride` apart (interleaved buffers).
#pragma once

#include <cstdint>

#include "dust_channel.h"

namespace pellucine {

namespace reference {

// The plain form, frame by frame. dustRate = (double(dust) * double(dust)) * 5.0.
// `source` and `destination` may be the same samples. Zero frames touch nothing.
void processChannelBlock(DustChannelState& channel, bool& signFlip, const float* source,
                         float* destination, std::uint32_t frames, std::uint32_t stride, float dust,
                         float dryWet);

}  // namespace reference

// The path the Audio Unit ships; same contract and same bits as the reference,
// several frames at a time in the fastest SIMD lanes the processor has; only
// values next to a float32 rounding midpoint take the extended dither.
// [audio-thread] allocation-free and lock-free.
void processChannelBlock(DustChannelState& channel, bool& signFlip, const float* source,
                         float* destination, std::uint32_t frames, std::uint32_t stride, float dust,
                         float dryWet);

}  // namespace pellucine
