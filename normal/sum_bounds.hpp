#pragma once
// The normal-vector evaluators' error bounds (derived in normal/sum_bounds.md): the
// perturbation of powers, the scaled moments' recurrence, the a priori bounds of h'Sigma h
// and the fresh forms the running bounds restart from.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/arithmetic/rounding_bounds.hpp"

namespace mvnmoments {

// An upper bound of (alpha + e·beta)^m - alpha^m for alpha = A^(1/m) (Minkowski's inequality
// turns a sum of weighted perturbed powers into this), from libm's pow, log, log1p and expm1,
// each within an ulp, with a safety factor that covers their errors.
double power_perturbation(double A, double e, double beta, std::int64_t m);

// log2 of a_k(x, y) for k = 0..S, the recurrence a_0 = 1, a_1 = y, a_k = (x·a_{k-2} + y·a_{k-1})/k
// for x, y >= 0, computed with a running power-of-two scale so that it neither overflows nor
// underflows; each is an upper bound (enlarged for the recurrence's own roundings) where
// `upper`, a lower bound otherwise. -Inf for a_k = 0. Each is handed to visit(k, log2 a_k) in
// increasing k, so that nothing of order S is stored.
template <class Visit>
void visit_log2_scaled_moments(double x, double y, std::int64_t S, bool upper, Visit&& visit) {
    const double minus_infinity = -std::numeric_limits<double>::infinity();
    visit(std::int64_t{0}, 0.0);
    if (!(x >= 0) || !(y >= 0) || std::isinf(x) || std::isinf(y)) {
        for (std::int64_t k = 1; k <= S; ++k) visit(k, std::isnan(x + y) ? x + y : -minus_infinity);
        return;
    }
    if (S == 0 || (x == 0 && y == 0)) {
        for (std::int64_t k = 1; k <= S; ++k) visit(k, minus_infinity);
        return;
    }
    // log2 within an ulp: a margin proportional to the size.
    auto finish = [&](std::int64_t k, double log2_a) {
        const double margin = std::fabs(log2_a) * 0x1p-45 + 0x1p-40;
        if (std::isfinite(log2_a)) log2_a += upper ? margin : -margin;
        visit(k, log2_a);
    };
    // x = c^2·x', y = c·y' with c = 2^e and x', y' below 4: a_k(x, y) = c^k·a_k(x', y').
    const int e = std::max(y > 0 ? std::ilogb(y) + 1 : -1100, x > 0 ? (std::ilogb(x) + 2) / 2 : -1100);
    double xs = std::ldexp(x, -2 * e), ys = std::ldexp(y, -e);
    // A scaled entry that lost bits: the next double up for an upper bound (down: as it is,
    // which rounding to nearest may have moved either way, so one spacing below).
    if (std::ldexp(xs, 2 * e) != x) xs = upper ? std::nextafter(xs, 4.0) : std::max(0.0, xs - 0x1p-1074);
    if (std::ldexp(ys, e) != y) ys = upper ? std::nextafter(ys, 4.0) : std::max(0.0, ys - 0x1p-1074);
    // The pair (a_{k-2}, a_{k-1}) as before·2^shift, last·2^shift.
    double before = 1, last = ys;
    double shift = 0;
    if (S >= 1) finish(1, ys > 0 ? std::log2(ys) + e : minus_infinity);
    const double u = 0x1p-53;
    for (std::int64_t k = 2; k <= S; ++k) {
        double next = (xs * before + ys * last) / static_cast<double>(k);
        // Four roundings, and an absolute 2^-1072 for their underflow.
        next = upper ? next * (1 + 8 * u) + 0x1p-1072 : std::max(0.0, next * (1 - 8 * u) - 0x1p-1072);
        before = last;
        last = next;
        const double larger = std::max(last, before);
        if (larger > 0x1p200 || (larger > 0 && larger < 0x1p-200)) {
            const int j = std::ilogb(larger);
            last = std::ldexp(last, -j);
            before = std::ldexp(before, -j);
            if (upper) before += 0x1p-1074;  // a subnormal result of the shift may round down
            shift += j;
        }
        finish(k,
               last > 0 ? std::log2(last) + shift + static_cast<double>(e) * static_cast<double>(k) : minus_infinity);
    }
}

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

}  // namespace mvnmoments
