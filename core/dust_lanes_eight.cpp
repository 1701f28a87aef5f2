/*
 * Runs the lane kernels with eight doubles per vector in functions compiled for AVX2, so each such
 * vector is spread over two 256-bit registers; callers must have checked that avx2 is available,
 * as nothing here does.
 */
#include "dust_lanes_eight.h"

#include "dust_lanes_kernels.h"

namespace pellucine::lanes::testing {

__attribute__((target("avx2"))) void processStereoBlockEightLanes(
    StereoDust& stereo, const float* const* inputs, float* const* outputs,
    std::int32_t sampleFrames, float dust, float dryWet) {
    // Eight is the lane count, while Avx2 only sets the target of the per-layout functions; the
    // generator tiles are eight words wide, as with four lanes.
    stereoBlock<8, Avx2>(stereo, inputs, outputs, sampleFrames, dust, dryWet);
}

__attribute__((target("avx2"))) void processStereoBlockEightLanes(
    StereoDust& stereo, const double* const* inputs, double* const* outputs,
    std::int32_t sampleFrames, float dust, float dryWet) {
    stereoBlock<8, Avx2>(stereo, inputs, outputs, sampleFrames, dust, dryWet);
}

__attribute__((target("avx2"))) bool processChannelBlockEightLanes(
    DustChannelState& channel, bool& signFlip, const float* source, float* destination,
    std::uint32_t frames, std::uint32_t stride, double dustRate, double dryWet,
    ExactDither exactDither) {
    return channelBlock<8, Avx2>(channel, signFlip, source, destination, frames, stride, dustRate,
                                 dryWet, exactDither);
}

}  // namespace pellucine::lanes::testing
