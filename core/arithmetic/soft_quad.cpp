// Binary128 in integer arithmetic, every case: what Quad's fast path leaves to a slow path
// where the toolchain has none (or with MVNMOMENTS_PORTABLE_QUAD). Rounding is to nearest,
// ties to even, once; results are bit for bit those of the toolchain's __float128 on x86-64,
// NaNs included: an operation on NaNs gives the NaN of the larger fraction (the first
// operand's on equal fractions for + and ·, the second's for - and /), quieted, with its own
// sign; an invalid operation (∞ - ∞, 0·∞, 0/0, ∞/∞) gives the negative quiet NaN.

#include "core/arithmetic/quad.hpp"

#if defined(MVNMOMENTS_FAST_QUAD)

#include <algorithm>

namespace mvnmoments::fast_quad {
namespace {

constexpr Bits default_nan = sign_bit | infinity | quiet_bit;

bool infinite(Bits u) { return (u & ~sign_bit) == infinity; }
Bits sign_of(Bits u) { return u & sign_bit; }

// The NaN an operation on a and b gives, one of them a NaN.
Bits nan_of(Bits a, Bits b, bool first_on_tie) {
    if (not_a_number(a) && not_a_number(b)) {
        const Bits fa = a & fraction, fb = b & fraction;
        return (fa > fb || (fa == fb && first_on_tie) ? a : b) | quiet_bit;
    }
    return (not_a_number(a) ? a : b) | quiet_bit;
}

// sign (the sign bit in place), biased exponent e and significand m with `extra` guard bits
// and its leading bit at 112 + extra (m != 0), rounded once to nearest, ties to even, into a
// normal number, a subnormal or zero (e <= 0) or an infinity (beyond the range).
Bits round_any(Bits sign, int e, Bits m) {
    if (e <= 0) {  // below the normals: the significand's bits from 2^-16494 up
        m = shift_right_jam(m, 1 - e);
        e = 0;
    }
    m += ((Bits(1) << (extra - 1)) - 1) + ((m >> extra) & 1);
    m >>= extra;
    if (m >> 113) {  // 2^113: one more binade
        m >>= 1;
        ++e;
    }
    if (e >= top_exponent) return sign | infinity;
    // A subnormal that rounds up to 2^112 carries into the exponent field itself.
    return e == 0 ? sign | m : sign | (Bits(static_cast<unsigned>(e)) << 112) | (m & fraction);
}

// A finite nonzero value as its biased exponent (below 1 for a subnormal) and its
// significand with the leading bit at 112.
struct Unpacked {
    int e;
    Bits m;
};
Unpacked normalised(Bits u) {
    const int e = exponent_of(u);
    if (e != 0) return {e, significand_of(u)};
    const int shift = leading_zeros(u & fraction) - 15;
    return {1 - shift, (u & fraction) << shift};
}

// m (leading bit anywhere below 2^(113 + extra)) shifted up to its leading bit at 112 + extra,
// e with it.
void normalise(int& e, Bits& m) {
    const int shift = leading_zeros(m) - (127 - (112 + extra));
    if (shift > 0) {
        m <<= shift;
        e -= shift;
    }
}

Bits sum(Bits a, Bits b, bool subtract) {
    if (not_a_number(a) || not_a_number(b)) return nan_of(a, b, !subtract);
    if (subtract) b ^= sign_bit;
    if (infinite(a)) return infinite(b) && sign_of(a ^ b) ? default_nan : a;
    if (infinite(b)) return b;
    if (zero(a)) return zero(b) ? a & b : b;  // -0 only for -0 + -0
    if (zero(b)) return a;
    if ((a & ~sign_bit) < (b & ~sign_bit)) std::swap(a, b);  // |a| >= |b|
    // Subnormals have the exponent 1 without the leading bit.
    const int ea = std::max(exponent_of(a), 1), eb = std::max(exponent_of(b), 1);
    const Bits ma = (exponent_of(a) ? significand_of(a) : a & fraction) << extra;
    const Bits mb = shift_right_jam((exponent_of(b) ? significand_of(b) : b & fraction) << extra, ea - eb);
    int e = ea;
    Bits m;
    if (!sign_of(a ^ b)) {
        m = ma + mb;
        if (m >> (113 + extra)) {
            m = shift_right_jam(m, 1);
            ++e;
        }
    } else {
        m = ma - mb;
        if (m == 0) return 0;  // x - x = +0
    }
    // Exact: bits were cut from mb only when at most one place of cancellation follows.
    normalise(e, m);
    return round_any(sign_of(a), e, m);
}

}  // namespace

Bits soft_add(Bits a, Bits b) { return sum(a, b, false); }
Bits soft_subtract(Bits a, Bits b) { return sum(a, b, true); }

Bits soft_multiply(Bits a, Bits b) {
    if (not_a_number(a) || not_a_number(b)) return nan_of(a, b, true);
    const Bits sign = sign_of(a ^ b);
    if (infinite(a) || infinite(b)) return zero(a) || zero(b) ? default_nan : sign | infinity;
    if (zero(a) || zero(b)) return sign;
    const Unpacked x = normalised(a), y = normalised(b);
    // The 226-bit product from four 64 x 64 -> 128-bit products, as on the fast path.
    const auto a0 = static_cast<std::uint64_t>(x.m), a1 = static_cast<std::uint64_t>(x.m >> 64);
    const auto b0 = static_cast<std::uint64_t>(y.m), b1 = static_cast<std::uint64_t>(y.m >> 64);
    const Bits low_product = Bits(a0) * b0;
    const Bits middle = Bits(a0) * b1 + Bits(a1) * b0;
    const Bits low = low_product + (middle << 64);
    const Bits high = Bits(a1) * b1 + (middle >> 64) + Bits(low < low_product);
    const int carry = static_cast<int>(high >> 97);
    constexpr int shift = 112 - extra;
    const Bits m0 = (high << (128 - shift)) | (low >> shift) | Bits((low << (128 - shift)) != 0);
    const Bits m = carry ? (m0 >> 1) | (m0 & 1) : m0;
    return round_any(sign, x.e + y.e - bias + carry, m);
}

Bits soft_divide(Bits a, Bits b) {
    if (not_a_number(a) || not_a_number(b)) return nan_of(a, b, false);
    const Bits sign = sign_of(a ^ b);
    if (infinite(a)) return infinite(b) ? default_nan : sign | infinity;
    if (infinite(b)) return sign;
    if (zero(b)) return zero(a) ? default_nan : sign | infinity;
    if (zero(a)) return sign;
    const Unpacked x = normalised(a), y = normalised(b);
    int e = x.e - y.e + bias;
    Bits r = x.m;
    if (r < y.m) {  // the quotient's leading bit one place down
        r <<= 1;
        --e;
    }
    // Long division in steps of 15 bits (r < y.m < 2^113, so r·2^15 fits): the quotient's
    // 113 + extra bits, the last step's remainder for the sticky bit.
    Bits q = 1;
    r -= y.m;
    for (int left = 112 + extra; left > 0;) {
        const int k = std::min(left, 15);
        r <<= k;
        const Bits digit = r / y.m;
        r -= digit * y.m;
        q = (q << k) | digit;
        left -= k;
    }
    return round_any(sign, e, q | Bits(r != 0));
}

Bits soft_from_int128(Int128 k) {
    if (k == 0) return 0;
    const Bits magnitude = k < 0 ? Bits(0) - static_cast<Bits>(k) : static_cast<Bits>(k);
    const int top = 127 - leading_zeros(magnitude);
    const int down = top - (112 + extra);
    const Bits m = down > 0 ? shift_right_jam(magnitude, down) : magnitude << -down;
    return round_any(k < 0 ? sign_bit : 0, bias + top, m);
}

Bits soft_from_double(double x) {
    const auto u = std::bit_cast<std::uint64_t>(x);
    const Bits sign = Bits(u >> 63) << 127;
    const int e = static_cast<int>(u >> 52) & 0x7ff;
    const std::uint64_t f = u & ((std::uint64_t{1} << 52) - 1);
    if (e == 0x7ff) return sign | infinity | (Bits(f) << 60) | (f ? quiet_bit : 0);  // ±Inf, NaN quieted
    if (e != 0) return sign | (Bits(e - 1023 + bias) << 112) | (Bits(f) << 60);
    if (f == 0) return sign;  // ±0
    // A subnormal f·2^-1074: its leading bit at 63 - clz, the exponent -1011 - clz.
    const int lead = 63 - __builtin_clzll(f);
    return sign | (Bits(lead - 1074 + bias) << 112) | ((Bits(f) << (112 - lead)) & fraction);
}

double soft_to_double(Bits u) {
    const std::uint64_t sign = static_cast<std::uint64_t>(u >> 127) << 63;
    const std::uint64_t exponent_field = std::uint64_t{0x7ff} << 52;
    if (not_a_number(u))  // quieted, the fraction's top 52 bits kept
        return std::bit_cast<double>(sign | exponent_field | (std::uint64_t{1} << 51) |
                                     static_cast<std::uint64_t>((u & fraction) >> 60));
    if (infinite(u)) return std::bit_cast<double>(sign | exponent_field);
    if (zero(u)) return std::bit_cast<double>(sign);
    const Unpacked x = normalised(u);
    const int e = x.e - bias;  // x = m·2^(e - 112), m in [2^112, 2^113)
    if (e > 1023) return std::bit_cast<double>(sign | exponent_field);
    // The multiple of the last place that x rounds to: 2^(e - 52) for a normal binary64,
    // 2^-1074 below; `drop` bits of m go.
    const int drop = e >= -1022 ? 60 : 60 + (-1022 - e);
    if (drop > 114) return std::bit_cast<double>(sign);  // below half the least subnormal
    const Bits half = Bits(1) << (drop - 1);
    const Bits rest = x.m & ((Bits(1) << drop) - 1);
    auto kept = static_cast<std::uint64_t>(x.m >> drop);
    if (rest > half || (rest == half && (kept & 1))) ++kept;
    // A normal's significand keeps its leading bit, which with the biased exponent less one
    // adds up to the bits; a carry out of the significand carries into the exponent (to
    // infinity above 2^1024), and a subnormal that rounds up to 2^-1022 becomes normal.
    if (e >= -1022) return std::bit_cast<double>(sign | ((static_cast<std::uint64_t>(e + 1022) << 52) + kept));
    return std::bit_cast<double>(sign | kept);
}

Extended soft_to_extended(Bits u) {
    const auto sign = static_cast<std::uint16_t>((u >> 127) << 15);
    if (not_a_number(u))  // quieted, the fraction's top 63 bits kept
        return {(std::uint64_t{3} << 62) | static_cast<std::uint64_t>((u & fraction) >> 49),
                static_cast<std::uint16_t>(sign | top_exponent)};
    if (infinite(u)) return {std::uint64_t{1} << 63, static_cast<std::uint16_t>(sign | top_exponent)};
    if (zero(u)) return {0, sign};
    // The same exponent range: a normal keeps its exponent, a subnormal stays subnormal (its
    // last place 2^-16445 against binary128's 2^-16494).
    const int e = exponent_of(u);
    const Bits m = e ? significand_of(u) : u & fraction;  // units of 2^(max(e, 1) - bias - 112)
    constexpr int drop = 49;
    const Bits half = Bits(1) << (drop - 1);
    const Bits rest = m & ((Bits(1) << drop) - 1);
    Bits kept = m >> drop;  // below 2^64
    if (rest > half || (rest == half && (kept & 1))) ++kept;
    int field = e;
    if (e == 0) {  // a subnormal: a carry into bit 63 makes the least normal
        if (kept >> 63) field = 1;
    } else if (kept >> 64) {  // a carry out of the significand: one more binade
        kept >>= 1;
        if (++field == top_exponent) return {std::uint64_t{1} << 63, static_cast<std::uint16_t>(sign | top_exponent)};
    }
    return {static_cast<std::uint64_t>(kept), static_cast<std::uint16_t>(sign | field)};
}

}  // namespace mvnmoments::fast_quad

#endif
