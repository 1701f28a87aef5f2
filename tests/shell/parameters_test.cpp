// What every shell shows the same way: the value rules, the state bytes, the
// display text and the parsing of typed values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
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

// The smallest float at or above the typed number, worked out by exact
// rational arithmetic; that is the value whose display the text is.
TEST(TypedText, SmallestFloatAtOrAboveTheNumber) {
    const struct {
        const char* text;
        std::uint32_t pattern;
    } table[] = {
        {"0.010101", 0x3C257EAB},  // the nearest float, 0x3C257EAA, shows 0.010100
        {"0.7", 0x3F333334},       // 0.7f lies below 0.7 and shows 0.699999
        {"0.699999", 0x3F333323},
        {"0.999999", 0x3F7FFFF0},
        {"0.000001", 0x358637BE},
        {"  1e-1 ", 0x3DCCCCCD},   // 0.1f lies above 0.1
        {"0.25", 0x3E800000},      {"+.5", 0x3F000000},      {"5E-1", 0x3F000000},
        {"000.2500", 0x3E800000},  {"0.5e+0", 0x3F000000},
        // The exact value of 0.7f, and a hair either side of it: beyond what a
        // double can tell apart.
        {"0.699999988079071044921875", 0x3F333333},
        {"0.699999988079071044921875000000001", 0x3F333334},
        {"0.699999988079071044921874999", 0x3F333333},
        // Below the smallest float, and far below any double.
        {"1.4e-45", 0x00000001},   {"1.5e-45", 0x00000002},  {"1e-50", 0x00000001},
        {"1e-400", 0x00000001},
        // Outside 0..1, whatever the size: clamped.
        {"1", 0x3F800000},         {"1.0000001", 0x3F800000}, {"2", 0x3F800000},
        {"1e40", 0x3F800000},      {"1e400", 0x3F800000},     {"inf", 0x3F800000},
        {"-3", 0x00000000},        {"-1e-400", 0x00000000},   {"-inf", 0x00000000},
        {"0", 0x00000000},         {"0e999999999999999999999", 0x00000000},
        {"-0", 0x80000000},  // as a host's -0.0 is kept
    };
    for (const auto& row : table) {
        const auto value = valueOfTypedText(row.text);
        ASSERT_TRUE(value.has_value()) << '"' << row.text << '"';
        EXPECT_EQ(bitsOf(*value), row.pattern) << '"' << row.text << '"';
    }
}

TEST(TypedText, NumbersOnly) {
    for (const char* text : {"", " ", "abc", "0.5x", "0.5 0.6", "--1", "0x", "0x1p-1", "nan", "-nan",
                             "0,5", "1e", ".", "e5", "0.5 dB"})
        EXPECT_FALSE(valueOfTypedText(text).has_value()) << '"' << text << '"';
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
