#pragma once
// The joint moment of quadratic forms as the polynomial it is in the entries of the data, at
// nonnegative data: M+(A, Z, mu) = E[(x'A_1x)^s_1 ··· (x'A_px)^s_p] for x ~ N(mu, Z), which by
// Isserlis' theorem is a sum of products of entries of the A_i, Z and mu, each with
// coefficient +1. For entrywise nonnegative A_i, Z and mu that sum has no cancellation, so it
// is computed in floating point with relative roundings only, and the result is rounded up to
// an upper bound of the exact polynomial (quadform/eigen/bounds/eigen_bounds.md, "The factor"). Z
// need not be a covariance: the polynomial is evaluated all the same.
//
// The route is that of the exact evaluator (integer/form_cumulants.hpp): with B_i = A_i·Z,
// P_q = sum_j B_j P_(q-e_j) over the multi-indices q <= s, the cumulant derivatives
//     h_i[q] = 2^|q| (tr(B_i P_q) + (q_i + 1) nu_(q+e_i)),  nu_r = sum_(j: r_j > 0) w_(r-e_j)'A_j mu,
// w_q' = mu'P_q, and the moments G_r = s!·[t^r] exp(K) by r_i G_r = sum_q h_i[q] G_(r-e_i-q).

#include <cstdint>
#include <span>

#include "core/schedule/polling.hpp"
#include "core/arithmetic/wide_real.hpp"

namespace mvnmoments {

// An upper bound of M+ at the entrywise absolute values of the p matrices a (n·n each,
// column-major), of z (n·n, in the bounds' WideReal) and of mu (n values, or nullptr for a zero
// mean), for the exponents s (p integers >= 0). +Inf where WideReal overflows. Throws Error(memory)
// for tables beyond the memory, Error(interrupted) through the poller.
WideReal absolute_form_moment(const double* a, const WideReal* z, const double* mu, std::span<const std::int64_t> s,
                              std::int64_t n, Poller* poller);

}  // namespace mvnmoments
