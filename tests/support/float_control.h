// Reading and setting the x86 floating-point control registers, so tests can
// play a host that leaves its own mode set.
#pragma once

#include <cstdint>

namespace pellucine::testing {

#if defined(__i386__) || defined(__x86_64__)
#define PELLUCINE_HAS_X86_FLOAT_CONTROL 1

inline constexpr std::uint32_t kFlushToZero = 1u << 15;
inline constexpr std::uint32_t kDenormalsAreZero = 1u << 6;
inline constexpr std::uint32_t kRoundTowardZero = 3u << 13;
inline constexpr std::uint32_t kStickyFlags = 0x3Fu;  // raised by arithmetic, not part of the mode
// x87: round toward zero at 24-bit precision, all exceptions masked.
inline constexpr std::uint16_t kX87TowardZeroSingle = 0x0E7F;

inline std::uint32_t readSseControl() {
    std::uint32_t value;
    __asm__ volatile("stmxcsr %0" : "=m"(value));
    return value;
}

inline void writeSseControl(std::uint32_t value) { __asm__ volatile("ldmxcsr %0" : : "m"(value)); }

inline std::uint16_t readX87Control() {
    std::uint16_t value;
    __asm__ volatile("fnstcw %0" : "=m"(value));
    return value;
}

inline void writeX87Control(std::uint16_t value) { __asm__ volatile("fldcw %0" : : "m"(value)); }

// The test's own mode, put back at the end of a scope whatever happened in it.
class KeepTestFloatMode {
public:
    KeepTestFloatMode() : sse_(readSseControl()), x87_(readX87Control()) {}
    ~KeepTestFloatMode() {
        writeSseControl(sse_);
        writeX87Control(x87_);
    }
    std::uint32_t sse() const { return sse_; }

private:
    std::uint32_t sse_;
    std::uint16_t x87_;
};

#else
#define PELLUCINE_HAS_X86_FLOAT_CONTROL 0
#endif

}  // namespace pellucine::testing
