// The function table: every row computes its moment from arguments bound by the shared shape
// rules, and those rules read MATLAB's leading blocks or demand exact shapes as asked.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/function_table.hpp"
#include "api/moment_box.hpp"
#include "tests/array_views.hpp"
#include "tests/expect_error.hpp"

namespace mvnmoments {
namespace {

using Vector = std::vector<double>;

using testing::matrix;
using testing::vector;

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

std::uint64_t bits_of(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// A list of rows as a column-major matrix, appended to out.
void append_columns(const nlohmann::json& rows, Vector& out) {
    const std::size_t n = rows.size(), base = out.size();
    out.resize(base + n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) out[base + i + j * n] = rows[i][j].get<double>();
}

// fl(fl(M + M')·0.5) of each n-by-n matrix in place, each pair summed once in binary64.
void round_symmetric_parts(Vector& m, std::size_t n) {
    for (std::size_t base = 0; base < m.size(); base += n * n)
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t i = j + 1; i < n; ++i)
                m[base + i + j * n] = m[base + j + i * n] = (m[base + i + j * n] + m[base + j + i * n]) * 0.5;
}

// One call of the corpus: its inputs in the row's order, and 'Sigma' of the forms.
struct Call {
    Vector mu, sigma, a, s;
    std::int64_t n = 0;
    MomentArguments bind(const FunctionRow& row) const {
        const std::int64_t p = static_cast<std::int64_t>(s.size());
        std::vector<ArrayView> inputs;
        for (const InputRule& rule : row.inputs) {
            if (rule.role == InputRole::mean) inputs.push_back(vector(mu));
            if (rule.role == InputRole::covariance) inputs.push_back(matrix(sigma, n, n));
            if (rule.role == InputRole::matrices) inputs.push_back(matrix(a, n, n, p));
            if (rule.role == InputRole::exponents) inputs.push_back(vector(s));
        }
        MomentArguments bound = bind_arguments(row.inputs, inputs, Conformance::exact);
        if (!a.empty() && !sigma.empty()) bind_form_covariance(matrix(sigma, n, n), bound);
        return bound;
    }
};

TEST(FunctionTable, ExactTakesTheExactSymmetricPart) {
    // Asymmetric Sigma and A_i against the exact moments of (M + M')/2 from rational arithmetic,
    // rounded once: first A = [1 1+2^-52; 1 1], E[(x'Ax)^2] = 12 + 2^-50 + 2^-104 and, with
    // mu = (1, -2), E[x'Ax] = 3 - 2^-51, where (M + M')/2 rounded to binary64 gives 12 and 3.
    // 'exact' takes the exact part; the sums of the other precisions the rounded one.
    std::ifstream file(MVNMOMENTS_ASYMMETRIC_CORPUS);
    ASSERT_TRUE(file) << MVNMOMENTS_ASYMMETRIC_CORPUS;
    const nlohmann::json corpus = nlohmann::json::parse(file);
    ASSERT_GE(corpus.size(), 60u);
    EXPECT_EQ(corpus[0]["exact_hex"], "4028000000000001");  // 0x1.8000000000001p+3
    EXPECT_EQ(std::stoull(corpus[1]["exact_hex"].get<std::string>(), nullptr, 16), bits_of(3 - 0x1p-51));
    for (const nlohmann::json& c : corpus) {
        const FunctionRow& row = function_named(c["function"].get<std::string>());
        Call call;
        if (!c["a"].is_null())
            for (const nlohmann::json& m : c["a"]) append_columns(m, call.a);
        if (!c["sigma"].is_null()) append_columns(c["sigma"], call.sigma);
        if (!c["mu"].is_null()) call.mu = c["mu"].get<Vector>();
        call.s = c["exponents"].get<Vector>();
        call.n = static_cast<std::int64_t>(c["a"].is_null() ? c["sigma"].size() : c["a"][0].size());
        const std::uint64_t expected = std::stoull(c["exact_hex"].get<std::string>(), nullptr, 16);
        const std::string label = c.dump();

        const MomentArguments bound = call.bind(row);
        EXPECT_EQ(bits_of(evaluate_function(row, bound, {}, Precision::exact)), expected) << label;
        EXPECT_EQ(bits_of(evaluate_function(row, bound, {3}, Precision::exact)), expected) << label;
        if (c["a"].is_null()) {  // the box's one table, its last entry the moment at s
            const MomentBox box = moment_box(row, bound, Precision::exact, sizeof(double));
            std::vector<double> moments(static_cast<std::size_t>(box.count));
            evaluate_box(row, bound, box, {}, Precision::exact, moments, {});
            EXPECT_EQ(bits_of(moments.back()), expected) << label;
        }
        // The default precision: the moment of the rounded symmetric parts, bit for bit.
        Call rounded = call;
        round_symmetric_parts(rounded.sigma, static_cast<std::size_t>(call.n));
        round_symmetric_parts(rounded.a, static_cast<std::size_t>(call.n));
        EXPECT_EQ(bits_of(evaluate_function(row, bound)), bits_of(evaluate_function(row, rounded.bind(row)))) << label;
    }

    // Pages of n-by-(n + 1) matrices (MATLAB's leading blocks): packed, and still asymmetric.
    const Vector wide = {1, 1, 1 + 0x1p-52, 1, 7, 7}, two = {2};
    const MomentArguments leading = bind_arguments(function_named("formprod").inputs,
                                                   std::vector{matrix(wide, 2, 3), vector(two)}, Conformance::leading);
    EXPECT_EQ(evaluate_function(function_named("formprod"), leading, {}, Precision::exact), 0x1.8000000000001p+3);
}

TEST(FunctionTable, ExactRefusesTheCovarianceTheSumsRefuse) {
    // 'Sigma' of the forms is checked through its symmetric part in every precision, not its
    // upper triangle: [1 3; -1 1] has (Sigma + Sigma')/2 = [1 1; 1 1], singular, a covariance
    // (its upper triangle read as symmetric, [1 3; 3 1], is not); [1 0; 4 1] has [1 2; 2 1],
    // of eigenvalue -1 (its upper triangle is I).
    const FunctionRow& row = function_named("formprod");
    const Vector identity = {1, 0, 0, 1}, one = {1};
    const Vector covariance = {1, -1, 3, 1}, no_covariance = {1, 4, 0, 1};  // column-major
    MomentArguments a = bind_arguments(row.inputs, std::vector{matrix(identity, 2, 2), vector(one)},
                                       Conformance::exact);
    bind_form_covariance(matrix(covariance, 2, 2), a);
    for (const Precision p : {Precision::binary128, Precision::exact})
        EXPECT_EQ(evaluate_function(row, a, {}, p), 2.0);  // tr((Sigma + Sigma')/2)
    bind_form_covariance(matrix(no_covariance, 2, 2), a);
    for (const Precision p : {Precision::binary128, Precision::exact})
        testing::expect_error(ErrorKind::covariance, [&] { evaluate_function(row, a, {}, p); });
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
