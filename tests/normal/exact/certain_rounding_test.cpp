// The moments whose rounding is certain from an enclosure of log2 |M| (±Inf, ±0, an exact 0),
// decided when the exact problem is made, at any order: against closed forms, the sign rule
// of flipped coordinates, and the exact rational reference where the orders are small; and
// the cases at the edges of the binary64 range, or of no known sign, left to the exact sum.

#include <gtest/gtest.h>

#include <gmpxx.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "normal/exact/product_moment_exact.hpp"
#include "tests/normal/exact/rational_moment.hpp"

namespace mvnmoments {
namespace {

using testing::correctly_rounded;
using testing::RationalMoment;
using testing::same_bits;
using testing::Vector;

const double largest = std::numeric_limits<double>::max();

struct Case {
    const char* name;
    Vector mu;     // empty: zero mean
    Vector sigma;  // column-major
    Vector s;
};

const double* mean_of(const Case& c) { return c.mu.empty() ? nullptr : c.mu.data(); }
std::int64_t size_of(const Case& c) { return static_cast<std::int64_t>(c.s.size()); }

double exact(const Case& c) { return product_moment_exact(mean_of(c), c.sigma.data(), c.s.data(), size_of(c)); }

// Whether the problem has its result when made, without a sum.
bool decided_at_once(const Case& c) {
    const auto problem = product_moment_exact_problem(mean_of(c), c.sigma.data(), c.s.data(), size_of(c));
    return problem->direct_result(nullptr, nullptr).has_value() && problem->term_count() == 0;
}

struct Decided {
    Case c;
    double expected;
};

// Every moment here is a sum of Isserlis terms of one sign (after the flips x_k -> -x_k that
// make every covariance and mean nonnegative, each multiplying M by (-1)^s_k), at least the
// terms that pair each coordinate with itself: for one coordinate of variance a and mean m,
// C(s, 2k)·(2k - 1)!!·a^k·m^(s - 2k) for each k.
const Decided decided[] = {
    // (s - 1)!!·a^(s/2): log2 (10^6 - 1)!! is about 9.2e6; of (10^8 - 1)!!, 1.26e9.
    {{"(10^6 - 1)!!", {}, {1}, {1e6}}, HUGE_VAL},
    {{"(10^8 - 1)!!", {}, {1}, {1e8}}, HUGE_VAL},
    {{"(10^12 - 1)!!", {}, {1}, {1e12}}, HUGE_VAL},
    {{"3·(2^512)^2, just past 2^1025", {}, {0x1p512}, {4}}, HUGE_VAL},
    // (10^6 - 1)!!·10^-(3·10^8): about 2^-9.9e8.
    {{"(10^6 - 1)!!·(10^-300)^(5·10^5)", {}, {1e-300}, {1e6}}, 0.0},
    {{"(10^8 - 1)!!·(10^-300)^(5·10^7)", {}, {1e-300}, {1e8}}, 0.0},
    // An odd order with mean -1: every term negative, s!! among them.
    {{"an odd order with a negative mean", {-1}, {1}, {1e6 + 1}}, -HUGE_VAL},
    // ... and with mean and variance 10^-300: every term negative and below 2^-(9·10^8).
    {{"a tiny odd moment with a negative mean", {-1e-300}, {1e-300}, {1e6 + 1}}, -0.0},
    {{"-(10^-200)^3 with no variance", {-1e-200}, {0}, {3}}, -0.0},
    {{"3^(10^15) with no variance", {3}, {0}, {1e15}}, HUGE_VAL},
    {{"(-3)^(10^15 + 1) with no variance", {-3}, {0}, {1e15 + 1}}, -HUGE_VAL},
    {{"-(10^200)^3 - 3·10^400", {-1e200}, {1e200}, {3}}, -HUGE_VAL},
    // Independent coordinates: the product of their moments, (999!!)^2 near 10^2564.
    {{"a diagonal product past the range", {}, {1e300, 0, 0, 1e-300}, {1000, 1000}}, HUGE_VAL},
    // E[x_1^(2·10^6)] E[x_2^(10^6 + 1)] with x_2's mean -2: the second factor negative.
    {{"a diagonal product with mixed means", {1, -2}, {1, 0, 0, 4}, {2e6, 1e6 + 1}}, -HUGE_VAL},
    // 3·10^-400 · (-10^-600 - 3·10^-400).
    {{"a diagonal product below the range", {0, -1e-200}, {1e-200, 0, 0, 1e-200}, {4, 3}}, -0.0},
    // Nonnegative correlations: at least ((10^6 - 1)!!)^3.
    {{"three positively correlated", {}, {1, 0.5, 0.25, 0.5, 1, 0.5, 0.25, 0.5, 1}, {1e6, 1e6, 1e6}}, HUGE_VAL},
    // x_1 flipped makes every covariance and mean nonnegative; s_1 odd makes M negative.
    {{"three correlated after a flip",
      {-1, 1, 1},
      {1, -0.5, -0.25, -0.5, 1, 0.5, -0.25, 0.5, 1},
      {1e6 + 1, 1e6 + 1, 1e6}},
     -HUGE_VAL},
    {{"three tiny correlated after a flip",
      {-1e-200, 1e-200, 1e-200},
      {1e-300, -5e-301, -2.5e-301, -5e-301, 1e-300, 5e-301, -2.5e-301, 5e-301, 1e-300},
      {3, 3, 2}},
     -0.0},
    // m_1·m_2 = 2^-1077 (the coordinates uncorrelated): below half the least subnormal.
    {{"2^-1077", {0x1p-539, 0x1p-538}, {1, 0, 0, 1}, {1, 1}}, 0.0},
    {{"-2^-1077", {-0x1p-539, 0x1p-538}, {1, 0, 0, 1}, {1, 1}}, -0.0},
    // Exact zeros, +0 whatever the sign of the rest: coordinates 1 and 2, uncorrelated with
    // the third, have zero mean and odd order; a coordinate with no variance and no mean.
    {{"a block of zero mean and odd order", {0, 0, -1}, {1, -0.5, 0, -0.5, 1, 0, 0, 0, 1}, {2, 1, 1e6 + 1}}, 0.0},
    {{"a coordinate with no variance and no mean", {0, -1}, {0, 0, 0, 2}, {2, 1e6 + 1}}, 0.0},
};

TEST(CertainRounding, DecidedAtOnceWithTheExactBits) {
    for (const Decided& d : decided) {
        EXPECT_TRUE(decided_at_once(d.c)) << d.c.name;
        EXPECT_TRUE(same_bits(exact(d.c), d.expected)) << d.c.name << ": " << exact(d.c);
    }
}

// Small orders, left to the exact sum: at the edges of the range (2^1024(1 - 2^-54) rounds to
// +Inf by ties to even, 2^-1075 to +0), and moments whose terms have both signs.
const Case undecided[] = {
    // sigma + mu^2 = 2^1024 - 2^971 + 2^970: the midpoint above the largest value, to +Inf.
    {"the midpoint above the largest value", {0x1p485}, {largest}, {2}},
    {"just below that midpoint", {0x1p484}, {largest}, {2}},
    {"just above 2^1024", {0x1p486}, {largest}, {2}},
    {"3·(1.25·2^511)^2, between 2^1024 and 2^1025", {}, {1.25 * 0x1p511}, {4}},
    {"2^-1075, to +0", {0x1p-538, 0x1p-537}, {1, 0, 0, 1}, {1, 1}},
    {"-2^-1075, to -0", {-0x1p-538, 0x1p-537}, {1, 0, 0, 1}, {1, 1}},
    {"just above 2^-1075", {0x1p-538, 0x1p-537 * (1 + 0x1p-52)}, {1, 0, 0, 1}, {1, 1}},
    {"just below 2^-1075", {0x1p-538, 0x1p-537 * (1 - 0x1p-53)}, {1, 0, 0, 1}, {1, 1}},
    // Terms of both signs: no flips make the covariance and the means nonnegative together.
    {"mixed signs past the range", {1e200, 1e200}, {1, -0.5, -0.5, 1}, {2, 2}},
    {"mixed signs below the range", {0x1p-400, -0x1p-400}, {0x1p-800, 0x1p-800, 0x1p-800, 0x1p-800}, {3, 3}},
    {"mixed signs cancelling to 0", {0x1p512, 0x1p511}, {1, -0x1p1023, -0x1p1023, 1}, {1, 1}},
};

TEST(CertainRounding, TheEdgesAndMixedSignsAreLeftToTheExactSum) {
    for (const Case& c : undecided) {
        EXPECT_FALSE(decided_at_once(c)) << c.name;
        const mpq_class x = RationalMoment(c.mu, c.sigma,
                                           c.s.size())(std::vector<std::int64_t>(c.s.begin(), c.s.end()));
        EXPECT_TRUE(correctly_rounded(exact(c), x)) << c.name;
    }
    EXPECT_EQ(exact(undecided[0]), HUGE_VAL);
    EXPECT_EQ(exact(undecided[1]), largest);
    EXPECT_TRUE(same_bits(exact(undecided[4]), 0.0));
    EXPECT_TRUE(same_bits(exact(undecided[5]), -0.0));
    EXPECT_EQ(exact(undecided[6]), 4.9406564584124654e-324);
    EXPECT_TRUE(same_bits(exact(undecided[10]), 0.0));
}

// Covariances A·A' + D with entries of either sign, means of either sign, every scale from
// 2^-600 to 2^600, orders up to 10: whatever is decided at once is the exact value rounded.
TEST(CertainRounding, RandomScalesAgainstTheExactValue) {
    std::mt19937_64 generator(20250301);
    std::uniform_real_distribution<double> uniform(-1, 1);
    std::uniform_int_distribution<int> order(0, 4), scale(-600, 600), sign(0, 1);
    int decisions = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const std::size_t n = 1 + static_cast<std::size_t>(trial % 3);
        Case c{"random", {}, Vector(n * n), Vector(n)};
        Vector a(n * n);
        for (double& x : a) x = uniform(generator);
        const bool positive = trial % 4 < 2;  // correlations all nonnegative in half the trials
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t j = 0; j < n; ++j) {
                double sum = k == j ? 0.5 : 0.0;
                for (std::size_t l = 0; l < n; ++l) sum += a[k + l * n] * a[j + l * n];
                c.sigma[k + j * n] = positive ? std::fabs(sum) : sum;
            }
        const int power = scale(generator);
        for (double& x : c.sigma) x = std::ldexp(x, power);
        int total = 0;
        for (double& s : c.s) {
            s = std::min(order(generator) + 1, 10 - total);
            total += static_cast<int>(s);
        }
        if (trial % 2 == 1)
            for (std::size_t k = 0; k < n; ++k)
                c.mu.push_back(std::ldexp(sign(generator) ? 1.0 : -1.0, power / 2 + scale(generator) / 20));
        const mpq_class x = RationalMoment(c.mu, c.sigma, n)(std::vector<std::int64_t>(c.s.begin(), c.s.end()));
        EXPECT_TRUE(correctly_rounded(exact(c), x)) << "trial " << trial;
        if (decided_at_once(c) && (std::isinf(exact(c)) || exact(c) == 0)) ++decisions;
    }
    EXPECT_GT(decisions, 50);  // the table reaches the decisions
}

}  // namespace
}  // namespace mvnmoments
