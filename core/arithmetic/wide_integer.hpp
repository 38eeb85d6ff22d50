#pragma once
// Signed 128-bit integers for the binomial weights of the multi-index walk, whose products
// before an exact division outgrow 64 bits long before the sums become too long to run
// (2·C(80, 39) is about 2·10^23).

#include <cstdint>

namespace mvnmoments {

__extension__ typedef __int128 Int128;

// x·y, or false when the exact product leaves the signed 128-bit range.
inline bool multiply_checked(Int128 x, Int128 y, Int128& product) { return !__builtin_mul_overflow(x, y, &product); }

}  // namespace mvnmoments
