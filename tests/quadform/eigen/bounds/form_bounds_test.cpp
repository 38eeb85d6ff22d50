// The error bounds of the binary128 quadratic-form evaluator against the exact moments of the
// corpus (tests/reference/corpus_forms.json, rational arithmetic by another route; the cases
// for x ~ N(mu, I) and for x ~ N(mu, Sigma)): every bound covers the true error, sequentially
// and in blocks, the warning comes where digits are lost, and plain calls are bounded tightly
// and warn nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/contract/accuracy.hpp"
#include "core/contract/error.hpp"
#include "quadform/eigen/bounds/absolute_form_moment.hpp"
#include "quadform/eigen/form_product_moment.hpp"
#include "quadform/eigen/form_product_moment_covariance.hpp"
#include "quadform/exact/form_product_moment_exact.hpp"
#include "tests/error_range.hpp"

namespace mvnmoments {
namespace {

using testing::error_range;
using testing::from_hex;
using Vector = std::vector<double>;

struct FormCase {
    std::string klass;
    Vector a, mu, e;  // mu empty: zero mean
    Vector sigma;     // empty: Sigma = I
    std::int64_t n;
    double exact;  // the exact moment rounded once
};

// The cases without a covariance, or those with one.
std::vector<FormCase> corpus(bool with_sigma = false) {
    std::ifstream file(MVNMOMENTS_FORM_CORPUS);
    const nlohmann::json cases = nlohmann::json::parse(file);
    std::vector<FormCase> out;
    for (const nlohmann::json& c : cases) {
        if (c["sigma"].is_null() == with_sigma) continue;
        FormCase k;
        k.klass = c["class"];
        k.n = static_cast<std::int64_t>(c["a"][0].size());
        const auto n = static_cast<std::size_t>(k.n);
        for (const nlohmann::json& rows : c["a"]) {
            const std::size_t base = k.a.size();
            k.a.resize(base + n * n);
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j < n; ++j) k.a[base + i + j * n] = rows[i][j].get<double>();
        }
        if (!c["mu"].is_null()) k.mu = c["mu"].get<Vector>();
        if (with_sigma)
            for (std::size_t j = 0; j < n; ++j)
                for (std::size_t i = 0; i < n; ++i) k.sigma.push_back(c["sigma"][i][j].get<double>());
        k.e = c["exponents"].get<Vector>();
        k.exact = from_hex(c["exact_hex"]);
        out.push_back(k);
    }
    return out;
}

struct Evaluation {
    double result;
    Accuracy accuracy;
};

Evaluation evaluate_form(const Vector& a, const Vector& mu, const Vector& e, std::int64_t n, bool with_mean,
                         const EvaluationOptions& options = {}, const Vector& sigma = {}) {
    const auto p = static_cast<std::int64_t>(e.size());
    std::unique_ptr<MomentProblem> problem;
    if (!sigma.empty()) {
        problem = with_mean ? form_product_moment_with_mean_covariance_problem(mu.data(), a.data(), sigma.data(),
                                                                               e.data(), n, p)
                            : form_product_moment_covariance_problem(a.data(), sigma.data(), e.data(), n, p);
    } else {
        problem = with_mean ? form_product_moment_with_mean_problem(mu.data(), a.data(), e.data(), n, p)
                            : form_product_moment_problem(a.data(), e.data(), n, p);
    }
    Evaluation ev;
    ev.result = evaluate(*problem, options, &ev.accuracy);
    return ev;
}

// Sequentially and on the blocked schedule.
std::vector<Evaluation> evaluations(const FormCase& c) {
    std::vector<Evaluation> out;
    for (const EvaluationOptions& options : {EvaluationOptions{}, EvaluationOptions{3}})
        out.push_back(evaluate_form(c.a, c.mu, c.e, c.n, !c.mu.empty(), options, c.sigma));
    return out;
}

// Every case of one part of the corpus; `benign` are the classes that lose no digits.
void expect_bounds_cover(const std::vector<FormCase>& cases, std::vector<std::string> benign, int at_least,
                         int needed_at_least) {
    int checked = 0, warned = 0, needed = 0;
    std::vector<long double> over_error, over_cancellation;
    for (const FormCase& c : cases) {
        for (const Evaluation& ev : evaluations(c)) {
            const auto range = error_range(ev.result, c.exact);
            const long double need = std::isinf(range.high) ? range.low : range.high;
            EXPECT_GE(static_cast<long double>(ev.accuracy.error_bound), need)
                << c.klass << " " << c.n << " result " << ev.result << " exact " << c.exact;
            EXPECT_STREQ(ev.accuracy.method, "quad");
            const bool warns = inaccurate(ev.result, ev.accuracy);
            // The true error beyond 1e-8 of the result, for certain: the warning is given.
            if (range.low > 1e-8L * std::fabs(static_cast<long double>(ev.result))) {
                EXPECT_TRUE(warns) << c.klass << " result " << ev.result << " exact " << c.exact;
                ++needed;
            }
            // The benign classes lose no digits, and their bounds say so.
            if (std::find(benign.begin(), benign.end(), c.klass) != benign.end()) {
                EXPECT_FALSE(warns) << c.klass << " " << ev.result;
            }
            warned += warns;
            ++checked;
            const double m = std::fabs(ev.result);
            if (!std::isfinite(ev.accuracy.error_bound) || m == 0 || !std::isfinite(m)) continue;
            const long double bound = ev.accuracy.error_bound;
            if (range.low > 0) over_error.push_back(bound / range.low);
            over_cancellation.push_back(
                bound / (0x1p-53L * std::exp2(static_cast<long double>(ev.accuracy.cancellation_bits)) * m));
        }
    }
    EXPECT_GE(checked, at_least);
    EXPECT_GE(needed, needed_at_least);
    auto report = [](const char* what, std::vector<long double> x) {
        if (x.empty()) return;
        std::sort(x.begin(), x.end());
        std::cout << what << ": min " << x.front() << ", median " << x[x.size() / 2] << ", 90th percentile "
                  << x[x.size() * 9 / 10] << ", max " << x.back() << " over " << x.size() << " results\n";
    };
    std::cout << checked << " results, " << warned << " warned, " << needed << " with an error beyond 1e-8\n";
    report("bound / |result - exact|", over_error);
    report("bound / (u·2^cancellation·|result|)", over_cancellation);
}

TEST(FormBounds, CoverTheTrueErrorOfEveryCorpusCaseAndWarnWhereDigitsAreLost) {
    expect_bounds_cover(corpus(), {"benign", "positive-definite"}, 501, 3);
}

// With a covariance the bound adds the transformed matrices' roundings and the factor's error.
TEST(FormBounds, WithACovarianceCoverTheTrueErrorOfEveryCorpusCase) {
    expect_bounds_cover(corpus(true), {"sigma-general"}, 168, 0);
}

// Hard cases warn: 1 + 1e-17 rounds to 1 in the combined matrix (the moment is 3e-17, the sum
// gives 0), a nearly singular form, and sums that cancel most of their digits. Plain calls warn
// nothing, bounded within `tight` of their size (the single form within 1e-13; two forms whose
// sum cancels 3 bits within 1e-12). n x n matrices column-major, one after another.
struct NamedCase {
    const char* name;
    std::int64_t n;
    Vector a, mu, e;  // mu empty: formprod
    bool warns;
    double tight = 0;
    Vector sigma = {};  // empty: Sigma = I
};

Vector random_matrices(std::int64_t n, std::size_t p, unsigned seed) {
    std::uint64_t state = seed;
    Vector a(static_cast<std::size_t>(n * n) * p);
    const auto m = static_cast<std::size_t>(n);
    for (std::size_t i = 0; i < p; ++i)
        for (std::size_t col = 0; col < m; ++col)
            for (std::size_t row = 0; row <= col; ++row) {
                state = state * 6364136223846793005ULL + 1442695040888963407ULL;
                const double x = static_cast<double>(state >> 11) * 0x1p-53 * 2 - 1;
                a[i * m * m + row + col * m] = a[i * m * m + col + row * m] = x;
            }
    return a;
}

TEST(FormBounds, HardCasesWarnAndPlainCallsDoNot) {
    const std::vector<NamedCase> cases = {
        {"formprod([2 1; 1 3], 2)", 2, {2, 1, 1, 3}, {}, {2}, false, 1e-13},
        {"formprod([2 1; 1 3], 1)", 2, {2, 1, 1, 3}, {}, {1}, false, 1e-15},
        {"formprodmu([1 2], [2 1; 1 3], 3)", 2, {2, 1, 1, 3}, {1, 2}, {3}, false, 1e-13},
        {"formprod(cat(3, [2 1; 1 3], [1 0; 0 -1]), [2 2])", 2, {2, 1, 1, 3, 1, 0, 0, -1}, {}, {2, 2}, false, 1e-12},
        {"formprodmu([1 2], cat(3, [2 1; 1 3], [1 0; 0 -1]), [2 1])",
         2,
         {2, 1, 1, 3, 1, 0, 0, -1},
         {1, 2},
         {2, 1},
         false,
         1e-12},
        {"formprod(cat(3, 1, 1e-17), [1 1])", 1, {1, 1e-17}, {}, {1, 1}, true},
        {"formprod([0 1; 1 1e-10], 3)", 2, {0, 1, 1, 1e-10}, {}, {3}, true},
        {"formprod, n = 5, s = (20, 20)", 5, random_matrices(5, 2, 7), {}, {20, 20}, true},
        {"formprod, n = 2, s = (12, 12, 12)", 2, random_matrices(2, 3, 11), {}, {12, 12, 12}, true},
        {"formprod([2 1; 1 3], 2, 'Sigma', [2 1; 1 2])", 2, {2, 1, 1, 3}, {}, {2}, false, 1e-13, {2, 1, 1, 2}},
        {"formprodmu([1 2], [2 1; 1 3], 3, 'Sigma', [2 1; 1 2])",
         2,
         {2, 1, 1, 3},
         {1, 2},
         {3},
         false,
         1e-13,
         {2, 1, 1, 2}},
        {"formprod(cat(3, [2 1; 1 3], [1 0; 0 -1]), [2 2], 'Sigma', [2 1; 1 2])",
         2,
         {2, 1, 1, 3, 1, 0, 0, -1},
         {},
         {2, 2},
         false,
         1e-12,
         {2, 1, 1, 2}},
        {"formprodmu([1 2], cat(3, [2 1; 1 3], [1 0; 0 -1]), [2 1], 'Sigma', [2 1; 1 2])",
         2,
         {2, 1, 1, 3, 1, 0, 0, -1},
         {1, 2},
         {2, 1},
         false,
         1e-12,
         {2, 1, 1, 2}},
    };
    for (const NamedCase& c : cases) {
        const Evaluation ev = evaluate_form(c.a, c.mu, c.e, c.n, !c.mu.empty(), {}, c.sigma);
        EXPECT_EQ(inaccurate(ev.result, ev.accuracy), c.warns)
            << c.name << ": " << ev.result << " bound " << ev.accuracy.error_bound;
        if (!c.warns) {
            EXPECT_LT(ev.accuracy.error_bound, c.tight * std::fabs(ev.result))
                << c.name << " cancels " << ev.accuracy.cancellation_bits;
        }
    }
}

// A badly scaled Sigma = [1e12 5e5; 5e5 1] with a form scaled like its inverse: the factor's
// rounding costs the binary128 sum some 5 digits, which the bound sees (the exact value from the
// rational evaluator).
TEST(FormBounds, ABadlyScaledCovarianceWarns) {
    const double t = 1e6, det = t * t - t * t * 0.25;
    const Vector sigma = {t * t, t * 0.5, t * 0.5, 1};
    const Vector a = {1 / det, -t * 0.5 / det, -t * 0.5 / det, t * t / det, 1, 0, 0, -1}, e = {2, 2}, mu = {1, 1};
    for (const bool with_mean : {false, true}) {
        const Evaluation ev = evaluate_form(a, mu, e, 2, with_mean, {}, sigma);
        const double exact = form_product_moment_exact(a.data(), with_mean ? mu.data() : nullptr, sigma.data(),
                                                       e.data(), 2, 2);
        const auto range = error_range(ev.result, exact);
        EXPECT_GT(range.low, 1e-8L * std::fabs(exact)) << "with mean " << with_mean;
        EXPECT_GE(static_cast<long double>(ev.accuracy.error_bound), range.high);
        EXPECT_TRUE(inaccurate(ev.result, ev.accuracy));
    }
}

// M+ at nonnegative data is the moment itself: against the closed forms for A = [2 1; 1 3],
// Sigma = [2 1; 1 2], mu = (1, 2), where tr(A Sigma) = 12, mu'A mu = 18, tr((A Sigma)^2) = 114,
// mu'A Sigma A mu = 186 and tr(A Sigma^2) = 33: E[x'Ax] = 30, E[(x'Ax)^2] = 30^2 + 2·114 + 4·186
// = 1872 (zero mean 12^2 + 228 = 372), E[x'Ax·x'x] = 12·4 + 2·33 = 114 at zero mean; and against
// the corpus' cases whose data are nonnegative (Sigma = I among them). It is an upper bound, within
// its allowance for its own roundings (some hundreds of them: 1e-12).
TEST(AbsoluteFormMoment, IsTheMomentAtNonnegativeData) {
    const Vector a = {2, 1, 1, 3, 1, 0, 0, 1}, mu = {1, 2};
    const std::vector<WideReal> sigma = {2, 1, 1, 2};
    struct Closed {
        const double* mu;
        std::vector<std::int64_t> s;
        double moment;
    };
    for (const Closed& c : {Closed{mu.data(), {1, 0}, 30}, Closed{mu.data(), {2, 0}, 1872},
                            Closed{nullptr, {2, 0}, 372}, Closed{nullptr, {1, 1}, 114}}) {
        const auto m = static_cast<long double>(absolute_form_moment(a.data(), sigma.data(), c.mu, c.s, 2, nullptr));
        EXPECT_GE(m, c.moment);
        EXPECT_LE(m, c.moment * (1 + 1e-12));
    }
    int checked = 0;
    for (const bool with_sigma : {false, true})
        for (const FormCase& c : corpus(with_sigma)) {
            const auto n = static_cast<std::size_t>(c.n);
            std::vector<WideReal> z(n * n, 0);
            for (std::size_t r = 0; r < n * n; ++r) z[r] = with_sigma ? c.sigma[r] : (r % (n + 1) == 0);
            auto negative = [](double x) { return x < 0; };
            if (std::any_of(c.a.begin(), c.a.end(), negative) || std::any_of(c.mu.begin(), c.mu.end(), negative) ||
                std::any_of(z.begin(), z.end(), [](WideReal x) { return x < 0; }) ||
                std::any_of(c.e.begin(), c.e.end(), [](double x) { return x != std::round(x); }))
                continue;
            std::vector<std::int64_t> s;
            for (const double x : c.e) s.push_back(static_cast<std::int64_t>(x));
            const auto m = static_cast<long double>(
                absolute_form_moment(c.a.data(), z.data(), c.mu.empty() ? nullptr : c.mu.data(), s, c.n, nullptr));
            const auto range = error_range(c.exact, c.exact);  // the exact moment within half an ulp of c.exact
            EXPECT_GE(m, static_cast<long double>(c.exact) - range.high) << c.klass << " n " << c.n;
            EXPECT_LE(m, static_cast<long double>(c.exact) * (1 + 1e-12L) + range.high) << c.klass << " n " << c.n;
            ++checked;
        }
    EXPECT_GE(checked, 16);
}

// The identity E[(x'Ax)^2] = (tr A)^2 + 2 tr A^2 = 25 + 2·15 = 55 for A = [2 1; 1 3]; 1 for S = 0
// (exact, bound 0); no bound for an exponent that is no integer; +Inf for a result that is not
// finite.
TEST(FormBounds, DirectResults) {
    const Vector a = {2, 1, 1, 3};
    const Evaluation square = evaluate_form(a, {}, {2}, 2, false);
    EXPECT_EQ(square.result, 55);
    EXPECT_GT(square.accuracy.error_bound, 0);
    const Evaluation one = evaluate_form({2, 1, 1, 3, 1, 0, 0, -1}, {}, {0, 0}, 2, false);
    EXPECT_EQ(one.result, 1);
    EXPECT_EQ(one.accuracy.error_bound, 0);
    EXPECT_TRUE(std::isnan(evaluate_form(a, {}, {2.4}, 2, false).accuracy.error_bound));
    const Evaluation huge = evaluate_form({1e300, 0, 0, 1e300}, {}, {2}, 2, false);
    EXPECT_EQ(huge.result, INFINITY);
    EXPECT_EQ(huge.accuracy.error_bound, INFINITY);
    const Evaluation nan = evaluate_form({1, NAN, NAN, 1, 1, 0, 0, 1}, {}, {1, 1}, 2, false);
    EXPECT_TRUE(std::isnan(nan.result));
    EXPECT_FALSE(inaccurate(nan.result, nan.accuracy));
}

}  // namespace
}  // namespace mvnmoments
