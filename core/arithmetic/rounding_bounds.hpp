#pragma once
// The arithmetic of the error bounds of every route: binary64 rounded to nearest, as every
// sum is, with each computed bound enlarged by explicit factors so that it stays above the
// exact quantity it bounds (derived in normal/sum_bounds.md). Nothing here changes the
// rounding mode or touches the sums themselves.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>

#include "core/contract/accuracy.hpp"
#include "core/arithmetic/block_sum.hpp"
#include "core/arithmetic/quad.hpp"

namespace mvnmoments {

inline constexpr double infinite_bound = std::numeric_limits<double>::infinity();

// u of F: the relative error of one rounding to nearest in F.
template <class F>
inline constexpr double unit_roundoff = std::is_same_v<F, double> ? 0x1p-53 : 0x1p-113;

// At least the error of a product or quotient that underflows in F (half its subnormal
// spacing, 2^-1075 for binary64 and 2^-16495 for binary128; both below the least binary64).
inline constexpr double underflow_error = 0x1p-1074;

// An upper bound of the exact value of a nonnegative quantity computed in binary64 with at
// most `ops` roundings of nonnegative operands: x·(1 - 2^-53)^-ops, and one more rounding for
// the product itself. +Inf beyond 2^40 roundings.
inline double up(double x, double ops) {
    if (!(ops <= 0x1p40)) return infinite_bound;
    return x * (1.0 + (ops + 4.0) * 0x1p-52);
}

// gamma_k = k·u / (1 - k·u), rounded up; +Inf where k·u reaches 1/2.
inline double gamma(double k, double u) {
    const double ku = k * u;  // exact: u is a power of two and k an integer below 2^53
    if (!(ku < 0.5)) return infinite_bound;
    return up(ku / (1.0 - ku), 2);
}

// |x|·2^-shift in binary64 (the shift brings the magnitudes of a sum whose terms leave the
// binary64 range back into it): exact for a double, whose sums are scaled already (shift 0).
// For a Quad whose scaled exponent is that of a normal binary64, its significand cut to 53
// bits, read from its bits (a few integer operations where a rounding conversion takes a few
// dozen): at most 2^-52 relative below, two roundings' worth; a scaled exponent outside that
// range is rounded to nearest (to a subnormal, 0 or +Inf), and 0, a Quad subnormal, Inf and
// NaN are as a conversion gives them.
inline double magnitude_of(double x, std::int64_t = 0) { return std::fabs(x); }
inline double magnitude_of(const Quad& x, std::int64_t shift = 0) {
    std::uint64_t word[2];  // little-endian: word[1] holds the sign, the exponent and 48 bits
    std::memcpy(word, &x, sizeof word);
    const std::uint64_t high = word[1] & ~(std::uint64_t{1} << 63);
    const auto field = static_cast<std::int64_t>(high >> 48);
    if (field == 0 || field == 0x7fff) return std::fabs(static_cast<double>(x));
    const std::int64_t e = field - 16383 - shift;
    const std::uint64_t fraction = ((high & ((std::uint64_t{1} << 48) - 1)) << 4) | (word[0] >> 60);
    if (e >= -1022 && e <= 1023) return std::bit_cast<double>((static_cast<std::uint64_t>(e + 1023) << 52) | fraction);
    const double significand = std::bit_cast<double>((std::uint64_t{1023} << 52) | fraction);  // in [1, 2)
    return std::ldexp(significand, static_cast<int>(std::clamp<std::int64_t>(e, -1100, 1100)));
}
// The roundings magnitude_of adds to a sum of magnitudes per term.
template <class F>
inline constexpr double magnitude_roundings = std::is_same_v<F, double> ? 0 : 2;

// Whether every exponent is an integer, so that the result is a moment at all: a non-integral
// exponent acts as its nearest integer, and its result has no error bound (NaN).
inline bool integral_exponents(const double* e, std::int64_t n) {
    for (std::int64_t k = 0; k < n; ++k)
        if (e[k] != std::trunc(e[k])) return false;
    return true;
}

// 2^L rounded up to a binary64 (the least subnormal for L below the range, +Inf above it).
double exp2_up(double L);

// log2(k!) = lgamma(k + 1)/ln 2 for k > -1 (k! = Gamma(k + 1), half-integers too), within a few
// ulps (an estimate, not a bound). Safe on
// any number of threads: std::lgamma writes the sign to the global signgam.
double log2_factorial(double k);

// x / 2 / 3 / ... / m rounded up (an upper bound of x/m! for x >= 0).
double divided_by_factorial_up(double x, std::int64_t m);

// What is known of a walk's result: `error` bounds |result - M| (M the exact moment), `sum`
// and `magnitude` are the sum of the terms and of their magnitudes. The bound is +Inf for a
// result that is not finite or a bound that is not a number, and NaN for non-integral
// exponents.
Accuracy walk_accuracy(double result, double error, double sum, double magnitude, bool integral, const char* method);

// The same for a binary64 sum whose every operation was exact: the result is the moment.
Accuracy exact_sum_accuracy(double result, double sum, double magnitude, bool integral);

// The block sums of a combination added in order from +0 in F (the prescribed order), with
// what their bound needs: the blocks' sums of |terms| and their bounds added up, and the
// running |acc| summed for the roundings of the additions. A block whose every operation was
// exact carries the bound -0 (binary64 sums know it from the inexact flag): added from -0,
// the bounds are -0 exactly when every block's is (-0 + -0 is -0, and -0 + +0 is +0).
template <class F>
struct AddedBlocks {
    F sum;
    double magnitude = 0, bound = -0.0, partials = 0;
};

// Whether every block of the bound `bound` (of AddedBlocks) was exact.
inline bool every_block_exact(double bound) { return bound == 0 && std::signbit(bound); }

// The magnitudes are of the terms times 2^-shift, as the blocks' are.
template <class F>
AddedBlocks<F> added_bounded_sums(std::span<const BlockSum> block_sums, std::int64_t shift = 0) {
    AddedBlocks<F> out{F(0)};
    for (const BlockSum& bytes : block_sums) {
        const BoundedSum<F> block = bounded_sum_value<F>(bytes);
        out.sum = out.sum + block.value;
        out.magnitude += block.magnitude;
        out.bound += block.bound;
        out.partials += magnitude_of(out.sum, shift);
    }
    return out;
}

}  // namespace mvnmoments
