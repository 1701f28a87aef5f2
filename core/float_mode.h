// A scoped guard that puts the floating-point unit in the IEEE default mode
// for the processing it encloses, and gives the caller's mode back on exit.
// Hosts, and other plug-ins on the same thread, may leave flush-to-zero,
// denormals-are-zero or another rounding mode set, which would change our bits.
#pragma once

#include <cstdint>

namespace pellucine {

class DefaultFloatMode {
public:
    DefaultFloatMode();   // round to nearest, no FTZ/DAZ; x87 at 64-bit precision
    ~DefaultFloatMode();  // restores the saved mode exactly
    DefaultFloatMode(const DefaultFloatMode&) = delete;
    DefaultFloatMode& operator=(const DefaultFloatMode&) = delete;

private:
#if defined(__i386__) || defined(__x86_64__)
    std::uint32_t savedSseControl_;
    std::uint16_t savedX87Control_;
#else
    unsigned char savedEnvironment_[128];
#endif
};

}  // namespace pellucine
