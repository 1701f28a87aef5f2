// The shipped Audio Unit channel path against its plain reference, on long
// randomized streams: every output bit, the samples of the other channels of
// an interleaved buffer, and the whole channel state must agree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/channel_block.h"
#include "core/dust_lanes.h"
#include "core/extended_dither.h"
#include "core/float_mode.h"
#include "tests/core/random_streams.h"
#include "tests/support/bits.h"

namespace pellucine {
namespace {

using testing::bitsOf;
using testing::StreamRandom;

using ChannelPath = void (*)(DustChannelState&, bool&, const float*, float*, std::uint32_t,
                             std::uint32_t, float, float);

// Compares bit patterns rather than values, so 0.0 differs from -0.0 and two NaNs agree when their
// bits do. A failing ASSERT leaves just this function, so a caller that must stop too has to check
// HasFatalFailure.
void expectSameChannel(const DustChannelState& e, bool eSign, const DustChannelState& a, bool aSign,
                       const std::string& where) {
    for (int k = 0; k < kHistoryLength; ++k) {
        ASSERT_EQ(bitsOf(e.history[k]), bitsOf(a.history[k])) << where << " history " << k;
        ASSERT_EQ(bitsOf(e.weights[k]), bitsOf(a.weights[k])) << where << " weight " << k;
    }
    ASSERT_EQ(e.noiseState, a.noiseState) << where;
    ASSERT_EQ(eSign, aSign) << where;
}

// Runs one block through both paths on copies of one interleaved buffer and
// compares the whole buffers afterwards.
template <typename Shipped>
void compareOneBlock(Shipped shipped, DustChannelState& expected, bool& expectedSign,
                     DustChannelState& actual, bool& actualSign, StreamRandom& random,
                     std::uint32_t frames, float dust, float dryWet, const std::string& where) {
    const std::uint32_t stride = 1 + static_cast<std::uint32_t>(random.below(3));
    const std::uint32_t channel = static_cast<std::uint32_t>(random.below(stride));
    const bool inPlace = random.below(2) == 0;
    // One frame more than is processed: 4 frames at stride 3 give 15 samples, of which channel 1
    // uses indexes 1, 4, 7 and 10, and a write one frame too far lands on 13 and shows up below.
    // With 0 frames the buffers still hold one frame, so the added channel offset stays inside
    // them.
    std::vector<float> source = random.samples<float>(static_cast<std::size_t>(frames) * stride + stride);
    std::vector<float> referenceOut(source.size(), -7.0f), shippedOut(source.size(), -7.0f);
    // Each path needs its own input copy, because an in-place run overwrites it and the second
    // path would otherwise read processed samples.
    std::vector<float> referenceIn = source, shippedIn = source;
    float* referenceTarget = inPlace ? referenceIn.data() : referenceOut.data();
    float* shippedTarget = inPlace ? shippedIn.data() : shippedOut.data();
    reference::processChannelBlock(expected, expectedSign, referenceIn.data() + channel,
                                   referenceTarget + channel, frames, stride, dust, dryWet);
    shipped(actual, actualSign, shippedIn.data() + channel, shippedTarget + channel, frames, stride,
            dust, dryWet);
    for (std::size_t i = 0; i < source.size(); ++i) {
        ASSERT_EQ(bitsOf(referenceTarget[i]), bitsOf(shippedTarget[i]))
            << where << " sample " << i << " (stride " << stride << ", channel " << channel << ") of "
            << frames << " frames, dust " << dust << ", dry/wet " << dryWet << ": "
            << referenceTarget[i] << " vs " << shippedTarget[i];
    }
    expectSameChannel(expected, expectedSign, actual, actualSign, where);
}

// Carries one pair of states through 120 blocks per stream, so that a difference in the history,
// weights, noise state or sign left by one block is caught at that block, before it can leak into
// the next.
template <typename Shipped>
void compareStreams(Shipped shipped, const std::string& name) {
    const DefaultFloatMode mode;  // the extended dither wants the x87 unit at full precision
    for (std::uint64_t stream = 0; stream < 8; ++stream) {
        StreamRandom random(stream * 104729 + 3);
        DustChannelState expected{};
        // Adding one keeps zero out, the state a shift-and-xor generator cannot leave, and the
        // limit given to below keeps the sum from wrapping past 4294967295.
        expected.noiseState = static_cast<std::uint32_t>(random.below(0xFFFFFFFFu)) + 1;
        DustChannelState actual = expected;
        bool expectedSign = random.below(2) == 0, actualSign = expectedSign;
        float dust = 0.5f, dryWet = 1.0f;
        for (int block = 0; block < 120; ++block) {
            if (random.below(3) == 0) dust = random.parameter();
            if (random.below(3) == 0) dryWet = random.parameter();
            const std::int32_t size = random.blockSize();
            // A negative size cast straight to unsigned would become a huge frame count, so sizes
            // of zero or less run as an empty block.
            const std::uint32_t frames = size > 0 ? static_cast<std::uint32_t>(size) : 0;
            compareOneBlock(shipped, expected, expectedSign, actual, actualSign, random, frames, dust,
                            dryWet, name + " stream " + std::to_string(stream) + " block " + std::to_string(block));
            // A failed ASSERT in compareOneBlock merely returns to here, and once the states
            // differ the later blocks would fail as well.
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

TEST(FastChannelPath, EveryInstructionSetMatchesTheReference) {
    for (auto set : lanes::kInstructionSets) {
        if (!lanes::isAvailable(set)) continue;
        compareStreams(
            [set](DustChannelState& c, bool& sign, const float* src, float* dst, std::uint32_t frames,
                  std::uint32_t stride, float dust, float dryWet) {
                // The lane form takes the rate where the reference takes Dust itself: Dust 0.5
                // gives 0.25 * 5 = 1.25 and Dust 1 gives 5. Squaring in float first could round
                // differently and change result bits.
                const double rate = (static_cast<double>(dust) * static_cast<double>(dust)) * 5.0;
                // A false return hands the block to the reference with the same state and buffers,
                // which works only if the lanes left them as they were.
                if (!lanes::processChannelBlock(set, c, sign, src, dst, frames, stride, rate, dryWet,
                                                ditherToFloatExtended))
                    reference::processChannelBlock(c, sign, src, dst, frames, stride, dust, dryWet);
            },
            std::string("set ") + lanes::nameOf(set));
        if (HasFatalFailure()) return;
    }
}

TEST(FastChannelPath, ShippedEntryMatchesTheReference) {
    compareStreams(static_cast<ChannelPath>(processChannelBlock), "shipped");
}

// Seeds whose first silent frame lies on or next to a float32 rounding
// midpoint, where the extended dither decides the narrowed value.
TEST(FastChannelPath, SilenceNextToRoundingMidpoints) {
    const DefaultFloatMode mode;
    const std::uint32_t seeds[] = {375993643u,  962321409u,  1500459493u, 1924642818u,
                                   2348826143u, 2993888828u, 2990373749u, 3849285636u,
                                   3835225320u, 748472207u,  1176170611u, 93119641u};
    for (std::uint32_t seed : seeds) {
        for (std::uint32_t frames : {1u, 8u, 37u}) {
            // A fresh state for each length keeps the chosen seed on the first frame. At Dust 0 a
            // silent sample becomes the seed times 1.18e-17, so 375993643 gives about 4.4367e-9,
            // and that value is then narrowed.
            DustChannelState expected{};
            expected.noiseState = seed;
            DustChannelState actual = expected;
            bool expectedSign = false, actualSign = false;
            std::vector<float> silence(frames, 0.0f), e(frames), a(frames);
            reference::processChannelBlock(expected, expectedSign, silence.data(), e.data(), frames, 1, 0.0f, 1.0f);
            processChannelBlock(actual, actualSign, silence.data(), a.data(), frames, 1, 0.0f, 1.0f);
            for (std::uint32_t i = 0; i < frames; ++i)
                ASSERT_EQ(bitsOf(e[i]), bitsOf(a[i])) << "seed " << seed << " frame " << i;
            expectSameChannel(expected, expectedSign, actual, actualSign, "seed " + std::to_string(seed));
        }
    }
}

// States built so that the first frame's value lies on a float32 rounding
// midpoint where the extended dither and the plain double one part ways: a
// path that dithered with the wrong form would fail here. Found by search: the
// previous input h makes the result exactly 0.75 + 2^-25 at Dust 0.5.
TEST(FastChannelPath, ExtendedDitherDecidesWhereTheDoubleFormWouldNot) {
    const DefaultFloatMode mode;
    struct Case {
        std::uint32_t noiseState;
        double previousInput;
    };
    const Case cases[] = {{4146382812u, 0x1.53dfddbb7eb9dp+0}, {1043135490u, 0x1.9f3c98addc6fep-1},
                          {3432610091u, 0x1.2befc97da303fp+0}, {3678926416u, 0x1.39b50de713cabp+0}};
    for (const Case& c : cases) {
        DustChannelState start{};
        start.noiseState = c.noiseState;
        // processDustSample moves this down one place before summing, so it is the second tap of
        // the first frame and also sets the slope.
        start.history[0] = c.previousInput;
        DustChannelState probe = start;
        // Works out the first frame on a copy, leaving start untouched. Rate 1.25 is Dust 0.5, and
        // the noise advances after the sample but before the dither, so the dither must be given
        // the advanced state.
        const double value = processDustSample(probe, 0.7f, 1.25, 1.0, false);
        advanceNoise(probe.noiseState);
        // Floats between 0.5 and 1 lie 2^-24 apart, so this value is exactly halfway between 0.75
        // and 0.75 + 2^-24. These two checks hold the premise: without a midpoint on which the
        // dithers disagree, the comparisons below could not tell them apart.
        ASSERT_EQ(value, 0.75 + 0x1p-25);
        ASSERT_NE(bitsOf(ditherToFloatExtended(value, probe.noiseState)),
                  bitsOf(ditherToFloat(value, probe.noiseState)));

        std::vector<float> input(40, 0.7f), expected(40), actual(40);
        DustChannelState expectedState = start, actualState = start;
        bool expectedSign = false, actualSign = false;
        reference::processChannelBlock(expectedState, expectedSign, input.data(), expected.data(), 40, 1,
                                       0.5f, 1.0f);
        EXPECT_EQ(expected[0], 0.75f);
        for (auto set : lanes::kInstructionSets) {
            if (!lanes::isAvailable(set)) continue;
            // Restarting each set from the same state puts the midpoint on its first frame again.
            // A false return is a failure here, since no fallback stands in for the lanes.
            actualState = start;
            actualSign = false;
            ASSERT_TRUE(lanes::processChannelBlock(set, actualState, actualSign, input.data(), actual.data(), 40,
                                                   1, 1.25, 1.0, ditherToFloatExtended));
            for (int i = 0; i < 40; ++i)
                ASSERT_EQ(bitsOf(expected[i]), bitsOf(actual[i])) << "set " << lanes::nameOf(set) << " frame " << i;
        }
        actualState = start;
        actualSign = false;
        processChannelBlock(actualState, actualSign, input.data(), actual.data(), 40, 1, 0.5f, 1.0f);
        for (int i = 0; i < 40; ++i) ASSERT_EQ(bitsOf(expected[i]), bitsOf(actual[i])) << "shipped frame " << i;
        expectSameChannel(expectedState, expectedSign, actualState, actualSign, "shipped");
    }
}

}  // namespace
}  // namespace pellucine
