// For the tests: the eight-lane form of the AVX-512 entries, built from AVX2
// instructions, so that the code of that width also runs (and is checked) on
// processors without AVX-512. Needs AVX2. A library of its own
// (pellucine_lanes_eight), which the plug-ins never link.
#pragma once

#include "dust_lanes.h"

namespace pellucine::lanes::testing {

void processStereoBlockEightLanes(StereoDust& stereo, const float* const* inputs,
                                  float* const* outputs, std::int32_t sampleFrames, float dust,
                                  float dryWet);
void processStereoBlockEightLanes(StereoDust& stereo, const double* const* inputs,
                                  double* const* outputs, std::int32_t sampleFrames, float dust,
                                  float dryWet);
bool processChannelBlockEightLanes(DustChannelState& channel, bool& signFlip, const float* source,
                                   float* destination, std::uint32_t frames, std::uint32_t stride,
                                   double dustRate, double dryWet, ExactDither exactDither);

}  // namespace pellucine::lanes::testing
