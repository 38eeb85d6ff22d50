// The normal-vector evaluators against values known without them: Isserlis-type recursions
// in exact integer arithmetic, closed forms of univariate moments, and hand-derived sums.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/contract/error.hpp"
#include "core/arithmetic/wide_integer.hpp"
#include "normal/product_moment_with_mean.hpp"
#include "normal/product_moment_zero_mean.hpp"
#include "tests/expect_error.hpp"
#include "tests/failing_allocation.hpp"

namespace mvnmoments {
namespace {

using testing::expect_error;

using Vector = std::vector<double>;

// E[prod x_k^c_k] for x ~ N(mu, Sigma) with integer mu and Sigma, exactly, by peeling one
// factor x_k off the product (Stein's identity):
//     E[x_k · X] = mu_k · E[X] + sum_j Sigma(k, j) · E[dX/dx_j].
class ExactMoment {
public:
    // Both arrays are copied, so the object doesn't depend on the caller's vectors; `sigma` must
    // hold n·n entries in column-major order, n being the length of `mu`.
    ExactMoment(const Vector& mu, const Vector& sigma) : mu_(mu), sigma_(sigma), n_(mu.size()) {}

    // Takes the orders by value because it lowers them in place. Each call peels one factor off
    // the first variable with a nonzero order, so the total order falls until all orders are 0.
    // With mu = 0, Sigma = 2 and c = {6}: m(2) = 2·1·1 = 2, m(4) = 2·3·2 = 12, m(6) = 2·5·12 =
    // 120. Means and covariances must be integers, since the casts below drop fractions, and every
    // intermediate sum must fit 128 bits.
    Int128 operator()(std::vector<int> c) {
        std::size_t k = 0;
        while (k < n_ && c[k] == 0) ++k;
        if (k == n_) return 1;
        if (const auto hit = memo_.find(c); hit != memo_.end()) return hit->second;
        // The memo is keyed by the orders as they came in, so they are saved before the next line
        // changes them.
        const std::vector<int> key = c;
        // From here c holds the orders of X, the product without the peeled factor. The loop needs
        // these lowered orders, also for j = k, where c[k] is the power of x_k left to
        // differentiate.
        --c[k];
        Int128 sum = static_cast<Int128>(mu_[k]) * (*this)(c);
        for (std::size_t j = 0; j < n_; ++j) {
            // The derivative by a variable that X doesn't contain is 0. Without the skip its order
            // would become -1, and the recursion would never reach its end at all zeros.
            if (c[j] == 0) continue;
            std::vector<int> d = c;
            --d[j];
            sum += static_cast<Int128>(sigma_[k + j * n_]) * c[j] * (*this)(d);
        }
        return memo_[key] = sum;
    }

private:
    Vector mu_, sigma_;
    std::size_t n_;
    std::map<std::vector<int>, Int128> memo_;
};

// One moment to compute: `s` holds the order of each variable and its length sets n, so `mu` needs
// n entries and `sigma` n·n.
struct Case {
    Vector mu;
    Vector sigma;  // column-major
    std::vector<int> s;
};

// All four matrices are symmetric with integer entries, which `ExactMoment` needs to be exact.
const Vector sigma2 = {2, 1, 1, 3};
const Vector sigma3 = {2, 1, 0, 1, 3, 1, 0, 1, 4};
const Vector sigma3b = {4, -1, 2, -1, 3, 0, 2, 0, 5};
const Vector sigma4 = {3, 1, 0, -1, 1, 2, 1, 0, 0, 1, 4, 2, -1, 0, 2, 5};

// The zero-mean test uses these rows too but ignores `mu`. Some moments then vanish: order 7
// because it is odd, and orders {1, 0, 1} with `sigma3` because that covariance is 0.
const Case cases[] = {
    {{0}, {2}, {6}},
    {{-3}, {2}, {7}},
    {{1, 2}, sigma2, {1, 1}},
    {{1, -1}, sigma2, {2, 2}},
    {{2, 1}, sigma2, {3, 3}},
    {{0, 3}, sigma2, {4, 2}},
    {{1, 1}, sigma2, {5, 3}},
    {{1, 0, 2}, sigma3, {2, 0, 2}},
    {{1, 1, 1}, sigma3, {1, 0, 1}},
    {{-1, 2, 1}, sigma3b, {2, 3, 1}},
    {{1, 1, -2}, sigma3b, {3, 3, 2}},
    {{0, 1, 0}, sigma3b, {1, 2, 3}},
    {{2, 0, 1}, sigma3b, {4, 0, 4}},
    {{1, -2, 3, 2}, sigma4, {1, 1, 1, 1}},
    {{1, 0, 1, 0}, sigma4, {2, 1, 2, 1}},
    {{0, 1, 1, 1}, sigma4, {2, 2, 2, 2}},
};

Vector exponents_of(const Case& c) { return Vector(c.s.begin(), c.s.end()); }

// The binary64 sums cancel; on these small cases they keep all but the last few digits.
void expect_close(double got, double exact) {
    // The 1 + |exact| makes the tolerance relative for large moments and absolute near 0: an exact
    // 120 allows 1.21e-8, an exact 0 allows 1e-10.
    EXPECT_NEAR(got, exact, 1e-10 * (1 + std::fabs(exact)));
}

// A binary128 sum rounded once lands on an exact integer moment below 2^53.
void expect_exact(double got, double exact) {
    // Terms that should cancel to 0 may leave a tiny residue, and no relative precision helps
    // there, so a zero moment gets an absolute tolerance instead of equality.
    if (exact == 0) {
        EXPECT_NEAR(got, 0.0, 1e-20);
    } else {
        EXPECT_EQ(got, exact);
    }
}

TEST(ProductMomentZeroMean, MatchesTheExactIsserlisSum) {
    for (const Case& c : cases) {
        const auto n = static_cast<std::int64_t>(c.s.size());
        const Vector e = exponents_of(c);
        const auto exact = static_cast<double>(ExactMoment(Vector(c.s.size(), 0.0), c.sigma)(c.s));
        expect_close(product_moment_zero_mean(c.sigma.data(), e.data(), n), exact);
        expect_exact(product_moment_zero_mean_quad(c.sigma.data(), e.data(), n), exact);
    }
}

// The same rows with their means. For mu = {1, 2}, `sigma2` and orders {1, 1} the exact value is
// 1·2 + 1 = 3.
TEST(ProductMomentWithMean, MatchesTheExactIsserlisSum) {
    for (const Case& c : cases) {
        const auto n = static_cast<std::int64_t>(c.s.size());
        const Vector e = exponents_of(c);
        const auto exact = static_cast<double>(ExactMoment(c.mu, c.sigma)(c.s));
        expect_close(product_moment_with_mean(c.mu.data(), c.sigma.data(), e.data(), n), exact);
        expect_exact(product_moment_with_mean_quad(c.mu.data(), c.sigma.data(), e.data(), n), exact);
    }
}

// Nonnegative big integers, for (2k - 1)!! beyond 128 bits, and their correctly rounded double.
class BigNatural {
public:
    // Limbs are base 2^32, least significant first. The top limb must stay nonzero because
    // `to_double` counts its leading zeros, so x must not be 0, here or in `multiply`.
    explicit BigNatural(std::uint32_t x) : limbs_{x} {}
    void multiply(std::uint32_t x) {
        std::uint64_t carry = 0;
        for (std::uint32_t& limb : limbs_) {
            // This can't overflow: (2^32 - 1)^2 plus a carry of at most 2^32 - 1 is below 2^64.
            const std::uint64_t product = std::uint64_t{limb} * x + carry;
            limb = static_cast<std::uint32_t>(product);
            carry = product >> 32;
        }
        // Appending only a nonzero carry keeps the top limb nonzero.
        if (carry) limbs_.push_back(static_cast<std::uint32_t>(carry));
    }
    // The top 126 bits with a sticky bit below them round to double exactly as the whole does.
    double to_double() const {
        const int bits = static_cast<int>(32 * limbs_.size()) - __builtin_clz(limbs_.back());
        // The number of low bits that don't fit in `top`: a 130-bit value gives a shift of 4, and
        // those 4 bits only feed `sticky`.
        const int shift = bits > 126 ? bits - 126 : 0;
        unsigned __int128 top = 0;
        bool sticky = false;
        for (int bit = bits - 1; bit >= 0; --bit) {
            const bool set = (limbs_[bit / 32] >> (bit % 32)) & 1;
            if (bit >= shift) {
                top = (top << 1) | set;
            } else {
                sticky = sticky || set;
            }
        }
        // Setting the lowest bit when anything nonzero was dropped keeps a value just above a
        // rounding tie from being taken for the tie. At 126 bits `top` still fits the signed type,
        // and `ldexp` then only moves the exponent.
        return std::ldexp(static_cast<double>(static_cast<Int128>(top | sticky)), shift);
    }

private:
    std::vector<std::uint32_t> limbs_;
};

// E[x^(2k)] = (2k - 1)!! sigma^(2k): the binary128 sum keeps full binary64 accuracy through the
// cancellation of its alternating terms, which for n = 1 stays within binary128's 60 extra
// bits up to order 100 and a little beyond.
TEST(ProductMomentZeroMean, QuadKeepsEvenUnivariateMomentsToTheLastPlace) {
    BigNatural double_factorial(1);
    for (std::uint32_t k = 1; k <= 50; ++k) {
        // The product carries over from one k to the next: 1, 3, 15, 105 and so on, so k must rise
        // in steps of 1.
        double_factorial.multiply(2 * k - 1);
        const double exact = double_factorial.to_double();
        const Vector e = {2.0 * k};
        for (const double variance : {1.0, 4.0}) {  // 4^k scales exactly
            // Variance 4 multiplies the moment by 4^k = 2^(2k), so the rounded value stays
            // correctly rounded: for k = 3 it is 15·64 = 960.
            const double scaled = std::ldexp(exact, variance == 4.0 ? 2 * static_cast<int>(k) : 0);
            const double got = product_moment_zero_mean_quad(&variance, e.data(), 1);
            // The allowed error is one unit in the last place, measured as the gap to the next
            // double above.
            EXPECT_LE(std::fabs(got - scaled), std::nextafter(scaled, INFINITY) - scaled) << "k = " << k;
        }
    }
}

TEST(ProductMomentZeroMean, EightiethMomentOfAStandardNormal) {
    const double one = 1, e = 80;
    const double exact = 0x1.96b31270cd062p+195;  // 79·77···3·1 = 7.9778e58, correctly rounded
    const double got = product_moment_zero_mean_quad(&one, &e, 1);
    EXPECT_LE(std::fabs(got - exact), std::nextafter(exact, INFINITY) - exact);
}

TEST(ProductMoments, WorkedValues) {
    const Vector unit_03 = {1, 0.3, 0.3, 1};
    const Vector e11 = {1, 1}, e22 = {2, 2};
    EXPECT_NEAR(product_moment_zero_mean(unit_03.data(), e11.data(), 2), 0.3, 1e-15);
    EXPECT_NEAR(product_moment_zero_mean_quad(unit_03.data(), e22.data(), 2), 1.18, 1e-15);  // 1 + 2·0.09
    // `sigma` is the variance here, not the standard deviation: the second moment is 0.25 + 2.5^2
    // = 6.5. All these values are exact in binary, which permits the equality checks.
    const double mu = 2.5, sigma = 0.25, one = 1, two = 2;
    EXPECT_EQ(product_moment_with_mean(&mu, &sigma, &one, 1), 2.5);
    EXPECT_EQ(product_moment_with_mean_quad(&mu, &sigma, &two, 1), 6.5);  // sigma^2 + mu^2
}

TEST(ProductMoments, TotalOrderZeroIsOneAndOddCentredMomentsVanish) {
    // The 0.4 rounds to order 0, so `zeros` has total order zero despite its nonzero entry.
    const Vector sigma = {2, 1, 1, 3}, mu = {0, 0}, zeros = {0, 0.4};
    EXPECT_EQ(product_moment_zero_mean(sigma.data(), zeros.data(), 2), 1.0);
    // With n = 0 the arrays are null, so the empty product has to be answered without reading
    // them.
    EXPECT_EQ(product_moment_zero_mean_quad(nullptr, nullptr, 0), 1.0);
    EXPECT_EQ(product_moment_with_mean(mu.data(), sigma.data(), zeros.data(), 2), 1.0);
    EXPECT_EQ(product_moment_with_mean_quad(nullptr, nullptr, nullptr, 0), 1.0);
    const Vector odd = {2, 1};
    EXPECT_EQ(product_moment_zero_mean(sigma.data(), odd.data(), 2), 0.0);
    EXPECT_EQ(product_moment_with_mean(mu.data(), sigma.data(), odd.data(), 2), 0.0);      // every a_S is 0
    EXPECT_EQ(product_moment_with_mean_quad(mu.data(), sigma.data(), odd.data(), 2), 0.0);
}

// A non-integral exponent acts as its nearest integer throughout, half exponents included.
TEST(ProductMoments, ExponentsActAsTheirNearestIntegers) {
    const double sigma = 3, mu = 1;
    const double e24 = 2.4, e25 = 2.5;
    EXPECT_EQ(product_moment_zero_mean(&sigma, &e24, 1), 3.0);
    EXPECT_EQ(product_moment_zero_mean_quad(&sigma, &e24, 1), 3.0);
    // 2.5 has to go up to 3, whose centred moment is 0; rounding the half to the even 2 would give
    // 3.
    EXPECT_EQ(product_moment_zero_mean(&sigma, &e25, 1), 0.0);
    EXPECT_EQ(product_moment_with_mean(&mu, &sigma, &e24, 1), 4.0);        // sigma^2 + mu^2
    EXPECT_EQ(product_moment_with_mean_quad(&mu, &sigma, &e25, 1), 10.0);  // mu^3 + 3 mu sigma^2
}

TEST(ProductMoments, NonFiniteDataPropagate) {
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity(), one = 1, two = 2;
    EXPECT_TRUE(std::isnan(product_moment_zero_mean(&nan, &two, 1)));
    EXPECT_EQ(product_moment_zero_mean_quad(&inf, &two, 1), inf);
    EXPECT_TRUE(std::isnan(product_moment_with_mean(&nan, &one, &two, 1)));
    EXPECT_EQ(product_moment_with_mean_quad(&inf, &one, &two, 1), inf);
}

TEST(ProductMoments, ReportsUnusableExponentsAndIntegerOverflow) {
    const double one = 1, negative = -1, nan = std::nan("");
    expect_error(ErrorKind::exponent, [&] { product_moment_zero_mean(&one, &negative, 1); });
    expect_error(ErrorKind::exponent, [&] { product_moment_with_mean_quad(&one, &one, &nan, 1); });

    const double e124 = 124, e123 = 123;
    expect_error(ErrorKind::overflow, [&] { product_moment_zero_mean_quad(&one, &e124, 1); });
    expect_error(ErrorKind::overflow, [&] { product_moment_with_mean_quad(&one, &one, &e124, 1); });
    EXPECT_TRUE(std::isfinite(product_moment_with_mean_quad(&one, &one, &e123, 1)));

    const Vector sigma = {1, 0, 0, 1}, mu = {0, 0};
    const Vector huge = {0x1p62, 0x1p62}, wide = {0x1p32, 0x1p32};
    expect_error(ErrorKind::overflow, [&] { product_moment_zero_mean(sigma.data(), huge.data(), 2); });
    expect_error(ErrorKind::overflow, [&] { product_moment_with_mean(mu.data(), sigma.data(), wide.data(), 2); });

    // Binomial weights beyond 128 bits end the sums in binary64 and binary128, not the exact
    // moment's recursion, and the message says so; a term count beyond int64 ends all three.
    const Vector hundred = {100, 100};
    for (const std::string& message :
         {testing::error_message(ErrorKind::overflow, [&] { product_moment_zero_mean_quad(&one, &e124, 1); }),
          testing::error_message(ErrorKind::overflow,
                                 [&] { product_moment_zero_mean(sigma.data(), hundred.data(), 2); })})
        EXPECT_NE(message.find("128-bit range; lower the exponents, or choose the precision 'exact'"),
                  std::string::npos)
            << message;
    const std::string count = testing::error_message(
        ErrorKind::overflow, [&] { product_moment_zero_mean(sigma.data(), huge.data(), 2); });
    EXPECT_EQ(count.find("'exact'"), std::string::npos) << count;
}

TEST(ProductMoments, AllocatesPerEvaluationNotPerTerm) {
    const Vector few = {2, 2, 2}, many = {12, 10, 12};  // 13 and 929 terms
    using Evaluator = double (*)(const Vector&);
    // The lambdas capture nothing, so they convert to plain function pointers. The vector `m`
    // allocates too, but equally for both order vectors, so the comparison below still holds.
    const Evaluator evaluators[] = {
        [](const Vector& e) { return product_moment_zero_mean(sigma3b.data(), e.data(), 3); },
        [](const Vector& e) { return product_moment_zero_mean_quad(sigma3b.data(), e.data(), 3); },
        [](const Vector& e) { const Vector m = {1, -1, 0.5}; return product_moment_with_mean(m.data(), sigma3b.data(), e.data(), 3); },
        [](const Vector& e) { const Vector m = {1, -1, 0.5}; return product_moment_with_mean_quad(m.data(), sigma3b.data(), e.data(), 3); },
    };
    for (const Evaluator evaluate : evaluators) {
        auto allocations = [&](const Vector& e) {
            // A limit this large lets every allocation succeed; the call is there to count them.
            testing::fail_allocation_after(std::numeric_limits<std::int64_t>::max());
            evaluate(e);
            const std::int64_t count = testing::allocations_counted();
            testing::stop_failing_allocations();
            return count;
        };
        const std::int64_t base = allocations(few);
        // Guards against an equality that holds only because nothing was counted.
        EXPECT_GT(base, 0);
        EXPECT_EQ(allocations(many), base);
    }
}

TEST(ProductMoments, AFailedAllocationIsAMemoryError) {
    const Vector sigma = {2, 1, 1, 3}, mu = {1, 2}, e = {2, 2};
    // Makes the first, second, third and fourth allocation fail in turn. Both evaluators must
    // therefore allocate at least four times for these orders, or no error would come.
    for (std::int64_t successful = 0; successful < 4; ++successful) {
        testing::fail_allocation_after(successful);
        expect_error(ErrorKind::memory, [&] { product_moment_zero_mean_quad(sigma.data(), e.data(), 2); });
        // The failure is armed anew for each evaluator, so that both start from the same number of
        // permitted allocations.
        testing::fail_allocation_after(successful);
        expect_error(ErrorKind::memory, [&] { product_moment_with_mean(mu.data(), sigma.data(), e.data(), 2); });
    }
    testing::stop_failing_allocations();
    // After the failures a normal call must still work: E[x1^2 x2^2] = 2·3 + 2·1^2 = 8.
    EXPECT_EQ(product_moment_zero_mean_quad(sigma.data(), e.data(), 2), 8.0);
}

}  // namespace
}  // namespace mvnmoments
