// The correctly rounded moments against an exact rational reference computed another way
// (tests/normal/exact/rational_moment.hpp, from the binary64 inputs themselves).

#include <gtest/gtest.h>

#include <gmpxx.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/schedule/block_partials.hpp"
#include "core/arithmetic/exact_integer.hpp"
#include "core/arithmetic/exact_rounding.hpp"
#include "core/schedule/partials_encoding.hpp"
#include "normal/exact/product_moment_exact.hpp"
#include "tests/expect_error.hpp"
#include "tests/normal/exact/rational_moment.hpp"

namespace mvnmoments {
namespace {

using testing::expect_error;
using testing::Vector;

using testing::correctly_rounded;
using testing::RationalMoment;
using testing::same_bits;

struct Case {
    const char* name;
    Vector mu;     // empty: zero mean
    Vector sigma;  // column-major
    Vector s;
};

double exact(const Case& c, ExactMethod method = ExactMethod::automatic, const EvaluationOptions& options = {}) {
    return product_moment_exact(c.mu.empty() ? nullptr : c.mu.data(), c.sigma.data(), c.s.data(),
                                static_cast<std::int64_t>(c.s.size()), options, method);
}

mpq_class reference(const Case& c) {
    return RationalMoment(c.mu, c.sigma, c.s.size())(std::vector<std::int64_t>(c.s.begin(), c.s.end()));
}

const double tiny = std::ldexp(1.0, -700);

// Each case's exact value is rounded once; the recursion and the walk agree bit for bit.
const Case cases[] = {
    {"scale disparity 1e17", {}, {1e17, 0, 0, 1e-17}, {2, 2}},
    {"scale disparity 1e20", {}, {1e20, 0, 0, 1e-20}, {2, 2}},
    {"(19!!)^2 with inexact 100 and 0.01", {}, {100, 0, 0, 0.01}, {20, 20}},
    {"tiny mean times one", {1e-40, 1}, {1, 0, 0, 1}, {1, 1}},
    {"overflow of 3e308", {}, {1e154}, {4}},
    {"39!!·1e280", {}, {1e14}, {40}},
    {"subnormal 3e-320", {}, {1e-160}, {4}},
    {"a subnormal variance", {}, {3 * 4.9406564584124654e-324}, {2}},
    {"tiny correlation", {}, {1, 1e-30, 1e-30, 1}, {3, 3}},
    {"tiny correlations of three", {}, {2, 1e-200, 1e-100, 1e-200, 3, 1e-150, 1e-100, 1e-150, 5}, {2, 4, 2}},
    {"scales 1e-15..1e15 and tiny correlations",
     {},
     {1e-15, 1e-25, 1e-20, 1e-25, 1, 1e-12, 1e-20, 1e-12, 1e15},
     {4, 4, 4}},
    {"mixed means", {0.5, -1, 0.25, 1}, {3, 1, 0, -1, 1, 2, 1, 0, 0, 1, 4, 2, -1, 0, 2, 5}, {3, 2, 1, 2}},
    {"means of very different size", {1e-20, 3, -1e10}, {1, 0.5, 0, 0.5, 2, 0.1, 0, 0.1, 1e-5}, {3, 2, 3}},
    {"a negative moment", {-1.5, 0.25}, {1, -0.9, -0.9, 1}, {3, 1}},
    {"a cancelling mean", {1, -1}, {1, 1, 1, 1}, {5, 5}},
    // m1·m2·m3 = (q + 1/2)·2^-1074 with q = 4, and m3·Sigma_12 = 2^-1200 above that midpoint:
    // rounding to 53 bits first and to the subnormals after would give 4·2^-1074, not 5.
    {"just above a subnormal midpoint",
     {9 * std::ldexp(1.0, -300), std::ldexp(1.0, -275), std::ldexp(1.0, -500)},
     {1, tiny, 0, tiny, 1, 0, 0, 0, 1},
     {1, 1, 1}},
    {"a subnormal midpoint, to even",
     {9 * std::ldexp(1.0, -300), std::ldexp(1.0, -275), std::ldexp(1.0, -500)},
     {1, 0, 0, 0, 1, 0, 0, 0, 1},
     {1, 1, 1}},
    {"a binary64 midpoint, to even", {1, 1}, {1, 0x1p-53, 0x1p-53, 1}, {1, 1}},
    {"just above a binary64 midpoint", {1, 1}, {1, 0x1p-53 + 0x1p-80, 0x1p-53 + 0x1p-80, 1}, {1, 1}},
};

TEST(ExactMoment, IsTheExactValueRoundedOnce) {
    for (const Case& c : cases) {
        const mpq_class x = reference(c);
        const double recursion = exact(c, ExactMethod::recursion);
        EXPECT_TRUE(correctly_rounded(recursion, x)) << c.name;
        EXPECT_TRUE(same_bits(exact(c, ExactMethod::walk), recursion)) << c.name;
        EXPECT_TRUE(same_bits(exact(c), recursion)) << c.name;
    }
}

TEST(ExactMoment, KnownValues) {
    const Vector one = {1}, order200 = {200};
    mpz_class double_factorial;
    mpz_2fac_ui(double_factorial.get_mpz_t(), 199);
    EXPECT_TRUE(
        correctly_rounded(product_moment_exact(nullptr, one.data(), order200.data(), 1), mpq_class(double_factorial)));
    EXPECT_EQ(exact(cases[0]), 1.0);
    EXPECT_EQ(exact(cases[1]), 1.0);
    EXPECT_EQ(exact(cases[3]), 1e-40);
    EXPECT_EQ(exact(cases[4]), HUGE_VAL);
    EXPECT_GT(exact(cases[5]), 3.19e303);
    EXPECT_EQ(exact(cases[15]), 5 * 4.9406564584124654e-324);
    EXPECT_EQ(exact(cases[16]), 4 * 4.9406564584124654e-324);
    EXPECT_EQ(exact(cases[17]), 1.0);
    EXPECT_EQ(exact(cases[18]), 1 + 0x1p-52);
    const Case negative_overflow = {"", {-1e200}, {1e200}, {3}};  // -1e600 - 3e400
    EXPECT_EQ(exact(negative_overflow), -HUGE_VAL);
}

// Covariances A·A' + D and means from a fixed generator, n up to 5, total order up to 12.
TEST(ExactMoment, RandomTable) {
    std::mt19937_64 generator(20240611);
    std::uniform_real_distribution<double> uniform(-1, 1);
    std::uniform_int_distribution<int> order(0, 4), scale(-30, 30);
    for (int trial = 0; trial < 40; ++trial) {
        const std::size_t n = 1 + static_cast<std::size_t>(trial % 5);
        Case c{"random", {}, Vector(n * n), Vector(n)};
        Vector a(n * n);
        for (double& x : a) x = uniform(generator);
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t j = 0; j < n; ++j) {
                double sum = k == j ? std::ldexp(1.0, scale(generator)) : 0.0;
                for (std::size_t l = 0; l < n; ++l) sum += a[k + l * n] * a[j + l * n];
                c.sigma[k + j * n] = sum;
            }
        int total = 0;
        for (double& s : c.s) {
            s = std::min(order(generator), 12 - total);
            total += static_cast<int>(s);
        }
        if (trial % 2 == 1)
            for (std::size_t k = 0; k < n; ++k) c.mu.push_back(std::ldexp(uniform(generator), scale(generator)));
        const mpq_class x = reference(c);
        const double recursion = exact(c, ExactMethod::recursion);
        EXPECT_TRUE(correctly_rounded(recursion, x)) << "trial " << trial;
        EXPECT_TRUE(same_bits(exact(c, ExactMethod::walk), recursion)) << "trial " << trial;
    }
}

// The recursion's layers, and the slices of its first table, shared over threads: the same
// integer for every count, so the bits of one thread; and the 128-bit table of small integers.
TEST(ExactMoment, TheRecursionOnThreadsAndInMachineIntegersGivesTheBits) {
    std::mt19937_64 generator(20261225);
    std::uniform_real_distribution<double> uniform(-1, 1);
    for (int trial = 0; trial < 12; ++trial) {
        const std::size_t n = 2 + static_cast<std::size_t>(trial % 4);
        Case c{"threads", {}, Vector(n * n), Vector(n, static_cast<double>(std::max(2, 12 - 2 * static_cast<int>(n))))};
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t j = 0; j <= k; ++j)
                c.sigma[k + j * n] = c.sigma[j + k * n] = k == j ? 2 + uniform(generator) : 0.25 * uniform(generator);
        if (trial % 2 == 1)
            for (std::size_t k = 0; k < n; ++k) c.mu.push_back(uniform(generator));
        const double one = exact(c, ExactMethod::recursion);
        for (const int threads : {2, 3, 8})
            EXPECT_TRUE(same_bits(exact(c, ExactMethod::recursion, {threads}), one)) << "trial " << trial;
        if (n <= 3) {
            EXPECT_TRUE(correctly_rounded(one, reference(c))) << "trial " << trial;
        }
    }
    // Small integers: Sigma and mu on a coarse grid, entries within 128 bits.
    for (int trial = 0; trial < 8; ++trial) {
        const std::size_t n = 2 + static_cast<std::size_t>(trial % 3);
        Case c{"narrow", {}, Vector(n * n), Vector(n, 3.0)};
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t j = 0; j <= k; ++j)
                c.sigma[k + j * n] = c.sigma[j + k * n] = k == j ? 2 + std::round(4 * uniform(generator)) / 4
                                                                 : std::round(4 * uniform(generator)) / 8;
        if (trial % 2 == 1)
            for (std::size_t k = 0; k < n; ++k) c.mu.push_back(std::round(4 * uniform(generator)) / 4);
        const double automatic = exact(c);
        EXPECT_TRUE(same_bits(automatic, exact(c, ExactMethod::recursion))) << "narrow " << trial;
        EXPECT_TRUE(correctly_rounded(automatic, reference(c))) << "narrow " << trial;
    }
}

TEST(ExactMoment, AZeroMeanGivesTheBitsOfNoMean) {
    const Vector sigma = {3, 1, 0, -1, 1, 2, 1, 0, 0, 1, 4, 2, -1, 0, 2, 5}, zeros(4, 0.0), negative_zeros(4, -0.0);
    for (const Vector& s : {Vector{4, 2, 2, 2}, Vector{3, 2, 1, 1}, Vector{1, 0, 0, 0}}) {
        const double none = product_moment_exact(nullptr, sigma.data(), s.data(), 4);
        EXPECT_TRUE(same_bits(product_moment_exact(zeros.data(), sigma.data(), s.data(), 4), none));
        EXPECT_TRUE(same_bits(product_moment_exact(negative_zeros.data(), sigma.data(), s.data(), 4), none));
    }
    const Vector odd = {3, 2, 1, 1};
    EXPECT_TRUE(same_bits(product_moment_exact(nullptr, sigma.data(), odd.data(), 4), 0.0));  // +0
}

TEST(ExactMoment, TakesTheSymmetricPartExactly) {
    // (1 + 2^-60)/2 off the diagonal is no binary64; the reference takes it exactly.
    const Case asymmetric = {"asymmetric", {0.5, 2}, {2, 1, 0x1p-60, 3}, {3, 3}};
    EXPECT_TRUE(correctly_rounded(exact(asymmetric), reference(asymmetric)));
    const Case lopsided = {"", {}, {2, 1, 3, 3}, {2, 2}}, symmetric = {"", {}, {2, 2, 2, 3}, {2, 2}};
    EXPECT_TRUE(same_bits(exact(lopsided), exact(symmetric)));
    EXPECT_EQ(exact(symmetric), 14.0);  // 2·3 + 2·2^2
}

TEST(ExactMoment, SpecialInputs) {
    const Vector sigma = {2, 1, 1, 3}, mu = {1, 2}, s = {2, 2}, zeros = {0, 0.4}, odd = {2, 1};
    EXPECT_EQ(product_moment_exact(nullptr, nullptr, nullptr, 0), 1.0);
    EXPECT_EQ(product_moment_exact(mu.data(), sigma.data(), zeros.data(), 2), 1.0);
    EXPECT_TRUE(same_bits(product_moment_exact(nullptr, sigma.data(), odd.data(), 2), 0.0));
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), HUGE_VAL, -HUGE_VAL}) {
        for (std::size_t i = 0; i < 4; ++i) {  // every element is read, also one of a coordinate with s_k = 0
            Vector with_bad = sigma;
            with_bad[i] = bad;
            const Vector one = {2, 0};
            EXPECT_TRUE(std::isnan(product_moment_exact(nullptr, with_bad.data(), one.data(), 2)));
        }
        const Vector bad_mu = {1, bad};
        EXPECT_TRUE(std::isnan(product_moment_exact(bad_mu.data(), sigma.data(), s.data(), 2)));
    }
    const Vector negative = {2, -1}, huge = {4e9, 4e9};
    expect_error(ErrorKind::exponent, [&] { product_moment_exact(nullptr, sigma.data(), negative.data(), 2); });
    expect_error(ErrorKind::overflow, [&] { product_moment_exact(nullptr, sigma.data(), huge.data(), 2); });
    const Vector one = {1}, order200 = {200}, enormous = {1e12};
    // (10^12 - 1)!!·sigma^(5·10^11) near 1: neither overflow nor underflow decides it, and its
    // integers would pass the library's bound.
    const double lgamma_ratio = (std::lgamma(1e12 + 1) - std::lgamma(5e11 + 1)) / std::log(2.0) - 5e11;
    const Vector near_one = {std::exp2(-lgamma_ratio / 5e11)};
    // The walk's weights leave 128 bits, the recursion has none; the message does not advise
    // the precision 'exact' to a call of it.
    const std::string walk = testing::error_message(ErrorKind::overflow, [&] {
        product_moment_exact(nullptr, one.data(), order200.data(), 1, {}, ExactMethod::walk);
    });
    EXPECT_NE(walk.find("128-bit range; lower the exponents"), std::string::npos) << walk;
    EXPECT_EQ(walk.find("'exact'"), std::string::npos) << walk;
    expect_error(ErrorKind::memory, [&] { product_moment_exact(nullptr, near_one.data(), enormous.data(), 1); });
}

// Many blocks of the walk: their integer sums add exactly, so any grouping, thread count or
// order of the partials gives the same bits, also through the partials encoding.
TEST(ExactMoment, BlocksCombineInAnyGroupingToTheSameBits) {
    const Vector sigma = {3, 1, 0, -1, 1, 2, 1, 0, 0, 1, 4, 2, -1, 0, 2, 5}, mu = {0.5, -1, 0.25, 1};
    const Vector s = {9, 9, 9, 9};  // 10^4/2 = 5000 terms
    for (const double* m : {static_cast<const double*>(nullptr), mu.data()}) {
        const auto problem = product_moment_exact_problem(m, sigma.data(), s.data(), 4, ExactMethod::walk);
        const BlockSchedule schedule = problem->schedule();
        ASSERT_GT(schedule.block_count, 10);
        EXPECT_EQ(schedule.format, SumFormat::exact_integer);
        const double sequential = evaluate(*problem);
        const double recursion = product_moment_exact(m, sigma.data(), s.data(), 4, {}, ExactMethod::recursion);
        EXPECT_TRUE(same_bits(sequential, recursion));
        for (const int threads : {1, 3, 8}) EXPECT_TRUE(same_bits(evaluate(*problem, {threads}), sequential));
        const std::int64_t count = schedule.block_count;
        std::vector<BlockPartials> parts = {evaluate_blocks(*problem, 5, count, 2), evaluate_blocks(*problem, 0, 2),
                                            evaluate_blocks(*problem, 2, 5)};
        for (BlockPartials& part : parts) part = decode_partials(encode_partials(part));
        EXPECT_TRUE(same_bits(combine(*problem, parts), sequential));
    }
}

TEST(ExactMoment, TheRecursionIsOneBlockWhileItsTableIsSmall) {
    const Vector sigma = {2, 1, 1, 3}, s = {6, 4};
    const auto problem = product_moment_exact_problem(nullptr, sigma.data(), s.data(), 2);
    EXPECT_EQ(problem->schedule().block_count, 1);
    EXPECT_TRUE(same_bits(evaluate(*problem, {4}), evaluate(*problem)));
    // 7^13 entries in a table of each of three layers are beyond any machine's memory: the
    // walk's 7^14/2 terms in blocks instead (only scheduled here).
    Vector identity(14 * 14, 0.0);
    for (std::size_t k = 0; k < 14; ++k) identity[k * 15] = 1;
    const Vector sixes(14, 6.0);
    const BlockSchedule large = product_moment_exact_problem(nullptr, identity.data(), sixes.data(), 14)->schedule();
    EXPECT_EQ(large.term_count, 339111536424);
    EXPECT_GT(large.block_count, 65000);
}

TEST(ExactMoment, StopsWhenTheCheckSaysSo) {
    const Vector sigma = {3, 1, 0, -1, 1, 2, 1, 0, 0, 1, 4, 2, -1, 0, 2, 5}, s = {50, 50, 50, 50}, w = {9, 9, 9, 9};
    const EvaluationOptions stop{std::nullopt, [](std::int64_t, std::int64_t) { return true; }};
    const EvaluationOptions threaded_stop{4, [](std::int64_t, std::int64_t) { return true; }};
    expect_error(ErrorKind::interrupted, [&] { product_moment_exact(nullptr, sigma.data(), s.data(), 4, stop); });
    expect_error(ErrorKind::interrupted,
                 [&] { product_moment_exact(nullptr, sigma.data(), w.data(), 4, threaded_stop, ExactMethod::walk); });
}

// With Sigma = 0, x = mu surely and the moment is the product of the powers mu_k^s_k: no table
// of the exponents, however high, and the integers' length refused before they are formed.
TEST(ExactMoment, ADegenerateNormalIsThePowersOfItsMean) {
    const double one = 1, zero = 0, order = 1e15, three = 3;
    const EvaluationOptions stop{std::nullopt, [](std::int64_t, std::int64_t) { return true; }};
    EXPECT_EQ(product_moment_exact(&one, &zero, &order, 1, stop), 1);  // nothing to stop
    const double minus = -1.5, odd = 3;
    EXPECT_EQ(product_moment_exact(&minus, &zero, &odd, 1), -3.375);
    const Vector mu = {3, -0.5}, sigma0 = {0, 0, 0, 0}, s = {5, 3};
    EXPECT_EQ(product_moment_exact(mu.data(), sigma0.data(), s.data(), 2), -30.375);  // 243 · -1/8
    EXPECT_EQ(product_moment_exact(nullptr, sigma0.data(), s.data(), 2), 0);
    // (1 + 2^-52)^(10^15), about 1.25, has about 5.3e16 bits (3^(10^15) overflows at once).
    const double above_one = 1 + 0x1p-52;
    expect_error(ErrorKind::memory, [&] { product_moment_exact(&above_one, &zero, &order, 1); });
    EXPECT_EQ(product_moment_exact(&three, &zero, &order, 1), HUGE_VAL);
}

// N·2^K from N's limbs against the general rounding with D = 1 (itself checked against known
// quotients below): integers of 1 to 300 bits, with runs of zeros and ones that make ties
// and near ties, at scales through the subnormals, the normal range and overflow.
TEST(ExactRounding, ScaledIntegersAsTheGeneralRounding) {
    std::mt19937_64 generator(1225);
    const mpz_class one(1);
    for (int trial = 0; trial < 20000; ++trial) {
        const int bits = 1 + static_cast<int>(generator() % 300);
        mpz_class N = 0;
        for (int i = 0; i < bits; ++i) {
            const int kind = trial % 4;  // random bits, a tie, a run of ones, a near tie
            const bool set = kind == 0   ? (generator() & 1) != 0
                             : kind == 1 ? (i == 0 || i == bits - 54 || i == bits - 1)
                             : kind == 2 ? true
                                         : (i == bits - 1 || i == bits - 54 || i < 3);
            N = 2 * N + (set ? 1 : 0);
        }
        if (N == 0) N = 1;
        if (trial % 3 == 0) N = -N;
        const std::int64_t K = static_cast<std::int64_t>(generator() % 2300) - 1250 - bits / 2;
        MomentPlace general_place = MomentPlace::unknown, scaled_place = MomentPlace::unknown;
        const double general = round_to_binary64(N, K, one, &general_place),
                     scaled = round_scaled_to_binary64(N.get_mpz_t(), K, &scaled_place);
        ASSERT_TRUE(same_bits(general, scaled)) << N.get_str(16) << " * 2^" << K;
        // Where the value lies beside its rounding, where known (the general rounding does not
        // say it beyond the range, where the value is no double's neighbour).
        if (std::isfinite(general) && general != 0) {
            ASSERT_EQ(general_place, scaled_place) << N.get_str(16) << " * 2^" << K;
        }
    }
    EXPECT_TRUE(same_bits(round_scaled_to_binary64(mpz_class(0).get_mpz_t(), 5), 0.0));
}

// Values in [2^-1075, 2^-1074), which round to 0 or to the least subnormal by the top bit of N
// alone, for lengths of N that fill their last limb (where the bits above the last place lie
// beyond it).
TEST(ExactRounding, BelowTheLeastSubnormalWithFullLimbs) {
    const double smallest = 4.9406564584124654e-324;
    struct Case {
        mpz_class N;
        std::int64_t K;
        double rounded;
    };
    for (const int bits : {64, 128, 192}) {
        const mpz_class top = (mpz_class(1) << (bits - 1));
        const std::int64_t K = -1074 - bits;  // |N|·2^K in [2^-1075, 2^-1074)
        for (const Case& c : {Case{top, K, 0.0}, Case{top + 1, K, smallest}, Case{(top << 1) - 1, K, smallest},
                              Case{-top, K, -0.0}, Case{-(top + 1), K, -smallest}}) {
            // N's limbs with set bits just past them, as the table's neighbouring entry may be.
            std::vector<mp_limb_t> limbs(mpz_size(c.N.get_mpz_t()) + 1, ~mp_limb_t{0});
            mpz_export(limbs.data(), nullptr, -1, sizeof(mp_limb_t), 0, 0, c.N.get_mpz_t());
            const mp_size_t size = static_cast<mp_size_t>(limbs.size() - 1);
            mpz_t view;
            mpz_roinit_n(view, limbs.data(), sgn(c.N) < 0 ? -size : size);
            EXPECT_TRUE(same_bits(round_scaled_to_binary64(view, c.K), c.rounded)) << c.N.get_str(16) << " * 2^" << c.K;
            EXPECT_TRUE(same_bits(round_to_binary64(c.N, c.K, 1), c.rounded)) << c.N.get_str(16) << " * 2^" << c.K;
        }
    }
}

// Rounding N·2^K/D on values whose nearest binary64 is known, and where the value lies beside
// it: at it (=), halfway to the neighbour above (^) or below (v), or elsewhere (?).
TEST(ExactRounding, KnownQuotients) {
    const double smallest = 4.9406564584124654e-324;
    const double largest = std::numeric_limits<double>::max();
    struct Quotient {
        mpz_class N;
        std::int64_t K;
        mpz_class D;
        double expected;
        MomentPlace place;
    };
    const mpz_class top = (mpz_class(1) << 53) - 1;  // the significand of the largest finite value
    constexpr MomentPlace at = MomentPlace::at_result, above = MomentPlace::halfway_above,
                          below = MomentPlace::halfway_below, elsewhere = MomentPlace::unknown;
    const Quotient quotients[] = {
        {1, 0, 3, 0x1.5555555555555p-2, elsewhere},
        {-2, 0, 3, -0x1.5555555555555p-1, elsewhere},
        {0, 5, 7, 0.0, at},
        {1, -1075, 1, 0.0, above},  // half the smallest subnormal: to even, 0
        {-1, -1075, 1, -0.0, below},
        {3, -1075, 1, 2 * smallest, below},   // 1.5 ulps: to even, 2
        {15, -1075, 1, 8 * smallest, below},  // 7.5 ulps: to even, 8
        {13, -1075, 1, 6 * smallest, above},  // 6.5 ulps: to even, 6
        {-13, -1075, 1, -6 * smallest, below},
        {3, -1076, 1, smallest, elsewhere},  // 0.75 ulps
        {1, -1076, 1, 0.0, elsewhere},       // 0.25 ulps
        {-1, -2000, 1, -0.0, elsewhere},
        {(top << 1) + 1, 970, 1, HUGE_VAL, below},     // the largest value plus half its ulp: to even, 2^1024
        {(top << 2) + 1, 969, 1, largest, elsewhere},  // plus a quarter ulp
        {1, 1024, 1, HUGE_VAL, elsewhere},
        {mpz_class(1) << 3000, -2000, mpz_class(1) << 1000, 1.0, at},
        {(mpz_class(1) << 52) + 1, -52, 2, 0.5 + 0x1p-53, at},  // exact
        {(mpz_class(1) << 53) + 1, -53, 1, 1.0, above},         // 1 + 2^-53: to even, 1
    };
    for (const Quotient& q : quotients) {
        MomentPlace place = MomentPlace::halfway_above;
        EXPECT_TRUE(same_bits(round_to_binary64(q.N, q.K, q.D, &place), q.expected)) << q.N.get_str() << "·2^" << q.K;
        EXPECT_EQ(place, q.place) << q.N.get_str() << "·2^" << q.K << "/" << q.D.get_str();
    }
}

TEST(ExactIntegerSums, RoundTripAndRefuseMalformedBytes) {
    const mpz_class big = mpz_class(1) << 200;
    for (const mpz_class& x : {mpz_class(0), mpz_class(1), mpz_class(-255), mpz_class(256), mpz_class(-big)})
        EXPECT_EQ(integer_sum_value(integer_sum_bytes(x)), x);
    EXPECT_EQ(integer_sum_bytes(mpz_class(-258)), (BlockSum{std::byte{1}, std::byte{2}, std::byte{1}}));
    for (const BlockSum& bad : {BlockSum{}, BlockSum{std::byte{2}}, BlockSum{std::byte{1}},
                                BlockSum{std::byte{0}, std::byte{5}, std::byte{0}}})
        expect_error(ErrorKind::partials, [&] { integer_sum_value(bad); });
}

}  // namespace
}  // namespace mvnmoments
