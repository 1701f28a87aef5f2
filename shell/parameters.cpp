#include "shell/parameters.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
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

void copyText(char* text, const char* source, std::size_t maxLength) {
    const std::size_t length = std::min(std::strlen(source), maxLength);
    std::memcpy(text, source, length);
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

void writeDisplayText(float value, char* text, std::size_t maxLength) {
    if (std::isnan(value)) return copyText(text, "NaN", maxLength);
    if (std::isinf(value)) return copyText(text, value < 0 ? "-Inf" : "Inf", maxLength);
    // Every float has a finite decimal expansion of at most 149 fractional
    // digits, so this precision writes it exactly and nothing is rounded.
    char fixed[200];
    const auto written = std::to_chars(fixed, fixed + sizeof fixed - 1, static_cast<double>(value),
                                       std::chars_format::fixed, 149);
    const char* huge = value < 0 ? "-Huge!" : "Huge!";
    if (written.ec != std::errc{}) return copyText(text, huge, maxLength);
    *written.ptr = '\0';
    // The whole part and its point must fit within the limit; then cut the digits.
    const auto pointAt = static_cast<std::size_t>(std::strchr(fixed, '.') - fixed);
    if (pointAt >= maxLength) return copyText(text, huge, maxLength);
    copyText(text, fixed, maxLength);
}

std::optional<float> parseValueText(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    float value = 0.0f;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || parsed.ec != std::errc{} || parsed.ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace pellucine::shell
