/*
 * Adds an offset derived from a 32-bit state to a double in 64-bit-significand arithmetic, then
 * narrows the sum to float. The software route unpacks the double into sign, exponent and
 * significand, forms the scaled term with 128-bit integers, adds the two and packs the result. It
 * rounds in a fixed order: product to 64 bits, sum to 64 bits, then double, then float. The native
 * route takes the same steps in long double, and a build switch picks which one callers reach.
 */
#include "extended_dither.h"

#include <bit>
#include <cmath>
#include <utility>

#include "dust_channel.h"

namespace pellucine {

namespace {

// 3.553e-44 rounded to the extended format: kScaleSignificand * 2^kScaleExponent.
constexpr std::uint64_t kScaleSignificand = 0xcad727366f70c47dull;
// The significand's top bit is set, so the constant is about 1.585 * 2^(63 - 208), or 1.585 *
// 2^-145.
constexpr int kScaleExponent = -208;

// A 128-bit unsigned integer, since not every target has one.
struct Wide {
    std::uint64_t hi;
    std::uint64_t lo;
};

Wide multiply(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32;
    const std::uint64_t b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    // Three values below 2^32 cannot overflow 64 bits; the part above bit 31 is the carry into the
    // high word.
    const std::uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    return {p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & 0xFFFFFFFFu)};
}

Wide add(Wide a, Wide b) {
    const std::uint64_t lo = a.lo + b.lo;
    // Unsigned addition wrapped exactly when the low sum is smaller than an operand.
    return {a.hi + b.hi + (lo < a.lo ? 1u : 0u), lo};
}

Wide subtract(Wide a, Wide b) {  // a >= b
    return {a.hi - b.hi - (a.lo < b.lo ? 1u : 0u), a.lo - b.lo};
}

Wide shiftLeft(Wide a, int n) {  // 0 <= n < 128
    // Zero must leave early, because the last line would shift a.lo right by 64, which is
    // undefined.
    if (n == 0) return a;
    if (n >= 64) return {a.lo << (n - 64), 0};
    return {(a.hi << n) | (a.lo >> (64 - n)), a.lo << n};
}

// Shifts right and keeps whether any bit was lost in bit 0 ("sticky").
Wide shiftRightSticky(Wide a, int n) {
    if (n == 0) return a;
    if (n >= 128) return {0, (a.hi | a.lo) != 0 ? 1u : 0u};
    Wide shifted;
    std::uint64_t lost;
    if (n >= 64) {
        // A shift of exactly 64 is split out since the lost-bits expression would otherwise shift
        // a.hi left by 64.
        shifted = {0, n == 64 ? a.hi : a.hi >> (n - 64)};
        lost = a.lo | (n == 64 ? 0 : a.hi << (128 - n));
    } else {
        shifted = {a.hi >> n, (a.lo >> n) | (a.hi << (64 - n))};
        lost = a.lo << (64 - n);
    }
    shifted.lo |= lost != 0 ? 1u : 0u;
    return shifted;
}

int highestBit(Wide a) {  // a != 0
    return a.hi != 0 ? 127 - std::countl_zero(a.hi) : 63 - std::countl_zero(a.lo);
}

// A finite extended value: significand * 2^exponent, the significand's bit 63
// set unless the value is zero.
struct Extended {
    // Meaningful for zeros too, so -0.0 survives the round trip.
    bool negative;
    int exponent;
    std::uint64_t significand;
};

// Rounds a nonzero wide significand, worth wide * 2^exponent, to 64 bits
// (nearest, ties to even).
Extended roundToExtended(bool negative, Wide wide, int exponent) {
    const int shift = 127 - highestBit(wide);
    wide = shiftLeft(wide, shift);
    // Taking the high word divides by 2^64 and the left shift multiplied by 2^shift. For wide = 1
    // and exponent 0, shift is 127, giving 2^63 * 2^-63.
    exponent += 64 - shift;
    std::uint64_t significand = wide.hi;
    const bool roundBit = (wide.lo >> 63) != 0;
    const bool stickyBits = (wide.lo << 1) != 0;
    if (roundBit && (stickyBits || (significand & 1u) != 0)) {
        ++significand;
        // An all-ones significand wraps to 0 when rounded up; the true value 2^64 is stored as
        // 2^63 with the exponent one higher.
        if (significand == 0) {
            significand = 1ull << 63;
            ++exponent;
        }
    }
    return {negative, exponent, significand};
}

Extended fromDouble(double value) {  // finite
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    const bool negative = (bits >> 63) != 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7FFu);
    const std::uint64_t fraction = bits & ((1ull << 52) - 1);
    if (biased == 0) {
        if (fraction == 0) return {negative, 0, 0};
        // Subnormals have no implicit bit, so they are normalised here to keep bit 63 set.
        const int shift = std::countl_zero(fraction);
        return {negative, -1074 - shift, fraction << shift};
    }
    // For 1.0, biased is 1023, giving 2^63 * 2^-63.
    return {negative, biased - 1075 - 11, (fraction | (1ull << 52)) << 11};
}

// Rounds to double (nearest, ties to even), subnormal results included.
double toDouble(Extended value) {
    if (value.significand == 0) return value.negative ? -0.0 : 0.0;
    const int topExponent = value.exponent + 63;
    int shift = 11;
    // Below the normal range more bits are dropped, so the last kept bit stays worth 2^-1074.
    if (topExponent < -1022) shift += -1022 - topExponent;
    std::uint64_t kept = 0;
    bool roundBit = false, stickyBits = false;
    if (shift < 64) {
        kept = value.significand >> shift;
        roundBit = ((value.significand >> (shift - 1)) & 1u) != 0;
        stickyBits = (value.significand & ((1ull << (shift - 1)) - 1)) != 0;
    } else if (shift == 64) {
        roundBit = (value.significand >> 63) != 0;
        stickyBits = (value.significand << 1) != 0;
    } else {
        // The value is under half the smallest subnormal, so it rounds to a signed zero.
        stickyBits = true;
    }
    if (roundBit && (stickyBits || (kept & 1u) != 0)) ++kept;
    // kept <= 2^53 is exact in double and ldexp scales exactly (or overflows to inf).
    const double magnitude = std::ldexp(static_cast<double>(kept), value.exponent + shift);
    return value.negative ? -magnitude : magnitude;
}

Extended addExtended(Extended a, Extended b) {
    if (b.significand == 0) {
        if (a.significand == 0) return {a.negative && b.negative, 0, 0};
        return a;
    }
    if (a.significand == 0) return b;
    // Comparing exponents first is valid only because nonzero significands are normalised. The
    // larger magnitude goes first to meet subtract's precondition and to supply the result's sign.
    const bool aLarger = a.exponent != b.exponent ? a.exponent > b.exponent
                                                  : a.significand >= b.significand;
    if (!aLarger) std::swap(a, b);
    // Top bit at 126 leaves room for a carry.
    const Wide larger{a.significand >> 1, a.significand << 63};
    // Bits are lost only when the exponents differ by 64 or more. Subtraction then cancels at most
    // one leading bit, so the sticky bit stays far below the rounding position.
    const Wide smaller = shiftRightSticky({b.significand >> 1, b.significand << 63},
                                          a.exponent - b.exponent);
    const Wide sum = a.negative == b.negative ? add(larger, smaller) : subtract(larger, smaller);
    if (sum.hi == 0 && sum.lo == 0) return {false, 0, 0};  // exact cancellation gives +0
    return roundToExtended(a.negative, sum, a.exponent - 63);
}

}  // namespace

float ditherToFloatExtendedSoftware(double y, std::uint32_t state) {
    if (!std::isfinite(y)) return static_cast<float>(y);  // adding a finite term changes nothing
    const int exponent = float32Exponent(static_cast<float>(y));
    // Signed 64-bit arithmetic holds the full range, -2147483647 to 2147483648; state 2147483647
    // gives zero.
    const std::int64_t offset = static_cast<std::int64_t>(state) - 2147483647;
    Extended term{false, 0, 0};  // +0 * K is +0
    if (offset != 0) {
        const std::uint64_t magnitude = static_cast<std::uint64_t>(offset < 0 ? -offset : offset);
        term = roundToExtended(offset < 0, multiply(magnitude, kScaleSignificand), kScaleExponent);
        // Scaling touches only the exponent, so it adds no rounding after the product's own.
        term.exponent += exponent + 62;
    }
    // Going through double is a separate rounding; narrowing the 64-bit sum straight to float
    // could give a different result near a tie.
    return static_cast<float>(toDouble(addExtended(fromDouble(y), term)));
}

#if PELLUCINE_HAS_NATIVE_EXTENDED

float ditherToFloatExtendedNative(double y, std::uint32_t state) {
    const int exponent = float32Exponent(static_cast<float>(y));
    const double offset = static_cast<double>(state) - kDitherCentre;
    // The L suffix keeps the constant in long double; a double literal would already be rounded to
    // fewer bits.
    long double term = static_cast<long double>(offset) * 3.553e-44L;
    term = term * static_cast<long double>(powerOfTwo(exponent + 62));
    const long double sum = static_cast<long double>(y) + term;
    return static_cast<float>(static_cast<double>(sum));
}

float ditherToFloatExtended(double y, std::uint32_t state) {
    return ditherToFloatExtendedNative(y, state);
}

#else

float ditherToFloatExtended(double y, std::uint32_t state) {
    return ditherToFloatExtendedSoftware(y, state);
}

#endif

}  // namespace pellucine
