#pragma once
// Joint moments of quadratic forms in a normal vector with any covariance,
//     E[(x'A_1x)^s_1 ··· (x'A_px)^s_p],  x ~ N(0, Sigma) or x ~ N(mu, Sigma),
// summed in binary128 like those of x ~ N(0, I) and N(mu, I)
// (quadform/eigen/form_product_moment.hpp), through a factor Sigma = L·L'
// (quadform/eigen/step/covariance_factor.hpp), never its inverse: x = mu + L·z with z ~ N(0, I) gives
// x'Ax = z'(L'AL)z + 2·mu'AL·z + mu'A·mu.
//   Zero mean: the moment is that of the matrices L'A_iL for N(0, I), which the evaluator
//   without a covariance sums.
//   With a mean: C_v = sum_i (s_i - 2v_i)·A_i enters through B = L'C_vL, y = L'C_v·mu and
//   m = mu'C_v·mu, each linear in C_v; so L'A_iL, L'A_i·mu and mu'A_i·mu are formed once, as
//   one matrix G_i = [L'A_iL, L'A_i·mu; mu'A_iL, mu'A_i·mu] of order n + 1, and the walk
//   updates G_v = sum_i (s_i - 2v_i)·G_i as it updates C_v, taking the eigen step of
//   quadform/eigen/step/form_moment_coefficient_covariance.hpp on it.
// L'A_iL is made exactly symmetric ((M + M')/2) before it is summed.
//
// a: p matrices of n·n values, symmetric; sigma: n·n values, symmetric; mu: n values; s: p
// exponents as passed. The problems read a, mu and sigma for as long as they live (for their
// identity, which digests them as given). Throws what the evaluators without a covariance
// throw, and Error(covariance) for a sigma with a clearly negative eigenvalue; a sigma with a
// NaN or ±Inf gives NaN.

#include <cstdint>
#include <memory>

#include "core/schedule/moment_problem.hpp"

namespace mvnmoments {

std::unique_ptr<MomentProblem> form_product_moment_covariance_problem(const double* a, const double* sigma,
                                                                      const double* s, std::int64_t n, std::int64_t p);
std::unique_ptr<MomentProblem> form_product_moment_with_mean_covariance_problem(const double* mu, const double* a,
                                                                                const double* sigma, const double* s,
                                                                                std::int64_t n, std::int64_t p);

}  // namespace mvnmoments
