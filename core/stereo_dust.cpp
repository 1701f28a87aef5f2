/*
 * Processes blocks of stereo samples with two dust channels, either in a plain loop over frames or
 * by passing the block to the lanes code with the choice bestAvailable() returns. In the loop both
 * channels share one sign per frame, then the sign flips and the two generators advance together.
 * The StereoDust passed in carries sign and generators from block to block, so it must be reset
 * before the first block and kept between blocks.
 */
#include "stereo_dust.h"

#include <type_traits>

#include "dust_lanes.h"

namespace pellucine {

void resetStereoDust(StereoDust& stereo, RandomDraw draw) {
    resetDustChannel(stereo.leftChannel, draw);
    resetDustChannel(stereo.rightChannel, draw);
    stereo.signFlip = false;
}

namespace reference {

namespace {

template <typename Sample>
void processFrames(StereoDust& stereo, const Sample* const* inputs, Sample* const* outputs,
                   std::int32_t sampleFrames, float dust, float dryWet) {
    if (sampleFrames <= 0) return;
    // Worked out once for the block: a dust of 0.5 squares to 0.25 and gives a rate of 1.25.
    const double dustRate = stereoDustRate(dust);
    const double wet = static_cast<double>(dryWet);

    for (std::int32_t i = 0; i < sampleFrames; ++i) {
        // Both inputs are read before either output is written, so in-place works.
        const double left = static_cast<double>(inputs[0][i]);
        const double right = static_cast<double>(inputs[1][i]);
        const bool negate = stereo.signFlip;
        const double leftResult = processDustSample(stereo.leftChannel, left, dustRate, wet, negate);
        const double rightResult = processDustSample(stereo.rightChannel, right, dustRate, wet, negate);
        // Flipped only after both channels have used the old sign; the new one carries into the
        // next block.
        stereo.signFlip = !negate;
        // Has to run before the dither below, which reads the new states. Double output takes no
        // dither, yet the generators still step here.
        advanceStereoNoise(stereo);

        if constexpr (std::is_same_v<Sample, float>) {
            outputs[0][i] = ditherToFloat(leftResult, stereo.leftChannel.noiseState);
            outputs[1][i] = ditherToFloat(rightResult, stereo.rightChannel.noiseState);
        } else {
            outputs[0][i] = leftResult;
            outputs[1][i] = rightResult;
        }
    }
}

}  // namespace

void processStereoBlock(StereoDust& stereo, const float* const* inputs, float* const* outputs,
                        std::int32_t sampleFrames, float dust, float dryWet) {
    processFrames(stereo, inputs, outputs, sampleFrames, dust, dryWet);
}

void processStereoBlock(StereoDust& stereo, const double* const* inputs, double* const* outputs,
                        std::int32_t sampleFrames, float dust, float dryWet) {
    processFrames(stereo, inputs, outputs, sampleFrames, dust, dryWet);
}

}  // namespace reference

void processStereoBlock(StereoDust& stereo, const float* const* inputs, float* const* outputs,
                        std::int32_t sampleFrames, float dust, float dryWet) {
    lanes::processStereoBlock(lanes::bestAvailable(), stereo, inputs, outputs, sampleFrames, dust,
                              dryWet);
}

void processStereoBlock(StereoDust& stereo, const double* const* inputs, double* const* outputs,
                        std::int32_t sampleFrames, float dust, float dryWet) {
    lanes::processStereoBlock(lanes::bestAvailable(), stereo, inputs, outputs, sampleFrames, dust,
                              dryWet);
}

}  // namespace pellucine
