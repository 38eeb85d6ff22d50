#pragma once
// Quad as its 128 bits: IEEE 754 binary128 arithmetic, every result rounded once to nearest,
// ties to even, bit for bit the toolchain's __float128 where there is one (NaNs included:
// x86-64's rules for which NaN a result carries). The value is kept in integer registers;
// addition, subtraction, multiplication, division by integers below 2^32 (the recurrences
// divide by k and by 2j) and the conversions unpack sign, exponent and significand, compute
// and round with integer operations when operands and result are finite, normal and inside
// the exponent range, or exact with a zero operand. Everything else (subnormals, infinities,
// NaNs, results at the edges, other divisions) takes the slow path: the toolchain's
// routines on x86-64 (fast_quad.cpp), or, where the toolchain has no binary128 or with
// MVNMOMENTS_PORTABLE_QUAD, the complete operations in integer arithmetic of soft_quad.cpp.
// Nothing outside this header and those two files depends on how it is done.

#include <bit>
#include <cstdint>

#include "core/arithmetic/wide_integer.hpp"

namespace mvnmoments {

namespace fast_quad {

using Bits = unsigned __int128;

inline constexpr int bias = 16383;
inline constexpr int top_exponent = 0x7fff;     // infinities and NaNs
inline constexpr int extra = 10;                // guard bits below the significand
inline constexpr Bits hidden = Bits(1) << 112;  // the implicit leading bit
inline constexpr Bits fraction = hidden - 1;
inline constexpr Bits sign_bit = Bits(1) << 127;
inline constexpr Bits infinity = Bits(top_exponent) << 112;
inline constexpr Bits quiet_bit = Bits(1) << 111;

// The complete operations in integer arithmetic, every case (soft_quad.cpp): subnormal
// operands and results, overflow to infinity, infinities, NaNs and signed zeros.
Bits soft_add(Bits a, Bits b);
Bits soft_subtract(Bits a, Bits b);
Bits soft_multiply(Bits a, Bits b);
Bits soft_divide(Bits a, Bits b);
Bits soft_from_int128(Int128 k);
Bits soft_from_double(double x);
double soft_to_double(Bits a);
// To the x87 80-bit format (64-bit significand, binary128's exponent range), as its 16-bit
// sign and exponent and its 64-bit significand with the explicit leading bit.
struct Extended {
    std::uint64_t significand;
    std::uint16_t sign_exponent;
};
Extended soft_to_extended(Bits a);

#if defined(MVNMOMENTS_SOFT_QUAD)
inline Bits slow_add(Bits a, Bits b) { return soft_add(a, b); }
inline Bits slow_subtract(Bits a, Bits b) { return soft_subtract(a, b); }
inline Bits slow_multiply(Bits a, Bits b) { return soft_multiply(a, b); }
inline Bits slow_divide(Bits a, Bits b) { return soft_divide(a, b); }
inline Bits slow_from_double(double x) { return soft_from_double(x); }
inline double slow_to_double(Bits a) { return soft_to_double(a); }
#else
// The toolchain's operations on bit patterns (fast_quad.cpp).
Bits toolchain_add(Bits a, Bits b);
Bits toolchain_subtract(Bits a, Bits b);
Bits toolchain_multiply(Bits a, Bits b);
Bits toolchain_divide(Bits a, Bits b);
Bits toolchain_from_double(double x);
double toolchain_to_double(Bits a);
inline Bits slow_add(Bits a, Bits b) { return toolchain_add(a, b); }
inline Bits slow_subtract(Bits a, Bits b) { return toolchain_subtract(a, b); }
inline Bits slow_multiply(Bits a, Bits b) { return toolchain_multiply(a, b); }
inline Bits slow_divide(Bits a, Bits b) { return toolchain_divide(a, b); }
inline Bits slow_from_double(double x) { return toolchain_from_double(x); }
inline double slow_to_double(Bits a) { return toolchain_to_double(a); }
#endif

inline int exponent_of(Bits u) { return static_cast<int>(u >> 112) & top_exponent; }
// 1 <= e <= 0x7ffe as one comparison.
inline bool normal(int e) { return static_cast<unsigned>(e - 1) < static_cast<unsigned>(top_exponent - 1); }
inline bool zero(Bits u) { return (u & ~sign_bit) == 0; }
inline bool not_a_number(Bits u) { return (u & ~sign_bit) > infinity; }
inline Bits significand_of(Bits u) { return (u & fraction) | hidden; }

inline int leading_zeros(Bits u) {  // u != 0
    const auto high = static_cast<std::uint64_t>(u >> 64);
    return high ? __builtin_clzll(high) : 64 + __builtin_clzll(static_cast<std::uint64_t>(u));
}

// c ? x : y by masks, not a branch, where the data decide.
inline Bits select(bool c, Bits x, Bits y) {
    const Bits mask = Bits(0) - Bits(c);
    return (x & mask) | (y & ~mask);
}

// x >> d with every bit shifted out ORed into the lowest bit (d >= 0; x < 2^127).
inline Bits shift_right_jam(Bits x, int d) {
    if (d >= 127) return Bits(x != 0);
    return (x >> d) | Bits((x & ((Bits(1) << d) - 1)) != 0);
}

// sign, biased exponent e and significand m with `extra` guard bits (leading bit at
// 112 + extra) rounded to nearest, ties to even; false for a subnormal, zero or overflowing
// result, which the slow path rounds instead.
inline bool round_and_pack(bool sign, int e, Bits m, Bits& out) {
    // Adding half an ulp less one guard unit, plus the ulp's own lowest bit, carries into the
    // ulp exactly when the guard bits are above half, or at half with the lowest bit odd: to
    // nearest, ties to even, without a branch.
    m += ((Bits(1) << (extra - 1)) - 1) + ((m >> extra) & 1);
    m >>= extra;
    if (m >> 113) {  // 2^113: one more binade, exactly (rare)
        m >>= 1;
        ++e;
    }
    if (e <= 0 || e >= top_exponent) return false;
    out = (Bits(sign) << 127) | (Bits(static_cast<unsigned>(e)) << 112) | (m & fraction);
    return true;
}

inline Bits add(Bits ua, Bits ub) {
    int ea = exponent_of(ua), eb = exponent_of(ub);
    if (!normal(ea) || !normal(eb)) {
        // x ± 0 = x exactly for x normal; zero terms are common (h_j = 0, a vanishing product).
        if (normal(ea) && zero(ub)) return ua;
        if (normal(eb) && zero(ua)) return ub;
        return slow_add(ua, ub);
    }
    if ((ua & ~sign_bit) < (ub & ~sign_bit)) {  // |a| >= |b| from here on
        const Bits t = ua;
        ua = ub;
        ub = t;
        const int te = ea;
        ea = eb;
        eb = te;
    }
    const Bits ma = significand_of(ua) << extra;
    const Bits mb = shift_right_jam(significand_of(ub) << extra, ea - eb);
    int e = ea;
    Bits m;
    if (((ua ^ ub) >> 127) == 0) {
        m = ma + mb;
        if (m >> (113 + extra)) {
            m = shift_right_jam(m, 1);
            ++e;
        }
    } else {
        m = ma - mb;
        if (m == 0) return slow_add(ua, ub);  // an exact zero, whose sign the slow path gives
        const int shift = leading_zeros(m) - (127 - (112 + extra));
        if (shift > 0) {  // exact: bits were lost only when at most one place follows
            m <<= shift;
            e -= shift;
        }
    }
    Bits out;
    return round_and_pack((ua >> 127) != 0, e, m, out) ? out : slow_add(ua, ub);
}

// a - b is a + (-b) but for a NaN b, whose sign the difference keeps.
inline Bits subtract(Bits ua, Bits ub) { return not_a_number(ub) ? slow_subtract(ua, ub) : add(ua, ub ^ sign_bit); }

inline Bits multiply(Bits ua, Bits ub) {
    const int ea = exponent_of(ua), eb = exponent_of(ub);
    if (!normal(ea) || !normal(eb)) {
        // A zero times anything finite is a zero of the product's sign.
        if ((zero(ua) && eb != top_exponent) || (zero(ub) && ea != top_exponent)) return (ua ^ ub) & sign_bit;
        return slow_multiply(ua, ub);
    }
    const Bits ma = significand_of(ua), mb = significand_of(ub);
    // The 226-bit product from four 64 x 64 -> 128-bit products.
    const auto a0 = static_cast<std::uint64_t>(ma), a1 = static_cast<std::uint64_t>(ma >> 64);
    const auto b0 = static_cast<std::uint64_t>(mb), b1 = static_cast<std::uint64_t>(mb >> 64);
    const Bits low_product = Bits(a0) * b0;
    const Bits middle = Bits(a0) * b1 + Bits(a1) * b0;  // below 2^114
    const Bits low = low_product + (middle << 64);
    const Bits high = Bits(a1) * b1 + (middle >> 64) + Bits(low < low_product);
    // high·2^128 + low lies in [2^224, 2^226); keep 113 + extra bits of it, one bit fewer
    // after a carry into bit 225 (the bit shifted out joins the sticky bit).
    const int carry = static_cast<int>(high >> 97);
    constexpr int shift = 112 - extra;
    const Bits m0 = (high << (128 - shift)) | (low >> shift) | Bits((low << (128 - shift)) != 0);
    const Bits m = carry ? (m0 >> 1) | (m0 & 1) : m0;
    Bits out;
    return round_and_pack(((ua ^ ub) >> 127) != 0, ea + eb - bias + carry, m, out) ? out : slow_multiply(ua, ub);
}

// (high·2^64 + low) / d for high < d, and its remainder: by the hardware on x86-64, by the
// compiler's 128-bit division elsewhere.
inline std::uint64_t hardware_divide(std::uint64_t high, std::uint64_t low, std::uint64_t d, std::uint64_t& remainder) {
#if defined(__x86_64__) && !defined(MVNMOMENTS_SOFT_QUAD)
    std::uint64_t q, r;
    __asm__("divq %[d]" : "=a"(q), "=d"(r) : "a"(low), "d"(high), [d] "rm"(d) : "cc");
    remainder = r;
    return q;
#else
    const Bits n = (Bits(high) << 64) | low;
    remainder = static_cast<std::uint64_t>(n % d);
    return static_cast<std::uint64_t>(n / d);
#endif
}

// v = floor((2^128 - 1) / d) - 2^64 for a normalised d (top bit set).
inline std::uint64_t reciprocal_of(std::uint64_t d) {
    std::uint64_t r;
    return hardware_divide(~d, ~std::uint64_t{0}, d, r);
}

// (high·2^64 + low) / d for high < d and a normalised d with reciprocal v, exactly, and its
// remainder: two multiplications and corrections instead of a hardware division (Möller and
// Granlund, "Improved division by invariant integers", 2011).
inline std::uint64_t divide_by_reciprocal(std::uint64_t high, std::uint64_t low, std::uint64_t d, std::uint64_t v,
                                          std::uint64_t& remainder) {
    const Bits estimate = Bits(v) * high + ((Bits(high + 1) << 64) | low);
    auto q = static_cast<std::uint64_t>(estimate >> 64);
    std::uint64_t r = low - q * d;
    // The estimate is one too large about as often as not: a mask, not a branch.
    const std::uint64_t over = 0 - static_cast<std::uint64_t>(r > static_cast<std::uint64_t>(estimate));
    q += over;
    r += d & over;
    if (r >= d) [[unlikely]] {
        ++q;
        r -= d;
    }
    remainder = r;
    return q;
}

// The reciprocals of the normalised small divisors 1, 2, ..., which the recurrences divide
// by over and over.
inline constexpr unsigned tabulated_divisors = 1024;
struct Reciprocals {
    std::uint64_t v[tabulated_divisors] = {};
    constexpr Reciprocals() {
        for (unsigned d = 1; d < tabulated_divisors; ++d) {
            const std::uint64_t dn = std::uint64_t{d} << __builtin_clzll(d);
            v[d] = static_cast<std::uint64_t>(~Bits(0) / dn - (Bits(1) << 64));
        }
    }
};
inline constexpr Reciprocals reciprocals{};

inline Bits divide(Bits ua, Bits ub) {
    const int ea = exponent_of(ua), eb = exponent_of(ub);
    // b is an integer d below 2^32 when its exponent k is 0..31 and its 112 - k fraction bits
    // below the units are zero: the low word entirely, and the 48 - k lowest of the high word.
    const int k = eb - bias;
    const auto b_high = static_cast<std::uint64_t>(ub >> 64), b_low = static_cast<std::uint64_t>(ub);
    if (static_cast<unsigned>(k) > 31 || b_low != 0 || (b_high & ((std::uint64_t{1} << (48 - k)) - 1)) != 0)
        return slow_divide(ua, ub);
    if (zero(ua)) return (ua ^ ub) & sign_bit;  // 0 / d
    if (!normal(ea)) return slow_divide(ua, ub);
    const std::uint64_t d = ((b_high & ((std::uint64_t{1} << 48) - 1)) | (std::uint64_t{1} << 48)) >> (48 - k);
    // Q = floor(ma·2^(k + 12) / d) has 124 or 125 bits. With d normalised to dn = d·2^(63 - k)
    // it is floor(ma·2^75 / dn), and ma·2^75 is the three words (t_high, t_low, 0) for
    // t = ma·2^11, with t_high < dn: two divisions of two words by one.
    const std::uint64_t dn = d << (63 - k);
    const std::uint64_t v = d < tabulated_divisors ? reciprocals.v[d] : reciprocal_of(dn);
    const Bits t = significand_of(ua) << 11;
    std::uint64_t r = 0;
    const std::uint64_t q1 = divide_by_reciprocal(static_cast<std::uint64_t>(t >> 64), static_cast<std::uint64_t>(t),
                                                  dn, v, r);
    const std::uint64_t q0 = divide_by_reciprocal(r, 0, dn, v, r);
    const Bits q = (Bits(q1) << 64) | q0;
    // Leading bit at 123 or 124: one or two places down to 112 + extra, the bits shifted out
    // and the remainder joining the sticky bit.
    const bool two = (q1 >> 60) != 0;
    const Bits m = select(two, (q >> 2) | Bits((q & 3) != 0), (q >> 1) | (q & 1)) | Bits(r != 0);
    Bits out;
    return round_and_pack(((ua ^ ub) >> 127) != 0, ea - (k + 12) + 1 + two + extra, m, out) ? out : slow_divide(ua, ub);
}

inline Bits from_int64(std::int64_t k) {
    if (k == 0) return 0;
    const std::uint64_t magnitude = k < 0 ? 0 - static_cast<std::uint64_t>(k) : static_cast<std::uint64_t>(k);
    const int top = 63 - __builtin_clzll(magnitude);
    return (Bits(k < 0) << 127) | (Bits(bias + top) << 112) | ((Bits(magnitude) << (112 - top)) & fraction);
}

inline Bits from_int128(Int128 k) {
    if (k == 0) return 0;
    const Bits magnitude = k < 0 ? Bits(0) - static_cast<Bits>(k) : static_cast<Bits>(k);
    const int top = 127 - leading_zeros(magnitude);
    if (top <= 112) return (Bits(k < 0) << 127) | (Bits(bias + top) << 112) | ((magnitude << (112 - top)) & fraction);
    // Beyond 113 bits: rounded once, to nearest, ties to even.
    const int down = top - (112 + extra);
    const Bits m = down > 0 ? shift_right_jam(magnitude, down) : magnitude << -down;
    Bits out;
    return round_and_pack(k < 0, bias + top, m, out) ? out : soft_from_int128(k);
}

inline Bits from_double(double x) {
    const auto u = std::bit_cast<std::uint64_t>(x);
    const int e = static_cast<int>(u >> 52) & 0x7ff;
    if ((u << 1) == 0) return Bits(u >> 63) << 127;  // ±0
    if (e == 0 || e == 0x7ff) return slow_from_double(x);
    return (Bits(u >> 63) << 127) | (Bits(e - 1023 + bias) << 112) | (Bits(u & ((std::uint64_t{1} << 52) - 1)) << 60);
}

inline double to_double(Bits u) {
    if (zero(u)) return std::bit_cast<double>(static_cast<std::uint64_t>(u >> 127) << 63);  // ±0
    const int e = exponent_of(u) - bias;
    if (!normal(exponent_of(u)) || e < -1022 || e > 1023) return slow_to_double(u);
    std::uint64_t kept = static_cast<std::uint64_t>((u & fraction) >> 60);
    const std::uint64_t rest = static_cast<std::uint64_t>(u) & ((std::uint64_t{1} << 60) - 1);
    const std::uint64_t half = std::uint64_t{1} << 59;
    std::uint64_t biased = static_cast<std::uint64_t>(e + 1023);
    if (rest > half || (rest == half && (kept & 1))) {
        if (++kept >> 52) {
            kept = 0;
            if (++biased == 0x7ff) return slow_to_double(u);
        }
    }
    return std::bit_cast<double>((static_cast<std::uint64_t>(u >> 127) << 63) | (biased << 52) | kept);
}

// The order of binary128 values from their bits: NaN is unordered, -0 == +0, and otherwise
// the magnitudes' bits order values of one sign.
inline bool equal(Bits a, Bits b) { return !not_a_number(a) && !not_a_number(b) && (a == b || zero(a | b)); }
inline bool less(Bits a, Bits b) {
    if (not_a_number(a) || not_a_number(b) || zero(a | b)) return false;
    const bool sa = (a >> 127) != 0, sb = (b >> 127) != 0;
    if (sa != sb) return sa;
    return sa ? a > b : a < b;
}

}  // namespace fast_quad

class Quad {
public:
    Quad() = default;
    explicit Quad(int k) : bits_(fast_quad::from_int64(k)) {}
    explicit Quad(std::int64_t k) : bits_(fast_quad::from_int64(k)) {}
    explicit Quad(Int128 k) : bits_(fast_quad::from_int128(k)) {}
    explicit Quad(double x) : bits_(fast_quad::from_double(x)) {}
    explicit operator double() const { return fast_quad::to_double(bits_); }
#if defined(__SIZEOF_FLOAT128__)
    explicit Quad(__float128 x) : bits_(std::bit_cast<fast_quad::Bits>(x)) {}
    explicit operator __float128() const { return std::bit_cast<__float128>(bits_); }
#endif

    friend Quad operator+(Quad a, Quad b) { return from(fast_quad::add(a.bits_, b.bits_)); }
    friend Quad operator-(Quad a, Quad b) { return from(fast_quad::subtract(a.bits_, b.bits_)); }
    friend Quad operator*(Quad a, Quad b) { return from(fast_quad::multiply(a.bits_, b.bits_)); }
    friend Quad operator/(Quad a, Quad b) { return from(fast_quad::divide(a.bits_, b.bits_)); }
    friend Quad operator-(Quad a) { return from(a.bits_ ^ fast_quad::sign_bit); }

    friend bool operator==(Quad a, Quad b) { return fast_quad::equal(a.bits_, b.bits_); }
    friend bool operator!=(Quad a, Quad b) { return !fast_quad::equal(a.bits_, b.bits_); }
    friend bool operator<(Quad a, Quad b) { return fast_quad::less(a.bits_, b.bits_); }
    friend bool operator<=(Quad a, Quad b) {
        return fast_quad::less(a.bits_, b.bits_) || fast_quad::equal(a.bits_, b.bits_);
    }
    friend bool operator>(Quad a, Quad b) { return fast_quad::less(b.bits_, a.bits_); }
    friend bool operator>=(Quad a, Quad b) {
        return fast_quad::less(b.bits_, a.bits_) || fast_quad::equal(a.bits_, b.bits_);
    }

    // The bits, for the conversions that read them (to_long_double).
    fast_quad::Bits bits() const { return bits_; }

private:
    static Quad from(fast_quad::Bits bits) {
        Quad q;
        q.bits_ = bits;
        return q;
    }

    fast_quad::Bits bits_;
};

static_assert(sizeof(Quad) == 16, "Quad must be 16 bytes");

}  // namespace mvnmoments
