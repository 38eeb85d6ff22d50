#pragma once
// Quad: IEEE 754 binary128 (113-bit significand), every operation rounded once to nearest,
// ties to even. Where long double is binary128 (AArch64 Linux, for example) it is used
// directly. On x86-64 it is core/fast_quad.hpp's class, the toolchain's __float128 with a
// fast path for the common case and the same bits; MVNMOMENTS_TOOLCHAIN_QUAD selects the
// toolchain's __float128 throughout.

#include <cfloat>
#include <cstdint>

#include "core/wide_integer.hpp"

#if LDBL_MANT_DIG != 113 && defined(__SIZEOF_FLOAT128__) && defined(__x86_64__) && !defined(MVNMOMENTS_TOOLCHAIN_QUAD)
#define MVNMOMENTS_FAST_QUAD 1
#include "core/fast_quad.hpp"  // the class Quad
#endif

namespace mvnmoments {

// GCC names the significand width of __float128; clang does not, and has the same type.
#if defined(__FLT128_MANT_DIG__)
#define MVNMOMENTS_FLOAT128_MANT_DIG __FLT128_MANT_DIG__
#else
#define MVNMOMENTS_FLOAT128_MANT_DIG 113
#endif

#if LDBL_MANT_DIG == 113
using Quad = long double;
inline constexpr int quad_significand_bits = LDBL_MANT_DIG;
#elif defined(MVNMOMENTS_FAST_QUAD)
inline constexpr int quad_significand_bits = MVNMOMENTS_FLOAT128_MANT_DIG;
#elif defined(__SIZEOF_FLOAT128__)
using Quad = __float128;
inline constexpr int quad_significand_bits = MVNMOMENTS_FLOAT128_MANT_DIG;
#else
#error "mvnmoments needs an IEEE binary128 type (__float128 or a 113-bit long double)"
#endif

static_assert(quad_significand_bits == 113, "Quad must have a 113-bit significand");
static_assert(sizeof(Quad) == 16, "Quad must be 16 bytes");

// Conversions into Quad: exact from binary64 and int64, rounded once (to nearest, ties to
// even) from Int128 beyond 2^113.
inline Quad to_quad(double x) { return static_cast<Quad>(x); }
inline Quad to_quad(std::int64_t k) { return static_cast<Quad>(k); }
inline Quad to_quad(Int128 k) { return static_cast<Quad>(k); }

// Conversion out of Quad, rounded to nearest binary64, ties to even.
inline double to_double(Quad x) { return static_cast<double>(x); }

}  // namespace mvnmoments
