#pragma once
// E[x_1^s_1 ··· x_n^s_n] for x ~ N(mu, Sigma), as the finite sum
//     sum_v (-1)^(v_1+...+v_n) C(s_1, v_1)···C(s_n, v_n) · a_S(h),   h = s/2 - v,
// where a_k = E[(h'x)^k]/k! follows a_0 = 1, a_1 = h'mu,
//     a_k = (h'Sigma h · a_{k-2} + h'mu · a_{k-1}) / k,
// over the half-range multi-index walk. The exponents e are rounded to the nearest integers
// s (halves away from zero); S = 0 (or n = 0) gives 1.
//
// mu, e: n binary64 values; sigma: n·n binary64 values, column-major (all of them are read).
// Throws Error(exponent) for an exponent that is not finite, leaves int64 or rounds below
// zero, Error(overflow) when the walk leaves its integer ranges, Error(memory).

#include <cstdint>
#include <memory>

#include "core/schedule/moment_problem.hpp"

namespace mvnmoments {

// Every running quantity in binary64. With `accuracy`, the result's error bound, the bits its
// sum cancels and the method are stored there.
double product_moment_with_mean(const double* mu, const double* sigma, const double* e, std::int64_t n,
                                const EvaluationOptions& options = {}, Accuracy* accuracy = nullptr);
// Every running quantity in Quad; the sum is rounded to binary64 once, at the end.
double product_moment_with_mean_quad(const double* mu, const double* sigma, const double* e, std::int64_t n,
                                     const EvaluationOptions& options = {}, Accuracy* accuracy = nullptr);

// The same moments as problems whose blocks can be evaluated apart; they read mu and sigma
// for as long as they live.
std::unique_ptr<MomentProblem> product_moment_with_mean_problem(const double* mu, const double* sigma, const double* e,
                                                                std::int64_t n);
std::unique_ptr<MomentProblem> product_moment_with_mean_quad_problem(const double* mu, const double* sigma,
                                                                     const double* e, std::int64_t n);

}  // namespace mvnmoments
