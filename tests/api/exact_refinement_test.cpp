// Bounds refined from the exact moment: a result in 'double' or 'quad' that its sum's bound
// leaves in doubt, where the exact moment is cheap, is bounded by its true error; so a result
// that is right does not warn, and one that lost digits still does, with a bound that covers
// its error. The results keep their bits.

#include <gtest/gtest.h>

#include <gmpxx.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "api/exact_refinement.hpp"
#include "api/function_table.hpp"
#include "tests/array_views.hpp"
#include "tests/expect_error.hpp"

namespace mvnmoments {
namespace {

using Vector = std::vector<double>;

using testing::matrix;
using testing::vector;

const double tiny = 0x1p-1074;
const Vector I2 = {1, 0, 0, 1}, zeros2 = {0, 0, 0, 0}, ones = {1, 1}, e11 = {1, 1}, e33 = {3, 3}, e02 = {0, 2},
             e3 = {3}, e1 = {1}, e80 = {80}, one = {1}, swap = {0, 1, 1, 0}, big_diag = {0x1p53, 0, 0, 1},
             forms = {1e300, 0, 0, 0, 0, 0, 0, 1}, d10 = {1, 0, 0, 0}, wide = {1, 0, 0, 0x1p1000}, tiny1 = {tiny},
             far = {-1e103}, huge1 = {1e300}, e2 = {2};

// Moments the sums' bounds could not certify, each with its exact value (closed forms:
// E[x1^a x2^b] = E[x1^a] E[x2^b] for independent coordinates, E[x^80] = 79!!, E[x'Ax] = tr A,
// E[(x'Ax)^3] = 0 for A = [0 1; 1 0] (x'Ax = 2 x1 x2), E[(mu'mu)^3] = 8 for Sigma = 0, and
// moments beyond the doubles, whose rounding is an infinity: E[x^3] = mu^3 + 3 mu below
// -2^1024 for mu = -1e103, E[(a x^2)^2] = 3 a^2 above it for a = 1e300).
struct Case {
    const char* function;
    std::vector<ArrayView> inputs;
    std::optional<Vector> form_sigma;
    double moment;
    bool warns;  // the result lost digits
};

TEST(ExactRefinement, RightResultsDoNotWarnAndLostDigitsStillDo) {
    const double double_factorial_79 = 0x1.96b31270cd062p+195;  // 79!!, correctly rounded
    const Case cases[] = {
        {"normprod", {matrix(I2, 2, 2), vector(e11)}, {}, 0, false},
        {"normprod", {matrix(I2, 2, 2), vector(e33)}, {}, 0, false},
        {"normprodx", {matrix(I2, 2, 2), vector(e33)}, {}, 0, false},
        {"normprod", {matrix(big_diag, 2, 2), vector(e02)}, {}, 1, false},
        {"formprod", {matrix(swap, 2, 2), vector(e3)}, {}, 0, false},
        {"formprod", {matrix(tiny1, 1, 1), vector(e1)}, {}, tiny, false},
        {"formprod", {matrix(forms, 2, 2, 2), vector(e02)}, {}, 3, false},
        {"formprod", {matrix(d10, 2, 2), vector(e1)}, wide, 1, false},
        {"formprodmu", {vector(ones), matrix(I2, 2, 2), vector(e3)}, zeros2, 8, false},
        {"normprodmu", {vector(far), matrix(one, 1, 1), vector(e3)}, {}, -INFINITY, false},
        {"formprod", {matrix(huge1, 1, 1), vector(e2)}, {}, INFINITY, false},
        {"normprod", {matrix(one, 1, 1), vector(e80)}, {}, double_factorial_79, true},
    };
    for (const Case& c : cases) {
        const FunctionRow& row = function_named(c.function);
        MomentArguments a = bind_arguments(row.inputs, c.inputs, Conformance::exact);
        if (c.form_sigma) bind_form_covariance(matrix(*c.form_sigma, 2, 2), a);
        for (const std::optional<int> threads : {std::optional<int>{}, std::optional<int>{3}}) {
            SCOPED_TRACE(std::string(c.function) + (threads ? " on 3 threads" : ""));
            // The refinement with a budget to spare (a call estimated at a minute), and as a
            // call makes it, with its own estimate or 1 ms.
            Accuracy unrefined;
            const double m = evaluate_unrefined(row, a, {threads}, {}, &unrefined);
            Accuracy refined = unrefined;
            refine_with_exact(row, a, {threads}, {}, m, refined, 6e10);
            EXPECT_EQ(std::string(refined.method), unrefined.method);
            if (std::isfinite(c.moment)) {
                EXPECT_GE(refined.error_bound, std::fabs(m - c.moment));
            } else {
                EXPECT_EQ(m, c.moment);
                EXPECT_EQ(refined.error_bound, INFINITY);
            }
            EXPECT_LE(refined.error_bound, unrefined.error_bound);
            EXPECT_EQ(inaccurate(m, refined), c.warns) << m << " bound " << refined.error_bound;
            // The exact product moments know when the moment is their result: a result that
            // is the moment itself has bound 0.
            if (std::string_view(c.function).starts_with("normprod") && m == c.moment && std::isfinite(m)) {
                EXPECT_EQ(refined.error_bound, 0);
            }
            Accuracy called;
            const double as_called = evaluate_function(row, a, {threads}, {}, &called);
            EXPECT_EQ(std::memcmp(&m, &as_called, sizeof m), 0) << "the result's bits";
            EXPECT_TRUE(called.error_bound == refined.error_bound || called.error_bound == unrefined.error_bound);
        }
    }
}

// What the rounded moment M^ tells of a result m: its bound and whether m is M^ itself, from
// an unrefined accuracy of bound 1e300 (NaN where the refinement leaves it).
TEST(ExactRefinement, TheBoundOfTheTrueError) {
    const double inf = INFINITY;
    struct Row {
        double m, rounded, bound;  // the bound at least this (exactly this where `exact`)
        bool exact, correctly_rounded;
    };
    const Row rows[] = {
        {0, 0, tiny, true, true},      // 0 is the rounded moment: the moment within 2^-1075
        {-0.0, 0, tiny, true, false},  // the other zero is within 2^-1075 as well
        {1, 1, 0x1p-53, true, true},
        {1, 1 + 0x1p-52, 0x1p-52 + 0x1p-53, false, false},
        {3, -1e-300, 3, false, false},
        {inf, inf, inf, true, true},  // the moment itself may be finite, beyond the doubles
        {-inf, -inf, inf, true, true},
        {0x1p-1022, 0x1p-1022, tiny, true, true},  // the moment may be 2^-1075 away
        {1, inf, 1e300, true, false},              // left as it was
        {inf, 1, 1e300, true, false},
        {NAN, 1, 1e300, true, false},
        {1, NAN, 1e300, true, false},
    };
    for (const Row& r : rows) {
        Accuracy a = {1e300, 0, "quad"};
        refine_from_exact(r.m, r.rounded, a);
        SCOPED_TRACE(std::to_string(r.m) + " from " + std::to_string(r.rounded));
        if (r.exact) {
            EXPECT_EQ(a.error_bound, r.bound);
        } else {
            EXPECT_GE(a.error_bound, r.bound);
            EXPECT_LE(a.error_bound, 2 * r.bound);
        }
        EXPECT_EQ(a.correctly_rounded, r.correctly_rounded);
        if (r.correctly_rounded) {
            EXPECT_FALSE(inaccurate(r.m, a));  // an infinity too
        }
    }
}

// What the exact rounding knows of the moment's place beside M^ sharpens the bound: a moment
// that is M^ itself is |m - M^| away (0 for m = M^); one halfway between M^ and m, its
// neighbour on that side, is half a spacing away (the least subnormal at the least: 2^-1075 is
// no double); from M^'s other side, or with nothing known, the bound is |m - M^| plus M^'s
// granularity.
TEST(ExactRefinement, WhereTheMomentLiesBesideItsRounding) {
    constexpr MomentPlace at = MomentPlace::at_result, above = MomentPlace::halfway_above,
                          below = MomentPlace::halfway_below, unknown = MomentPlace::unknown;
    struct Row {
        double m, rounded;
        MomentPlace place;
        double bound;  // exactly this; NaN: at least |m - M^| plus M^'s granularity
        bool correctly_rounded;
    };
    const double general = NAN;
    const Row rows[] = {
        {7 * tiny, 8 * tiny, below, tiny, false},  // 7.5 ulps rounded to even
        {-7 * tiny, -8 * tiny, above, tiny, false},
        {tiny, 0, above, tiny, false},  // 2^-1075 rounded to 0
        {-tiny, -0.0, below, tiny, false},
        {1 - 0x1p-53, 1, below, 0x1p-54, false},  // 1 - 2^-54: below 1 the spacing halves
        {1 + 0x1p-52, 1, above, 0x1p-53, false},
        {7 * tiny, 6 * tiny, below, general, false},  // the tie lies on the other side
        {9 * tiny, 8 * tiny, unknown, general, false},
        {0, 0, at, 0, true},  // an exact 0
        {-0.0, 0, at, 0, false},
        {3, 3, at, 0, true},
        {3, 3 + 0x1p-51, at, 0x1p-51, false},
        {INFINITY, 1, at, 1e300, false},  // left as it was
    };
    for (const Row& r : rows) {
        Accuracy a = {1e300, 0, "double"};
        refine_from_exact(r.m, r.rounded, a, r.place);
        SCOPED_TRACE(std::to_string(r.m / tiny) + " from " + std::to_string(r.rounded / tiny));
        EXPECT_EQ(a.correctly_rounded, r.correctly_rounded);
        if (std::isnan(r.bound)) {
            EXPECT_GE(a.error_bound, std::fabs(r.m - r.rounded) + rounding_granularity(r.rounded));
            continue;
        }
        EXPECT_GE(a.error_bound, r.bound);
        EXPECT_LE(a.error_bound, std::nextafter(r.bound, INFINITY));
        if (r.bound < 1e300) {
            EXPECT_FALSE(inaccurate(r.m, a));
        }
    }
}

// E[x^4] = 3·10^-600 for a variance of 1e-300 rounds to +0, which the exact moment decides at
// once; the moment is not 0, so a zero result is bounded by the granularity, never by 0.
TEST(ExactRefinement, AnUnderflowIsNoExactZero) {
    const Vector variance = {1e-300}, e4 = {4};
    const FunctionRow& row = function_named("normprod");
    const MomentArguments a = bind_arguments(row.inputs, {{matrix(variance, 1, 1), vector(e4)}}, Conformance::exact);
    for (const std::optional<Precision> precision : {std::optional<Precision>{}, std::optional(Precision::binary128)}) {
        Accuracy accuracy;
        const double m = evaluate_function(row, a, {}, precision, &accuracy);
        EXPECT_EQ(m, 0);
        EXPECT_GE(accuracy.error_bound, tiny);
        EXPECT_FALSE(inaccurate(m, accuracy));
    }
}

// The family of the campaign: E[x1^2 x2^2] = a b for independent coordinates of variances
// a = 1.25·2^-512, b = 1.5·2^-560 is 7.5·2^-1074, a tie the sums give as 7·2^-1074.
TEST(ExactRefinement, ATiedSubnormalMomentDoesNotWarn) {
    const Vector diagonal = {0x1.4p-512, 0, 0, 0x1.8p-560}, e22 = {2, 2};
    const FunctionRow& row = function_named("normprod");
    const MomentArguments a = bind_arguments(row.inputs, {{matrix(diagonal, 2, 2), vector(e22)}}, Conformance::exact);
    for (const std::optional<Precision> precision : {std::optional<Precision>{}, std::optional(Precision::binary64)}) {
        Accuracy accuracy;
        const double m = evaluate_function(row, a, {}, precision, &accuracy);
        EXPECT_TRUE(m == 7 * tiny || m == 8 * tiny) << m / tiny;
        EXPECT_GE(accuracy.error_bound, tiny);  // |m - 7.5·2^-1074| = 2^-1075, rounded up
        EXPECT_FALSE(inaccurate(m, accuracy)) << m / tiny << " bound " << accuracy.error_bound / tiny;
    }
}

// The caller's interrupt reaches the exact evaluation too.
TEST(ExactRefinement, TheCallersInterruptStopsIt) {
    const FunctionRow& row = function_named("normprod");
    const MomentArguments a = bind_arguments(row.inputs, {{matrix(one, 1, 1), vector(e80)}}, Conformance::exact);
    Accuracy accuracy = {1e300, 0, "double"};
    int calls = 0;
    const EvaluationOptions stop{{}, [&](std::int64_t, std::int64_t) { return ++calls >= 1; }};
    testing::expect_error(ErrorKind::interrupted, [&] { refine_with_exact(row, a, stop, {}, 1.0, accuracy, 1e9); });
}

// A sum over a symmetric part that binary64 rounded bounds the moment of the rounded matrix,
// not of the given one: it has no bound of its own, and the refined one covers the true error.
// E[x1 x2] = (Sigma12 + Sigma21)/2 exactly, here 1.7531948638760851... (no double).
TEST(ExactRefinement, ARoundedSymmetricPartHasNoBoundOfItsOwn) {
    const Vector sigma = {3.1073984013446556, 1.7531948638760853, 1.753194863876085, 3.081741865576545};
    const mpq_class moment = (mpq_class(sigma[1]) + mpq_class(sigma[2])) / 2;
    for (const char* function : {"normprod", "normprodx"}) {
        const FunctionRow& row = function_named(function);
        const MomentArguments a = bind_arguments(row.inputs, {{matrix(sigma, 2, 2), vector(e11)}}, Conformance::exact);
        Accuracy unrefined;
        const double m = evaluate_unrefined(row, a, {}, {}, &unrefined);
        EXPECT_EQ(unrefined.error_bound, INFINITY) << function;
        Accuracy refined = unrefined;
        refine_with_exact(row, a, {}, {}, m, refined, 6e10);
        EXPECT_GE(mpq_class(refined.error_bound), abs(mpq_class(m) - moment)) << function;
        EXPECT_FALSE(inaccurate(m, refined)) << function;
    }
}

// A sum whose intermediate values leave the range gives a NaN the inputs do not hold: refused,
// naming 'exact', which gives the moment (about -1.8e308 here).
TEST(ExactRefinement, ANaNOfFiniteInputsIsRefused) {
    const Vector mu = {5.967886050220265e+153, 6.415779476841148e+153, -7.277208989968056e+153};
    const Vector a = {-0.05387204276441793,   -0.0040408917423342405, 0.17631160725058725,
                      -0.0040408917423342405, -0.9640617494641315,    0.09783904980033054,
                      0.17631160725058725,    0.09783904980033054,    0.18457273800726148};
    const Vector sigma = {1.2647968034265912e+308,  -5.901630367727759e+307, -4.0515136100531747e+307,
                          -5.901630367727759e+307,  1.4366662988116679e+308, 8.42766173615272e+307,
                          -4.0515136100531747e+307, 8.42766173615272e+307,   1.0539592115166508e+308};
    const FunctionRow& row = function_named("formprodmu");
    MomentArguments args = bind_arguments(row.inputs, {{vector(mu), matrix(a, 3, 3), vector(e1)}}, Conformance::exact);
    bind_form_covariance(matrix(sigma, 3, 3), args);
    const double exact = evaluate_function(row, args, {}, Precision::exact);
    EXPECT_TRUE(std::isfinite(exact) && exact < -1e308);
    testing::expect_error(ErrorKind::overflow, [&] { evaluate_function(row, args); });
    const Vector nan_mu = {NAN, 0, 0};  // a NaN the inputs hold propagates
    MomentArguments with_nan = args;
    with_nan.mu = nan_mu.data();
    EXPECT_TRUE(std::isnan(evaluate_function(row, with_nan)));
}

}  // namespace
}  // namespace mvnmoments
