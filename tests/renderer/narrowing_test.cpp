// The narrowing into integer samples and its dither, measured: the noise is
// triangular on (-1, 1) LSB with zero mean, repeats with its seed, and makes
// the mean of the rounded values follow the signal below 1 LSB.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "tools/pellucine/narrowing.h"

namespace pellucine::tool {
namespace {

TEST(DitherNoise, IsTriangularOnPlusMinusOneWithZeroMean) {
    DitherNoise noise(2024);
    constexpr int kDraws = 1'000'000;
    constexpr int kBins = 20;
    std::vector<int> bins(kBins);
    double sum = 0.0, squares = 0.0;
    for (int i = 0; i < kDraws; ++i) {
        const double d = noise.next();
        ASSERT_GT(d, -1.0);
        ASSERT_LT(d, 1.0);
        sum += d;
        squares += d * d;
        ++bins[static_cast<int>((d + 1.0) / 2.0 * kBins)];
    }
    // Mean 0 and variance 1/6; the standard error of the mean is 0.0004.
    EXPECT_LT(std::abs(sum / kDraws), 0.003);
    EXPECT_NEAR(squares / kDraws, 1.0 / 6.0, 0.002);
    // Each bin holds the triangle's share, within five standard deviations.
    const auto cumulative = [](double x) { return x < 0 ? (1 + x) * (1 + x) / 2 : 1 - (1 - x) * (1 - x) / 2; };
    for (int b = 0; b < kBins; ++b) {
        const double low = -1.0 + 2.0 * b / kBins, high = low + 2.0 / kBins;
        const double expected = kDraws * (cumulative(high) - cumulative(low));
        EXPECT_NEAR(bins[b], expected, 5 * std::sqrt(expected)) << "bin " << b;
    }
}

TEST(DitherNoise, RepeatsWithItsSeed) {
    DitherNoise a(7), b(7), c(8);
    bool differs = false;
    for (int i = 0; i < 1000; ++i) {
        const double x = a.next();
        ASSERT_EQ(x, b.next());
        differs |= x != c.next();
    }
    EXPECT_TRUE(differs);
}

TEST(Narrowing, RoundsToTheNearestAndClipsAtFullScale) {
    struct Case {
        int bits;
        double sample;
        std::int32_t value;  // at the output's width
        bool clipped;
    };
    const double lsb16 = 1.0 / 32768.0;
    const Case cases[]{
        {16, 0.0, 0, false},
        {16, 0.5, 16384, false},
        {16, 100.49 * lsb16, 100, false},
        {16, 100.5 * lsb16, 101, false},
        {16, -100.5 * lsb16, -100, false},
        {16, -1.0, -32768, false},
        {16, 32767.0 * lsb16, 32767, false},
        {16, 1.0, 32767, true},
        {16, -1.5, -32768, true},
        {16, std::numeric_limits<double>::infinity(), 32767, true},
        {16, std::numeric_limits<double>::quiet_NaN(), 0, true},
        {8, 0.5, 64, false},
        {8, -1.0, -128, false},
        {24, 0.25, 1 << 21, false},
        {24, 1.0, (1 << 23) - 1, true},
        {32, -1.0, std::numeric_limits<std::int32_t>::min(), false},
        {32, 1.0, std::numeric_limits<std::int32_t>::max(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.sample));
        Narrowing narrowing(c.bits, std::nullopt);
        const std::int32_t top = narrowing(c.sample);
        EXPECT_EQ(top >> (32 - c.bits), c.value);
        EXPECT_EQ(top & ((std::int64_t{1} << (32 - c.bits)) - 1), 0);  // the low bits stay clear
        EXPECT_EQ(narrowing.clipped(), c.clipped ? 1 : 0);
    }
}

// Dithered, a value between two steps comes out as its neighbours, in
// proportions whose mean is the value itself.
TEST(Narrowing, DitheredValuesAverageToTheSignal) {
    Narrowing narrowing(16, 99);
    const double sample = 100.3 / 32768.0;
    constexpr int kSamples = 200'000;
    double sum = 0.0;
    std::set<std::int32_t> seen;
    for (int i = 0; i < kSamples; ++i) {
        const std::int32_t value = narrowing(sample) >> 16;
        seen.insert(value);
        sum += value;
    }
    EXPECT_EQ(seen, (std::set<std::int32_t>{99, 100, 101}));
    EXPECT_NEAR(sum / kSamples, 100.3, 0.01);
    EXPECT_EQ(narrowing.clipped(), 0);
}

}  // namespace
}  // namespace pellucine::tool
