#pragma once
// E[(x'A_1x)^s_1 ··· (x'A_px)^s_p] for x ~ N(mu, Sigma) (mu = 0 without mu, Sigma = I without
// sigma), correctly rounded: the exact moment of the binary64 inputs, rounded once to the
// nearest binary64 (ties to even), subnormal results and overflow to ±Inf included. Only the
// symmetric parts (A_i + A_i')/2 and (Sigma + Sigma')/2 enter, taken exactly; no eigenvalues.
// The exponents e are rounded to the nearest integers s (halves away from zero); p < 1 or
// S = s_1 + ... + s_p = 0 gives 1, a NaN or Inf among the elements read (all n·n·p of a, all
// n·n of sigma and all n of mu when given) NaN.
//
// The inputs become integers with powers of two (integer/integer_forms.hpp); the joint
// cumulants of the forms come from the trace recursion over the multi-indices q <= s
// (integer/form_cumulants.hpp), and the moments from the cumulants by
//     (r_i + 1) g_(r+e_i) = sum_(q <= r) [t^q](dK/dt_i) · g_(r-q),   g = the coefficients of exp K,
// in integers G_r = s!·g_r (E[Q^r] = r!·g_r is one, and s!/r! too), so that each step is an
// exact division and E[Q^s] = G_s. The moment is one block, whose sum is that integer. It is
// found on a ladder (quadform/certified/form_moment_certified.hpp): the same recursions in fixed
// point and double words with rigorous error bounds, with matrices of 110 bits, then of 220; where
// those cannot prove the rounding, the exact derivatives, then the double-word recursion with
// its bounds; last G_s itself. Where a
// rung proves the rounding, the block's sum is an integer of G_s's rounding interval. A moment
// certain to round to ±Inf or ±0, or exactly 0, is decided when the problem is made, with no
// terms (quadform/exact/certain_form_moment.hpp).
//
// Throws Error(exponent) for an exponent that is not finite, leaves int64 or rounds below
// zero, Error(overflow) when (s_1 + 1)···(s_p + 1) leaves int64, and Error(memory) when an
// integer would exceed 2^33 bits or the tables the physical memory (estimated before anything
// is allocated, from bounds on the integers' lengths).

#include <cstdint>
#include <memory>

#include "core/schedule/moment_problem.hpp"

namespace mvnmoments {

// a: the p matrices, n·n binary64 values each, column-major, one after another; mu: n values
// or nullptr; sigma: n·n values, column-major, or nullptr; e: p. The problem reads a, mu and
// sigma for as long as it lives.
std::unique_ptr<MomentProblem> form_product_moment_exact_problem(const double* a, const double* mu, const double* sigma,
                                                                 const double* e, std::int64_t n, std::int64_t p);

double form_product_moment_exact(const double* a, const double* mu, const double* sigma, const double* e,
                                 std::int64_t n, std::int64_t p, const EvaluationOptions& options = {});

// How many exact moments of forms each rung of the ladder has decided in this process.
struct ExactFormRungs {
    std::int64_t folded = 0, certified = 0, wide = 0, exact_derivatives = 0, integers = 0;
};
ExactFormRungs exact_form_rungs();

}  // namespace mvnmoments
