#pragma once
// What the certified recursion needs to bound its errors in the covariance-weighted norm
// ||X||_M = ||M^(1/2) X M^(1/2)||_2 (quadform/certified/form_cumulants_bounded.hpp). With a
// symmetric positive definite M, M^(1/2) Ahat M^(1/2) is symmetric and similar to Ahat M, so
//     ||M^(1/2) Ahat M X M^(1/2)||_2 <= rho(Ahat M) ||X||_M,
// and rho(Ahat M), the rate at which the values themselves grow, replaces ||Ahat||_2 ||M||_2.
// Everything here is computed from the exact integers, its roundings bounded upward.

#include <gmpxx.h>

#include <cstddef>
#include <span>

namespace mvnmoments {

// An upper bound on the spectral radius of the n-by-n integer matrix T (column-major), from
// ||T^(2^8)||_inf^(2^-8) in binary64 with the roundings of the squarings bounded; +Inf where
// T's entries are beyond binary64's range.
double spectral_radius_bound(std::span<const mpz_class> T, std::size_t n);

// For a symmetric integer M: an upper bound on u'M^-1 u when M is positive definite, else a
// negative number; from a binary64 Cholesky factor with its residual formed exactly where
// that proves it (quadform/certified/certified_bounds.md), else from fraction-free elimination
// (every leading minor positive).
double inverse_form_bound(std::span<const mpz_class> M, std::span<const mpz_class> u, std::size_t n);

// For a symmetric integer M: a lower bound on its least eigenvalue when that is proved positive
// (the Cholesky certificate of quadform/certified/certified_bounds.md, with delta near half an
// estimate of the least eigenvalue), else a negative number.
double least_eigenvalue_bound(std::span<const mpz_class> M, std::size_t n);

// For S = M^(1/2) Ahat M^(1/2), from the exact AM = Ahat·M: sigma >= ||S||_2 = rho(Ahat M), the
// smaller of `spectral` (>= ||Ahat||_2 ||M||_2) and spectral_radius_bound, and nuclear >= ||S||_*,
// the smaller of sqrt(n·tr((Ahat M)^2)) >= sqrt(n)·||S||_F and n·sigma.
struct LetterNorms {
    double sigma = 0, nuclear = 0;
};
LetterNorms letter_norms(std::span<const mpz_class> AM, std::size_t n, double spectral);

// An upper bound on the integer z as a binary64 (z >= 0).
double upper_double(const mpz_class& z);

}  // namespace mvnmoments
