#pragma once
// The arithmetic of the normal-vector evaluators' error bounds (derived in
// normal/error_bounds.md): binary64 rounded to nearest, as every sum is, with each computed
// bound enlarged by explicit factors so that it stays above the exact quantity it bounds.
// Nothing here changes the rounding mode or touches the sums themselves.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

#include "core/accuracy.hpp"
#include "core/block_sum.hpp"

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

// |x| in binary64: exact for a double. For a Quad whose exponent is that of a normal
// binary64, its significand cut to 53 bits, read from its bits (a few integer operations
// where a rounding conversion takes a few dozen): at most 2^-52 relative below |x|, two
// roundings' worth; any other Quad (0, tiny, huge, not finite) is rounded to nearest.
inline double magnitude_of(double x) { return std::fabs(x); }
inline double magnitude_of(const Quad& x) {
    std::uint64_t word[2];  // little-endian: word[1] holds the sign, the exponent and 48 bits
    std::memcpy(word, &x, sizeof word);
    const std::uint64_t high = word[1] & ~(std::uint64_t{1} << 63);
    const auto e = static_cast<std::int64_t>(high >> 48) - 16383;
    if (e < -1022 || e > 1023) return std::fabs(static_cast<double>(x));
    const std::uint64_t fraction = ((high & ((std::uint64_t{1} << 48) - 1)) << 4) | (word[0] >> 60);
    return std::bit_cast<double>((static_cast<std::uint64_t>(e + 1023) << 52) | fraction);
}
// The roundings magnitude_of adds to a sum of magnitudes per term.
template <class F>
inline constexpr double magnitude_roundings = std::is_same_v<F, double> ? 0 : 2;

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

// A value recomputed from scratch in binary64 beside a sum, for its bound only, and a bound
// on its error.
struct FreshValue {
    double value, error;
};

// h'Sigma h (n x n column-major sigma) as the sum of the products Sigma(j, k)·(h_j·h_k), each
// exact in two parts, added with their rounding errors kept (TwoSum): the value is within
// about 2^-53 of the exact form, and its error bound is formed from the value. The exact split
// needs |2h_j| < 2^13, so that h_j·h_k has at most 26 bits, and entries within 2^±900; beyond
// that the form is summed plainly, with the bound gamma_2n·g'|Sigma|g. Nothing is allocated.
class FreshForm {
public:
    FreshForm() = default;
    // Sigma as the sum reads it, n its order, h_top >= every |h_j|, absolute_form >=
    // |h|'|Sigma||h| for every h (g'|Sigma|g).
    FreshForm(const double* sigma, std::size_t n, double h_top, double absolute_form);
    // The form summed plainly, row by row, with the constant bound gamma_2n·g'|Sigma|g: an
    // eighth of the work.
    FreshValue plain(const double* h) const;
    FreshValue accurate(const double* h) const {
        if (!split_) return plain(h);
        double s = 0, e = 0, e_size = 0;  // s + e is the sum; e_size the sum of |TwoSum errors|
        for (std::size_t k = 0; k < n_; ++k) {
            const double* high = high_.data() + k * n_;
            const double* low = low_.data() + k * n_;
            for (std::size_t j = 0; j < n_; ++j) {
                const double H = h[j] * h[k];                       // exact: 26 bits at most
                for (const double p : {high[j] * H, low[j] * H}) {  // exact but for underflow
                    const double t = s + p, z = t - s, err = (s - (t - z)) + (p - z);
                    s = t;
                    e += err;
                    e_size += std::fabs(err);
                }
            }
        }
        const double value = s + e;
        // |value - (s + sum of errors)| <= u|value| + |e - sum of errors|, the latter within
        // gamma_{2n^2} of e_size.
        return {value, up(0x1p-53 * std::fabs(value) + error_factor_ * e_size, 3) + underflow_};
    }

private:
    std::size_t n_ = 0;
    bool split_ = false;
    const double* sigma_ = nullptr;
    std::vector<double> high_, low_;  // Sigma = high + low, each entry of at most 26 bits
    // The factor of e_size and what underflow adds (split); the bound of the plain form.
    double error_factor_ = 0, underflow_ = 0, plain_error_ = 0;
};

// h'x (n terms), with the error bound factor·|h|'|x| + n·2^-1074 for factor =
// fresh_dot_factor(n): gamma_n with the roundings of that sum.
inline double fresh_dot_factor(std::size_t n) {
    const double nd = static_cast<double>(n);
    return up(gamma(nd, 0x1p-53) * (1 + (2 * nd + 4) * 0x1p-52), 2);
}
inline FreshValue fresh_dot(const double* h, const double* x, std::size_t n, double factor) {
    double t = 0, size = 0;
    for (std::size_t j = 0; j < n; ++j) {
        t += h[j] * x[j];
        size += std::fabs(h[j]) * std::fabs(x[j]);
    }
    return {t, factor * size + static_cast<double>(n) * underflow_error};
}

// The length, in terms, of the stretches over which a running bound on q (and m) grows before
// it restarts from a fresh computation: long enough that the n^2 work of one is small beside
// the stretch's moves, short enough that the moves' errors stay few.
inline std::int64_t refresh_terms(std::size_t n) {
    return std::max<std::int64_t>(32, static_cast<std::int64_t>(2 * n * n));
}

// x / 2 / 3 / ... / m rounded up (an upper bound of x/m! for x >= 0).
double divided_by_factorial_up(double x, std::int64_t m);

// What is known of a walk's result: `error` bounds |result - M| (M the exact moment), `sum`
// and `magnitude` are the sum of the terms and of their magnitudes. The bound is +Inf for a
// result that is not finite or a bound that is not a number, and NaN for non-integral
// exponents.
Accuracy walk_accuracy(double result, double error, double sum, double magnitude, bool integral, const char* method);

// The block sums of a combination added in order from +0 in F (the prescribed order), with
// what their bound needs: the blocks' sums of |terms| and their bounds added up, and the
// running |acc| summed for the roundings of the additions.
template <class F>
struct AddedBlocks {
    F sum;
    double magnitude = 0, bound = 0, partials = 0;
};

template <class F>
AddedBlocks<F> added_bounded_sums(std::span<const BlockSum> block_sums) {
    AddedBlocks<F> out{F(0)};
    for (const BlockSum& bytes : block_sums) {
        const BoundedSum<F> block = bounded_sum_value<F>(bytes);
        out.sum = out.sum + block.value;
        out.magnitude += block.magnitude;
        out.bound += block.bound;
        out.partials += magnitude_of(out.sum);
    }
    return out;
}

}  // namespace mvnmoments
