#include "quadform/certified/bounded_quad.hpp"

#include <algorithm>
#include <cmath>

namespace mvnmoments {
Quad scaled(Quad x, std::int64_t k) {
    // Steps of 2^±1000, each exact in binary64 and so in binary128; at most a few dozen steps
    // before the result is out of binary128's range, where it stays (0 or ±Inf).
    for (int steps = 0; k > 1000 && steps < 20; ++steps, k -= 1000) x = x * to_quad(0x1p1000);
    for (int steps = 0; k < -1000 && steps < 20; ++steps, k += 1000) x = x * to_quad(0x1p-1000);
    k = std::clamp<std::int64_t>(k, -1000, 1000);
    return x * to_quad(std::ldexp(1.0, static_cast<int>(k)));
}

double scaled_bound(double x, std::int64_t k) {
    if (x == 0 || k < -2200) return 0;
    if (k > 2200) return HUGE_VAL;
    return std::ldexp(x, static_cast<int>(k));
}

double magnitude(Quad x) {
    // The rounding to binary64 is within a factor 1 ± 2^-53, or 2^-1075 below the normals.
    return std::fabs(to_double(x)) * (1 + 0x1p-50) + bounded_tiny;
}

Bounded bounded_of(const fixed_point::Wide& w, std::int64_t k) {
    // Rounded down to at most 120 bits (an error below 2^-118·|w| when anything is cut), then
    // once to binary128's 113 bits.
    const int c = std::max(0, fixed_point::bit_bound(w) - 120);
    Bounded b;
    b.v = scaled(to_quad(fixed_point::shifted_down(w, c)), k + c);
    b.e = magnitude(b.v) * 0x1p-110 + bounded_tiny;
    return b;
}

Bounded bounded_of(const mpz_class& z, std::int64_t k) {
    const std::size_t bits = mpz_sizeinbase(z.get_mpz_t(), 2);
    const std::size_t c = bits > 120 ? bits - 120 : 0;
    mpz_class t;
    mpz_fdiv_q_2exp(t.get_mpz_t(), z.get_mpz_t(), c);
    // t fits 121 signed bits: its two 64-bit halves.
    mpz_class high;
    mpz_fdiv_q_2exp(high.get_mpz_t(), t.get_mpz_t(), 64);
    mpz_class low;
    mpz_fdiv_r_2exp(low.get_mpz_t(), t.get_mpz_t(), 64);
    const Int128 v = static_cast<Int128>(mpz_get_si(high.get_mpz_t())) * (Int128{1} << 64) +
                     static_cast<Int128>(mpz_get_ui(low.get_mpz_t()));
    Bounded b;
    b.v = scaled(to_quad(v), k + static_cast<std::int64_t>(c));
    b.e = magnitude(b.v) * 0x1p-110 + bounded_tiny;
    return b;
}

}  // namespace mvnmoments
