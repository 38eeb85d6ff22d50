#pragma once
// The eigen step for a normal vector with a mean and a covariance Sigma = L·L': the scaled
// moment d_k = E[(x'Cx)^k] / (2^k k!), x ~ N(mu, Sigma), of
//     x'Cx = z'Bz + 2y'z + m,   z ~ N(0, I_n),   B = L'CL,  y = L'C·mu,  m = mu'C·mu,
// whose cumulants over 2^(j-1) (j-1)! are
//     c_1 = tr B + m,   c_j = tr B^j + j·y'B^(j-2)y  (j >= 2),
// from the binary64 eigenvalues of B (LAPACK dsyev, upper triangle) by the recursion of the
// eigen step without a covariance (quadform/eigen/step/form_moment_coefficient.hpp),
//     d_0 = 1,  d_j = (c_j d_0 + c_{j-1} d_1 + ... + c_1 d_{j-1}) / (2j).
// With Sigma = I (L = I) the c_j are those of that step: y'C^(j-2)y = mu'C^j mu.
// Everything computed from the eigenvalues is Quad; the iterate B^i·y stays binary64 and
// uses all of B.
//
// g holds B, y and m as one symmetric matrix of order n + 1, column-major:
//     G = [B y; y' m],
// so that G is linear in C like C itself and a walk updates it as it updates C. A G whose
// upper triangle or diagonal holds NaN or ±Inf gives NaN. Throws Error(eig) when the
// eigensolver fails on finite input.

#include <cstdint>

#include "core/arithmetic/quad.hpp"
#include "quadform/eigen/step/form_moment_coefficient.hpp"

namespace mvnmoments {

// For k >= 0, with a workspace made for order n (not n + 1), k and a mean.
Quad form_moment_coefficient_with_covariance_mean(std::int64_t k, const double* g, std::int64_t n,
                                                  EigenStepWorkspace& workspace);

}  // namespace mvnmoments
