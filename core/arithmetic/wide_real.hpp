#pragma once
// The wide arithmetic of the error bounds: at least binary64's precision and binary128's
// exponent range, so that a bound's products and powers neither overflow nor underflow where
// binary64's would. WideReal is long double where that has binary128's exponent range (x87's
// 80 bits on x86-64, binary128 on AArch64 Linux); elsewhere (Apple's arm64, whose long double
// is binary64), and with MVNMOMENTS_PORTABLE_QUAD (which tests that build on x86-64), it is
// QuadReal, Quad with the conversions and the functions a bound needs. QuadReal's 113-bit
// significand is more precise than x87's 64 bits: a bound's allowance for its own roundings
// reads u from std::numeric_limits<WideReal>::epsilon(), or keeps 2^-64 as an upper bound
// of either.
//
// The functions of the bounds on WideReal (and on binary64, for the code that takes either)
// are wide::fabs, sqrt, isfinite, isnan, ldexp, ilogb and nextafter: std's on double and
// long double, Quad's (core/arithmetic/quad_functions.hpp) on QuadReal, whose sqrt is rounded up.

#include <bit>
#include <cfloat>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "core/arithmetic/quad.hpp"
#include "core/arithmetic/quad_functions.hpp"
#include "core/arithmetic/wide_integer.hpp"

namespace mvnmoments {

// Quad as a number type of its own: implicitly from binary64 and integers (exactly, but for
// Int128 beyond 2^113, rounded once), explicitly to binary64 and long double (to nearest),
// every operation Quad's, rounded once to nearest.
class QuadReal {
public:
    using Bits = quad_layout::Bits;

    QuadReal() = default;
    constexpr QuadReal(double x) : bits_(bits_of_double(x)) {}
    template <std::integral I>
    requires(!std::is_same_v<I, bool> && sizeof(I) <= 8) constexpr QuadReal(I k) : bits_(bits_of_integer(k)) {}
    QuadReal(Int128 k) : bits_(quad_layout::bits_of(to_quad(k))) {}
    explicit QuadReal(Quad x) : bits_(quad_layout::bits_of(x)) {}

    static constexpr QuadReal from_bits(Bits u) {
        QuadReal q;
        q.bits_ = u;
        return q;
    }
    constexpr Bits bits() const { return bits_; }
    Quad quad() const { return quad_layout::quad_of(bits_); }
    explicit operator double() const { return to_double(quad()); }
    explicit operator long double() const { return to_long_double(quad()); }

    friend QuadReal operator+(QuadReal a, QuadReal b) { return QuadReal(a.quad() + b.quad()); }
    friend QuadReal operator-(QuadReal a, QuadReal b) { return QuadReal(a.quad() - b.quad()); }
    friend QuadReal operator*(QuadReal a, QuadReal b) { return QuadReal(a.quad() * b.quad()); }
    friend QuadReal operator/(QuadReal a, QuadReal b) { return QuadReal(a.quad() / b.quad()); }
    friend QuadReal operator-(QuadReal a) { return from_bits(a.bits_ ^ quad_layout::sign_bit); }
    QuadReal& operator+=(QuadReal b) { return *this = *this + b; }
    QuadReal& operator-=(QuadReal b) { return *this = *this - b; }
    QuadReal& operator*=(QuadReal b) { return *this = *this * b; }
    QuadReal& operator/=(QuadReal b) { return *this = *this / b; }

    friend bool operator==(QuadReal a, QuadReal b) { return a.quad() == b.quad(); }
    friend bool operator<(QuadReal a, QuadReal b) { return a.quad() < b.quad(); }
    friend bool operator<=(QuadReal a, QuadReal b) { return a.quad() <= b.quad(); }
    friend bool operator>(QuadReal a, QuadReal b) { return a.quad() > b.quad(); }
    friend bool operator>=(QuadReal a, QuadReal b) { return a.quad() >= b.quad(); }

private:
    // Binary64's bits as binary128's, exactly (a NaN quieted, as the conversions do).
    static constexpr Bits bits_of_double(double x) {
        using namespace quad_layout;
        const auto u = std::bit_cast<std::uint64_t>(x);
        const Bits sign = Bits(u >> 63) << 127;
        const int e = static_cast<int>(u >> 52) & 0x7ff;
        const std::uint64_t f = u & ((std::uint64_t{1} << 52) - 1);
        if (e == 0x7ff) return sign | infinity | (Bits(f) << 60) | (f ? quiet_bit : 0);
        if (e != 0) return sign | (Bits(static_cast<unsigned>(e - 1023 + bias)) << 112) | (Bits(f) << 60);
        if (f == 0) return sign;
        const int lead = 63 - std::countl_zero(f);  // a subnormal f·2^-1074
        return sign | (Bits(static_cast<unsigned>(lead - 1074 + bias)) << 112) | ((Bits(f) << (112 - lead)) & fraction);
    }
    template <class I>
    static constexpr Bits bits_of_integer(I k) {
        using namespace quad_layout;
        if (k == 0) return 0;
        bool negative = false;
        if constexpr (std::is_signed_v<I>) negative = k < 0;
        const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(k) : static_cast<std::uint64_t>(k);
        const int top = 63 - std::countl_zero(magnitude);
        return (Bits(negative) << 127) | (Bits(static_cast<unsigned>(bias + top)) << 112) |
               ((Bits(magnitude) << (112 - top)) & fraction);
    }

    Bits bits_;
};

#if defined(MVNMOMENTS_PORTABLE_QUAD) || LDBL_MAX_EXP < 16384
#define MVNMOMENTS_WIDE_QUAD 1
using WideReal = QuadReal;
#else
using WideReal = long double;
#endif

}  // namespace mvnmoments

namespace std {
template <>
class numeric_limits<mvnmoments::QuadReal> {
    using Q = mvnmoments::QuadReal;

public:
    static constexpr bool is_specialized = true;
    static constexpr bool is_signed = true;
    static constexpr bool is_integer = false;
    static constexpr bool is_exact = false;
    static constexpr bool has_infinity = true;
    static constexpr bool has_quiet_NaN = true;
    static constexpr bool is_iec559 = true;
    static constexpr bool is_bounded = true;
    static constexpr std::float_round_style round_style = std::round_to_nearest;
    static constexpr int radix = 2;
    static constexpr int digits = 113;
    static constexpr int min_exponent = -16381;
    static constexpr int max_exponent = 16384;
    static constexpr Q min() noexcept { return Q::from_bits(mvnmoments::quad_layout::hidden); }  // 2^-16382
    static constexpr Q max() noexcept {
        return Q::from_bits((Q::Bits(0x7ffe) << 112) | mvnmoments::quad_layout::fraction);
    }
    static constexpr Q lowest() noexcept { return Q::from_bits(max().bits() | mvnmoments::quad_layout::sign_bit); }
    static constexpr Q epsilon() noexcept { return Q::from_bits(Q::Bits(16383 - 112) << 112); }  // 2^-112
    static constexpr Q infinity() noexcept { return Q::from_bits(mvnmoments::quad_layout::infinity); }
    static constexpr Q quiet_NaN() noexcept {
        return Q::from_bits(mvnmoments::quad_layout::infinity | mvnmoments::quad_layout::quiet_bit);
    }
    static constexpr Q denorm_min() noexcept { return Q::from_bits(1); }  // 2^-16494
};
}  // namespace std

namespace mvnmoments {
static_assert(std::numeric_limits<WideReal>::max_exponent >= 16384, "the bounds need binary128's exponent range");
static_assert(std::numeric_limits<WideReal>::digits >= 64, "the bounds need at least 64 bits of precision");
}  // namespace mvnmoments

namespace mvnmoments::wide {

inline double fabs(double x) { return std::fabs(x); }
inline long double fabs(long double x) { return std::fabs(x); }
inline QuadReal fabs(QuadReal x) { return QuadReal(quad_abs(x.quad())); }

// Rounded to nearest in binary64 and long double, up in QuadReal: within one rounding of
// sqrt(x) either way, and in QuadReal never below it.
inline double sqrt(double x) { return std::sqrt(x); }
inline long double sqrt(long double x) { return std::sqrt(x); }
inline QuadReal sqrt(QuadReal x) { return QuadReal(quad_sqrt_up(x.quad())); }

inline bool isfinite(double x) { return std::isfinite(x); }
inline bool isfinite(long double x) { return std::isfinite(x); }
inline bool isfinite(QuadReal x) { return quad_isfinite(x.quad()); }

inline bool isnan(double x) { return std::isnan(x); }
inline bool isnan(long double x) { return std::isnan(x); }
inline bool isnan(QuadReal x) { return quad_isnan(x.quad()); }

inline double ldexp(double x, int k) { return std::ldexp(x, k); }
inline long double ldexp(long double x, int k) { return std::ldexp(x, k); }
inline QuadReal ldexp(QuadReal x, int k) { return QuadReal(quad_ldexp(x.quad(), k)); }

inline int ilogb(double x) { return std::ilogb(x); }
inline int ilogb(long double x) { return std::ilogb(x); }
inline int ilogb(QuadReal x) { return quad_ilogb(x.quad()); }

inline double nextafter(double x, double y) { return std::nextafter(x, y); }
inline long double nextafter(long double x, long double y) { return std::nextafter(x, y); }
inline QuadReal nextafter(QuadReal x, QuadReal y) { return QuadReal(quad_next_after(x.quad(), y.quad())); }

// Quad's value in WideReal: exact in QuadReal and in binary128, to nearest in x87's 64 bits.
inline WideReal of_quad(Quad x) {
#if defined(MVNMOMENTS_WIDE_QUAD)
    return QuadReal(x);
#else
    return to_long_double(x);
#endif
}

}  // namespace mvnmoments::wide
