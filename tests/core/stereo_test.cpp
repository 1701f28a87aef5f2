/*
 * Checks the stereo block function against the single-channel operations it should equal, and
 * against itself with other buffer layouts and sample types. Fixed seeds and a computed signal
 * make the runs repeatable, and where two paths must agree they are compared as bits, without a
 * tolerance. History, weights, noise state and the sign carry over between frames, so paired runs
 * start from copies of one state taken before the first call. Further tests cover the seed
 * distance rule, reset, the dust rate, empty blocks, silence and non-finite input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/stereo_dust.h"
#include "tests/support/bits.h"

namespace pellucine {
namespace {

using testing::bitsOf;

StereoDust seeded(std::uint32_t left, std::uint32_t right) {
    StereoDust stereo{};
    stereo.leftChannel.noiseState = left;
    stereo.rightChannel.noiseState = right;
    return stereo;
}

// Goes member by member, so padding in the structs plays no part. memcmp works on bits: identical
// NaN patterns match, while 0.0 and -0.0 differ.
void expectSameState(const StereoDust& a, const StereoDust& b) {
    EXPECT_EQ(std::memcmp(a.leftChannel.history, b.leftChannel.history, sizeof a.leftChannel.history), 0);
    EXPECT_EQ(std::memcmp(a.rightChannel.history, b.rightChannel.history, sizeof a.rightChannel.history), 0);
    EXPECT_EQ(std::memcmp(a.leftChannel.weights, b.leftChannel.weights, sizeof a.leftChannel.weights), 0);
    EXPECT_EQ(std::memcmp(a.rightChannel.weights, b.rightChannel.weights, sizeof a.rightChannel.weights), 0);
    EXPECT_EQ(a.leftChannel.noiseState, b.leftChannel.noiseState);
    EXPECT_EQ(a.rightChannel.noiseState, b.rightChannel.noiseState);
    EXPECT_EQ(a.signFlip, b.signFlip);
}

template <typename Sample>
struct StereoBuffers {
    explicit StereoBuffers(std::size_t frames) : left(frames), right(frames) {}
    std::vector<Sample> left, right;
    Sample* channels[2] = {nullptr, nullptr};
    // Fills the pointer array afresh on each call, so a copied or moved object does not hand out
    // pointers into the old one. The result points into this object and must not outlive it.
    Sample* const* pointers() {
        channels[0] = left.data();
        channels[1] = right.data();
        return channels;
    }
};

template <typename Sample>
StereoBuffers<Sample> testSignal(std::size_t frames) {
    StereoBuffers<Sample> signal(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        signal.left[i] = static_cast<Sample>(0.8 * std::sin(0.05 * static_cast<double>(i)));
        // Frames 0, 3, 6 and so on are exactly zero on the right, which brings the guard for tiny
        // input into play in the middle of a signal.
        signal.right[i] = static_cast<Sample>(i % 3 == 0 ? 0.0 : -0.4 * std::cos(0.11 * static_cast<double>(i)));
    }
    return signal;
}

TEST(GeneratorsTooClose, ThresholdsAndWrapAround) {
    struct Case {
        std::uint32_t left, right;
        bool tooClose;
    };
    // Distance is measured round the 2^32 circle, and 2^30 is the first that counts as far enough:
    // 1073741823 is too close, 1073741824 is not. 4294967295 and 1 are just 2 apart across the
    // wrap.
    const Case cases[] = {
        {5, 5, true},
        {1073741823, 0, true},
        {0, 1073741823, true},
        {1073741824, 0, false},
        {0, 1073741824, false},
        {4294967295u, 1, true},
        {1, 4294967295u, true},
        {3000000000u, 1000000000u, false},
        {2147483648u, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(generatorsTooClose(c.left, c.right), c.tooClose) << c.left << " " << c.right;
}

TEST(ResetStereoDust, SeedsLeftThenRightAndClearsTheSign) {
    static const int draws[] = {0, 7, 11};
    // A lambda without captures can still use statics. A static keeps its value if the test runs
    // again in the same process, hence the assignment below.
    static std::size_t next = 0;
    next = 0;
    StereoDust stereo = seeded(1, 1);
    stereo.signFlip = true;
    resetStereoDust(stereo, [] { return draws[next++]; });
    // The expected seeds are draws negated modulo 2^32: 2^32 - 7 here and 2^32 - 11 on the right.
    // The leading 0 must therefore be passed over, and the left channel must draw first.
    EXPECT_EQ(stereo.leftChannel.noiseState, 4294967289u);
    EXPECT_EQ(stereo.rightChannel.noiseState, 4294967285u);
    EXPECT_FALSE(stereo.signFlip);
}

TEST(StereoDustRate, SquaresInFloat32BeforeWidening) {
    const float dust = 0.7f;
    const float square = dust * dust;
    EXPECT_EQ(bitsOf(stereoDustRate(dust)), bitsOf(5.0 * static_cast<double>(square)));
    // The double product keeps bits that the float32 product rounds off. This confirms that 0.7f
    // tells the two apart, without which the check above would prove little.
    EXPECT_NE(bitsOf(stereoDustRate(dust)),
              bitsOf(5.0 * (static_cast<double>(dust) * static_cast<double>(dust))));
}

class EmptyBlock : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(EmptyBlock, WritesNothingAndChangesNothing) {
    StereoDust stereo = seeded(123456789u, 987654321u);
    auto in = testSignal<float>(4);
    // Four real frames run first, so the comparison starts from a used state and not a freshly
    // seeded one.
    reference::processStereoBlock(stereo, in.pointers(), in.pointers(), 4, 0.5f, 1.0f);
    const StereoDust before = stereo;
    StereoBuffers<float> outFloat(4);
    StereoBuffers<double> outDouble(4);
    auto inDouble = testSignal<double>(4);
    for (float& v : outFloat.left) v = 42.0f;
    for (double& v : outDouble.right) v = 42.0;
    reference::processStereoBlock(stereo, in.pointers(), outFloat.pointers(), GetParam(), 1.0f, 0.5f);
    reference::processStereoBlock(stereo, inDouble.pointers(), outDouble.pointers(), GetParam(), 1.0f, 0.5f);
    expectSameState(stereo, before);
    for (float v : outFloat.left) EXPECT_EQ(v, 42.0f);
    for (double v : outDouble.right) EXPECT_EQ(v, 42.0);
}

// The smallest 32-bit integer has no positive counterpart, so code that negated the count would
// overflow on it.
INSTANTIATE_TEST_SUITE_P(Counts, EmptyBlock,
                         ::testing::Values(0, -1, std::numeric_limits<std::int32_t>::min()));

TEST(StereoBlock, OneFrameStepsLeftOnceRightOnceOrTwiceAndTogglesTheSign) {
    // Left 1 and right 1 step to equal states, which lie too close: extra step.
    // Left 1 and right 3000000000 stay apart: one step.
    for (std::uint32_t right : {1u, 3000000000u}) {
        StereoDust stereo = seeded(1, right);
        std::uint32_t expectedLeft = 1, expectedRight = right;
        advanceNoise(expectedLeft);
        advanceNoise(expectedRight);
        // The distance is judged after both states have stepped, not before, and the extra step
        // goes to the right channel alone.
        const bool extra = generatorsTooClose(expectedLeft, expectedRight);
        if (extra) advanceNoise(expectedRight);
        // Checks the test's own inputs: right 1 must take the extra step and 3000000000 must not,
        // or one route would go untested.
        EXPECT_EQ(extra, right == 1u);
        auto in = testSignal<float>(1);
        StereoBuffers<float> out(1);
        reference::processStereoBlock(stereo, in.pointers(), out.pointers(), 1, 0.5f, 1.0f);
        EXPECT_EQ(stereo.leftChannel.noiseState, expectedLeft);
        EXPECT_EQ(stereo.rightChannel.noiseState, expectedRight);
        EXPECT_TRUE(stereo.signFlip);
    }
}

TEST(StereoBlock, MatchesTheChannelOperationsFrameByFrame) {
    StereoDust stereo = seeded(2000000000u, 4000000000u);
    StereoDust expected = stereo;
    auto in = testSignal<float>(300);
    StereoBuffers<float> out(300);
    reference::processStereoBlock(stereo, in.pointers(), out.pointers(), 300, 0.6f, 0.8f);
    const double rate = stereoDustRate(0.6f);
    for (int i = 0; i < 300; ++i) {
        const bool negate = expected.signFlip;
        const double l = processDustSample(expected.leftChannel, in.left[i], rate, 0.8f, negate);
        const double r = processDustSample(expected.rightChannel, in.right[i], rate, 0.8f, negate);
        expected.signFlip = !negate;
        // The noise has to advance between processing and dithering, since the dither takes the
        // new state. The sign was read before the flip, so both channels of a frame share the old
        // one.
        advanceStereoNoise(expected);
        ASSERT_EQ(bitsOf(out.left[i]), bitsOf(ditherToFloat(l, expected.leftChannel.noiseState))) << i;
        ASSERT_EQ(bitsOf(out.right[i]), bitsOf(ditherToFloat(r, expected.rightChannel.noiseState))) << i;
    }
    expectSameState(stereo, expected);
}

template <typename Sample>
void expectInPlaceEqualsSeparateBuffers() {
    StereoDust separate = seeded(31415926u, 27182818u);
    StereoDust inPlace = separate;
    auto in = testSignal<Sample>(777);
    auto buffer = testSignal<Sample>(777);
    StereoBuffers<Sample> out(777);
    reference::processStereoBlock(separate, in.pointers(), out.pointers(), 777, 0.9f, 0.7f);
    reference::processStereoBlock(inPlace, buffer.pointers(), buffer.pointers(), 777, 0.9f, 0.7f);
    EXPECT_EQ(std::memcmp(out.left.data(), buffer.left.data(), 777 * sizeof(Sample)), 0);
    EXPECT_EQ(std::memcmp(out.right.data(), buffer.right.data(), 777 * sizeof(Sample)), 0);
    expectSameState(separate, inPlace);
}

TEST(StereoBlock, InPlaceEqualsSeparateBuffers) {
    expectInPlaceEqualsSeparateBuffers<float>();
    expectInPlaceEqualsSeparateBuffers<double>();
}

TEST(StereoBlock, OneChannelsOutputMayBeTheOthersInput) {
    StereoDust a = seeded(11111111u, 2222222222u);
    StereoDust b = a;
    auto in = testSignal<float>(100);
    StereoBuffers<float> out(100);
    reference::processStereoBlock(a, in.pointers(), out.pointers(), 100, 0.4f, 1.0f);
    auto crossed = testSignal<float>(100);
    std::vector<float> leftOut(100);
    const float* inputs[2] = {crossed.left.data(), crossed.right.data()};
    float* outputs[2] = {leftOut.data(), crossed.left.data()};  // right output over left input
    // The left input of each frame must be read before the right output lands on it; running the
    // whole right channel first would overwrite input not yet read.
    reference::processStereoBlock(b, inputs, outputs, 100, 0.4f, 1.0f);
    EXPECT_EQ(std::memcmp(leftOut.data(), out.left.data(), 100 * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(crossed.left.data(), out.right.data(), 100 * sizeof(float)), 0);
}

TEST(StereoBlock, FloatAndDoubleBlocksLeaveTheSameState) {
    StereoDust viaFloat = seeded(1234567u, 3456789012u);
    StereoDust viaDouble = viaFloat;
    auto inFloat = testSignal<float>(1000);
    StereoBuffers<double> inDouble(1000);
    for (int i = 0; i < 1000; ++i) {
        // Widening is exact, so both runs see the same numbers. The outputs are not compared,
        // because the float path dithers and rounds its result; that step must not feed back into
        // the state.
        inDouble.left[i] = inFloat.left[i];
        inDouble.right[i] = inFloat.right[i];
    }
    StereoBuffers<float> outFloat(1000);
    StereoBuffers<double> outDouble(1000);
    reference::processStereoBlock(viaFloat, inFloat.pointers(), outFloat.pointers(), 1000, 1.0f, 0.3f);
    reference::processStereoBlock(viaDouble, inDouble.pointers(), outDouble.pointers(), 1000, 1.0f, 0.3f);
    expectSameState(viaFloat, viaDouble);
}

TEST(StereoBlock, DustZeroPassesSignalThroughBitForBit) {
    StereoDust stereo = seeded(4000000000u, 100000u);
    auto inFloat = testSignal<float>(500);
    StereoBuffers<float> outFloat(500);
    reference::processStereoBlock(stereo, inFloat.pointers(), outFloat.pointers(), 500, 0.0f, 1.0f);
    auto inDouble = testSignal<double>(500);
    StereoBuffers<double> outDouble(500);
    reference::processStereoBlock(stereo, inDouble.pointers(), outDouble.pointers(), 500, 0.0f, 1.0f);
    for (int i = 0; i < 500; ++i) {
        // Skips the whole frame, left included; this also covers frame 0, where the left sine is
        // zero too.
        if (inFloat.right[i] == 0.0f) continue;  // guarded: replaced by the tiny positive value
        EXPECT_EQ(bitsOf(outFloat.left[i]), bitsOf(inFloat.left[i])) << i;
        EXPECT_EQ(bitsOf(outFloat.right[i]), bitsOf(inFloat.right[i])) << i;
        EXPECT_EQ(bitsOf(outDouble.left[i]), bitsOf(inDouble.left[i])) << i;
        EXPECT_EQ(bitsOf(outDouble.right[i]), bitsOf(inDouble.right[i])) << i;
    }
}

TEST(StereoBlock, SilenceBecomesLowLevelNoiseSharingItsSign) {
    StereoDust stereo = seeded(987654321u, 3123456789u);
    StereoBuffers<double> silence(64), out(64);
    reference::processStereoBlock(stereo, silence.pointers(), out.pointers(), 64, 0.0f, 1.0f);
    for (int i = 0; i < 64; ++i) {
        // The bounds are noise states 1 and 4294967295 times 1.18e-17 with one percent to spare,
        // roughly 1.2e-17 to 5.1e-8. The lower one also demands a positive sign at dust 0.
        EXPECT_GT(out.left[i], 1.18e-17 * 0.99);
        EXPECT_LT(out.left[i], 4294967295.0 * 1.18e-17 * 1.01);
    }
    reference::processStereoBlock(stereo, silence.pointers(), out.pointers(), 64, 1.0f, 1.0f);
    // The state runs on from the first pass, so the frames right after the jump from dust 0 to 1
    // are left out.
    for (int i = 16; i < 64; ++i) {
        EXPECT_LE(std::fabs(out.left[i]), 0.0101);
        EXPECT_NE(out.left[i], 0.0);
        // Both channels share one flag that toggles after each frame, so signs agree across
        // channels and alternate from frame to frame.
        EXPECT_EQ(std::signbit(out.left[i]), std::signbit(out.right[i])) << i;
        EXPECT_NE(std::signbit(out.left[i]), std::signbit(out.left[i - 1])) << i;
    }
}

TEST(StereoBlock, NonFiniteSampleStaysOnItsChannel) {
    StereoDust clean = seeded(55555555u, 3666666666u);
    StereoDust spoiled = clean;
    auto in = testSignal<double>(40);
    auto bad = testSignal<double>(40);
    bad.left[5] = std::numeric_limits<double>::infinity();
    StereoBuffers<double> outClean(40), outSpoiled(40);
    reference::processStereoBlock(clean, in.pointers(), outClean.pointers(), 40, 0.8f, 1.0f);
    reference::processStereoBlock(spoiled, bad.pointers(), outSpoiled.pointers(), 40, 0.8f, 1.0f);
    EXPECT_EQ(std::memcmp(outClean.right.data(), outSpoiled.right.data(), 40 * sizeof(double)), 0);
    // The infinity enters at frame 5 and spoils nine outputs, 5 to 13. From frame 14 the channel
    // must be finite again, so the bad sample may leave no lasting trace in the state.
    for (int i = 5; i < 14; ++i) EXPECT_FALSE(std::isfinite(outSpoiled.left[i])) << i;
    for (int i = 14; i < 40; ++i) EXPECT_TRUE(std::isfinite(outSpoiled.left[i])) << i;
}

}  // namespace
}  // namespace pellucine
