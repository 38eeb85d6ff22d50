#pragma once
// Joint moments of quadratic forms,
//     E[(x'A_1x)^s_1 ··· (x'A_px)^s_p],  x ~ N(0, I_n) or x ~ N(mu, I_n),
// as the polarisation sum over the half-range multi-index walk,
//     sum_v (-1)^(v_1+...+v_p) C(s_1, v_1)···C(s_p, v_p) · d_S(C_v [; mu]),
//     C_v = (s_1 - 2v_1)·A_1 + ... + (s_p - 2v_p)·A_p,
// where d_S is the eigen step's scaled moment; C_v is updated in place by ∓2·A_b per move.
// One matrix takes a single eigen step (times S!), and p = 1, S = 1 is the trace,
// tr A_1 (+ mu'A_1 mu), without eigenvalues. p < 1 or S = 0 gives 1.
//
// a: the p matrices, n·n binary64 values each, column-major, one after another; they are
// meant to be symmetric: the eigenvalues see the upper triangle and diagonal, the trace the
// diagonal, the mean iterate every element. s: p exponents as passed, rounded to the
// nearest integers (halves away from zero). The result is stored in `result`.
// Throws Error(exponent), Error(overflow), Error(eig) and Error(memory).

#include <cstdint>
#include <memory>

#include "core/schedule/moment_problem.hpp"

namespace mvnmoments {

void form_product_moment(double& result, const double* a, const double* s, std::int64_t n, std::int64_t p,
                         const EvaluationOptions& options = {});

void form_product_moment_with_mean(double& result, const double* mu, const double* a, const double* s, std::int64_t n,
                                   std::int64_t p, const EvaluationOptions& options = {});

// The same moments as problems whose blocks can be evaluated apart; they read a and mu for
// as long as they live.
std::unique_ptr<MomentProblem> form_product_moment_problem(const double* a, const double* s, std::int64_t n,
                                                           std::int64_t p);
std::unique_ptr<MomentProblem> form_product_moment_with_mean_problem(const double* mu, const double* a, const double* s,
                                                                     std::int64_t n, std::int64_t p);
// The same with matrices known within `uncertain` of exact ones (p·n·n bounds, entry by
// entry, read for as long as the problem lives) and, with congruence = rho > 0, only up to
// T·A_i·T with ||T - I||_2 <= rho: the error bound is for the moment of those.
std::unique_ptr<MomentProblem> form_product_moment_problem(const double* a, const double* s, std::int64_t n,
                                                           std::int64_t p, const double* uncertain, double congruence);

}  // namespace mvnmoments
