#pragma once
// E[x_1^s_1 ··· x_n^s_n] for x ~ N(0, Sigma), as the finite sum
//     (1/m!) · sum_v (-1)^(v_1+...+v_n) C(s_1, v_1)···C(s_n, v_n) · q(h)^m,
//     h = s/2 - v,  q(h) = h'Sigma h / 2,  m = S/2,
// over the half-range multi-index walk. The exponents e are rounded to the nearest integers
// s (halves away from zero); S odd gives 0, S = 0 (or n = 0) gives 1.
//
// sigma: n·n binary64 values, column-major (all of them are read); e: n binary64 values.
// Throws Error(exponent) for an exponent that is not finite, leaves int64 or rounds below
// zero, Error(overflow) when the walk leaves its integer ranges, Error(memory).

#include <cstdint>
#include <memory>

#include "core/schedule/moment_problem.hpp"

namespace mvnmoments {

// Every running quantity in binary64. With `accuracy`, the result's error bound, the bits its
// sum cancels and the method are stored there.
double product_moment_zero_mean(const double* sigma, const double* e, std::int64_t n,
                                const EvaluationOptions& options = {}, Accuracy* accuracy = nullptr);
// Every running quantity in Quad; the sum is rounded to binary64 once, at the end.
double product_moment_zero_mean_quad(const double* sigma, const double* e, std::int64_t n,
                                     const EvaluationOptions& options = {}, Accuracy* accuracy = nullptr);

// The same moments as problems whose blocks can be evaluated apart; they read sigma for as
// long as they live.
std::unique_ptr<MomentProblem> product_moment_zero_mean_problem(const double* sigma, const double* e, std::int64_t n);
std::unique_ptr<MomentProblem> product_moment_zero_mean_quad_problem(const double* sigma, const double* e,
                                                                     std::int64_t n);

}  // namespace mvnmoments
