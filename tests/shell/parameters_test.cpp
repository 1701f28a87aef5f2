// What every shell shows the same way: the value rules, the state bytes, the
// display text and the parsing of typed values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "shell/identity.h"
#include "shell/parameters.h"
#include "tests/support/bits.h"

namespace {

using namespace pellucine::shell;
using pellucine::testing::bitsOf;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(ParameterTable, NamesRangesAndDefaults) {
    ASSERT_NE(findParameter(kParamDust), nullptr);
    EXPECT_STREQ(findParameter(kParamDust)->name, "Dust");
    EXPECT_EQ(findParameter(kParamDust)->defaultValue, 0.0f);
    EXPECT_STREQ(findParameter(kParamDryWet)->name, "Dry/Wet");
    EXPECT_EQ(findParameter(kParamDryWet)->defaultValue, 1.0f);
    for (const auto& parameter : kParameters) {
        EXPECT_EQ(parameter.minimum, 0.0f);
        EXPECT_EQ(parameter.maximum, 1.0f);
    }
    EXPECT_EQ(findParameter(2), nullptr);
    EXPECT_EQ(findParameter(-1), nullptr);
}

struct AcceptCase {
    float current;
    float incoming;
    float expected;
};

TEST(AcceptValue, ClampsAndKeepsTheCurrentValueForNaN) {
    const AcceptCase cases[] = {
        {0.5f, 0.25f, 0.25f}, {0.5f, -0.25f, 0.0f}, {0.5f, 2.0f, 1.0f},
        {0.5f, kInf, 1.0f},   {0.5f, -kInf, 0.0f},  {0.5f, kNaN, 0.5f},
        {0.5f, -0.0f, -0.0f}, {0.5f, 1.0f, 1.0f},   {0.3f, std::nextafter(1.0f, 2.0f), 1.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bitsOf(acceptValue(c.current, c.incoming)), bitsOf(c.expected))
            << c.current << " <- " << c.incoming;
    // Doubles are clamped before they are narrowed.
    const double doubleCases[][3] = {{0.5, 0.25, 0.25}, {0.5, 1e300, 1.0}, {0.5, -1e-50, 0.0},
                                     {0.5, NAN, 0.5},   {0.5, -0.0, -0.0}, {0.5, 0.1, double(0.1f)}};
    for (const auto& c : doubleCases)
        EXPECT_EQ(bitsOf(acceptValue(float(c[0]), c[1])), bitsOf(float(c[2]))) << c[1];
    // clampToUnit alone keeps a NaN, as the VST 2.4 chunk always has.
    EXPECT_TRUE(std::isnan(clampToUnit(kNaN)));
}

TEST(State, BytesAreLittleEndianDustThenDryWet) {
    unsigned char bytes[kStateSize];
    encodeState({0.0f, 1.0f}, bytes);
    const unsigned char defaults[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F};
    EXPECT_EQ(std::memcmp(bytes, defaults, kStateSize), 0);

    encodeState({0.25f, 1.5f}, bytes);  // stored as they stand, unclamped
    const unsigned char expected[] = {0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0xC0, 0x3F};
    EXPECT_EQ(std::memcmp(bytes, expected, kStateSize), 0);
    EXPECT_EQ(decodeStateValue(bytes + 4), 1.5f);
}

TEST(State, DecodingTakesEachValueAsAHostValue) {
    unsigned char bytes[kStateSize];
    encodeState({-0.25f, kNaN}, bytes);
    const StateValues values = decodeState(bytes, {0.5f, 0.75f});
    EXPECT_EQ(values.dust, 0.0f);
    EXPECT_EQ(values.dryWet, 0.75f);

    encodeState({0.1f, 2.0f}, bytes);
    const StateValues clamped = decodeState(bytes, {0.5f, 0.75f});
    EXPECT_EQ(bitsOf(clamped.dust), bitsOf(0.1f));
    EXPECT_EQ(clamped.dryWet, 1.0f);
}

struct DisplayCase {
    float value;
    const char* text;
};

TEST(DisplayText, FixedPointCutToEightCharacters) {
    const DisplayCase cases[] = {
        {0.0f, "0.000000"},     {0.5f, "0.500000"},     {0.7f, "0.699999"},
        {1.0f, "1.000000"},     {1.5f, "1.500000"},     {0.25f, "0.250000"},
        {-0.7f, "-0.69999"},    {-0.0f, "-0.00000"},    {1234567.0f, "1234567."},
        {9999999.0f, "9999999."}, {10000000.0f, "Huge!"}, {-999999.0f, "-999999."},
        {-1000000.0f, "-Huge!"}, {kInf, "Inf"},         {-kInf, "-Inf"},
        {kNaN, "NaN"},          {1e-30f, "0.000000"},
    };
    for (const auto& c : cases) {
        char text[16];
        std::memset(text, 'x', sizeof text);
        writeDisplayText(c.value, text, kDisplayLength);
        EXPECT_STREQ(text, c.text) << c.value;
        EXPECT_EQ(text[9], 'x') << "wrote past the limit for " << c.value;
    }
}

TEST(ParseValueText, NumbersOnly) {
    EXPECT_EQ(parseValueText("0.25"), 0.25f);
    EXPECT_EQ(parseValueText("  1e-1 "), 0.1f);
    EXPECT_EQ(parseValueText("+0.5"), 0.5f);
    EXPECT_EQ(parseValueText("-2"), -2.0f);
    EXPECT_EQ(parseValueText("0.500000"), 0.5f);
    for (const char* text : {"", " ", "abc", "0.5x", "0.5 0.6", "--1", "0x"})
        EXPECT_FALSE(parseValueText(text).has_value()) << '"' << text << '"';
}

TEST(Identity, VersionFields) {
    EXPECT_STREQ(pellucine::identity::kName, "Pellucine");
    EXPECT_STREQ(pellucine::identity::kVendor, "marrowlark");
    EXPECT_EQ(std::to_string(pellucine::identity::kVersionMajor) + "." +
                  std::to_string(pellucine::identity::kVersionMinor) + "." +
                  std::to_string(pellucine::identity::kVersionPatch),
              pellucine::identity::kVersion);
    EXPECT_EQ(pellucine::identity::kLv2MinorVersion % 2, 0) << "an odd LV2 minor version is a development build";
}

}  // namespace
