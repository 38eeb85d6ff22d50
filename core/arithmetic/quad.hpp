#pragma once
// Quad: IEEE 754 binary128 (113-bit significand), every operation rounded once to nearest,
// ties to even. Where long double is binary128 (AArch64 Linux, for example) it is used
// directly. On x86-64 it is core/arithmetic/fast_quad.hpp's class, integer arithmetic for the common
// case and the toolchain's __float128 for the rest, with the same bits;
// MVNMOMENTS_TOOLCHAIN_QUAD selects the toolchain's __float128 throughout. Where the
// toolchain has no binary128 type (Apple's arm64, whose long double is binary64), and
// anywhere with MVNMOMENTS_PORTABLE_QUAD, it is the same class with every case in integer
// arithmetic (core/arithmetic/soft_quad.cpp), again with the same bits.

#include <bit>
#include <cfloat>
#include <cstdint>
#include <cstring>

#include "core/arithmetic/wide_integer.hpp"

#if defined(MVNMOMENTS_PORTABLE_QUAD) && defined(MVNMOMENTS_TOOLCHAIN_QUAD)
#error "MVNMOMENTS_PORTABLE_QUAD and MVNMOMENTS_TOOLCHAIN_QUAD exclude each other"
#endif
#if defined(MVNMOMENTS_PORTABLE_QUAD) || (LDBL_MANT_DIG != 113 && !defined(__SIZEOF_FLOAT128__))
#define MVNMOMENTS_FAST_QUAD 1
#define MVNMOMENTS_SOFT_QUAD 1
#include "core/arithmetic/fast_quad.hpp"  // the class Quad
#elif LDBL_MANT_DIG != 113 && defined(__x86_64__) && !defined(MVNMOMENTS_TOOLCHAIN_QUAD)
#define MVNMOMENTS_FAST_QUAD 1
#include "core/arithmetic/fast_quad.hpp"  // the class Quad
#endif

namespace mvnmoments {

// GCC names the significand width of __float128; clang does not, and has the same type.
#if defined(__FLT128_MANT_DIG__)
#define MVNMOMENTS_FLOAT128_MANT_DIG __FLT128_MANT_DIG__
#else
#define MVNMOMENTS_FLOAT128_MANT_DIG 113
#endif

#if defined(MVNMOMENTS_FAST_QUAD)
inline constexpr int quad_significand_bits = 113;
#elif LDBL_MANT_DIG == 113
using Quad = long double;
inline constexpr int quad_significand_bits = LDBL_MANT_DIG;
#elif defined(__SIZEOF_FLOAT128__)
using Quad = __float128;
inline constexpr int quad_significand_bits = MVNMOMENTS_FLOAT128_MANT_DIG;
#else
#error "no binary128 for Quad"  // not reached: the class Quad is every toolchain's fallback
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

// Conversion out of Quad to long double, rounded to nearest, ties to even (exact where long
// double is binary128).
inline long double to_long_double(Quad x) {
#if !defined(MVNMOMENTS_FAST_QUAD)
    return static_cast<long double>(x);
#elif LDBL_MANT_DIG == 113
    return std::bit_cast<long double>(x.bits());
#elif LDBL_MANT_DIG == 64 && defined(MVNMOMENTS_SOFT_QUAD)
    // The x87 format: the 64-bit significand, then the sign and the exponent.
    const fast_quad::Extended e = fast_quad::soft_to_extended(x.bits());
    long double y = 0;
    std::memcpy(&y, &e.significand, sizeof e.significand);
    std::memcpy(reinterpret_cast<unsigned char*>(&y) + sizeof e.significand, &e.sign_exponent, sizeof e.sign_exponent);
    return y;
#elif LDBL_MANT_DIG == 64
    return static_cast<long double>(static_cast<__float128>(x));
#else
    static_assert(LDBL_MANT_DIG == 53, "long double is binary64, x87's 80 bits or binary128");
    return static_cast<long double>(to_double(x));
#endif
}

}  // namespace mvnmoments
