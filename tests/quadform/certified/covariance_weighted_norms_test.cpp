// The bounds of the covariance-weighted norms against closed forms: spectral radii of integer
// matrices (symmetric, similar to symmetric, non-normal, nilpotent) and u'M^-1 u from the
// cofactors, with M's positive definiteness decided.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quadform/certified/covariance_weighted_norms.hpp"

namespace mvnmoments {
namespace {

std::vector<mpz_class> integers(const std::vector<long>& v) { return {v.begin(), v.end()}; }

TEST(CovarianceWeightedNorms, SpectralRadiusBoundsFromAbove) {
    // 2I minus the ones beside the diagonal, order 20: eigenvalues 2 - 2cos(k·pi/21).
    std::vector<long> tridiagonal(400, 0);
    for (int a = 0; a < 20; ++a) {
        tridiagonal[a + a * 20] = 2;
        if (a > 0) tridiagonal[a + (a - 1) * 20] = tridiagonal[a - 1 + a * 20] = -1;
    }
    struct Case {
        std::vector<long> T;
        std::size_t n;
        double rho, slack;
    };
    const Case cases[] = {
        {{2, 1, 1, 2}, 2, 3, 0x1p-20},
        // diag(1, -1)·[2 1; 1 1], column-major: eigenvalues (1 ± sqrt 5)/2.
        {{2, -1, 1, -1}, 2, (1 + std::sqrt(5.0)) / 2, 0x1p-8},
        // ||T^256||_inf is about rho^256 times the norm of the top eigenprojector: within n^(1/256).
        {tridiagonal, 20, 2 + 2 * std::cos(M_PI / 21), std::pow(20.0, 1.0 / 256) - 1},
        // A Jordan block: ||T^256||_inf = 257, so 257^(1/256) at most.
        {{1, 0, 1, 1}, 2, 1, 0.03},
        {{0, 0, 5, 0}, 2, 0, 0},
    };
    for (const Case& c : cases) {
        const double bound = spectral_radius_bound(integers(c.T), c.n);
        EXPECT_GE(bound, c.rho * (1 + 0x1p-50)) << c.n;
        EXPECT_LE(bound, c.rho * (1 + c.slack)) << c.n;
    }
}

TEST(CovarianceWeightedNorms, InverseFormFromTheCofactors) {
    struct Case {
        std::vector<long> M, u;
        std::size_t n;
        double value;  // u'M^-1 u, or -1 where M is not positive definite
    };
    const Case cases[] = {
        {{2, 1, 1, 1}, {1, 2}, 2, 5},                               // M^-1 = [1 -1; -1 2]
        {{4, 2, 0, 2, 3, 1, 0, 1, 2}, {1, 0, 0}, 3, 5.0 / 12},      // cofactor 5, determinant 12
        {{4, 2, 0, 2, 3, 1, 0, 1, 2}, {0, 0, 3}, 3, 9 * 8.0 / 12},  // cofactor 8
        {{4, 2, 0, 2, 3, 1, 0, 1, 2}, {}, 3, 0},
        // Eigenvalues 1 and 2^61 - 1, beyond what the binary64 factor can certify: the cofactors.
        {{1L << 60, (1L << 60) - 1, (1L << 60) - 1, 1L << 60}, {1, 0}, 2, 0x1p60 / (0x1p61 - 1)},
        {{1, 2, 2, 1}, {1, 1}, 2, -1},  // indefinite
        {{1, 1, 1, 1}, {1, 0}, 2, -1},  // singular
    };
    for (const Case& c : cases) {
        const double bound = inverse_form_bound(integers(c.M), integers(c.u), c.n);
        if (c.value < 0) {
            EXPECT_LT(bound, 0);
            continue;
        }
        EXPECT_GE(bound, c.value);
        EXPECT_LE(bound, c.value * (1 + 0x1p-30));
    }
}

}  // namespace
}  // namespace mvnmoments
