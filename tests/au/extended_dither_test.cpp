#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "core/dust_channel.h"
#include "core/extended_dither.h"
#include "core/float_mode.h"

namespace pellucine {
namespace {

std::uint32_t bitsOf(float v) { return std::bit_cast<std::uint32_t>(v); }

// The states around 2147483647 +- 338785875 make the term about half a double
// ulp, where rounding the extended sum to double is a second, deciding rounding.
constexpr std::uint32_t kStates[] = {1u,          16386u,      1808697771u, 1808697772u,
                                     1808697773u, 2147483646u, 2147483647u, 2147483648u,
                                     2486269521u, 2486269522u, 2486269523u, 3000000000u,
                                     4294934529u, 4294967295u};

// Values near float32 rounding midpoints: there the dither decides the result,
// and the extended and double forms may part.
std::vector<double> midpointNeighbours() {
    std::vector<double> values;
    const float bases[] = {1.0f, 0.75f, 1.5e-3f, 3.0e5f, 1.0e-38f, 1.0e-44f, 3.0e38f};
    for (float base : bases) {
        for (float f : {base, -base, std::nextafter(base, 2 * base)}) {
            const float next = std::nextafter(f, std::numeric_limits<float>::infinity());
            const double midpoint = (static_cast<double>(f) + static_cast<double>(next)) / 2.0;
            double below = midpoint, above = midpoint;
            for (int k = 0; k < 40; ++k) {
                values.push_back(below);
                values.push_back(above);
                below = std::nextafter(below, -std::numeric_limits<double>::infinity());
                above = std::nextafter(above, std::numeric_limits<double>::infinity());
            }
        }
    }
    return values;
}

std::vector<double> specialValues() {
    const double inf = std::numeric_limits<double>::infinity();
    return {0.0,
            -0.0,
            std::numeric_limits<double>::denorm_min(),
            -std::numeric_limits<double>::denorm_min(),
            2.2250738585072009e-308,  // largest subnormal
            std::numeric_limits<double>::min(),
            1e-300,
            7.0e-46,  // narrows to float zero
            std::numeric_limits<float>::denorm_min(),
            -std::numeric_limits<float>::denorm_min() * 3.0,
            static_cast<double>(std::numeric_limits<float>::max()),
            3.4028235677973366e38,  // just above the float max, still rounds down
            1e300,
            std::numeric_limits<double>::max(),
            inf,
            -inf,
            std::numeric_limits<double>::quiet_NaN()};
}

void expectFormsAgree(double y, std::uint32_t state) {
    DefaultFloatMode mode;
    const float native = ditherToFloatExtendedNative(y, state);
    const float software = ditherToFloatExtendedSoftware(y, state);
    if (std::isnan(native)) {
        EXPECT_TRUE(std::isnan(software)) << y << " state " << state;
        return;
    }
    ASSERT_EQ(bitsOf(native), bitsOf(software)) << std::hexfloat << y << " state " << state;
}

TEST(ExtendedDither, SoftwareMatchesLongDoubleNearMidpoints) {
    for (double y : midpointNeighbours())
        for (std::uint32_t state : kStates) expectFormsAgree(y, state);
}

TEST(ExtendedDither, SoftwareMatchesLongDoubleOnSpecialValues) {
    for (double y : specialValues())
        for (std::uint32_t state : kStates) expectFormsAgree(y, state);
}

TEST(ExtendedDither, SoftwareMatchesLongDoubleOnRandomValues) {
    std::mt19937_64 random(20240601);
    std::uniform_int_distribution<std::uint32_t> states;
    for (int i = 0; i < 200000; ++i) {
        // Random bit patterns cover every exponent; scaled audio covers the usual range.
        const std::uint64_t bits = random();
        const double y = i % 2 == 0 ? std::bit_cast<double>(bits)
                                    : static_cast<double>(static_cast<std::int64_t>(bits)) * 0x1p-63;
        expectFormsAgree(y, states(random));
    }
}

TEST(ExtendedDither, ZeroGetsTheScaledTermUnlessTheStateIsCentred) {
    DefaultFloatMode mode;
    EXPECT_EQ(bitsOf(ditherToFloatExtended(0.0, 2147483647u)), bitsOf(0.0f));
    // -0 + +0 is +0.
    EXPECT_EQ(bitsOf(ditherToFloatExtended(-0.0, 2147483647u)), bitsOf(0.0f));
    const long double term = 2147483648.0L * 3.553e-44L * 0x1p62L;
    EXPECT_EQ(bitsOf(ditherToFloatExtended(0.0, 4294967295u)),
              bitsOf(static_cast<float>(static_cast<double>(term))));
    EXPECT_LT(ditherToFloatExtended(0.0, 1u), 0.0f);
}

TEST(ExtendedDither, LeavesValuesAwayFromMidpointsAsNarrowed) {
    DefaultFloatMode mode;
    for (float f : {1.0f, -0.5f, 0.1f, 1e-40f, 3e38f})
        for (std::uint32_t state : kStates)
            EXPECT_EQ(bitsOf(ditherToFloatExtended(static_cast<double>(f), state)), bitsOf(f));
}

// A value whose float64 dither rounds differently from the extended one shows
// that the extended path is really taken.
TEST(ExtendedDither, DiffersFromTheDoubleDitherSomewhereNearMidpoints) {
    DefaultFloatMode mode;
    int differences = 0;
    for (double y : midpointNeighbours())
        for (std::uint32_t state : kStates)
            if (bitsOf(ditherToFloatExtended(y, state)) != bitsOf(ditherToFloat(y, state))) ++differences;
    EXPECT_GT(differences, 0);
}

}  // namespace
}  // namespace pellucine
