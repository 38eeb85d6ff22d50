#pragma once
// Quad's functions beyond its arithmetic and conversions, as the error bounds need them, on
// its 128 bits (every backend of core/arithmetic/quad.hpp alike, the integer arithmetic included): the
// magnitude, NaN and finiteness, the binary exponent, scaling by a power of two, the
// neighbours, and a square root rounded up. Each is exact, or rounded once as it says.

#include <bit>

#include "core/arithmetic/quad.hpp"

namespace mvnmoments {

namespace quad_layout {

using Bits = unsigned __int128;

inline constexpr int bias = 16383;
inline constexpr int top_exponent = 0x7fff;  // infinities and NaNs
inline constexpr Bits hidden = Bits(1) << 112;
inline constexpr Bits fraction = hidden - 1;
inline constexpr Bits sign_bit = Bits(1) << 127;
inline constexpr Bits infinity = Bits(top_exponent) << 112;
inline constexpr Bits quiet_bit = Bits(1) << 111;

inline Bits bits_of(Quad x) { return std::bit_cast<Bits>(x); }
inline Quad quad_of(Bits u) { return std::bit_cast<Quad>(u); }

}  // namespace quad_layout

// |x|, exactly (a NaN keeps its payload).
inline Quad quad_abs(Quad x) { return quad_layout::quad_of(quad_layout::bits_of(x) & ~quad_layout::sign_bit); }
inline bool quad_isnan(Quad x) { return (quad_layout::bits_of(x) & ~quad_layout::sign_bit) > quad_layout::infinity; }
inline bool quad_isfinite(Quad x) { return (quad_layout::bits_of(x) & ~quad_layout::sign_bit) < quad_layout::infinity; }

// floor(log2 |x|) for a finite nonzero x, subnormals included; FP_ILOGB0, INT_MAX and
// FP_ILOGBNAN for 0, ±Inf and NaN, as std::ilogb.
int quad_ilogb(Quad x);

// x·2^k rounded once to nearest, ties to even: exact but where the result is subnormal (or
// below, ±0) or beyond the range (±Inf), as std::ldexp. Zeros, infinities and NaNs as given.
Quad quad_ldexp(Quad x, int k);

// The neighbour of x toward y (y where x == y, a NaN where either is one), as std::nextafter.
Quad quad_next_after(Quad x, Quad y);

// The least binary128 value at or above sqrt(x): exactly sqrt(x) where that is a binary128
// value, otherwise one place above the truncated root (never below the exact root, at most
// one place, 2^-112 relative, above it). ±0 and +Inf as given; a NaN for x < 0 or a NaN.
Quad quad_sqrt_up(Quad x);

}  // namespace mvnmoments
