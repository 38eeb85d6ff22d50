#pragma once
// The arithmetic of the normal-vector evaluators' error bounds (derived in
// normal/error_bounds.md): binary64 rounded to nearest, as every sum is, with each computed
// bound enlarged by explicit factors so that it stays above the exact quantity it bounds.
// Nothing here changes the rounding mode or touches the sums themselves.

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "core/accuracy.hpp"

#include "core/quad.hpp"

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

// |x| in binary64: exact for a double, rounded to nearest for a Quad.
inline double magnitude_of(double x) { return std::fabs(x); }
inline double magnitude_of(const Quad& x) { return std::fabs(static_cast<double>(x)); }
// The roundings magnitude_of adds to a sum of magnitudes per term.
template <class F>
inline constexpr double magnitude_roundings = std::is_same_v<F, double> ? 0 : 1;

// An upper bound of (alpha + e·beta)^m - alpha^m for alpha = A^(1/m) (Minkowski's inequality
// turns a sum of weighted perturbed powers into this), from libm's pow, log, log1p and expm1,
// each within an ulp, with a safety factor that covers their errors.
double power_perturbation(double A, double e, double beta, std::int64_t m);

// log2 of a_k(x, y) for k = 0..S, the recurrence a_0 = 1, a_1 = y, a_k = (x·a_{k-2} + y·a_{k-1})/k
// for x, y >= 0, computed with a running power-of-two scale so that it neither overflows nor
// underflows; each is an upper bound (enlarged for the recurrence's own roundings) where
// `upper`, a lower bound otherwise. -Inf for a_k = 0.
void log2_scaled_moments(double x, double y, std::int64_t S, bool upper, double* log2_a);

// Whether every exponent is an integer, so that the result is a moment at all: a non-integral
// exponent acts as its nearest integer, and its result has no error bound (NaN).
inline bool integral_exponents(const double* e, std::int64_t n) {
    for (std::int64_t k = 0; k < n; ++k)
        if (e[k] != std::trunc(e[k])) return false;
    return true;
}

// 2^L rounded up to a binary64 (the least subnormal for L below the range, +Inf above it).
double exp2_up(double L);

// g'|Sigma|g and the columns (|Sigma|'g)_b = sum_j g_j |Sigma(j, b)| of the n x n
// column-major sigma, rounded up: a priori bounds of |h'Sigma h| and |(Sigma h)_b| over the
// walk, where |h_j| <= g_j.
double absolute_form_up(const double* sigma, const std::vector<double>& g);
std::vector<double> absolute_columns_up(const double* sigma, const std::vector<double>& g);

// x / 2 / 3 / ... / m rounded up (an upper bound of x/m! for x >= 0).
double divided_by_factorial_up(double x, std::int64_t m);

// What is known of a walk's result: `error` bounds |result - M| (M the exact moment), `sum`
// and `magnitude` are the sum of the terms and of their magnitudes. The bound is +Inf for a
// result that is not finite or a bound that is not a number, and NaN for non-integral
// exponents.
Accuracy walk_accuracy(double result, double error, double sum, double magnitude, bool integral, const char* method);

}  // namespace mvnmoments
