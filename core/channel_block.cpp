/*
 * Processes one channel's block, carrying the noise state and the sign from call to call through
 * the caller's references. The shipped entry first offers the block to the SIMD lanes and, when
 * they return false, hands it to the scalar loop. Both routes start from the same dust rate,
 * formed in double: dust 0.5 gives 0.25 * 5 = 1.25.
 */
#include "channel_block.h"

#include <cstddef>

#include "dust_lanes.h"
#include "extended_dither.h"

namespace pellucine {

void processChannelBlock(DustChannelState& channel, bool& signFlip, const float* source,
                         float* destination, std::uint32_t frames, std::uint32_t stride, float dust,
                         float dryWet) {
    // The fallback starts again at frame 0 with the same channel and sign, so a false return must
    // leave both untouched.
    if (!lanes::processChannelBlock(lanes::bestAvailable(), channel, signFlip, source, destination,
                                    frames, stride,
                                    (static_cast<double>(dust) * static_cast<double>(dust)) * 5.0,
                                    static_cast<double>(dryWet), ditherToFloatExtended))
        reference::processChannelBlock(channel, signFlip, source, destination, frames, stride, dust,
                                       dryWet);
}

namespace reference {

void processChannelBlock(DustChannelState& channel, bool& signFlip, const float* source,
                         float* destination, std::uint32_t frames, std::uint32_t stride, float dust,
                         float dryWet) {
    // Unlike the stereo path, the square is formed in double.
    const double dustRate = (static_cast<double>(dust) * static_cast<double>(dust)) * 5.0;
    const double wet = static_cast<double>(dryWet);
    std::size_t position = 0;
    for (std::uint32_t frame = 0; frame < frames; ++frame, position += stride) {
        const double input = static_cast<double>(source[position]);  // read before the store
        const double result = processDustSample(channel, input, dustRate, wet, signFlip);
        signFlip = !signFlip;
        // The dither reads the state after this step, so swapping the two lines would change the
        // output bits.
        advanceNoise(channel.noiseState);
        destination[position] = ditherToFloatExtended(result, channel.noiseState);
    }
}

}  // namespace reference

}  // namespace pellucine
