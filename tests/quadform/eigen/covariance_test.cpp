// The covariance of the quadratic forms: its factor Sigma = L·L', the check that refuses a
// Sigma with a clearly negative eigenvalue and passes the rounding noise of a singular one,
// and the moments through the factor against closed forms, in the LAPACK width of the build.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/contract/accuracy.hpp"
#include "core/contract/error.hpp"
#include "quadform/eigen/step/covariance_factor.hpp"
#include "quadform/eigen/form_product_moment_covariance.hpp"
#include "tests/expect_error.hpp"

namespace mvnmoments {
namespace {

using testing::expect_error;
using Vector = std::vector<double>;

TEST(CovarianceFactor, ItsProductIsSigma) {
    struct Case {
        Vector sigma;
        std::int64_t n;
    };
    const Case cases[] = {
        {{4}, 1},
        {{2, 1, 1, 3}, 2},
        {{2, 0.5, 0, 0.5, 1, 0.25, 0, 0.25, 3}, 3},
        {{0.09, -0.51, 0.87, -0.51, 2.89, -4.93, 0.87, -4.93, 8.41}, 3},  // v v', v = (0.3, -1.7, 2.9)
        {{0, 0, 0, 0}, 2},
        {{1, 1, 1, 1 - 0x1p-52}, 2},  // det -2^-52: an eigenvalue of -2^-53, rounding noise
    };
    for (const Case& c : cases) {
        const auto n = static_cast<std::size_t>(c.n);
        const Vector l = covariance_factor(c.sigma.data(), c.n);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                double product = 0;
                for (std::size_t k = 0; k < n; ++k) product += l[i + k * n] * l[j + k * n];
                EXPECT_NEAR(product, c.sigma[i + j * n], 1e-14 * 16) << "n = " << n << ", (" << i << ", " << j << ")";
            }
    }
}

TEST(CovarianceFactor, RefusesAClearlyNegativeEigenvalue) {
    const Vector indefinite = {2, 0, 0, 0, 1, 0, 0, 0, -0.5}, negative = {-1, 0, 0, -1};
    const Vector beyond_noise = {1, 1, 1, 1 - 1e-10};  // an eigenvalue of about -5e-11
    for (const Vector* sigma : {&indefinite, &negative, &beyond_noise}) {
        const auto n = static_cast<std::int64_t>(std::sqrt(static_cast<double>(sigma->size())));
        expect_error(ErrorKind::covariance, [&] { require_covariance(sigma->data(), n); });
    }
    try {
        require_covariance(indefinite.data(), 3);
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("smallest eigenvalue is -0.5 (largest 2)"), std::string::npos) << e.what();
    }
}

TEST(CovarianceFactor, NonFiniteSigmaGivesNaN) {
    const Vector sigma = {1, NAN, NAN, 1};
    for (const double x : covariance_factor(sigma.data(), 2)) EXPECT_TRUE(std::isnan(x));
    const Vector a = {1, 0, 0, 1}, s = {2};
    EXPECT_TRUE(std::isnan(evaluate(*form_product_moment_covariance_problem(a.data(), sigma.data(), s.data(), 2, 1))));
}

// A = diag(1, 2), Sigma = [2 1; 1 3], mu = (1, 2): t_k = tr((A Sigma)^k) with A Sigma =
// [2 1; 2 6], t_1 = 8, t_2 = 4 + 2 + 2 + 36 = 44; mu'A mu = 9, A Sigma A = [2 2; 2 12],
// mu'A Sigma A mu = 2 + 8 + 48 = 58. E[(x'Ax)^2] = t_1^2 + 2 t_2 = 152 (zero mean) and
// (t_1 + 9)^2 + 2 t_2 + 4·58 = 289 + 88 + 232 = 609 (with mu); with A_2 = I, E[x'Ax x'x] =
// t_1 tr Sigma + 2 tr(A Sigma^2) = 40 + 50 = 90 and, with mu, (8 + 9)(5 + 5) + 50 +
// 4 mu'A Sigma mu = 170 + 50 + 4·32 = 348. The results are integers, so |result - moment| is
// the true error.
TEST(FormsWithCovariance, ClosedForms) {
    const Vector sigma = {2, 1, 1, 3}, mu = {1, 2}, a = {1, 0, 0, 2, 1, 0, 0, 1};
    const Vector two = {2}, one_one = {1, 1};
    struct Case {
        const double* mu;
        const Vector* s;
        std::int64_t p;
        double moment;
    };
    const Case cases[] = {
        {nullptr, &two, 1, 152}, {mu.data(), &two, 1, 609}, {nullptr, &one_one, 2, 90}, {mu.data(), &one_one, 2, 348}};
    for (const Case& c : cases) {
        const auto problem = c.mu ? form_product_moment_with_mean_covariance_problem(c.mu, a.data(), sigma.data(),
                                                                                     c.s->data(), 2, c.p)
                                  : form_product_moment_covariance_problem(a.data(), sigma.data(), c.s->data(), 2, c.p);
        EXPECT_NEAR(evaluate(*problem), c.moment, 1e-13 * c.moment) << "p = " << c.p << (c.mu ? ", with mu" : "");
        EXPECT_NEAR(evaluate(*problem, {.threads = 2}), c.moment, 1e-13 * c.moment);
        // The error bound covers the true error and stays near the rounding of the result.
        for (const EvaluationOptions& options : {EvaluationOptions{}, EvaluationOptions{.threads = 2}}) {
            Accuracy accuracy;
            const double m = evaluate(*problem, options, &accuracy);
            EXPECT_GE(accuracy.error_bound, std::fabs(m - c.moment)) << "p = " << c.p << (c.mu ? ", with mu" : "");
            EXPECT_LT(accuracy.error_bound, 1e-12 * c.moment);
            EXPECT_FALSE(inaccurate(m, accuracy));
        }
    }
}

// Where L'AL leaves the binary64 range while A and Sigma do not: with A = 1e200·[2 1; 1 3] and
// Sigma = 1e200·I, E[x'Ax] = tr(A Sigma) = 5e400 and E[(x'Ax)^2] overflow, an Inf with the
// warning of an unbounded result (it was NaN); with A = 1e200·diag(1, -1) the moments are
// finite: E[x'Ax] = 0, with mu = (0, 1e-100) it is mu'A mu = -1, and
// E[(x'Ax)^2] = 2 tr((A Sigma)^2) = 4e800 overflows.
TEST(FormsWithCovariance, OverflowingCongruenceIsInfOrTheFiniteMoment) {
    const Vector big = {2e200, 1e200, 1e200, 3e200}, opposite = {1e200, 0, 0, -1e200}, sigma = {1e200, 0, 0, 1e200};
    const Vector mu = {0, 1e-100}, one = {1}, two = {2};
    const struct {
        const Vector* a;
        const double* mu;
        const Vector* s;
        double moment;
    } cases[] = {
        {&big, nullptr, &one, INFINITY}, {&big, mu.data(), &one, INFINITY},  {&big, nullptr, &two, INFINITY},
        {&opposite, nullptr, &one, 0.0}, {&opposite, mu.data(), &one, -1.0}, {&opposite, nullptr, &two, INFINITY},
    };
    for (const auto& c : cases) {
        const auto problem = c.mu
                                 ? form_product_moment_with_mean_covariance_problem(c.mu, c.a->data(), sigma.data(),
                                                                                    c.s->data(), 2, 1)
                                 : form_product_moment_covariance_problem(c.a->data(), sigma.data(), c.s->data(), 2, 1);
        Accuracy accuracy;
        const double m = evaluate(*problem, {}, &accuracy);
        EXPECT_EQ(m, c.moment) << (*c.a)[0] << " " << (*c.s)[0] << (c.mu ? " with mu" : "");
        if (std::isinf(m)) {
            EXPECT_TRUE(inaccurate(m, accuracy));
        }
        if (std::isfinite(accuracy.error_bound)) {
            EXPECT_GE(accuracy.error_bound, std::fabs(m - c.moment));
        }
    }
}

}  // namespace
}  // namespace mvnmoments
