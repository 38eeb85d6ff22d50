#pragma once
// The covariance of the quadratic forms' normal vector as a factor, Sigma = L·L', and the
// check that Sigma is a covariance at all. x = mu + L·z with z ~ N(0, I) then has
// x ~ N(mu, Sigma), so that
//     x'Ax = z'(L'AL)z + 2·mu'AL·z + mu'A·mu
// turns a moment in N(mu, Sigma) into one in N(0, I) without inverting Sigma, which may be
// singular. L = V·diag(sqrt(max(lambda, 0))) from the symmetric eigendecomposition
// Sigma = V·diag(lambda)·V' (LAPACK dsyev, upper triangle).

#include <cstdint>
#include <vector>

namespace mvnmoments {

// An eigenvalue below -covariance_tolerance·n·u·max|lambda| (u = 2^-53) is not rounding
// noise of a singular positive semidefinite Sigma but a Sigma that is no covariance.
inline constexpr double covariance_tolerance = 8;

// L, n·n values column-major, for the n-by-n symmetric sigma (column-major, only read).
// A sigma with a NaN or ±Inf gives an L of NaNs, so that the moment is NaN. Throws
// Error(covariance) naming the smallest and largest eigenvalue for a clearly negative
// eigenvalue, Error(eig) when the eigensolver fails.
std::vector<double> covariance_factor(const double* sigma, std::int64_t n);

// The same check without keeping the factor.
void require_covariance(const double* sigma, std::int64_t n);

}  // namespace mvnmoments
