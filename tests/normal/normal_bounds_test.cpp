// The error bounds of the normal-vector evaluators against the exact moments of the corpus
// (tests/reference/corpus_normal.json: exact_dyadic is the exact moment, exact_hex its rounding
// to binary64): every bound covers the true error, computed exactly, on the benign cases it is within a small factor of
// what the cancellation of the sum alone costs, and the binary64 evaluators give the moments near and beyond the ends
// of the range (overflow, subnormal, underflow) within their bounds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gmpxx.h>
#include <nlohmann/json.hpp>

#include "core/contract/accuracy.hpp"
#include "core/contract/error.hpp"
#include "normal/product_moment_with_mean.hpp"
#include "normal/product_moment_zero_mean.hpp"
#include "tests/error_range.hpp"

namespace mvnmoments {
namespace {

using testing::from_hex;
using Vector = std::vector<double>;

struct CorpusCase {
    std::string function, klass;
    std::int64_t n;
    Vector mu, sigma, e;  // mu: zeros for a zero-mean case; sigma column-major
    bool zero_mean;
    double exact;     // the exact moment rounded once
    mpq_class value;  // the exact moment
};

// "<N in hex>p-<k>": N/2^k.
mpq_class from_dyadic(const std::string& text) {
    const std::size_t p = text.find('p');
    const bool negative = text[0] == '-';
    mpq_class q(mpz_class(text.substr(negative ? 1 : 0, p - (negative ? 1 : 0)), 16));
    mpz_class denominator = 1;
    mpz_mul_2exp(denominator.get_mpz_t(), denominator.get_mpz_t(), std::stoul(text.substr(p + 2)));
    q /= denominator;
    return negative ? mpq_class(-q) : q;
}

std::vector<CorpusCase> corpus() {
    std::ifstream in(MVNMOMENTS_CORPUS_NORMAL);
    const nlohmann::json cases = nlohmann::json::parse(in);
    std::vector<CorpusCase> out;
    for (const auto& c : cases) {
        CorpusCase k;
        k.function = c["function"];
        k.klass = c["class"];
        const auto& rows = c["sigma"];
        k.n = static_cast<std::int64_t>(rows.size());
        const auto n = static_cast<std::size_t>(k.n);
        k.sigma.resize(n * n);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) k.sigma[i + j * n] = rows[i][j].get<double>();
        k.zero_mean = c["mu"].is_null();
        k.mu = k.zero_mean ? Vector(n, 0.0) : c["mu"].get<Vector>();
        for (const auto& s : c["exponents"]) k.e.push_back(s.get<double>());
        k.exact = from_hex(c["exact_hex"]);
        k.value = from_dyadic(c["exact_dyadic"]);
        out.push_back(k);
    }
    return out;
}

struct Evaluation {
    const char* name;
    double result;
    Accuracy accuracy;
};

// Every evaluator that takes the case, sequentially and on the blocked schedule (none for
// exponents whose walk leaves its integer ranges).
std::vector<Evaluation> evaluations(const CorpusCase& c) {
    std::vector<Evaluation> out;
    const double *mu = c.mu.data(), *sigma = c.sigma.data(), *e = c.e.data();
    auto add = [&](const char* name, auto&& evaluate) {
        Accuracy a;
        const double r = evaluate(&a);
        out.push_back({name, r, a});
    };
    try {
        for (const EvaluationOptions& options : {EvaluationOptions{}, EvaluationOptions{2}}) {
            if (c.zero_mean) {
                add("normprod", [&](Accuracy* a) { return product_moment_zero_mean(sigma, e, c.n, options, a); });
                add("normprodx", [&](Accuracy* a) { return product_moment_zero_mean_quad(sigma, e, c.n, options, a); });
            }
            add("normprodmu", [&](Accuracy* a) { return product_moment_with_mean(mu, sigma, e, c.n, options, a); });
            add("normprodmux",
                [&](Accuracy* a) { return product_moment_with_mean_quad(mu, sigma, e, c.n, options, a); });
        }
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), ErrorKind::overflow) << error.what();
        out.clear();
    }
    return out;
}

using testing::error_range;
using testing::ErrorRange;

TEST(NormalBounds, CoverTheTrueErrorOfEveryCorpusCase) {
    int checked = 0;
    for (const CorpusCase& c : corpus()) {
        for (const Evaluation& ev : evaluations(c)) {
            if (ev.accuracy.error_bound == 0) {  // exact: a direct result
                EXPECT_EQ(ev.result, c.exact) << ev.name << " " << c.klass;
                continue;
            }
            if (std::isinf(c.exact)) {  // beyond the range: what r = ±Inf allows
                EXPECT_GE(static_cast<long double>(ev.accuracy.error_bound), error_range(ev.result, c.exact).low)
                    << ev.name << " " << c.klass;
                continue;
            }
            if (std::isinf(ev.accuracy.error_bound)) continue;
            const mpq_class error = abs(mpq_class(ev.result) - c.value);
            EXPECT_GE(mpq_class(ev.accuracy.error_bound), error)
                << ev.name << " " << c.klass << " result " << ev.result << " exact " << c.exact << " bound "
                << ev.accuracy.error_bound;
            ++checked;
        }
    }
    EXPECT_GT(checked, 1000);
}

// What the sum's cancellation alone costs: u·2^c·|result| (u of the result's binary64 for the
// binary128 evaluators, whose final rounding dominates).
double cancellation_cost(const Evaluation& ev) {
    const bool quad = ev.name[std::strlen(ev.name) - 1] == 'x';
    const double c = ev.accuracy.cancellation_bits;
    const double size = std::fabs(ev.result);
    return quad ? std::max(0x1p-53, std::exp2(c - 113)) * size : std::exp2(c - 53) * size;
}

// On the benign cases (n <= 4, orders up to 12, well-conditioned Sigma) the binary64 bounds are
// running bounds: the powers' (or the recurrence's) roundings, the fresh q's error and the moves'
// errors in q since it was recomputed make them some 8-1100 times the cost of the cancellation
// (median about 100 without a mean, 80 with one); the binary128 bounds are the final rounding's.
TEST(NormalBounds, AreWithinAFactorOfTheCancellationOnBenignCases) {
    for (const CorpusCase& c : corpus()) {
        if (c.klass != "benign") continue;
        for (const Evaluation& ev : evaluations(c)) {
            const bool quad = ev.name[std::strlen(ev.name) - 1] == 'x';
            EXPECT_LE(ev.accuracy.error_bound, (quad ? 4 : 2048) * cancellation_cost(ev)) << ev.name;
            EXPECT_STREQ(ev.accuracy.method, quad ? "quad" : "double");
        }
    }
}

// E[x^80] = 79!! for x ~ N(0, 1): the binary64 sum of 41 alternating terms loses most of its
// digits; its bound covers the true error and says so, the binary128 one keeps them.
TEST(NormalBounds, EightiethMomentShowsItsCancellation) {
    const double one = 1, e = 80;
    mpz_class exact = 1;  // 79·77···3·1
    for (unsigned long k = 3; k < 80; k += 2) exact *= k;
    Accuracy a;
    const double got = product_moment_zero_mean(&one, &e, 1, {}, &a);
    EXPECT_GE(mpq_class(a.error_bound), abs(mpq_class(got) - exact));
    EXPECT_GT(a.cancellation_bits, 20);
    EXPECT_LT(certain_digits(got, a), 12);
    const double quad = product_moment_zero_mean_quad(&one, &e, 1, {}, &a);
    EXPECT_GE(mpq_class(a.error_bound), abs(mpq_class(quad) - exact));
    EXPECT_GE(certain_digits(quad, a), 15);
}

// Without scaling, normprod(1e154, 4) was Inf - Inf and normprod(1e14, 40) overflowed in q^20.
TEST(NormalBounds, BinaryDoubleMomentsNearTheEndsOfTheRange) {
    const double big = 1e154, e4 = 4, large = 1e14, e40 = 40, zero = 0;
    Accuracy a;
    EXPECT_EQ(product_moment_zero_mean(&big, &e4, 1, {}, &a), INFINITY);
    EXPECT_EQ(product_moment_with_mean(&zero, &big, &e4, 1, {}, &a), INFINITY);
    EXPECT_EQ(a.error_bound, INFINITY);
    const double exact = 0x1.2a7c9364614ccp+1008;  // 39!!·10^280, correctly rounded
    for (const double got : {product_moment_zero_mean(&large, &e40, 1, {}, &a),
                             product_moment_with_mean(&zero, &large, &e40, 1, {}, &a)}) {
        EXPECT_TRUE(std::isfinite(got));
        EXPECT_LE(std::fabs(got - exact), a.error_bound);
        EXPECT_LT(a.error_bound, 1e-3 * exact);  // the sum cancels 20 bits
    }
}

// Near the ends of the range a bound is as tight as the scaled sums allow: a subnormal
// result within one rounding of its moment and a result near the overflow threshold that is
// right to 1e-17 do not warn, an odd moment of a centred vector is an exact 0, and a sum whose
// scaling back overflows while its moment is finite stays finite (its bound says how little
// of it is known). Moments of one variable, v its variance: E[x^2] = mu^2 + v,
// E[x^4] = mu^4 + 6 mu^2 v + 3 v^2.
TEST(NormalBounds, AtTheEndsOfTheRangeWarnOnlyWhereBinary64CouldDoBetter) {
    auto fourth = [](double mu, double v) {
        const mpq_class m(mu), w(v);
        return mpq_class(m * m * m * m + 6 * m * m * w + 3 * w * w);
    };
    const struct {
        double mu, v, e;
        mpq_class moment;
        bool warns;
    } cases[] = {
        {0, 1e-320, 2, mpq_class(1e-320), false},
        {1e-80, 1e-160, 4, fourth(1e-80, 1e-160), false},
        {3e-162, 0, 2, mpq_class(3e-162) * mpq_class(3e-162), false},
        {0, 5e153, 4, fourth(0, 5e153), false},
        {1e76, 5e153, 4, fourth(1e76, 5e153), false},
        {0, 0x1p-600, 4, fourth(0, 0x1p-600), false},  // 3·2^-1200 rounds to 0
    };
    for (const auto& c : cases) {
        for (int quad = 0; quad < 2; ++quad) {
            Accuracy a;
            const double mean = c.mu, variance = c.v, e = c.e;
            const double got = c.mu == 0 ? (quad ? product_moment_zero_mean_quad(&variance, &e, 1, {}, &a)
                                                 : product_moment_zero_mean(&variance, &e, 1, {}, &a))
                                         : (quad ? product_moment_with_mean_quad(&mean, &variance, &e, 1, {}, &a)
                                                 : product_moment_with_mean(&mean, &variance, &e, 1, {}, &a));
            EXPECT_TRUE(std::isfinite(a.error_bound)) << c.v << " " << quad;
            EXPECT_GE(mpq_class(a.error_bound), abs(mpq_class(got) - c.moment)) << c.v << " " << quad;
            EXPECT_EQ(inaccurate(got, a), c.warns) << c.mu << " " << c.v << " " << quad << " bound " << a.error_bound;
        }
    }
    // E[x1 x2^2] = 0 for a centred x, through the evaluators with a mean; E[x1^2 x2^2] = 0 for
    // Sigma = 0, every term an exact 0.
    const double zeros[] = {0, -0.0}, sigma[] = {2, 1, 1, 3}, e12[] = {1, 2}, null[] = {0, 0, 0, 0}, e22[] = {2, 2};
    for (int quad = 0; quad < 2; ++quad) {
        Accuracy a;
        const double got = quad ? product_moment_with_mean_quad(zeros, sigma, e12, 2, {}, &a)
                                : product_moment_with_mean(zeros, sigma, e12, 2, {}, &a);
        EXPECT_EQ(got, 0.0);
        EXPECT_FALSE(std::signbit(got));
        EXPECT_EQ(a.error_bound, 0);
        EXPECT_FALSE(inaccurate(got, a));
        for (const bool with_mean : {false, true}) {
            const double m = with_mean ? (quad ? product_moment_with_mean_quad(zeros, null, e22, 2, {}, &a)
                                               : product_moment_with_mean(zeros, null, e22, 2, {}, &a))
                                       : (quad ? product_moment_zero_mean_quad(null, e22, 2, {}, &a)
                                               : product_moment_zero_mean(null, e22, 2, {}, &a));
            EXPECT_EQ(m, 0.0);
            EXPECT_LE(a.error_bound, quad ? 0x1p-1074 : 0.0);
            EXPECT_FALSE(inaccurate(m, a));
        }
    }
    // E[x^112] = 111!!·v^56 = 1.9746319277505007e+307: the binary64 sum cancels beyond its 53
    // bits, and its scaling back overflows; the result is finite and warned about.
    const double v = 7409.925766884456, e112 = 112;
    Accuracy a;
    const double got = product_moment_zero_mean(&v, &e112, 1, {}, &a);
    EXPECT_TRUE(std::isfinite(got));
    EXPECT_TRUE(inaccurate(got, a));
    const double quad = product_moment_zero_mean_quad(&v, &e112, 1, {}, &a);
    EXPECT_LT(std::fabs(quad - 1.9746319277505007e+307), 1e-14 * 1.9746319277505007e+307);
    EXPECT_LT(a.error_bound, 1e-8 * quad);
    EXPECT_FALSE(inaccurate(quad, a));
}

// A coordinate of exponent 0 is not in the moment: whatever its entries of Sigma and mu hold,
// the result and its bound are those of the moment without it, finite and covering the true
// error. Two variables with s = (0, 1) or (0, 2), the second of which has tiny entries:
// E[x2^2] = mu2^2 + Sigma22 and E[x2] = mu2.
TEST(NormalBounds, ACoordinateOfExponentZeroChangesNothing) {
    const double tiny = 0x1p-1074;
    const struct {
        double mu2, sigma22, e2;
    } moments[] = {{0, tiny, 2}, {0, 0x1p-800, 2}, {0, 0x1p-1030, 2}, {tiny, 0, 1}, {tiny, 1, 1}, {0x1p-1030, 0, 1}};
    const double others[] = {0, 1, 0x1p250, 0x1p1000, -3, tiny};  // x1's mean and variance
    for (const auto& c : moments) {
        const mpq_class moment = c.e2 == 1 ? mpq_class(c.mu2) : mpq_class(c.mu2) * c.mu2 + c.sigma22;
        for (int quad = 0; quad < 2; ++quad) {
            double first_result = 0, first_bound = 0;
            for (std::size_t k = 0; k < std::size(others); ++k) {
                const double x = others[k];
                const double mu[] = {x, c.mu2}, sigma[] = {std::fabs(x), 0, 0, c.sigma22}, e[] = {0, c.e2};
                const bool with_mean = c.e2 == 1 || c.mu2 != 0;
                Accuracy a;
                const double got = with_mean ? (quad ? product_moment_with_mean_quad(mu, sigma, e, 2, {}, &a)
                                                     : product_moment_with_mean(mu, sigma, e, 2, {}, &a))
                                             : (quad ? product_moment_zero_mean_quad(sigma, e, 2, {}, &a)
                                                     : product_moment_zero_mean(sigma, e, 2, {}, &a));
                SCOPED_TRACE(::testing::Message() << "mu2 " << c.mu2 << " Sigma22 " << c.sigma22 << " e2 " << c.e2
                                                  << " x1's entries " << x << (quad ? " quad" : " double"));
                ASSERT_TRUE(std::isfinite(got));
                ASSERT_TRUE(std::isfinite(a.error_bound));
                EXPECT_GE(mpq_class(a.error_bound), abs(mpq_class(got) - moment));
                if (k == 0) {
                    first_result = got, first_bound = a.error_bound;
                } else {
                    EXPECT_EQ(std::memcmp(&got, &first_result, sizeof got), 0);
                    EXPECT_EQ(std::memcmp(&a.error_bound, &first_bound, sizeof got), 0);
                }
            }
        }
    }
}

// Direct results are exact; a non-integral exponent has no bound.
TEST(NormalBounds, DirectResultsAreExactAndNonIntegralExponentsUnbounded) {
    const double sigma = 3, mu = 1, e0 = 0, e3 = 3, e24 = 2.4;
    Accuracy a;
    EXPECT_EQ(product_moment_zero_mean(&sigma, &e3, 1, {}, &a), 0.0);
    EXPECT_EQ(a.error_bound, 0);
    EXPECT_EQ(a.cancellation_bits, 0);
    EXPECT_EQ(product_moment_with_mean_quad(&mu, &sigma, &e0, 1, {}, &a), 1.0);
    EXPECT_EQ(a.error_bound, 0);
    EXPECT_STREQ(a.method, "quad");
    EXPECT_EQ(product_moment_with_mean(&mu, &sigma, &e24, 1, {}, &a), 4.0);
    EXPECT_TRUE(std::isnan(a.error_bound));
}

// A binary64 sum whose every operation was exact gives the moment itself, with bound 0 (the
// processor's inexact flag says so, block by block, on any thread), and one that rounded
// anywhere keeps a bound that holds. Closed forms: E[x1^a x2^b] = E[x1^a] E[x2^b] for
// independent coordinates, E[x1^2 x2^2] = s11 s22 + 2 s12^2, E[x^2] = mu^2 + s, and
// E[prod x_i^2] = 1 for N(0, I_10) (29,524 terms: blocks on three threads).
TEST(NormalBounds, ASumWhoseEveryOperationWasExactHasBoundZero) {
    struct Case {
        const char* what;
        Vector mu, sigma, e;
        double moment;
        bool exact;  // every operation exact: small integers and dyadic halves throughout (a
                     // recurrence with a mean that divides by 3 rounds, and is not among these)
    };
    Vector identity10(100, 0.0);
    for (int i = 0; i < 10; ++i) identity10[i * 11] = 1;
    const Case cases[] = {
        {"E[x1^3 x2^3], I", {}, {1, 0, 0, 1}, {3, 3}, 0, true},
        {"E[x1^2 x2^2], [2 1; 1 2]", {}, {2, 1, 1, 2}, {2, 2}, 6, true},
        {"E[x1^4 x2^2], diag(4, 9)", {}, {4, 0, 0, 9}, {4, 2}, 3 * 16 * 9, true},
        {"E[prod x_i^2], I_10", {}, identity10, Vector(10, 2.0), 1, true},
        {"E[x1^2 x2^2], [1 0.5; 0.5 1]", {}, {1, 0.5, 0.5, 1}, {2, 2}, 1.5, true},
        {"E[x1^2 x2^2], [1 0.1; 0.1 1]", {}, {1, 0.1, 0.1, 1}, {2, 2}, 1 + 2 * 0.1 * 0.1, false},
        {"E[x1 x2], mu (1, 2), I", {1, 2}, {1, 0, 0, 1}, {1, 1}, 2, true},
        {"E[x^2], mu 3, 1", {3}, {1}, {2}, 10, true},
        {"E[x^2], mu 0.1, 1", {0.1}, {1}, {2}, 1 + 0.1 * 0.1, false},
    };
    for (const Case& c : cases) {
        const auto n = static_cast<std::int64_t>(c.e.size());
        for (const std::optional<int> threads : {std::optional<int>{}, std::optional<int>{3}}) {
            SCOPED_TRACE(std::string(c.what) + (threads ? " on 3 threads" : ""));
            Accuracy a;
            const double m = c.mu.empty() ? product_moment_zero_mean(c.sigma.data(), c.e.data(), n, {threads}, &a)
                                          : product_moment_with_mean(c.mu.data(), c.sigma.data(), c.e.data(), n,
                                                                     {threads}, &a);
            if (c.exact) {
                EXPECT_EQ(m, c.moment);
                EXPECT_EQ(a.error_bound, 0);
                EXPECT_TRUE(a.correctly_rounded);
            } else {
                // 0.1 is no dyadic: the moment of the given doubles is c.moment within a few
                // ulps, and the bound is not 0.
                EXPECT_GT(a.error_bound, 0);
                EXPECT_LE(std::fabs(m - c.moment), a.error_bound + 4 * 0x1p-52 * c.moment);
            }
        }
    }
}

}  // namespace
}  // namespace mvnmoments
