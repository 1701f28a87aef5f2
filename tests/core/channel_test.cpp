/*
 * Checks one channel of the dust effect against worked numbers, from the noise generator and its
 * seeding through the guard for tiny inputs, the tap weights, the noise term and the dry/wet blend
 * to the dithered narrowing to float. The channel tests mostly start from a zeroed history with a
 * chosen noise state, run processDustSample and look at the result or the state it leaves. That
 * call does not advance the noise state, so u, the state divided by its maximum, stays fixed until
 * advanceNoise is called. Tests with scripted draws share a global list, which must be set
 * together with its index.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "core/dust_channel.h"
#include "tests/support/bits.h"

namespace pellucine {
namespace {

using testing::bitsOf;

DustChannelState freshChannel(std::uint32_t noiseState) {
    DustChannelState channel{};
    channel.noiseState = noiseState;
    return channel;
}

// One step shifts left 13, right 17 and left 5, xoring each time: 1 becomes 8193, stays 8193
// because 8193 >> 17 is 0, then 8193 ^ 262176 = 270369.
TEST(AdvanceNoise, OneBecomes270369) {
    std::uint32_t state = 1;
    advanceNoise(state);
    EXPECT_EQ(state, 270369u);
}

TEST(AdvanceNoise, NeverReachesZero) {
    std::uint32_t state = 4294967295u;
    for (int i = 0; i < 100000; ++i) {
        advanceNoise(state);
        ASSERT_NE(state, 0u);
    }
}

// The lanes form their draws without dividing; every state must give the
// quotient's bits.
TEST(DrawWithoutDivision, GivesTheQuotientForEveryState) {
    std::uint64_t differing = 0;
    // Visits the 4294967295 nonzero states; the unsigned counter wraps to 0 after the largest,
    // which ends the loop. Mismatches are counted and checked once at the end.
    for (std::uint32_t s = 1; s != 0; ++s) {
        const double state = static_cast<double>(s);
        differing += bitsOf(drawWithoutDivision(state)) != bitsOf(state / kNoiseStateMax);
    }
    EXPECT_EQ(differing, 0u);
}

// Test seam: seedNoiseState takes its draws from this list.
std::vector<int> scriptedDraws;
std::size_t nextDraw = 0;
// at() throws once the list runs out, so a seeding loop that draws too often fails the test rather
// than reading past the end.
int drawScripted() { return scriptedDraws.at(nextDraw++); }

struct SeedCase {
    std::vector<int> draws;
    std::uint32_t seed;
};

class SeedNoiseState : public ::testing::TestWithParam<SeedCase> {};

// A draw r gives 0 - r in unsigned 32-bit arithmetic: after the skipped 0, the draw 5 gives
// 4294967291. A zero draw has to be repeated because it would give state zero, which the generator
// cannot leave.
TEST_P(SeedNoiseState, RepeatsOnlyOnZeroAndTakesTwoToThe32MinusR) {
    scriptedDraws = GetParam().draws;
    nextDraw = 0;
    EXPECT_EQ(seedNoiseState(drawScripted), GetParam().seed);
    EXPECT_EQ(nextDraw, scriptedDraws.size()) << "every draw used, none more";
}

INSTANTIATE_TEST_SUITE_P(Draws, SeedNoiseState,
                         ::testing::Values(SeedCase{{0, 5}, 4294967291u}, SeedCase{{1}, 4294967295u},
                                           SeedCase{{32767}, 4294934529u},
                                           SeedCase{{2147483647}, 2147483649u},
                                           SeedCase{{0, 0, 3}, 4294967293u}));

TEST(SeedNoiseState, DefaultDrawsFromTheLibrarySequence) {
    std::srand(1234);
    const int first = std::rand();
    const int second = std::rand();
    // The same srand value replays the sequence, so the seeding meets the two values drawn above.
    // A zero among them would be skipped and shift the pairing, hence the two checks.
    std::srand(1234);
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    EXPECT_EQ(seedNoiseState(), 0u - static_cast<std::uint32_t>(first));
    EXPECT_EQ(seedNoiseState(), 0u - static_cast<std::uint32_t>(second));
}

TEST(ResetDustChannel, ZeroesEverythingAndSeeds) {
    DustChannelState channel;
    // Nonzero filler makes a field that the reset misses show up; the bit comparison below also
    // rejects a negative zero.
    for (auto& h : channel.history) h = 7.0;
    for (auto& w : channel.weights) w = 7.0;
    scriptedDraws = {9};
    nextDraw = 0;
    resetDustChannel(channel, drawScripted);
    for (int k = 0; k < kHistoryLength; ++k) {
        EXPECT_EQ(bitsOf(channel.history[k]), 0u);
        EXPECT_EQ(bitsOf(channel.weights[k]), 0u);
    }
    EXPECT_EQ(channel.noiseState, 4294967287u);
}

// At Dust 0 and Dry/Wet 1 a fresh channel returns the guarded input itself.
double guardedAtDustZero(double input, std::uint32_t noiseState) {
    DustChannelState channel = freshChannel(noiseState);
    // Rate 0 gives a window total of 1, so tap 0 has weight 1 and the noise term is zero.
    return processDustSample(channel, input, 0.0, 1.0, false);
}

TEST(DenormalGuard, ReplacesOnlyMagnitudesBelowTheThreshold) {
    const std::uint32_t state = 3000000000u;
    const double replacement = 3000000000.0 * 1.18e-17;
    const double threshold = 1.18e-23;
    const double below = std::nextafter(threshold, 0.0);
    const float floatNearest = static_cast<float>(threshold);
    const float floatAbove = std::nextafter(floatNearest, 1.0f);
    // The table depends on these two: the float nearest the threshold lies just under it and is
    // replaced, the next one up is kept. The comparison is strict, so the threshold itself passes
    // with its sign, while replaced inputs lose theirs.
    ASSERT_LT(static_cast<double>(floatNearest), threshold);
    ASSERT_GT(static_cast<double>(floatAbove), threshold);

    struct Case {
        double input;
        double expected;
    };
    const Case cases[] = {
        {0.0, replacement},
        {-0.0, replacement},
        {below, replacement},
        {-below, replacement},
        {std::numeric_limits<double>::denorm_min(), replacement},
        {threshold, threshold},
        {-threshold, -threshold},
        {static_cast<double>(floatNearest), replacement},
        {static_cast<double>(floatAbove), static_cast<double>(floatAbove)},
        {0.25, 0.25},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bitsOf(guardedAtDustZero(c.input, state)), bitsOf(c.expected)) << c.input;
}

TEST(DenormalGuard, NaNPassesUnchanged) {
    DustChannelState channel = freshChannel(12345);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    processDustSample(channel, nan, 0.0, 1.0, false);
    // A NaN compares false against the threshold, so the guard leaves it; the newest history place
    // shows the guarded input directly.
    EXPECT_TRUE(std::isnan(channel.history[0]));
}

TEST(DenormalGuard, ReplacementIsAlwaysPositiveAndInRange) {
    for (std::uint32_t state : {1u, 2u, 16386u, 2147483647u, 4294967295u}) {
        const double guarded = guardedAtDustZero(0.0, state);
        EXPECT_EQ(bitsOf(guarded), bitsOf(static_cast<double>(state) * 1.18e-17));
        EXPECT_GT(guarded, 0.0);
    }
}

TEST(History, MovesDownOnePlaceEverySample) {
    DustChannelState channel = freshChannel(99999);
    for (int i = 1; i <= 12; ++i) processDustSample(channel, i, 0.0, 1.0, false);
    for (int k = 0; k < kHistoryLength; ++k) EXPECT_EQ(channel.history[k], 12.0 - k) << k;
}

struct WeightCase {
    const char* name;
    // The rate R, not Dust: Dust 1 is 5, so a rate of 10 lies beyond what Dust 0 to 1 can give.
    double dustRate;
    std::uint32_t noiseState;
    std::vector<double> weights;  // taps 0..8
};

class Weights : public ::testing::TestWithParam<WeightCase> {};

TEST_P(Weights, FillTheWindowInOrder) {
    DustChannelState channel = freshChannel(GetParam().noiseState);
    processDustSample(channel, 0.5, GetParam().dustRate, 1.0, false);
    for (int j = 0; j < kTapCount; ++j)
        EXPECT_EQ(bitsOf(channel.weights[j]), bitsOf(GetParam().weights[j])) << "tap " << j;
    EXPECT_EQ(bitsOf(channel.weights[9]), 0u);
    EXPECT_EQ(bitsOf(channel.weights[10]), 0u);
}

// Weights are compared by bits, so the expected value is the same single division, 1 / T. With T =
// 15 the nine taps sum to 9 / 15 = 0.6 rather than one.
const double kFifteenth = 1.0 / 15.0;

INSTANTIATE_TEST_SUITE_P(
    Windows, Weights,
    ::testing::Values(
        WeightCase{"DustZero", 0.0, 123456789u, {1, 0, 0, 0, 0, 0, 0, 0, 0}},
        WeightCase{"DustOneFullState", 5.0, 4294967295u,
                   {0.125, 0.125, 0.125, 0.125, 0.125, 0.125, 0.125, 0.125, 0}},
        // R = 10, u = 1: T = 15, above nine taps, so every tap gets 1/T.
        WeightCase{"TotalAboveNine", 10.0, 4294967295u,
                   {kFifteenth, kFifteenth, kFifteenth, kFifteenth, kFifteenth, kFifteenth,
                    kFifteenth, kFifteenth, kFifteenth}},
        // R = 2.5, u = 1: T = 4.5: four full taps, then the half.
        WeightCase{"FractionalRemainder", 2.5, 4294967295u,
                   {1 / 4.5, 1 / 4.5, 1 / 4.5, 1 / 4.5, 0.5 / 4.5, 0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Weights, NaNRateGivesNaNWeightsAndResult) {
    DustChannelState channel = freshChannel(777777u);
    const double y =
        processDustSample(channel, 0.5, std::numeric_limits<double>::quiet_NaN(), 1.0, false);
    EXPECT_TRUE(std::isnan(y));
    EXPECT_TRUE(std::isnan(channel.weights[0]));
}

// First sample after reset at Dust 1, u = 1: T = 8, so the result is n + x / 8
// with n = (1 - |x|) * 0.01, negated on request.
TEST(NoiseTerm, SignFollowsNegateAndTheSlope) {
    struct Case {
        double input;
        bool negate;
        bool noisePositive;
    };
    const Case cases[] = {
        {0.5, false, true},
        {0.5, true, false},
        {3.0, false, false},  // slope above 1 turns the term round
        {3.0, true, true},
        {-0.5, false, true},
    };
    for (const Case& c : cases) {
        DustChannelState channel = freshChannel(4294967295u);
        const double y = processDustSample(channel, c.input, 5.0, 1.0, c.negate);
        // With a zeroed history the other taps add nothing, leaving x / 8. For 3.0 that is 0.375
        // and the term is (1 - 3) * 0.01 = -0.02, so the result 0.355 lies below the average, and
        // negate turns it to 0.395.
        const double average = c.input * 0.125;
        EXPECT_EQ(y > average, c.noisePositive) << c.input << " negate " << c.negate;
        EXPECT_NEAR(std::fabs(y - average), std::fabs(1.0 - std::fabs(c.input)) * 0.01, 1e-15);
    }
}

TEST(NoiseTerm, ConstantInputSettlesOnInputPlusOrMinusTheTerm) {
    DustChannelState channel = freshChannel(4294967295u);
    double y = 0.0;
    // The noise state stays at its maximum, so the total stays 8 and the eighth sample fills the
    // reached taps; the ninth is already settled.
    for (int i = 0; i < 9; ++i) y = processDustSample(channel, 0.25, 5.0, 1.0, false);
    // Slope 0, weights summing to one: 0.25 + u * 5 * 0.002.
    EXPECT_NEAR(y, 0.26, 1e-15);
    y = processDustSample(channel, 0.25, 5.0, 1.0, true);
    EXPECT_NEAR(y, 0.24, 1e-15);
}

TEST(DryWet, BlendsOnlyBelowOneAndUsesTheGuardedInput) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto run = [](double input, double dryWet) {
        DustChannelState channel = freshChannel(3333333333u);
        processDustSample(channel, 0.75, 2.0, 1.0, false);
        return processDustSample(channel, input, 2.0, dryWet, true);
    };
    const double processed = run(0.5, 1.0);
    EXPECT_EQ(bitsOf(run(0.5, 1.5)), bitsOf(processed));
    EXPECT_EQ(bitsOf(run(0.5, nan)), bitsOf(processed));
    EXPECT_EQ(bitsOf(run(0.5, 0.0)), bitsOf(0.5));
    EXPECT_EQ(bitsOf(run(0.0, 0.0)), bitsOf(3333333333.0 * 1.18e-17));
    // There is no lower clamp: -0.5 weighs the dry input by 1.5 and the processed one by -0.5. The
    // expected expression keeps this order of operations, since regrouping could change the last
    // bit.
    for (double dryWet : {-0.5, 0.25, 0.999}) {
        const double expected = ((1.0 - dryWet) * 0.5) + (processed * dryWet);
        EXPECT_EQ(bitsOf(run(0.5, dryWet)), bitsOf(expected)) << dryWet;
    }
}

class NonFiniteInput : public ::testing::TestWithParam<std::tuple<double, double>> {};

TEST_P(NonFiniteInput, SpoilsNineResultsAndRecoversOnTheTenth) {
    const auto [bad, dustRate] = GetParam();
    DustChannelState channel = freshChannel(2718281828u);
    for (int i = 0; i < 20; ++i) {
        processDustSample(channel, 0.1 * i, dustRate, 1.0, i % 2 == 1);
        advanceNoise(channel.noiseState);
    }
    // The bad input sits in places 0 to 8 during samples 0 to 8 and has left the nine taps by
    // sample 9. This holds at rate 0 too, where a zero weight times infinity is still NaN.
    for (int i = 0; i < 12; ++i) {
        const double y = processDustSample(channel, i == 0 ? bad : 0.3, dustRate, 0.5, false);
        advanceNoise(channel.noiseState);
        if (i < 9) {
            EXPECT_FALSE(std::isfinite(y)) << "sample " << i;
            if (std::isnan(bad)) {
                EXPECT_TRUE(std::isnan(y)) << "sample " << i;
            }
        } else {
            EXPECT_TRUE(std::isfinite(y)) << "sample " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, NonFiniteInput,
                         ::testing::Combine(::testing::Values(std::numeric_limits<double>::quiet_NaN(),
                                                              std::numeric_limits<double>::infinity(),
                                                              -std::numeric_limits<double>::infinity()),
                                            ::testing::Values(0.0, 1.25, 5.0)));

TEST(Float32Exponent, MatchesFrexpfAcrossTheRange) {
    std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 0.75f, 3.0f,
                                 std::numeric_limits<float>::max(),
                                 -std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::min(),
                                 std::numeric_limits<float>::denorm_min()};
    // Steps through bit patterns of positive finite floats, subnormals included. The bound
    // 0x7F800000 is infinity, checked apart below because frexp leaves its exponent unspecified.
    for (std::uint32_t bits = 1; bits < 0x7F800000u; bits += 0x00012345u)
        values.push_back(std::bit_cast<float>(bits));
    for (int shift = 0; shift < 23; ++shift) {
        values.push_back(std::bit_cast<float>(1u << shift));              // every subnormal exponent
        values.push_back(std::bit_cast<float>((2u << shift) - 1u));
    }
    for (float f : values) {
        int expected = 0;
        std::frexp(f, &expected);
        EXPECT_EQ(float32Exponent(f), expected) << f;
        EXPECT_EQ(float32Exponent(-f), expected) << -f;
    }
    EXPECT_EQ(float32Exponent(std::numeric_limits<float>::infinity()), 0);
    EXPECT_EQ(float32Exponent(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(PowerOfTwo, IsExactOverTheDitherRange) {
    // The range is that of the float32 exponents, -148 for the smallest subnormal to 128 for the
    // largest value, raised by 62.
    for (int k = -86; k <= 190; ++k) EXPECT_EQ(bitsOf(powerOfTwo(k)), bitsOf(std::ldexp(1.0, k))) << k;
}

TEST(DitherToFloat, ZeroStaysZeroAtTheCentreStateAndBecomesTinyElsewhere) {
    EXPECT_EQ(bitsOf(ditherToFloat(0.0, 2147483647u)), 0u);
    // State 4294967295 is 2^31 above the centre 2147483647 and zero has exponent 0, so the scale
    // is 2^(31 + 62) = 2^93, giving about 3.52e-16.
    const float largest = static_cast<float>(std::ldexp(3.553e-44, 93));
    EXPECT_EQ(bitsOf(ditherToFloat(0.0, 4294967295u)), bitsOf(largest));
    EXPECT_LT(ditherToFloat(0.0, 1u), 0.0f);
}

// For a value of exponent e the dither is at most about 3.52e-16 * 2^e, against a half step
// between floats of about 2.98e-8 * 2^e, so it matters just for values almost on a midpoint.
TEST(DitherToFloat, LeavesOrdinaryValuesAtTheirNearestFloat) {
    for (double v : {0.1, -0.7, 1e-30, 12345.678, 3.0e38})
        for (std::uint32_t state : {1u, 2147483647u, 2147483648u, 4294967295u})
            EXPECT_EQ(bitsOf(ditherToFloat(v, state)), bitsOf(static_cast<float>(v))) << v;
}

TEST(DitherToFloat, DecidesValuesOnARoundingMidpoint) {
    const double midpoint = 1.0 + std::ldexp(1.0, -24);  // halfway from 1 to the next float
    const float above = std::nextafter(1.0f, 2.0f);
    EXPECT_EQ(ditherToFloat(midpoint, 2147483647u), 1.0f);  // no dither: ties to even
    EXPECT_EQ(ditherToFloat(midpoint, 4294967295u), above);
    EXPECT_EQ(ditherToFloat(midpoint, 1u), 1.0f);
    // The sign of the dither comes from the state and not from the value: a high state moves the
    // negative midpoint up to -1, a low one moves it down.
    EXPECT_EQ(ditherToFloat(-midpoint, 4294967295u), -1.0f);
    EXPECT_EQ(ditherToFloat(-midpoint, 1u), -above);
}

TEST(DitherToFloat, NonFiniteStaysNonFinite) {
    EXPECT_TRUE(std::isnan(ditherToFloat(std::numeric_limits<double>::quiet_NaN(), 5u)));
    EXPECT_EQ(ditherToFloat(std::numeric_limits<double>::infinity(), 5u),
              std::numeric_limits<float>::infinity());
    // 1e300 is beyond the float32 maximum of about 3.4e38 and narrows to infinity; the dither must
    // not turn it into NaN.
    EXPECT_EQ(ditherToFloat(1e300, 4294967295u), std::numeric_limits<float>::infinity());
}

}  // namespace
}  // namespace pellucine
