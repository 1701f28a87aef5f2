#include "float_mode.h"

#if !defined(__i386__) && !defined(__x86_64__)
#include <cfenv>
#include <cstring>
#endif

namespace pellucine {

#if defined(__i386__) || defined(__x86_64__)

namespace {

// MXCSR: all exceptions masked, round to nearest, FTZ and DAZ off.
constexpr std::uint32_t kDefaultSseControl = 0x1F80;
// x87: all exceptions masked, round to nearest, 64-bit significand.
constexpr std::uint16_t kDefaultX87Control = 0x037F;

}  // namespace

DefaultFloatMode::DefaultFloatMode() {
    __asm__ volatile("stmxcsr %0" : "=m"(savedSseControl_));
    __asm__ volatile("fnstcw %0" : "=m"(savedX87Control_));
    // Keep the caller's sticky exception flags; only the mode bits change.
    std::uint32_t sseControl = kDefaultSseControl | (savedSseControl_ & 0x3Fu);
    std::uint16_t x87Control = kDefaultX87Control;
    __asm__ volatile("ldmxcsr %0" : : "m"(sseControl));
    __asm__ volatile("fldcw %0" : : "m"(x87Control));
}

DefaultFloatMode::~DefaultFloatMode() {
    __asm__ volatile("ldmxcsr %0" : : "m"(savedSseControl_));
    __asm__ volatile("fldcw %0" : : "m"(savedX87Control_));
}

#else

DefaultFloatMode::DefaultFloatMode() {
    static_assert(sizeof(std::fenv_t) <= sizeof savedEnvironment_);
    std::fenv_t saved;
    std::fegetenv(&saved);
    std::memcpy(savedEnvironment_, &saved, sizeof saved);
    std::fesetenv(FE_DFL_ENV);
}

DefaultFloatMode::~DefaultFloatMode() {
    std::fenv_t saved;
    std::memcpy(&saved, savedEnvironment_, sizeof saved);
    std::fesetenv(&saved);
}

#endif

}  // namespace pellucine
