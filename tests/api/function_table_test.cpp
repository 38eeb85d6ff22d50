// The function table: every row computes its moment from arguments bound by the shared shape
// rules, and those rules read MATLAB's leading blocks or demand exact shapes as asked.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "api/function_table.hpp"
#include "tests/expect_error.hpp"

namespace mvnmoments {
namespace {

using Vector = std::vector<double>;

// The view points into data instead of copying it, so data must stay alive while elements are read
// through it. The element count comes from data itself and not from the shape, which lets a test
// claim a 2-by-2-by-2 array over only 4 elements. The last field is the number of dimensions: 2
// for a single page, otherwise 3.
ArrayView matrix(const Vector& data, std::int64_t rows, std::int64_t columns, std::int64_t pages = 1) {
    return {data.data(), static_cast<std::int64_t>(data.size()), {rows, columns, pages}, pages == 1 ? 2 : 3};
}
ArrayView vector(const Vector& data) { return matrix(data, static_cast<std::int64_t>(data.size()), 1); }

const Vector sigma = {2, 1, 1, 3}, mu = {1, 2}, e22 = {2, 2}, e11 = {1, 1};
const Vector a2 = {1, 0, 0, 1, 1, 0, 0, 2};  // I and diag(1, 2)

// Closed forms, one per row: E[x1^2 x2^2] = s11 s22 + 2 s12^2, E[x1 x2] = s12 + mu1 mu2,
// E[x'A1x x'A2x] = tr A1 tr A2 + 2 tr(A1 A2), and with a mean
// + tr A1 mu'A2mu + tr A2 mu'A1mu + 4 mu'A1A2mu + mu'A1mu mu'A2mu = 12 + 2·9 + 3·5 + 4·9 + 5·9.
struct Case {
    std::vector<ArrayView> inputs;
    double moment;
};
// With the numbers put in: normprod is 2·3 + 2·1² = 8 and normprodmu is 1 + 1·2 = 3. For the forms
// tr A1 = 2, tr A2 = 3 and tr(A1 A2) = 3, so formprod is 2·3 + 2·3 = 12, and the mean brings
// formprodmu to 126. The views take pointers from the arrays above, which therefore have to be
// defined before this map.
const std::map<std::string, Case> closed_forms = {
    {"normprod", {{matrix(sigma, 2, 2), vector(e22)}, 8}},
    {"normprodx", {{matrix(sigma, 2, 2), vector(e22)}, 8}},
    {"normprodmu", {{vector(mu), matrix(sigma, 2, 2), vector(e11)}, 3}},
    {"normprodmux", {{vector(mu), matrix(sigma, 2, 2), vector(e11)}, 3}},
    {"formprod", {{matrix(a2, 2, 2, 2), vector(e11)}, 12}},
    {"formprodmu", {{vector(mu), matrix(a2, 2, 2, 2), vector(e11)}, 12 + 18 + 15 + 36 + 45}},
};

TEST(FunctionTable, EveryRowGivesItsClosedForm) {
    // Equal sizes together with the lookup of each row's name below keep table and map in step: a
    // new row fails here until it gets a case.
    ASSERT_EQ(function_table().size(), closed_forms.size()) << "a row without a closed-form case here";
    for (const FunctionRow& row : function_table()) {
        const auto known = closed_forms.find(std::string(row.name));
        ASSERT_NE(known, closed_forms.end()) << row.name;
        // The inputs have exactly the shapes the rows ask for, so both conformances must accept
        // them and lead to the same moment.
        for (const Conformance c : {Conformance::leading, Conformance::exact}) {
            const MomentArguments a = bind_arguments(row.inputs, known->second.inputs, c);
            // The tolerance is relative, for example 8e-12 for a moment of 8. It works as a bound
            // because the expected moments are all positive.
            EXPECT_NEAR(evaluate_function(row, a), known->second.moment, 1e-12 * known->second.moment) << row.name;
            EXPECT_NEAR(evaluate_function(row, a, {3}), known->second.moment, 1e-12 * known->second.moment) << row.name;
        }
        // Comparing addresses shows that the lookup returns the table's own row and not a copy.
        EXPECT_EQ(&function_named(row.name), &row);
        EXPECT_FALSE(row.summary.empty());
    }
    // The two lookups treat an unknown name differently: find_function returns null,
    // function_named throws.
    EXPECT_EQ(find_function("normprodz"), nullptr);
    testing::expect_error(ErrorKind::type, [] { function_named("normprodz"); });
}

TEST(BindArguments, LeadingReadsBlocksAndPrefixesExactWantsShapes) {
    const FunctionRow& with_mean = function_named("normprodmu");
    const FunctionRow& forms = function_named("formprodmu");
    // Stored by columns, the first four elements of wide equal sigma, so the leading 2-by-2 block
    // of a 2-by-3 view is a valid covariance and only the third column is surplus.
    const Vector wide = {2, 1, 1, 3, 7, 7}, long_mu = {1, 2, 9};
    struct Shape {
        const FunctionRow& row;
        std::vector<ArrayView> inputs;
        bool leading_fits, exact_fits;
    };
    // Shapes are judged by dimensions as well as by element counts: the 2-by-1-by-4 array holds
    // the same 8 elements as the accepted 2-by-2-by-2 one and is still refused. Whatever the exact
    // rules accept here, the leading rules accept too.
    const Shape shapes[] = {
        {with_mean, {vector(mu), matrix(sigma, 2, 2), vector(e11)}, true, true},
        {with_mean, {vector(mu), matrix(wide, 2, 3), vector(e11)}, true, false},      // extra columns
        {with_mean, {vector(long_mu), matrix(sigma, 2, 2), vector(e11)}, true, false},  // a longer mu
        {with_mean, {vector(mu), matrix(sigma, 2, 2), vector(long_mu)}, true, false},
        {with_mean, {vector({1}), matrix(sigma, 2, 2), vector(e11)}, false, false},   // a short mu
        {with_mean, {vector(mu), matrix(sigma, 2, 2), vector({1})}, false, false},
        {with_mean, {vector(mu), matrix(Vector(4), 4, 1), vector(e11)}, false, false},  // 4 rows, 4 elements
        {forms, {vector(mu), matrix(a2, 2, 2, 2), vector(e11)}, true, true},
        {forms, {vector(mu), matrix(a2, 2, 2, 2), vector({1})}, false, false},        // p = 2 matrices
        {forms, {vector(mu), matrix(a2, 2, 1, 4), vector(e11)}, false, false},        // fewer columns than rows
        {forms, {vector(mu), matrix(Vector(4), 2, 2, 2), vector(e11)}, false, false},  // 4 of 8 elements
    };
    for (const Shape& shape : shapes) {
        for (const Conformance c : {Conformance::leading, Conformance::exact}) {
            const bool fits = c == Conformance::leading ? shape.leading_fits : shape.exact_fits;
            if (fits) {
                const MomentArguments a = bind_arguments(shape.row.inputs, shape.inputs, c);
                // The order stays 2 even when mu has three elements or Sigma three columns, so
                // surplus input must not enlarge the problem.
                EXPECT_EQ(a.n, 2);
                // The bound mean is the caller's own array, not a copy. Both rows used here take
                // mu as their first input, hence index 0.
                EXPECT_EQ(a.mu, shape.inputs[0].data);
            } else {
                testing::expect_error(ErrorKind::size, [&] { bind_arguments(shape.row.inputs, shape.inputs, c); });
            }
        }
    }
    // A missing input is reported as a wrong number of arguments, before and apart from any
    // question of size.
    testing::expect_error(ErrorKind::nargin, [&] {
        bind_arguments(with_mean.inputs, std::vector{vector(mu), matrix(sigma, 2, 2)}, Conformance::exact);
    });
}

TEST(BindArguments, MessagesNameTheInputInTheHostsSpelling) {
    const FunctionRow& row = function_named("normprod");
    const std::vector<ArrayView> short_s = {matrix(sigma, 2, 2), vector({1})};
    try {
        bind_arguments(row.inputs, short_s, Conformance::exact);
        // FAIL records the failure and returns from the test, so a call that accepts the short s
        // cannot pass unnoticed.
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "s must hold 2 elements (one exponent per row of sigma); got 1");
    }
    try {
        bind_arguments(row.inputs, short_s, Conformance::leading);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "s needs at least 2 elements (one exponent for each row of Sigma); got 1");
    }
    // n·n beyond int64 in the message, not a wrapped product.
    const ArrayView huge = {sigma.data(), 0, {std::int64_t{1} << 40, 0, 1}, 2};
    // The view claims 2^40 rows, so a square Sigma would need 2^80 elements, far above the int64
    // limit of 2^63 - 1. Its element count is 0, so the call has to be refused from the shape
    // alone.
    try {
        bind_arguments(row.inputs, std::vector{huge, vector(e22)}, Conformance::leading);
        FAIL();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("more than 2^63"), std::string::npos) << e.what();
    }
}

TEST(BindFormCovariance, ExactlyTheOrderOfA) {
    for (const FunctionRow& row : function_table())
        EXPECT_EQ(row.takes(sigma_option), row.name == "formprod" || row.name == "formprodmu") << row.name;
    const MomentArguments bound = bind_arguments(function_named("formprod").inputs,
                                                 std::vector{matrix(a2, 2, 2, 2), vector(e11)}, Conformance::exact);
    const Vector wide = {2, 1, 1, 3, 7, 7}, nine(9);
    struct Shape {
        ArrayView sigma;
        bool fits;
    };
    // Unlike the Sigma input under the leading rules, this option gets no leniency: the 2-by-3
    // array, whose leading block would do, is refused.
    const Shape shapes[] = {
        {matrix(sigma, 2, 2), true},
        {matrix(wide, 2, 3), false},               // not square
        {matrix(nine, 3, 3), false},               // of another order
        {{sigma.data(), 4, {2, 2, 1}, 3}, false},  // three dimensions
        {{sigma.data(), 3, {2, 2, 1}, 2}, false},  // fewer elements than its shape
    };
    for (const Shape& shape : shapes) {
        // Each case starts from a fresh copy, so a covariance bound by one case cannot leak into
        // the next.
        MomentArguments a = bound;
        if (shape.fits) {
            bind_form_covariance(shape.sigma, a);
            EXPECT_EQ(a.form_sigma, shape.sigma.data);
        } else {
            testing::expect_error(ErrorKind::size, [&] { bind_form_covariance(shape.sigma, a); });
        }
    }
}

TEST(CheckedThreads, WholeCountsUpToTheCapOrZero) {
    EXPECT_EQ(checked_threads(0), 0);
    EXPECT_EQ(checked_threads(1), 1);
    EXPECT_EQ(checked_threads(most_threads), most_threads);
    // The count arrives as a double, so the refusals cover more than the range: a fraction, 2^31,
    // which no 32-bit int can hold, infinity, and NaN, which slips through a plain "too small or
    // too large" test because its comparisons are false.
    for (const double k : {-1.0, 1.5, most_threads + 1.0, 2147483648.0, std::nan(""),
                           std::numeric_limits<double>::infinity()})
        testing::expect_error(ErrorKind::type, [&] { checked_threads(k); });
}

}  // namespace
}  // namespace mvnmoments
