// The eigen step and the quadratic-form evaluators against closed forms and exact integer
// expansions of the polynomial (x'A_1x)^s_1 ··· (x'A_px)^s_p.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "core/contract/error.hpp"
#include "core/arithmetic/quad.hpp"
#include "quadform/eigen/step/form_moment_coefficient.hpp"
#include "quadform/eigen/form_product_moment.hpp"
#include "quadform/eigen/step/symmetric_eigenvalues.hpp"
#include "tests/expect_error.hpp"
#include "tests/failing_allocation.hpp"

namespace mvnmoments {
namespace {

using testing::expect_error;

using Vector = std::vector<double>;
// Results below start as this NaN, so an evaluator that returns without writing its result fails
// the comparison that follows, since NaN is near no number.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Unlike ==, a bytewise comparison accepts a NaN that was left untouched and tells +0 from -0.
bool same_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// |got - num/den| within a few units of binary128's last place.
void expect_quad_near(Quad got, double num, double den) {
    // The division is done in binary128, so a quotient such as 35/16 or 9/2 carries no binary64
    // rounding. The numerator and denominator must themselves be exact doubles.
    const Quad exact = to_quad(num) / to_quad(den);
    // A NaN result takes the second branch and leaves a NaN error, for which the <= below is
    // false, so it fails the check.
    const Quad error = got > exact ? got - exact : exact - got;
    const Quad scale = exact < Quad(0) ? -exact : exact;
    // The tolerance is relative above 1 and absolute below it, which keeps it usable for the cases
    // whose expected value is 0.
    EXPECT_TRUE(error <= to_quad(0x1p-100) * (scale > Quad(1) ? scale : Quad(1)))
        << to_double(got) << " vs " << num << "/" << den;
}

TEST(LapackWidth, MatchesTheLinkedLibrary) {
    // Linked against a LAPACK of the other width, the eigen step reports Error(eig) and
    // this test fails.
    EXPECT_EQ(lapack_integer_bits(), MVNMOMENTS_EXPECTED_LAPACK_BITS);
    const Vector c = {2, 1, 1, 2};  // eigenvalues 1 and 3
    expect_quad_near(form_moment_coefficient(1, c.data(), 2), 2, 1);    // tr C / 2
    expect_quad_near(form_moment_coefficient(2, c.data(), 2), 9, 2);    // (t_2 + t_1 d_1) / 4 = (10 + 8) / 4
}

// The step returns d_k = E[(x'Cx)^k] / (2^k k!) for x ~ N(0, I), not the moment itself. For C =
// I_1 and k = 3 that is 15 / (8·6) = 5/16.
TEST(EigenStep, ClosedForms) {
    struct Case {
        Vector c;
        std::int64_t n, k;
        double num, den;
    };
    const Vector i1 = {1}, i3 = {1, 0, 0, 0, 1, 0, 0, 0, 1}, plus_minus = {1, 0, 0, -1};
    const Vector i4 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, zero = {0, 0, 0, 0};
    // Odd orders of x1^2 - x2^2 vanish by symmetry. At k = 4 the formula has j = 2 and gives 3^2 /
    // 4! = 3/8. Order 0 is 1 for any matrix, as the last row checks.
    const Case cases[] = {
        // d_k(I_n) = prod_{i<k} (n/2 + i)/(i + 1): E[(x'x)^k] = n(n + 2)···(n + 2k - 2)
        {i1, 1, 1, 1, 2}, {i1, 1, 2, 3, 8}, {i1, 1, 3, 5, 16},
        {i3, 3, 1, 3, 2}, {i3, 3, 2, 15, 8}, {i3, 3, 3, 35, 16},
        {i4, 4, 5, 6, 1},
        // x1^2 - x2^2 = 2ab with a, b independent N(0, 1): d_2j = ((2j - 1)!!)^2 / (2j)!
        {plus_minus, 2, 1, 0, 1}, {plus_minus, 2, 2, 1, 2}, {plus_minus, 2, 3, 0, 1}, {plus_minus, 2, 4, 3, 8},
        {zero, 2, 1, 0, 1}, {zero, 2, 5, 0, 1},
        {{1, 2, 2, 3}, 2, 0, 1, 1},
    };
    for (const Case& c : cases) expect_quad_near(form_moment_coefficient(c.k, c.c.data(), c.n), c.num, c.den);
}

// With n = 0 the form is identically 0, so order 0 gives 1 and a positive order gives 0. The null
// pointers are allowed because there are no entries to read.
TEST(EigenStep, EmptyMatrixNeedsNoEigensolver) {
    EXPECT_TRUE(form_moment_coefficient(0, nullptr, 0) == Quad(1));
    EXPECT_TRUE(form_moment_coefficient(3, nullptr, 0) == Quad(0));
    EXPECT_TRUE(form_moment_coefficient_with_mean(3, nullptr, nullptr, 0) == Quad(0));
}

// Matrices are column-major, so in a 3 by 3 matrix the indices 1, 2 and 5 lie below the diagonal.
TEST(EigenStep, ReadsTheUpperTriangleAndLeavesTheMatrixUnchanged) {
    const Vector symmetric = {1, 2, 0.5, 2, 3, -1, 0.5, -1, 2};
    Vector other = symmetric;
    other[1] = 7;     // (2, 1)
    other[2] = nan;   // (3, 1)
    other[5] = -inf;  // (3, 2)
    // Copied after the lower triangle was overwritten, so the check also covers the NaN and the
    // infinity there. LAPACK's symmetric eigensolvers overwrite the matrix they are given, which
    // must not reach the caller's array.
    const Vector before = other;
    // If an entry below the diagonal entered the result, the 7 would change it or the NaN would
    // make this equality false.
    EXPECT_TRUE(form_moment_coefficient(3, symmetric.data(), 3) == form_moment_coefficient(3, other.data(), 3));
    for (std::size_t i = 0; i < other.size(); ++i) EXPECT_TRUE(same_bits(other[i], before[i]));

    const Vector mu = {1, -1, 2};
    const Vector copy = symmetric;
    // The value is ignored: this call only checks that the variant with a mean leaves its matrix
    // alone too.
    form_moment_coefficient_with_mean(4, copy.data(), mu.data(), 3);
    for (std::size_t i = 0; i < copy.size(); ++i) EXPECT_TRUE(same_bits(copy[i], symmetric[i]));
}

TEST(EigenStep, NonFiniteUpperTriangleGivesNaN) {
    for (const double bad : {nan, inf, -inf}) {
        const Vector c = {1, 0, bad, 1};  // (1, 2)
        EXPECT_TRUE(std::isnan(to_double(form_moment_coefficient(2, c.data(), 2))));
        const Vector mu = {1, 1};
        EXPECT_TRUE(std::isnan(to_double(form_moment_coefficient_with_mean(2, c.data(), mu.data(), 2))));
    }
}

// The scaling is the same 1 / (2^k k!), now with x ~ N(mu, I). For x ~ N(1, 1), E[x^2] = 2 and
// E[x^4] = 1 + 6 + 3 = 10, so the form 2x^2 gives 4/2 = 2 and 40/8 = 5.
TEST(EigenStepWithMean, ClosedForms) {
    const Vector two = {2}, one = {1}, zero = {0, 0, 0, 0}, mu2 = {3, 4};
    expect_quad_near(form_moment_coefficient_with_mean(0, two.data(), one.data(), 1), 1, 1);
    expect_quad_near(form_moment_coefficient_with_mean(1, two.data(), one.data(), 1), 2, 1);  // E[2x^2]/2
    expect_quad_near(form_moment_coefficient_with_mean(2, two.data(), one.data(), 1), 5, 1);  // E[4x^4]/8
    expect_quad_near(form_moment_coefficient_with_mean(3, zero.data(), mu2.data(), 2), 0, 1);
}

TEST(EigenStepWithMean, ZeroMeanIsTheZeroMeanStepBitForBit) {
    const Vector c = {1, 2, 0.5, 2, -3, 1.25, 0.5, 1.25, 2}, mu = {0, 0, 0};
    for (std::int64_t k = 1; k <= 6; ++k) {
        const Quad with = form_moment_coefficient_with_mean(k, c.data(), mu.data(), 3);
        const Quad without = form_moment_coefficient(k, c.data(), 3);
        EXPECT_EQ(std::memcmp(&with, &without, sizeof with), 0) << k;
    }
}

// ---- the evaluators ----

using Monomial = std::vector<int>;
using Polynomial = std::map<Monomial, Int128>;

// Multiplies two polynomials stored as maps from exponent vectors to integer coefficients. Both
// must have the same number of variables. Products that land on the same monomial are summed, as a
// new map entry starts at 0.
Polynomial product(const Polynomial& f, const Polynomial& g) {
    Polynomial h;
    for (const auto& [a, x] : f)
        for (const auto& [b, y] : g) {
            Monomial c(a.size());
            for (std::size_t k = 0; k < a.size(); ++k) c[k] = a[k] + b[k];
            h[c] += x * y;
        }
    return h;
}

// E[prod_i (x'A_i x)^s_i] for x ~ N(mu, I) with integer mu and A_i, exactly: expand the
// polynomial and take E[x^c] = prod_k m_{c_k}(mu_k), m_c = mu m_{c-1} + (c - 1) m_{c-2}.
double exact_form_moment(const Vector& a, const Vector& mu, const std::vector<int>& s) {
    // The dimension comes from mu, so a zero mean has to be passed as n zeros and not as an empty
    // vector.
    const std::size_t n = mu.size();
    // Starting from the constant 1 means that a matrix with exponent 0 contributes no factor, and
    // that no matrices at all give the moment 1.
    Polynomial poly = {{Monomial(n, 0), 1}};
    for (std::size_t i = 0; i < s.size(); ++i) {
        Polynomial form;
        for (std::size_t r = 0; r < n; ++r)
            for (std::size_t c = 0; c < n; ++c) {
                Monomial m(n, 0);
                ++m[r];
                ++m[c];
                // Entries (r, c) and (c, r) fall on the same monomial: [1 2; 2 3] becomes x1^2 + 4
                // x1 x2 + 3 x2^2. The cast drops fractions, so the entries must be integers.
                form[m] += static_cast<Int128>(a[r + c * n + i * n * n]);
            }
        for (int j = 0; j < s[i]; ++j) poly = product(poly, form);
    }
    Int128 sum = 0;
    for (const auto& [m, coefficient] : poly) {
        Int128 term = coefficient;
        for (std::size_t k = 0; k < n; ++k) {
            // With mu_k = 1 the recursion runs 1, 1, 2, 4, 10 for m_0 to m_4. The form above then
            // has the moment 2 + 4 + 3·2 = 12 at mu = (1, 1).
            Int128 before = 1, moment = static_cast<Int128>(mu[k]);  // m_0, m_1
            // The loop below does not run for exponent 0, so without this line an absent variable
            // would contribute mu_k instead of 1.
            if (m[k] == 0) moment = 1;
            for (int c = 2; c <= m[k]; ++c) {
                const Int128 next = static_cast<Int128>(mu[k]) * moment + (c - 1) * before;
                before = moment;
                moment = next;
            }
            term *= moment;
        }
        sum += term;
    }
    return static_cast<double>(sum);
}

// The matrices in a follow one another column by column, n·n entries each, and s has one exponent
// per matrix. They must be symmetric: the expansion reads every entry, while the eigen step reads
// only the upper triangle.
struct FormCase {
    std::int64_t n;
    Vector a;  // p matrices
    Vector mu;
    std::vector<int> s;
};

// These vectors must stay above the table, which copies them during its own initialization; within
// one source file, globals are initialized in order of definition.
const Vector a2 = {1, 2, 2, 3};
const Vector a22 = {2, 1, 1, 0, 1, -1, -1, 3};
const Vector a32 = {1, 0, 1, 0, 2, 0, 1, 0, 1, 0, 1, 0, 1, 1, 0, 0, 0, -1};
const Vector a33 = {1, 0, 1, 0, 2, 0, 1, 0, 1, 0, 1, 0, 1, 1, 0, 0, 0, -1, 1, 0, 0, 0, 1, 0, 0, 0, 1};
// The permutation test picks entry 8 by index and relies on its three 3 by 3 matrices, so new
// cases belong at the end.
const FormCase form_cases[] = {
    {2, a2, {1, 1}, {1}},          {2, a2, {1, 1}, {2}},          {2, a2, {1, -1}, {3}},
    {2, a22, {1, -1}, {1, 1}},     {2, a22, {0, 2}, {2, 1}},      {2, a22, {1, 1}, {2, 2}},
    {3, a32, {1, 0, 2}, {2, 1}},   {3, a32, {1, 1, 1}, {1, 2}},   {3, a33, {1, 0, -1}, {1, 1, 1}},
    {3, a33, {0, 1, 1}, {2, 0, 1}}, {1, {2, 3}, {1}, {1, 2}},     {2, {1, 0, 0, 3, 2, 0, 0, -1}, {2, 1}, {2, 3}},
};

TEST(FormProductMoment, MatchesTheExactExpansion) {
    for (const FormCase& c : form_cases) {
        const auto p = static_cast<std::int64_t>(c.s.size());
        const Vector e(c.s.begin(), c.s.end());
        // The zero-mean evaluator is compared with the same expansion at mu = 0; the table's means
        // are used in the next test.
        const double exact = exact_form_moment(c.a, Vector(c.mu.size(), 0.0), c.s);
        double got = nan;
        form_product_moment(got, c.a.data(), e.data(), c.n, p);
        // The tolerance is purely relative, so a case whose exact moment is 0 would demand exact
        // equality.
        EXPECT_NEAR(got, exact, 1e-12 * std::fabs(exact)) << "case with n = " << c.n << ", p = " << p;
    }
}

TEST(FormProductMomentWithMean, MatchesTheExactExpansion) {
    for (const FormCase& c : form_cases) {
        const auto p = static_cast<std::int64_t>(c.s.size());
        const Vector e(c.s.begin(), c.s.end());
        const double exact = exact_form_moment(c.a, c.mu, c.s);
        double got = nan;
        form_product_moment_with_mean(got, c.mu.data(), c.a.data(), e.data(), c.n, p);
        EXPECT_NEAR(got, exact, 1e-12 * std::fabs(exact)) << "case with n = " << c.n << ", p = " << p;
    }
}

// The dimension is an argument because an empty matrix list does not reveal it; the number of
// forms follows from the exponents.
double formprod(const Vector& a, const Vector& e, std::int64_t n) {
    double result = nan;
    form_product_moment(result, a.data(), e.data(), n, static_cast<std::int64_t>(e.size()));
    return result;
}

double formprodmu(const Vector& mu, const Vector& a, const Vector& e) {
    double result = nan;
    const auto n = static_cast<std::int64_t>(mu.size());
    form_product_moment_with_mean(result, mu.data(), a.data(), e.data(), n, static_cast<std::int64_t>(e.size()));
    return result;
}

TEST(FormProductMoment, WorkedValues) {
    EXPECT_EQ(formprod(a2, {1}, 2), 4.0);                                 // the trace
    EXPECT_EQ(formprod({1, 0, 0, 3}, {2}, 2), 36.0);                      // (tr A)^2 + 2 tr A^2, exact eigenvalues
    EXPECT_EQ(formprod({1, 5, 0, 3}, {2}, 2), 36.0);                      // the lower triangle is not read
    // The eigenvalues here are 2 ± sqrt(5), which no double holds, hence a tolerance where the
    // diagonal cases ask for equality. The value is 4^2 + 2·18 = 52.
    EXPECT_NEAR(formprod(a2, {2}, 2), 52.0, 1e-13);
    EXPECT_EQ(formprod({1, 0, 0, 1, 1, 0, 0, 2}, {1, 1}, 2), 12.0);       // tr A1 tr A2 + 2 tr(A1 A2)
    EXPECT_EQ(formprod({1, 0, 0, 1, 1, 0, 0, 2}, {1.4, 0.6}, 2), 12.0);   // exponents act as (1, 1)
    EXPECT_EQ(formprod({2, 3}, {1, 2}, 1), 270.0);                        // 2·9·E[x^6]
    EXPECT_EQ(formprod({5, 0, 0, 5, 1, 0, 0, 2}, {0, 2}, 2), 19.0);       // A2 alone, through the walk
    EXPECT_EQ(formprod({1}, {2.5}, 1), 15.0);                             // 2.5 acts as 3
    EXPECT_EQ(formprodmu({1}, {1}, {1}), 2.0);
    EXPECT_EQ(formprodmu({1}, {1}, {2}), 10.0);                           // E[x^4], x ~ N(1, 1)
    EXPECT_EQ(formprodmu({1}, {1, 1}, {1, 1}), 10.0);
    EXPECT_EQ(formprodmu({1, 1}, a2, {1}), 12.0);
    // (tr A + mu'A mu)^2 + 2 tr A^2 + 4 mu'A^2 mu = 12^2 + 36 + 4·34 = 316.
    EXPECT_NEAR(formprodmu({1, 1}, a2, {2}), 316.0, 1e-12);
    EXPECT_EQ(formprodmu({1, 1}, {1, 0, 2, 3}, {1}), 10.0);               // trace and mean use all of A
    // The upper triangle is that of a2, yet the result is not the 316 above, so the 0 below the
    // diagonal does enter.
    EXPECT_NEAR(formprodmu({1, 1}, {1, 0, 2, 3}, {2}), 208.0, 1e-12);     // eigenvalues see the upper triangle
}

// Total order 0 wins over an empty matrix: the moment is 1 even for n = 0. With a positive order
// and n = 0 it is 0. The exponent 0.4 rounds to 0 and so counts as order 0.
TEST(FormProductMoment, TotalOrderZeroAndEmptyMatrices) {
    EXPECT_EQ(formprod({}, {}, 2), 1.0);                   // p = 0
    EXPECT_EQ(formprod(a22, {0, 0.4}, 2), 1.0);            // S = 0
    EXPECT_EQ(formprodmu({1, 1}, a22, {0, 0}), 1.0);
    EXPECT_EQ(formprod({}, {0}, 0), 1.0);
    for (const Vector& e : {Vector{1}, Vector{3}, Vector{1, 2}}) {
        EXPECT_EQ(formprod({}, e, 0), 0.0);
        EXPECT_EQ(formprodmu({}, {}, e), 0.0);
    }
}

// These matrices have fractional entries, which the integer expansion cannot take, so the moments
// of total order 2 are written out from traces and from mu'X mu.
TEST(FormProductMomentWithMean, ClosedFormsOfLowOrder) {
    const Vector a1 = {1.5, -0.5, 0.25, -0.5, 2, 1, 0.25, 1, -1};
    const Vector b = {0.5, 1, 0, 1, -2, 0.75, 0, 0.75, 3};
    const Vector mu = {0.5, -1, 2};
    auto tr = [](const Vector& x) { return x[0] + x[4] + x[8]; };
    auto mul = [](const Vector& x, const Vector& y) {
        Vector z(9, 0.0);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) z[i + 3 * j] += x[i + 3 * k] * y[k + 3 * j];
        return z;
    };
    auto form = [&](const Vector& x) {
        double q = 0;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) q += mu[i] * x[i + 3 * j] * mu[j];
        return q;
    };
    const Vector ab = mul(a1, b), aa = mul(a1, a1);
    // This is (tr A + mu'A mu)(tr B + mu'B mu) + 2 tr(AB) + 4 mu'AB mu, multiplied out.
    const double one_one = tr(a1) * tr(b) + 2 * tr(ab) + tr(a1) * form(b) + tr(b) * form(a1) + 4 * form(ab) +
                           form(a1) * form(b);
    Vector both = a1;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_NEAR(formprodmu(mu, both, {1, 1}), one_one, 1e-12 * std::fabs(one_one));
    // Here tr A = 2.5 and mu'A mu = -4.625, so the value is (-2.125)^2 + 2·9.875 + 4·11.390625 =
    // 69.828125.
    const double square = std::pow(tr(a1) + form(a1), 2) + 2 * tr(aa) + 4 * form(aa);
    EXPECT_NEAR(formprodmu(mu, a1, {2}), square, 1e-12 * std::fabs(square));
}

TEST(FormProductMoment, PermutationAndSignSymmetries) {
    const FormCase& c = form_cases[8];  // n = 3, p = 3
    const Vector e = {1, 2, 2};
    // Each matrix takes 9 entries, so offset 18 is where A3 starts. The exponents must move with
    // the matrices: (1, 2, 2) for A1, A2, A3 becomes (2, 1, 2) for A3, A1, A2.
    Vector permuted(c.a.begin() + 18, c.a.end());  // A3, A1, A2
    permuted.insert(permuted.end(), c.a.begin(), c.a.begin() + 18);
    const double m = formprodmu(c.mu, c.a, e);
    EXPECT_NEAR(formprodmu(c.mu, permuted, {2, 1, 2}), m, 1e-12 * std::fabs(m));
    Vector negated = c.a;
    for (double& x : negated) x = -x;
    const double z = formprod(c.a, e, 3);
    EXPECT_NEAR(formprod(negated, e, 3), -z, 1e-12 * std::fabs(z));  // (-1)^5
    // The total order is 6 here, which is even, so negating every matrix leaves the moment
    // unchanged.
    EXPECT_NEAR(formprod(negated, {2, 2, 2}, 3), formprod(c.a, {2, 2, 2}, 3), 1e-12 * std::fabs(z));
}

TEST(FormProductMomentWithMean, ZeroMeanIsTheZeroMeanEvaluatorBitForBit) {
    for (const FormCase& c : form_cases) {
        const Vector e(c.s.begin(), c.s.end());
        const double with = formprodmu(Vector(c.mu.size(), 0.0), c.a, e);
        EXPECT_TRUE(same_bits(with, formprod(c.a, e, c.n)));
    }
}

TEST(FormProductMoment, NonFiniteMatricesGiveNaN) {
    EXPECT_TRUE(std::isnan(formprod({1, 0, 0, nan}, {2}, 2)));
    EXPECT_TRUE(std::isnan(formprodmu({1, 1}, {inf, 0, 0, 1}, {3})));
    EXPECT_TRUE(std::isnan(formprod({1, 0, 0, 1, inf, 0, 0, 1}, {2, 0}, 2)));  // 0·Inf enters C_v
    // A single form of order 1 is just its trace, here Inf + 1, so the infinity survives instead
    // of turning into NaN.
    EXPECT_EQ(formprod({inf, 0, 0, 1}, {1}, 2), inf);                         // the trace propagates Inf
}

TEST(FormProductMoment, ReportsUnusableExponentsAndOverflow) {
    expect_error(ErrorKind::exponent, [] { formprod(a2, {-1}, 2); });
    expect_error(ErrorKind::exponent, [] { formprodmu({1, 1}, a22, {1, nan}); });
    // The sum of the exponents, 2^33, fits easily, but the number of multi-indices, (2^32 + 1)^2,
    // exceeds 64 bits. In the next line the sum itself reaches 2^63, one past the largest int64.
    expect_error(ErrorKind::overflow, [] { formprod(a22, {0x1p32, 0x1p32}, 2); });
    expect_error(ErrorKind::overflow, [] { formprodmu({1}, {1, 1}, {0x1p62, 0x1p62}); });
}

TEST(FormProductMoment, StorageBeyondAnyAllocationIsAMemoryError) {
    // One form of order 2^61: the eigen step's 2^61 + 1 scaled moments cannot be held.
    const Vector a = {1}, s = {0x1p61};
    double result = 0;
    expect_error(ErrorKind::memory, [&] { form_product_moment(result, a.data(), s.data(), 1, 1); });
}

// Arming the failure hook with the largest count makes it a pure counter. The vectors are built
// before it is armed, and the count is read before it is disarmed, so the number is that of the
// evaluator.
TEST(FormProductMoment, AllocatesPerEvaluationNotPerTerm) {
    const Vector mu = {1, 0, -1};
    auto allocations = [&](const Vector& e) {
        double result = 0;
        testing::fail_allocation_after(std::numeric_limits<std::int64_t>::max());
        form_product_moment_with_mean(result, mu.data(), a33.data(), e.data(), 3, 3);
        const std::int64_t count = testing::allocations_counted();
        testing::stop_failing_allocations();
        return count;
    };
    // The exponents span 2·1·2 = 4 and 4·5·3 = 60 multi-indices, and the term counts are half of
    // those. Equal allocation counts show that no term allocates storage of its own.
    EXPECT_EQ(allocations({1, 0, 1}), allocations({3, 4, 2}));  // 2 terms against 30
}

TEST(FormProductMoment, AFailedAllocationIsAMemoryError) {
    const Vector mu = {1, 1}, e = {2, 2};
    double result = 0;
    // Each of the first six allocations fails in turn. The evaluation must therefore make at least
    // six; if a change reduces them, the last rounds run through without an error and the bound
    // has to come down.
    for (std::int64_t successful = 0; successful < 6; ++successful) {
        testing::fail_allocation_after(successful);
        expect_error(ErrorKind::memory,
                     [&] { form_product_moment_with_mean(result, mu.data(), a22.data(), e.data(), 2, 2); });
    }
    // The hook is rearmed in every round and would otherwise stay active for whatever allocates
    // after this test.
    testing::stop_failing_allocations();
}

}  // namespace
}  // namespace mvnmoments
