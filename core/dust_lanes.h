// The block processing that ships: the same bits as the plain frame-by-frame
// form, computed several frames at a time in SIMD lanes.
//
// A block is cut into chunks. For each chunk the generators run first (their
// sequence does not depend on the audio), then the guarded inputs are laid out
// after the channel's history, and then every frame's window total, weights
// and nine-tap sum are formed lane-parallel with exactly the scalar operations
// in the scalar order. The float32 dither only changes the narrowed value when
// that value lies next to a rounding midpoint; an exact interval test finds
// those rare values, and only they take the full dither. Chunks holding
// infinities or NaN, and blocks with non-finite or huge parameters, take the
// plain scalar route. Nothing is allocated: all scratch space is on the stack.
#pragma once

#include <cstdint>

#include "dust_channel.h"
#include "stereo_dust.h"

namespace pellucine::lanes {

// AVX-512 lanes were measured no faster than AVX2 and slower for short
// blocks, so there are none (docs/performance.md).
enum class InstructionSet { sse2, avx2 };
inline constexpr InstructionSet kInstructionSets[] = {InstructionSet::sse2, InstructionSet::avx2};

// Whether this processor (and its operating system) can run the set.
bool isAvailable(InstructionSet set);

// The set the plug-ins run: the fastest available, detected once when the
// library is loaded.
InstructionSet bestAvailable();

// "sse2" or "avx2", for reports.
const char* nameOf(InstructionSet set);

// The stereo block of the VST builds, with the contract of processStereoBlock.
// `set` must be available.
void processStereoBlock(InstructionSet set, StereoDust& stereo, const float* const* inputs,
                        float* const* outputs, std::int32_t sampleFrames, float dust, float dryWet);
void processStereoBlock(InstructionSet set, StereoDust& stereo, const double* const* inputs,
                        double* const* outputs, std::int32_t sampleFrames, float dust,
                        float dryWet);

// Dithers and narrows one value exactly; used for the rare values the fast test
// cannot settle, and for non-finite ones.
using ExactDither = float (*)(double value, std::uint32_t state);

// One channel with its own sign and one generator step per frame, samples
// `stride` apart, every output through `exactDither`'s dither (the lanes settle
// all values that lie far from a float32 rounding midpoint, where every form
// of the dither leaves the narrowed value alone). `dustRate` and `dryWet` are
// the block values the caller formed. Zero frames touch nothing. Returns false,
// touching nothing, when the block values are ones the lanes do not take; the
// caller then runs its plain form.
bool processChannelBlock(InstructionSet set, DustChannelState& channel, bool& signFlip,
                         const float* source, float* destination, std::uint32_t frames,
                         std::uint32_t stride, double dustRate, double dryWet,
                         ExactDither exactDither);

}  // namespace pellucine::lanes
