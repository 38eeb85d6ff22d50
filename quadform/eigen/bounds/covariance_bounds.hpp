#pragma once
// The parts of the error bound that a covariance adds to the quadratic forms' evaluator
// (quadform/eigen/bounds/eigen_bounds.md, "With a covariance"): the roundings of the transformed
// matrices L'A_iL, L'A_i·mu and mu'A_i·mu, bounded entry by entry as uncertainties the walk's
// entry errors start from, and the error of the factor itself, Sigma-hat = L·L' (L taken as
// exact) against Sigma, pushed through the moment as a polynomial with nonnegative
// coefficients (quadform/eigen/bounds/absolute_form_moment.hpp).

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "core/contract/accuracy.hpp"
#include "core/schedule/polling.hpp"
#include "core/arithmetic/wide_real.hpp"

namespace mvnmoments {

// Whether the n-by-n x equals its transpose exactly (NaNs aside): the bounds are for
// symmetric A_i and Sigma.
bool exactly_symmetric(const double* x, std::size_t n);

// errors >= |out - L'AL| entry by entry, for out the symmetrised L'·fl(A·L) of congruence(),
// t = fl(A·L) as it computed it (every element a sum in increasing index from +0).
void congruence_errors(const double* a, const double* l, const double* t, const double* out, std::size_t n,
                       double* errors);

// column[j] >= |b_j - (L'A·mu)_j| and *corner >= |c - mu'A·mu| for b = fl(L'·w), c = fl(mu'w),
// w = fl(A·mu) as computed.
void mean_column_errors(const double* a, const double* l, const double* mu, const double* w, std::size_t n,
                        double* column, double* corner);

// Entrywise bounds |F| >= |L·L' - Sigma| of the factor's error, L taken as exact.
std::vector<WideReal> factor_differences(const double* sigma, const double* l, std::int64_t n);

// A bound on |M(A, L·L', mu) - M(A, Sigma, mu)|, M the moment E[prod (x'A_ix)^s_i] of
// x ~ N(mu, Sigma) (mu nullptr: zero mean), from the bounds f of factor_differences().
WideReal factor_error_bound(const double* a, const double* sigma, const std::vector<WideReal>& f, const double* mu,
                            std::span<const std::int64_t> s, std::int64_t n, Poller* poller);

// rho >= ||T - I||_2 for the symmetric T with Sigma = L·T^2·L' (T = (I - K)^(1/2),
// K = L^-1·F·L^-T), where ||K||_2 <= kappa_limit; 0 where L is singular or K larger.
double factor_congruence(const double* l, const std::vector<WideReal>& f, std::int64_t n);
inline constexpr double kappa_limit = 0x1p-30;

// factor_error_bound() for one problem, formed when a bound is first asked for and kept
// (about prod(s_i + 1)·p·n^3 operations, three times); it reads a, sigma and mu as given.
class FactorErrorTerm {
public:
    FactorErrorTerm(const double* a, const double* sigma, std::vector<double> l, const double* mu,
                    std::vector<std::int64_t> s, std::int64_t n);
    // `accuracy` of the problem with the factor L·L' widened by the term: NaN where the
    // matrices or sigma are not exactly symmetric (or the bound was NaN already). Where the
    // factor's error is a small congruence (congruence() > 0), the sum's bound holds it
    // already and the term is not formed.
    Accuracy widened(Accuracy accuracy, Poller* poller) const;
    // rho of factor_congruence() for the walks' bounds (FormBoundSetup::congruence); 0 for a
    // first moment, whose direct result takes the term.
    double congruence() const { return congruence_; }

private:
    const double *a_, *sigma_, *mu_;
    std::vector<WideReal> f_;
    std::vector<std::int64_t> s_;
    std::int64_t n_;
    bool symmetric_ = true;
    double congruence_ = 0;
    mutable std::once_flag once_;
    mutable WideReal term_ = 0;
};

}  // namespace mvnmoments
