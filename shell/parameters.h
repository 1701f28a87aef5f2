// The two controls as every shell presents them, the 8-byte state that moves
// between formats, and the display text.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace pellucine::shell {

enum ParameterId : int {
    kParamDust = 0,
    kParamDryWet = 1,
    kNumParameters = 2,
};

struct ParameterInfo {
    ParameterId id;
    const char* name;
    float minimum;
    float maximum;
    float defaultValue;
};

inline constexpr ParameterInfo kParameters[kNumParameters] = {
    {kParamDust, "Dust", 0.0f, 1.0f, 0.0f},
    {kParamDryWet, "Dry/Wet", 0.0f, 1.0f, 1.0f},
};

// Null for an id other than 0 or 1.
const ParameterInfo* findParameter(int id);

// Into 0..1; anything else (NaN, -0.0 included) is kept bit for bit.
float clampToUnit(float value);

// A value a host sends: clamped into 0..1, and a NaN leaves the current one.
float acceptValue(float current, float incoming);
// The same for a host that sends doubles: clamped before it is narrowed, so
// no value beyond float's range is ever converted.
float acceptValue(float current, double incoming);

// The state: little-endian float32 Dust, then Dry/Wet, no header.
inline constexpr std::size_t kStateSize = 8;

struct StateValues {
    float dust;
    float dryWet;
};

// Writes kStateSize bytes: the values as they stand, unclamped.
void encodeState(StateValues values, unsigned char* bytes);
// One value's little-endian pattern, for a state cut short.
float decodeStateValue(const unsigned char* fourBytes);
// Reads kStateSize bytes. Each value is taken as a host's value would be:
// clamped, and a NaN keeps the current one.
StateValues decodeState(const unsigned char* bytes, StateValues current);

// The fixed-point display text: the whole part, the point and as many digits
// as fit in maxLength characters, cut, not rounded (0.7 shows "0.699999").
// Writes at most maxLength characters and a terminating zero.
inline constexpr std::size_t kDisplayLength = 8;
void writeDisplayText(float value, char* text, std::size_t maxLength = kDisplayLength);

// The value a user's typed number sets: the smallest float at or above it,
// clamped into 0..1. Since the display cuts digits, any display text of a
// value in 0..1 gives back a value with that display. The number is read
// the same in every locale: an optional sign, digits with an optional point,
// an optional exponent ("0.25", " 1e-1 ", "+.5"), or "inf"; spaces around it
// do not count, and its size has no limit ("1e400" sets 1, "-0" sets -0.0).
// Nothing for "nan" and for text that is no number.
std::optional<float> valueOfTypedText(std::string_view text);

}  // namespace pellucine::shell
