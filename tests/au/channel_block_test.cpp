/*
 * Checks processChannelBlock bit for bit against a reference loop made of the single-frame
 * operations. The reference takes its channel state and sign by value, so it and the block under
 * test start from the same seed and run apart. One test walks strides, offsets and in-place
 * buffers; two more split a signal over several calls and pass zero frames. Where samples are
 * compared with the reference, DefaultFloatMode is set before either side computes.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/channel_block.h"
#include "core/extended_dither.h"
#include "core/float_mode.h"

namespace pellucine {
namespace {

std::uint32_t bitsOf(float v) { return std::bit_cast<std::uint32_t>(v); }

DustChannelState seededChannel(std::uint32_t seed) {
    DustChannelState channel{};
    channel.noiseState = seed;
    return channel;
}

// One frame at a time, straight from the channel operations.
std::vector<float> runByHand(DustChannelState channel, bool signFlip, const std::vector<float>& input,
                             float dust, float dryWet) {
    // Squared and scaled in double: 1.0f gives exactly 5.0, 0.8f about 3.2.
    const double dustRate = (static_cast<double>(dust) * static_cast<double>(dust)) * 5.0;
    std::vector<float> output;
    for (float sample : input) {
        // The order matters to the last bit: a sample is processed with the sign as it stood
        // before the flip, and the dither reads the noise state after it has advanced.
        const double y = processDustSample(channel, sample, dustRate, dryWet, signFlip);
        signFlip = !signFlip;
        advanceNoise(channel.noiseState);
        output.push_back(ditherToFloatExtended(y, channel.noiseState));
    }
    return output;
}

std::vector<float> testSignal(std::size_t frames) {
    std::vector<float> signal(frames);
    // Ten exact zeros open each run of 97 frames (0 to 9, 97 to 106), so silence is met between
    // sine samples too.
    for (std::size_t i = 0; i < frames; ++i)
        signal[i] = i % 97 < 10 ? 0.0f : static_cast<float>(0.6 * std::sin(0.05 * static_cast<double>(i)));
    return signal;
}

struct StrideCase {
    std::uint32_t stride;
    std::uint32_t offset;
    bool inPlace;
};

class ChannelBlock : public ::testing::TestWithParam<StrideCase> {};

TEST_P(ChannelBlock, MatchesTheChannelOperationsFrameByFrame) {
    const StrideCase c = GetParam();
    DefaultFloatMode mode;
    const std::uint32_t frames = 700;
    const std::vector<float> signal = testSignal(frames);
    const std::vector<float> expected = runByHand(seededChannel(4294934529u), false, signal, 0.8f, 0.7f);

    // The channel's samples lie `stride` apart; the others must stay untouched.
    std::vector<float> source(std::size_t{frames} * c.stride, -7.0f), destination(source.size(), 9.0f);
    // With stride 5 and offset 3, frames 0 and 1 land at indices 3 and 8.
    for (std::uint32_t i = 0; i < frames; ++i) source[std::size_t{i} * c.stride + c.offset] = signal[i];
    float* out = c.inPlace ? source.data() : destination.data();
    DustChannelState channel = seededChannel(4294934529u);
    bool signFlip = false;
    processChannelBlock(channel, signFlip, source.data() + c.offset, out + c.offset, frames, c.stride,
                        0.8f, 0.7f);

    for (std::size_t k = 0; k < source.size(); ++k) {
        if (k % c.stride == c.offset)
            ASSERT_EQ(bitsOf(out[k]), bitsOf(expected[k / c.stride])) << "frame " << k / c.stride;
        else
            ASSERT_EQ(out[k], c.inPlace ? -7.0f : 9.0f) << "sample " << k << " belongs to another channel";
    }
    // The sign flips once a frame; 700 is even, so it must end as it began, false.
    EXPECT_EQ(signFlip, frames % 2 == 1);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ChannelBlock,
                         ::testing::Values(StrideCase{1, 0, false}, StrideCase{1, 0, true},
                                           StrideCase{2, 1, false}, StrideCase{2, 0, true},
                                           StrideCase{5, 3, true}));

TEST(ChannelBlockSplit, BlocksContinueWhereTheLastEnded) {
    DefaultFloatMode mode;
    const std::vector<float> signal = testSignal(300);
    const std::vector<float> expected = runByHand(seededChannel(123456789u), false, signal, 1.0f, 1.0f);
    std::vector<float> out(signal.size());
    DustChannelState channel = seededChannel(123456789u);
    bool signFlip = false;
    std::uint32_t done = 0;
    // The sizes add up to 300. The 97-frame block starts after 3 frames, with the sign flipped, so
    // a sign lost between calls would show.
    for (std::uint32_t size : {1u, 0u, 2u, 97u, 200u}) {
        processChannelBlock(channel, signFlip, signal.data() + done, out.data() + done, size, 1, 1.0f, 1.0f);
        done += size;
    }
    ASSERT_EQ(done, signal.size());
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(bitsOf(out[i]), bitsOf(expected[i])) << i;
}

TEST(ChannelBlockSplit, ZeroFramesTouchNothing) {
    DustChannelState channel = seededChannel(99999u);
    // A nonzero history makes a cleared state visible.
    channel.history[0] = 0.5;
    const DustChannelState before = channel;
    bool signFlip = true;
    float sample = 3.0f;
    processChannelBlock(channel, signFlip, &sample, &sample, 0, 1, 1.0f, 1.0f);
    EXPECT_EQ(std::memcmp(&channel, &before, sizeof channel), 0);
    EXPECT_TRUE(signFlip);
    EXPECT_EQ(sample, 3.0f);
}

}  // namespace
}  // namespace pellucine
