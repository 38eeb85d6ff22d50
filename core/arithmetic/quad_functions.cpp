// Quad's functions of core/arithmetic/quad_functions.hpp in integer arithmetic on its bits.

#include "core/arithmetic/quad_functions.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

namespace mvnmoments {
namespace {

using namespace quad_layout;

int leading_zeros(Bits u) {  // u != 0
    const auto high = static_cast<std::uint64_t>(u >> 64);
    return high ? std::countl_zero(high) : 64 + std::countl_zero(static_cast<std::uint64_t>(u));
}

// A finite nonzero magnitude as m·2^(e - bias - 112), m's leading bit at 112 (e below 1 for
// a subnormal).
struct Unpacked {
    int e;
    Bits m;
};
Unpacked unpacked(Bits magnitude) {
    const int e = static_cast<int>(magnitude >> 112);
    if (e != 0) return {e, (magnitude & fraction) | hidden};
    const int shift = leading_zeros(magnitude) - 15;
    return {1 - shift, magnitude << shift};
}

}  // namespace

int quad_ilogb(Quad x) {
    const Bits magnitude = bits_of(x) & ~sign_bit;
    if (magnitude == 0) return FP_ILOGB0;
    if (magnitude > infinity) return FP_ILOGBNAN;
    if (magnitude == infinity) return INT_MAX;
    return unpacked(magnitude).e - bias;
}

Quad quad_ldexp(Quad x, int k) {
    const Bits u = bits_of(x), sign = u & sign_bit, magnitude = u & ~sign_bit;
    if (magnitude == 0 || magnitude >= infinity) return x;
    const Unpacked v = unpacked(magnitude);
    // Beyond 2^±40000 every finite x overflows or vanishes alike.
    const int e = v.e + std::clamp(k, -40000, 40000);
    if (e >= top_exponent) return quad_of(sign | infinity);
    if (e >= 1) return quad_of(sign | (Bits(static_cast<unsigned>(e)) << 112) | (v.m & fraction));
    // Subnormal: m·2^(e - 1) in units of the least subnormal, d = 1 - e places cut, rounded
    // to nearest, ties to even; below half the least subnormal (d > 114) it is 0. A carry up
    // to 2^112 makes the least normal number, whose bits those are.
    const int d = 1 - e;
    if (d > 114) return quad_of(sign);
    Bits kept = v.m >> d;
    const Bits rest = v.m & ((Bits(1) << d) - 1), half = Bits(1) << (d - 1);
    if (rest > half || (rest == half && (kept & 1))) ++kept;
    return quad_of(sign | kept);
}

Quad quad_next_after(Quad x, Quad y) {
    if (quad_isnan(x) || quad_isnan(y)) return x + y;
    if (x == y) return y;
    const Bits u = bits_of(x);
    if ((u & ~sign_bit) == 0) return quad_of((y < x ? sign_bit : 0) | 1);  // the least subnormal toward y
    // Toward +Inf a positive value's bits go up and a negative one's down.
    return quad_of((y > x) == ((u >> 127) == 0) ? u + 1 : u - 1);
}

Quad quad_sqrt_up(Quad x) {
    const Bits u = bits_of(x), magnitude = u & ~sign_bit;
    if (magnitude > infinity) return quad_of(u | quiet_bit);
    if (magnitude == 0) return x;
    if (u >> 127) return quad_of(sign_bit | infinity | quiet_bit);
    if (magnitude == infinity) return x;
    const Unpacked v = unpacked(magnitude);
    // x = N·2^t for the integer N = m·2^s in [2^224, 2^226) and an even t (s = 112 or 113):
    // sqrt(x) = sqrt(N)·2^(t/2), sqrt(N) in [2^112, 2^113).
    const int p = v.e - bias;
    const int s = 112 + (p & 1);
    const int t = p - 112 - s;
    const Bits high = v.m >> (128 - s), low = v.m << s;  // N's bits from 128 up, and below
    // The root digit by digit, two bits of N a step from the top (113 steps): root =
    // floor(sqrt(N's bits so far)), rest their remainder, below 2·root + 1 < 2^114.
    Bits root = 0, rest = 0;
    for (int i = 112; i >= 0; --i) {
        const int at = 2 * i;
        const Bits pair = at >= 128 ? (high >> (at - 128)) & 3 : (low >> at) & 3;
        rest = (rest << 2) | pair;
        const Bits trial = (root << 2) | 1;
        root <<= 1;
        if (rest >= trial) {
            rest -= trial;
            root |= 1;
        }
    }
    if (rest != 0) ++root;  // sqrt(N) is no integer: up to the next one
    int exponent = t / 2 + 112;
    if (root >> 113) {  // 2^113, exactly
        root >>= 1;
        ++exponent;
    }
    return quad_of((Bits(static_cast<unsigned>(exponent + bias)) << 112) | (root & fraction));
}

}  // namespace mvnmoments
