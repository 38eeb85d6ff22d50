// dsyev's eigenvalues (quadform/eigen/step/symmetric_eigenvalues.hpp) against 256-bit ones from a cyclic
// Jacobi iteration in MPFR: on random, graded, nearly multiple, integer, widely spread and
// Wilkinson matrices of orders 2 to 16 every error stays within the backward error the forms'
// bound assumes, eigenvalue_backward_factor·n·u·||C||_F, and in fact well inside it.

#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "quadform/eigen/bounds/eigen_step_bounds.hpp"
#include "quadform/eigen/step/symmetric_eigenvalues.hpp"

namespace mvnmoments {
namespace {

// Each generated matrix takes two routes: a copy goes through the double-precision solver, and the
// original through a Jacobi iteration at this precision. Both results are compared in ascending
// order, entry by entry, with the gap measured in units of n·u·||C||_F. The reference works from
// the matrix as stored, so rounding made while building a test matrix does not count as solver
// error. One generator runs through all orders and trials of a family, so changing the number of
// draws changes the matrices that follow.
constexpr mpfr_prec_t bits = 256;

// An mpfr_t with its lifetime.
struct Real {
    mpfr_t x;
    Real() { mpfr_init2(x, bits); }
    // A copied mpfr_t would share its limb storage, and both destructors would clear it. A vector
    // of Real must therefore be built at its final size, as jacobi_eigenvalues does.
    Real(const Real&) = delete;
    Real& operator=(const Real&) = delete;
    ~Real() { mpfr_clear(x); }
};

// The eigenvalues of the symmetric n x n column-major a, ascending, by cyclic Jacobi rotations
// until the off-diagonal part is below 2^-240 of the whole.
std::vector<long double> jacobi_eigenvalues(const std::vector<double>& a, std::size_t n) {
    std::vector<Real> m(n * n);
    for (std::size_t r = 0; r < n * n; ++r) mpfr_set_d(m[r].x, a[r], MPFR_RNDN);
    auto at = [&](std::size_t i, std::size_t j) -> mpfr_t& { return m[i + j * n].x; };
    Real theta, t, c, s, tmp, off, whole, u, v;
    for (int sweep = 0; sweep < 60; ++sweep) {
        // Both sums hold squares, so the 2^-240 limit on the norms becomes 2^-480 below. For the
        // zero matrix both are 0, and the test for less or equal stops at once.
        mpfr_set_zero(off.x, 1);
        mpfr_set_zero(whole.x, 1);
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t i = 0; i < n; ++i) {
                mpfr_sqr(tmp.x, at(i, j), MPFR_RNDN);
                mpfr_add(whole.x, whole.x, tmp.x, MPFR_RNDN);
                if (i != j) mpfr_add(off.x, off.x, tmp.x, MPFR_RNDN);
            }
        mpfr_mul_2si(whole.x, whole.x, -480, MPFR_RNDN);
        if (mpfr_lessequal_p(off.x, whole.x)) break;
        for (std::size_t p = 0; p + 1 < n; ++p)
            for (std::size_t q = p + 1; q < n; ++q) {
                // The rotation divides by this entry, and a zero needs no rotation.
                if (mpfr_zero_p(at(p, q))) continue;
                // theta = (a_qq - a_pp)/(2 a_pq), t = sign(theta)/(|theta| + sqrt(theta^2 + 1)).
                mpfr_sub(theta.x, at(q, q), at(p, p), MPFR_RNDN);
                mpfr_div(theta.x, theta.x, at(p, q), MPFR_RNDN);
                mpfr_div_2ui(theta.x, theta.x, 1, MPFR_RNDN);
                mpfr_sqr(tmp.x, theta.x, MPFR_RNDN);
                mpfr_add_ui(tmp.x, tmp.x, 1, MPFR_RNDN);
                mpfr_sqrt(tmp.x, tmp.x, MPFR_RNDN);
                mpfr_abs(t.x, theta.x, MPFR_RNDN);
                mpfr_add(t.x, t.x, tmp.x, MPFR_RNDN);
                mpfr_ui_div(t.x, 1, t.x, MPFR_RNDN);
                // With theta = 0 the sign counts as positive, so t = 1, a rotation by 45 degrees.
                // This t is the smaller root, |t| <= 1, and its denominator adds two nonnegative
                // terms, so nothing cancels. For [2 1; 1 2], c = s = 1/sqrt 2 and the diagonal
                // becomes 1, 3.
                if (mpfr_sgn(theta.x) < 0) mpfr_neg(t.x, t.x, MPFR_RNDN);
                mpfr_sqr(c.x, t.x, MPFR_RNDN);
                mpfr_add_ui(c.x, c.x, 1, MPFR_RNDN);
                mpfr_rec_sqrt(c.x, c.x, MPFR_RNDN);
                mpfr_mul(s.x, t.x, c.x, MPFR_RNDN);
                // A <- J'AJ: columns p, q, then rows p, q.
                for (std::size_t k = 0; k < n; ++k) {
                    // Each new entry needs both old ones, so u and v are complete before either is
                    // stored.
                    mpfr_mul(u.x, c.x, at(k, p), MPFR_RNDN);
                    mpfr_mul(tmp.x, s.x, at(k, q), MPFR_RNDN);
                    mpfr_sub(u.x, u.x, tmp.x, MPFR_RNDN);
                    mpfr_mul(v.x, s.x, at(k, p), MPFR_RNDN);
                    mpfr_mul(tmp.x, c.x, at(k, q), MPFR_RNDN);
                    mpfr_add(v.x, v.x, tmp.x, MPFR_RNDN);
                    mpfr_set(at(k, p), u.x, MPFR_RNDN);
                    mpfr_set(at(k, q), v.x, MPFR_RNDN);
                }
                // The row pass must read the entries the column pass has just written; together
                // they form J'AJ and update both triangles.
                for (std::size_t k = 0; k < n; ++k) {
                    mpfr_mul(u.x, c.x, at(p, k), MPFR_RNDN);
                    mpfr_mul(tmp.x, s.x, at(q, k), MPFR_RNDN);
                    mpfr_sub(u.x, u.x, tmp.x, MPFR_RNDN);
                    mpfr_mul(v.x, s.x, at(p, k), MPFR_RNDN);
                    mpfr_mul(tmp.x, c.x, at(q, k), MPFR_RNDN);
                    mpfr_add(v.x, v.x, tmp.x, MPFR_RNDN);
                    mpfr_set(at(p, k), u.x, MPFR_RNDN);
                    mpfr_set(at(q, k), v.x, MPFR_RNDN);
                }
            }
    }
    std::vector<long double> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = mpfr_get_ld(at(i, i), MPFR_RNDN);
    // Jacobi leaves the eigenvalues in no particular order on the diagonal, while the caller pairs
    // them by index.
    std::sort(out.begin(), out.end());
    return out;
}

// Seeded matrices of one family, symmetric, column-major.
struct Generator {
    std::uint64_t state;
    double uniform() {  // in [-1, 1)
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The shift keeps the top 53 bits, an integer below 2^53 that a double holds exactly.
        // Scaling gives [0, 2); for instance 2^52 maps to 1, then to 0.
        return static_cast<double>(state >> 11) * 0x1p-52 - 1;
    }
};

std::vector<double> family(const std::string& name, std::size_t n, Generator& g) {
    std::vector<double> a(n * n);
    auto set = [&](std::size_t i, std::size_t j, double x) { a[i + j * n] = a[j + i * n] = x; };
    std::vector<double> d(n);
    // Scales from 1e-15 to 1e15, used by the graded family alone but drawn for every name.
    for (std::size_t i = 0; i < n; ++i) d[i] = std::pow(10.0, 15 * g.uniform());
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i <= j; ++i) {
            if (name == "random") set(i, j, g.uniform());
            if (name == "graded") set(i, j, std::sqrt(d[i] * d[j]) * g.uniform());
            if (name == "integer") set(i, j, std::round(3.5 * g.uniform()));
            // Order 5 has the diagonal 2, 1, 0, 1, 2 with ones beside it; no draw enters, so the
            // trials repeat the same matrix.
            if (name == "wilkinson")
                set(i, j,
                    i == j ? std::fabs(static_cast<double>(i) - static_cast<double>(n - 1) / 2)
                           : (j == i + 1 ? 1.0 : 0.0));
            // Squares of the off-diagonal entries are near 1e-300, far below 2^-480 (about 3e-145)
            // of a diagonal of ordinary size, so the reference then stops without rotating.
            if (name == "nearly diagonal") set(i, j, i == j ? g.uniform() : 1e-150 * g.uniform());
        }
    if (name == "nearly multiple" || name == "spread") {
        // Q·diag(lambda)·Q' with Q a product of n rotations of random angles.
        std::vector<double> q(n * n, 0.0), lambda(n);
        for (std::size_t i = 0; i < n; ++i) q[i + i * n] = 1;
        // Rotating neighbouring columns k and k + 1 keeps Q orthogonal up to rounding.
        for (std::size_t k = 0; k + 1 < n; ++k) {
            const double angle = 3.14159 * g.uniform(), c = std::cos(angle), s = std::sin(angle);
            for (std::size_t i = 0; i < n; ++i) {
                const double x = q[i + k * n], y = q[i + (k + 1) * n];
                q[i + k * n] = c * x - s * y;
                q[i + (k + 1) * n] = s * x + c * y;
            }
        }
        // The spread family has magnitudes from 1e-16 to 1 with either sign; the other has one
        // eigenvalue at -1 and the remaining n - 1 within 1e-14 of 1.
        for (std::size_t i = 0; i < n; ++i)
            lambda[i] = name == "spread" ? std::pow(10.0, 8 * (g.uniform() - 1)) * (g.uniform() < 0 ? -1 : 1)
                                         : (i == 0 ? -1.0 : 1 + 1e-14 * g.uniform());
        // Only the upper triangle is computed; set mirrors it, so the matrix is exactly symmetric
        // despite rounding.
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t i = 0; i <= j; ++i) {
                double x = 0;
                for (std::size_t k = 0; k < n; ++k) x += q[i + k * n] * lambda[k] * q[j + k * n];
                set(i, j, x);
            }
    }
    return a;
}

TEST(EigenvalueBackwardError, DsyevIsWithinTheAssumedBackwardError) {
    const char* families[] = {"random",          "graded",          "integer", "wilkinson",
                              "nearly diagonal", "nearly multiple", "spread"};
    double worst = 0;
    for (const char* name : families) {
        // Reseeding here makes each family's matrices independent of the list's order.
        Generator g{0x9e3779b97f4a7c15ULL};
        for (const std::size_t n : {2u, 3u, 4u, 5u, 8u, 12u, 16u}) {
            for (int trial = 0; trial < 6; ++trial) {
                const std::vector<double> a = family(name, n, g);
                // The solver gets a mutable pointer, so it works on a copy and the reference still
                // sees the original.
                std::vector<double> copy = a, w(n),
                                    work(static_cast<std::size_t>(
                                        eigenvalue_workspace_length(static_cast<std::int64_t>(n))));
                symmetric_eigenvalues(static_cast<std::int64_t>(n), copy.data(), w.data(), work.data());
                const std::vector<long double> exact = jacobi_eigenvalues(a, n);
                long double size = 0;
                for (const double x : a) size += static_cast<long double>(x) * x;
                // 0x1p-53 is u. For [2 1; 1 2] the squares sum to 10, so the scale is 2·u·sqrt 10,
                // about 7.0e-16.
                const long double scale = static_cast<long double>(n) * 0x1p-53L * std::sqrt(size);
                // Small integer matrices can round to all zeros, which would make the ratio a
                // division by zero.
                if (scale == 0) continue;
                for (std::size_t r = 0; r < n; ++r) {
                    const double ratio = static_cast<double>(std::fabs(w[r] - exact[r]) / scale);
                    EXPECT_LE(ratio, eigenvalue_backward_factor) << name << " n = " << n;
                    worst = std::max(worst, ratio);
                }
            }
        }
    }
    // The factor leaves room: the largest error seen is a fraction of it.
    EXPECT_LT(worst, eigenvalue_backward_factor / 4);
    std::cout << "largest |dsyev - exact| / (n·u·||C||_F): " << worst << "\n";
}

}  // namespace
}  // namespace mvnmoments
