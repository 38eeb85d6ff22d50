#pragma once
// The binary64 evaluators' scaling of the normal vector by a power of two, x -> 2^-k·x: mu by
// 2^-k, Sigma by 2^-2k, the moment of order S by 2^-kS. Every operation of the sums is
// homogeneous in that scaling (products and sums of terms of one degree, divisions by
// integers), so where neither computation overflows or underflows the scaled one is the
// unscaled one times a power of two, bit for bit; k is 0 unless the magnitudes of the inputs
// and the order put the largest terms near the ends of the binary64 range, and otherwise brings
// them near 1, so that moments that are finite, or overflow, or are subnormal come out so
// instead of as NaN (Inf - Inf) or a false 0.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/arithmetic/quad.hpp"
#include "core/arithmetic/rounding_bounds.hpp"

namespace mvnmoments {

struct ScaledInputs {
    int k = 0;
    // Every scaled entry is its input times 2^-k or 2^-2k exactly (none fell into the
    // subnormals or to 0).
    bool exact = true;
    std::vector<double> sigma, mu;  // the scaled copies; empty for k = 0
};

// The scaling a binary128 evaluator bounds its sum in: its terms stay as they are (binary128
// has the range), while its binary64 bound follows the scaled terms, where the scaling is
// exact; binary64 sums the scaled terms themselves.
template <class F>
ScaledInputs bound_scaling(ScaledInputs scaled) {
    if (std::is_same_v<F, Quad> && !scaled.exact) return ScaledInputs{};
    return scaled;
}

// binary128: the rounding of the moment `acc` to the binary64 `result`, scaled by 2^-shift and
// rounded up (the difference is exact in binary128; its magnitude is cut to 53 bits).
inline double quad_rounding(const Quad& acc, double result, std::int64_t shift) {
    return up(magnitude_of(to_quad(result) - acc, shift), 2) + underflow_error;
}

// k for E[prod x^s] with zero mean, q = h'Sigma h / 2 and m = S/2 (g = s/2), from the
// coordinates of nonzero exponent alone.
int zero_mean_scale(const double* sigma, const std::vector<double>& g, std::int64_t m);
// k with a mean, from a_S for q = h'Sigma h and h'mu (g = s/2, S the total order), from the
// coordinates of nonzero exponent alone.
int with_mean_scale(const double* mu, const double* sigma, const std::vector<double>& g, std::int64_t S);

// The inputs scaled by k (mu may be null), for the half exponents g; the entries of the
// coordinates of exponent 0 are 0 in the copies.
ScaledInputs scale_inputs(const double* sigma, const double* mu, const std::vector<double>& g, int k);

// x·2^(k·S), rounded once (to a subnormal, or to ±Inf beyond the range).
double scale_back(double x, int k, std::int64_t S);

// x·2^(k·S) rounded up, for x >= 0 (the least subnormal for a positive x that underflows).
double scale_back_up(double x, int k, std::int64_t S);

// The result of a scaled sum `value` and its bound, from `error` >= |value - M·2^-kS| (M the
// moment of the inputs before scaling): value·2^(kS) rounded once, its bound enlarged by that
// rounding; +Inf where the scaling lost bits of an input. A result that overflows while the
// bound leaves the moment possibly finite is the largest finite double of its sign (the point
// of the bound's interval nearest the computed one), so that a finite moment is finite.
struct ScaledResult {
    double result, error;
};
ScaledResult scaled_back(double value, double error, const ScaledInputs& scaled, std::int64_t S);

// The result of a sum in F and its bound, from `error` on the sum's value in the scaled terms:
// binary64's scaled value taken back (scaled_back); binary128's value (acc rounded to
// `value`) with that rounding added to its bound, taken back.
template <class F>
ScaledResult finished_sum(const F& acc, double value, double error, const ScaledInputs& scaled, std::int64_t shift,
                          std::int64_t S) {
    if constexpr (std::is_same_v<F, Quad>) {
        return {value, scale_back_up(up(error + quad_rounding(acc, value, shift), 2), scaled.k, S)};
    } else {
        return scaled_back(value, error, scaled, S);
    }
}

}  // namespace mvnmoments
