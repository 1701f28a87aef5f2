#include "shell/parameters.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace pellucine::shell {

const ParameterInfo* findParameter(int id) {
    for (const ParameterInfo& parameter : kParameters)
        if (parameter.id == id) return &parameter;
    return nullptr;
}

float clampToUnit(float value) {
    if (value < 0.0f) return 0.0f;
    if (value > 1.0f) return 1.0f;
    return value;
}

float acceptValue(float current, float incoming) {
    return std::isnan(incoming) ? current : clampToUnit(incoming);
}

float acceptValue(float current, double incoming) {
    if (std::isnan(incoming)) return current;
    if (incoming < 0.0) return 0.0f;
    if (incoming > 1.0) return 1.0f;
    return static_cast<float>(incoming);
}

namespace {

// Each value is its plain 32-bit pattern, least significant byte first, whatever the build.
void storeLittleEndian(unsigned char* bytes, float value) {
    std::uint32_t pattern;
    std::memcpy(&pattern, &value, sizeof pattern);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(pattern >> (8 * i));
}

void copyText(char* text, std::string_view source, std::size_t maxLength) {
    const std::size_t length = std::min(source.size(), maxLength);
    std::memcpy(text, source.data(), length);
    text[length] = '\0';
}

}  // namespace

void encodeState(StateValues values, unsigned char* bytes) {
    storeLittleEndian(&bytes[0], values.dust);
    storeLittleEndian(&bytes[4], values.dryWet);
}

float decodeStateValue(const unsigned char* fourBytes) {
    std::uint32_t pattern = 0;
    for (int i = 0; i < 4; ++i) pattern |= static_cast<std::uint32_t>(fourBytes[i]) << (8 * i);
    float value;
    std::memcpy(&value, &pattern, sizeof value);
    return value;
}

StateValues decodeState(const unsigned char* bytes, StateValues current) {
    return {acceptValue(current.dust, decodeStateValue(&bytes[0])),
            acceptValue(current.dryWet, decodeStateValue(&bytes[4]))};
}

namespace {

// Every float's exact decimal value: it has at most 39 whole and 149
// fractional digits, so this precision writes it exactly and rounds nothing.
constexpr int kExactDigits = 149;
using ExactText = char[200];

std::string_view writeExactly(float value, ExactText& text) {
    const auto written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, kExactDigits);
    return {text, static_cast<std::size_t>(written.ptr - text)};
}

// A number of any size, sign apart, as its significant digits d1 d2 ... and
// the power of ten that makes it 0.d1d2... x 10^exponent. The digits may hold
// the point, which counts for nothing; zero has no digits.
struct Magnitude {
    std::string_view digits;
    long long exponent;
};

// Far beyond any float, yet safe to add to.
constexpr long long kFarExponent = 1'000'000'000;

// From digits with an optional point and an optional exponent, as from_chars
// has matched them.
Magnitude magnitudeOf(std::string_view number) {
    long long exponent = 0;
    const auto isExponent = [](char c) { return c == 'e' || c == 'E'; };
    if (const std::size_t e = std::find_if(number.begin(), number.end(), isExponent) - number.begin();
        e != number.size()) {
        std::string_view power = number.substr(e + 1);
        if (power.front() == '+') power.remove_prefix(1);
        if (std::from_chars(power.data(), power.data() + power.size(), exponent).ec != std::errc{})
            exponent = power.front() == '-' ? -kFarExponent : kFarExponent;
        exponent = std::clamp(exponent, -kFarExponent, kFarExponent);
        number = number.substr(0, e);
    }
    const std::size_t point = std::min(number.find('.'), number.size());
    const auto significant = [](char c) { return c != '0' && c != '.'; };
    const std::size_t first = std::find_if(number.begin(), number.end(), significant) - number.begin();
    if (first == number.size()) return {{}, 0};
    const std::size_t last = number.rend() - std::find_if(number.rbegin(), number.rend(), significant) - 1;
    // Whole digits count up to the point, zeros after it count down.
    exponent += first < point ? static_cast<long long>(point - first)
                              : -static_cast<long long>(first - point - 1);
    return {number.substr(first, last - first + 1), exponent};
}

// Below zero, zero or above zero as a is below, equal to or above b.
int compare(const Magnitude& a, const Magnitude& b) {
    if (a.digits.empty() || b.digits.empty()) return int(!a.digits.empty()) - int(!b.digits.empty());
    if (a.exponent != b.exponent) return a.exponent < b.exponent ? -1 : 1;
    std::size_t i = 0, j = 0;
    while (i < a.digits.size() || j < b.digits.size()) {
        if (i < a.digits.size() && a.digits[i] == '.') ++i;
        if (j < b.digits.size() && b.digits[j] == '.') ++j;
        const char x = i < a.digits.size() ? a.digits[i++] : '0';
        const char y = j < b.digits.size() ? b.digits[j++] : '0';
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// Whether the positive float of this bit pattern lies at or above the number.
bool atOrAbove(std::uint32_t pattern, const Magnitude& number) {
    ExactText text;
    return compare(magnitudeOf(writeExactly(std::bit_cast<float>(pattern), text)), number) >= 0;
}

// The smallest float at or above a number between 0 and 1, from an estimate
// within a step or two of it. Positive floats are ordered as their bit
// patterns: stepping through those, no floating-point mode of the caller's
// can change the result.
float smallestFloatAtOrAbove(const Magnitude& number, float estimate) {
    constexpr std::uint32_t kSmallest = 1, kOne = 0x3F800000;
    std::uint32_t pattern = std::clamp(std::bit_cast<std::uint32_t>(estimate), kSmallest, kOne);
    while (!atOrAbove(pattern, number)) ++pattern;
    while (pattern > kSmallest && atOrAbove(pattern - 1, number)) --pattern;
    return std::bit_cast<float>(pattern);
}

}  // namespace

void writeDisplayText(float value, char* text, std::size_t maxLength) {
    if (std::isnan(value)) return copyText(text, "NaN", maxLength);
    if (std::isinf(value)) return copyText(text, value < 0 ? "-Inf" : "Inf", maxLength);
    ExactText exact;
    const std::string_view fixed = writeExactly(value, exact);
    const char* huge = value < 0 ? "-Huge!" : "Huge!";
    // The whole part and its point must fit within the limit; then cut the digits.
    if (fixed.find('.') >= maxLength) return copyText(text, huge, maxLength);
    copyText(text, fixed, maxLength);
}

std::optional<float> valueOfTypedText(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // from_chars decides what is a number and gives the nearest float, or
    // reports one beyond float's range as out of range.
    float nearest = 0.0f;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), nearest);
    const bool inRange = parsed.ec == std::errc{};
    if (text.empty() || parsed.ptr != text.data() + text.size() ||
        !(inRange || parsed.ec == std::errc::result_out_of_range) || (inRange && std::isnan(nearest)))
        return std::nullopt;
    const bool negative = text.front() == '-';
    if (inRange && std::isinf(nearest)) return negative ? 0.0f : 1.0f;
    const Magnitude magnitude = magnitudeOf(negative ? text.substr(1) : text);
    if (magnitude.digits.empty()) return negative ? -0.0f : 0.0f;
    if (negative) return 0.0f;
    if (compare(magnitude, magnitudeOf("1")) >= 0) return 1.0f;
    return smallestFloatAtOrAbove(magnitude, inRange ? nearest : 0.0f);
}

}  // namespace pellucine::shell
