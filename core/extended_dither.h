// The output dither of the Audio Unit kernel: the dither term and its addition
// are formed in the 80-bit extended format (64-bit significand), then the sum
// is rounded to double and narrowed to float32.
#pragma once

#include <cfloat>
#include <cstdint>

#if LDBL_MANT_DIG == 64
#define PELLUCINE_HAS_NATIVE_EXTENDED 1
#else
#define PELLUCINE_HAS_NATIVE_EXTENDED 0
#endif

namespace pellucine {

// Dithers y with the generator state and narrows to float32:
//   e  = exponent of float(y) as frexpf gives it (0 for zero, inf and NaN)
//   d0 = double(state) - 2147483647.0                        (exact)
//   t  = extended(d0 * K) with K = 3.553e-44 rounded to extended
//   t  = t * 2^(e + 62)                                        (exact)
//   z  = extended(y + t)
//   result = float(double(z))
// On x86 the native form needs the x87 unit at 64-bit precision (DefaultFloatMode).
float ditherToFloatExtended(double y, std::uint32_t state);

// The same steps carried out exactly in integer arithmetic, for targets with no
// 80-bit format; compiled everywhere so it can be checked against the native form.
float ditherToFloatExtendedSoftware(double y, std::uint32_t state);

#if PELLUCINE_HAS_NATIVE_EXTENDED
// The same steps in long double.
float ditherToFloatExtendedNative(double y, std::uint32_t state);
#endif

}  // namespace pellucine
