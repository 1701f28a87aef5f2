// The shipped stereo path against the plain frame-by-frame reference, on long
// randomized streams: every output bit and the whole channel state must agree,
// for every instruction set this processor can run.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/dust_lanes.h"
#include "core/stereo_dust.h"
#include "tests/core/random_streams.h"
#include "tests/support/bits.h"

namespace pellucine {
namespace {

using testing::bitsOf;
using testing::StreamRandom;

void expectSameState(const StereoDust& expected, const StereoDust& actual, const std::string& where) {
    const DustChannelState* e[] = {&expected.leftChannel, &expected.rightChannel};
    const DustChannelState* a[] = {&actual.leftChannel, &actual.rightChannel};
    for (int c = 0; c < 2; ++c) {
        for (int k = 0; k < kHistoryLength; ++k) {
            ASSERT_EQ(bitsOf(e[c]->history[k]), bitsOf(a[c]->history[k])) << where << " channel " << c << " history " << k;
            ASSERT_EQ(bitsOf(e[c]->weights[k]), bitsOf(a[c]->weights[k])) << where << " channel " << c << " weight " << k;
        }
        ASSERT_EQ(e[c]->noiseState, a[c]->noiseState) << where << " channel " << c;
    }
    ASSERT_EQ(expected.signFlip, actual.signFlip) << where;
}

// Two channels of samples, with the pointer arrays a host would pass; the
// outputs may be separate, the inputs themselves, or the inputs crossed over.
template <typename Sample>
struct Block {
    std::vector<Sample> in[2], out[2];
    const Sample* inputs[2];
    Sample* outputs[2];

    Block(const std::vector<Sample>& left, const std::vector<Sample>& right, int aliasing) {
        in[0] = left;
        in[1] = right;
        out[0].assign(left.size(), Sample(-7));
        out[1].assign(right.size(), Sample(-7));
        inputs[0] = in[0].data();
        inputs[1] = in[1].data();
        Sample* written[2][2] = {{out[0].data(), out[1].data()},   // separate
                                 {in[0].data(), in[1].data()}};    // in place
        if (aliasing == 2) {  // each channel's output is the other's input
            outputs[0] = in[1].data();
            outputs[1] = in[0].data();
        } else {
            outputs[0] = written[aliasing][0];
            outputs[1] = written[aliasing][1];
        }
    }
    const std::vector<Sample>& result(int channel, int aliasing) const {
        if (aliasing == 0) return out[channel];
        return aliasing == 1 ? in[channel] : in[1 - channel];
    }
};

// Both channels of two separate-output blocks, bit for bit.
template <typename Sample>
void expectSameOutputs(const Block<Sample>& expected, const Block<Sample>& actual, const std::string& where) {
    for (int c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < expected.out[c].size(); ++i)
            ASSERT_EQ(bitsOf(expected.out[c][i]), bitsOf(actual.out[c][i]))
                << where << " channel " << c << " frame " << i << ": " << expected.out[c][i] << " vs "
                << actual.out[c][i];
}

// Every instruction set of the lanes that this processor can run.
std::vector<lanes::InstructionSet> setsUnderTest() {
    std::vector<lanes::InstructionSet> sets;
    for (auto set : lanes::kInstructionSets)
        if (lanes::isAvailable(set)) sets.push_back(set);
    return sets;
}

std::string setName(lanes::InstructionSet set) { return lanes::nameOf(set); }

// Runs `reference` through the reference from `expected` and `shipped`
// through the lane form from `actual`; both blocks write separate outputs.
template <typename Sample>
void compareBlocks(lanes::InstructionSet set, StereoDust& expected, StereoDust& actual, Block<Sample>& reference,
                   Block<Sample>& shipped, std::int32_t frames, float dust, float dryWet,
                   const std::string& where) {
    reference::processStereoBlock(expected, reference.inputs, reference.outputs, frames, dust, dryWet);
    lanes::processStereoBlock(set, actual, shipped.inputs, shipped.outputs, frames, dust, dryWet);
    ASSERT_NO_FATAL_FAILURE(expectSameOutputs(reference, shipped, where));
    expectSameState(expected, actual, where);
}

template <typename Sample>
void compareOneBlock(lanes::InstructionSet set, StereoDust& expected, StereoDust& actual,
                     StreamRandom& random, std::int32_t frames, float dust, float dryWet,
                     const std::string& where) {
    const std::size_t size = frames > 0 ? static_cast<std::size_t>(frames) : 0;
    const std::vector<Sample> left = random.samples<Sample>(size);
    const std::vector<Sample> right = random.samples<Sample>(size);
    const int aliasing = static_cast<int>(random.below(3));
    Block<Sample> reference(left, right, aliasing), shipped(left, right, aliasing);
    reference::processStereoBlock(expected, reference.inputs, reference.outputs, frames, dust, dryWet);
    lanes::processStereoBlock(set, actual, shipped.inputs, shipped.outputs, frames, dust, dryWet);
    for (int c = 0; c < 2; ++c) {
        const auto& e = reference.result(c, aliasing);
        const auto& a = shipped.result(c, aliasing);
        for (std::size_t i = 0; i < size; ++i)
            ASSERT_EQ(bitsOf(e[i]), bitsOf(a[i]))
                << where << " channel " << c << " frame " << i << " of " << frames << ", dust " << dust
                << ", dry/wet " << dryWet << ", aliasing " << aliasing << ": " << e[i] << " vs " << a[i];
    }
    expectSameState(expected, actual, where);
}

TEST(FastStereoPath, Sse2IsAlwaysAvailableAndTheBestSetIsAvailable) {
    EXPECT_TRUE(lanes::isAvailable(lanes::InstructionSet::sse2));
    EXPECT_TRUE(lanes::isAvailable(lanes::bestAvailable()));
    std::printf("instruction sets under test:");
    for (lanes::InstructionSet set : setsUnderTest()) std::printf(" %s", setName(set).c_str());
    std::printf("; shipped: %s", setName(lanes::bestAvailable()).c_str());
    for (auto set : lanes::kInstructionSets)
        if (!lanes::isAvailable(set)) std::printf("; not on this processor: %s", setName(set).c_str());
    std::printf("\n");
}

// Long streams: random block sizes, parameters, sample kinds, buffer aliasing,
// and float and double blocks interleaved on one instance.
TEST(FastStereoPath, MatchesTheReferenceOnRandomizedStreams) {
    for (lanes::InstructionSet set : setsUnderTest()) {
        for (std::uint64_t stream = 0; stream < 6; ++stream) {
            StreamRandom random(stream * 7919 + 17);
            StereoDust expected{};
            expected.leftChannel.noiseState = static_cast<std::uint32_t>(random.below(0xFFFFFFFFu)) + 1;
            expected.rightChannel.noiseState = static_cast<std::uint32_t>(random.below(0xFFFFFFFFu)) + 1;
            StereoDust actual = expected;
            float dust = 0.5f, dryWet = 1.0f;
            for (int block = 0; block < 120; ++block) {
                if (random.below(3) == 0) dust = random.parameter();
                if (random.below(3) == 0) dryWet = random.parameter();
                const std::int32_t frames = random.blockSize();
                const std::string where = setName(set) + " stream " + std::to_string(stream) +
                                          " block " + std::to_string(block);
                if (random.below(2) == 0)
                    compareOneBlock<float>(set, expected, actual, random, frames, dust, dryWet, where);
                else
                    compareOneBlock<double>(set, expected, actual, random, frames, dust, dryWet, where);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

// The shipped entry runs the best set, and takes the same streams.
TEST(FastStereoPath, ShippedEntryMatchesTheReference) {
    StreamRandom random(99);
    StereoDust expected{};
    expected.leftChannel.noiseState = 123456789u;
    expected.rightChannel.noiseState = 123456790u;
    StereoDust actual = expected;
    for (int block = 0; block < 200; ++block) {
        const float dust = random.parameter(), dryWet = random.parameter();
        const std::int32_t frames = random.blockSize();
        const std::vector<float> left = random.samples<float>(frames > 0 ? frames : 0);
        const std::vector<float> right = random.samples<float>(frames > 0 ? frames : 0);
        Block<float> reference(left, right, 0), shipped(left, right, 0);
        reference::processStereoBlock(expected, reference.inputs, reference.outputs, frames, dust, dryWet);
        processStereoBlock(actual, shipped.inputs, shipped.outputs, frames, dust, dryWet);
        ASSERT_NO_FATAL_FAILURE(expectSameOutputs(reference, shipped, "block " + std::to_string(block)));
        expectSameState(expected, actual, "block " + std::to_string(block));
        if (HasFatalFailure()) return;
    }
}

// Seeds whose first silent frame's guard value lies on or next to a float32
// rounding midpoint; for some of them the dither moves the narrowed result,
// so both sides of the rare-value route are exercised at Dust 0.
TEST(FastStereoPath, SilenceNextToRoundingMidpoints) {
    const std::uint32_t seeds[] = {375993643u,  962321409u,  1500459493u, 1924642818u,
                                   2348826143u, 2993888828u, 2990373749u, 3849285636u,
                                   3835225320u, 748472207u,  1176170611u, 93119641u};
    for (lanes::InstructionSet set : setsUnderTest()) {
        for (std::uint32_t seed : seeds) {
            for (std::int32_t frames : {1, 4, 37}) {
                StereoDust expected{};
                expected.leftChannel.noiseState = seed;
                expected.rightChannel.noiseState = seed;
                StereoDust actual = expected;
                const std::vector<float> silence(static_cast<std::size_t>(frames), 0.0f);
                Block<float> reference(silence, silence, 0), shipped(silence, silence, 0);
                const std::string where = setName(set) + " seed " + std::to_string(seed);
                ASSERT_NO_FATAL_FAILURE(
                    compareBlocks(set, expected, actual, reference, shipped, frames, 0.0f, 1.0f, where));
            }
        }
    }
}

// A sum that cancels to zero in a whole group: its dither is large against
// the value, so the narrowed result is not the plain narrowing of zero. With
// state 1717986918 at Dust 0.5 the window total is exactly 2, and the inputs
// -0.5 then 0.5 give a slope of 1, so a zero noise term and two taps of 1/2.
TEST(FastStereoPath, ResultsThatCancelToZeroTakeTheDither) {
    for (lanes::InstructionSet set : setsUnderTest()) {
        StereoDust expected{};
        for (DustChannelState* channel : {&expected.leftChannel, &expected.rightChannel}) {
            channel->noiseState = 1717986918u;
            channel->history[0] = -0.5;
        }
        StereoDust actual = expected;
        StreamRandom random(11);
        std::vector<float> left = random.samples<float>(16, testing::SampleKind::audio);
        std::vector<float> right = random.samples<float>(16, testing::SampleKind::audio);
        left[0] = right[0] = 0.5f;
        Block<float> reference(left, right, 0), shipped(left, right, 0);
        ASSERT_NO_FATAL_FAILURE(
            compareBlocks(set, expected, actual, reference, shipped, 16, 0.5f, 1.0f, setName(set)));
        ASSERT_NE(reference.out[0][0], 0.0f);
    }
}

// The state `steps` generator steps before `state`. Each part of a step,
// y = x ^ (x << s) or x ^ (x >> s), is undone by x = y ^ (y << s) ^ (y << 2s) ^ ...
std::uint32_t stepsBack(std::uint32_t state, int steps) {
    auto undoLeft = [](std::uint32_t y, int shift) {
        std::uint32_t x = y;
        for (int k = shift; k < 32; k += shift) x ^= y << k;
        return x;
    };
    auto undoRight = [](std::uint32_t y, int shift) {
        std::uint32_t x = y;
        for (int k = shift; k < 32; k += shift) x ^= y >> k;
        return x;
    };
    for (int k = 0; k < steps; ++k) state = undoLeft(undoRight(undoLeft(state, 5), 17), 13);
    return state;
}

// The weights a block leaves where its last frame's window total is a whole
// number, so that one tap is reached exactly and the next not at all: at
// Dust 0.5 the state 1717986918 gives a total of 2 (taps of 1/2, 1/2, 0),
// at Dust 1 the state 4294967295 one of 8 (eight taps of 1/8, then 0).
TEST(FastStereoPath, LastWeightsWhereTheWindowTotalIsWhole) {
    struct Case {
        float dust;
        std::uint32_t lastState;
        int reachedTaps;
    };
    for (lanes::InstructionSet set : setsUnderTest()) {
        for (const Case& c : {Case{0.5f, 1717986918u, 2}, Case{1.0f, 4294967295u, 8}}) {
            for (std::int32_t frames : {1, 3, 4, 8, 37, 64, 100}) {
                StereoDust expected{};
                expected.leftChannel.noiseState = stepsBack(c.lastState, frames - 1);
                expected.rightChannel.noiseState = 123456789u;
                StereoDust actual = expected;
                StreamRandom random(static_cast<std::uint64_t>(frames));
                const std::vector<float> left = random.samples<float>(frames, testing::SampleKind::audio);
                const std::vector<float> right = random.samples<float>(frames, testing::SampleKind::audio);
                Block<float> reference(left, right, 0), shipped(left, right, 0);
                const std::string where = setName(set) + " dust " + std::to_string(c.dust) + ", " +
                                          std::to_string(frames) + " frames";
                ASSERT_NO_FATAL_FAILURE(
                    compareBlocks(set, expected, actual, reference, shipped, frames, c.dust, 1.0f, where));
                const double* weights = expected.leftChannel.weights;
                ASSERT_EQ(weights[c.reachedTaps - 1], 1.0 / c.reachedTaps) << where;
                ASSERT_EQ(weights[c.reachedTaps], 0.0) << where;
            }
        }
    }
}

// At Dust 0 the sums are the inputs, except where two inputs in a row are so
// large that the slope between them overflows: the noise term is then NaN.
TEST(FastStereoPath, HugeInputsAtDustZero) {
    const double huge = 1.5e308;
    for (lanes::InstructionSet set : setsUnderTest()) {
        StreamRandom random(3);
        StereoDust expected{};
        expected.leftChannel.noiseState = 3000000000u;
        expected.rightChannel.noiseState = 1000000000u;
        StereoDust actual = expected;
        for (float dryWet : {1.0f, 0.5f}) {
            std::vector<double> left = random.samples<double>(200, testing::SampleKind::audio);
            std::vector<double> right = random.samples<double>(200, testing::SampleKind::audio);
            left[5] = huge, left[6] = -huge;            // slope overflows
            left[70] = huge, left[71] = huge / 2;       // slope finite
            right[127] = -DBL_MAX, right[128] = DBL_MAX;  // across chunks
            Block<double> reference(left, right, 0), shipped(left, right, 0);
            const std::string where = setName(set) + " dry/wet " + std::to_string(dryWet);
            ASSERT_NO_FATAL_FAILURE(
                compareBlocks(set, expected, actual, reference, shipped, 200, 0.0f, dryWet, where));
            ASSERT_TRUE(std::isnan(reference.out[0][6]));
        }
    }
}

// Non-finite samples stay on their own channel and for nine frames, in
// whatever chunk position they fall, and the lanes take over again after.
TEST(FastStereoPath, NonFiniteSamplesAtEveryPositionOfALongBlock) {
    const float specials[] = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN()};
    for (lanes::InstructionSet set : setsUnderTest()) {
        StreamRandom random(5);
        StereoDust expected{};
        expected.leftChannel.noiseState = 2000000000u;
        expected.rightChannel.noiseState = 4000000000u;
        StereoDust actual = expected;
        for (int position : {0, 1, 3, 8, 9, 250, 255, 256, 262, 511, 700}) {
            std::vector<float> left = random.samples<float>(800, testing::SampleKind::audio);
            std::vector<float> right = random.samples<float>(800, testing::SampleKind::audio);
            left[static_cast<std::size_t>(position)] = specials[position % 4];
            Block<float> reference(left, right, 0), shipped(left, right, 0);
            const std::string where = setName(set) + " position " + std::to_string(position);
            ASSERT_NO_FATAL_FAILURE(
                compareBlocks(set, expected, actual, reference, shipped, 800, 0.7f, 0.6f, where));
        }
    }
}

}  // namespace
}  // namespace pellucine
