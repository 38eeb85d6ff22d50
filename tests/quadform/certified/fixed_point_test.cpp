// The exact sums of the certified evaluation of quadratic forms against GMP's integers: the
// symmetric sums of products and the dot products, in word arithmetic, with AVX2 and with
// AVX-512 IFMA (where the processor has them), on random integers up to the formats' limits,
// exact and rounded down; and the double-word operations within their bounds of the exact
// rationals.

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "quadform/certified/double_word.hpp"
#include "quadform/certified/fixed_point.hpp"

namespace mvnmoments {
namespace {

using fixed_point::Array;
using fixed_point::Wide;

mpz_class value_of(const Wide& w) {
    mpz_class top, mid, low;
    mpz_set_si(mid.get_mpz_t(), w.mid);
    mpz_set_si(low.get_mpz_t(), w.low);
    // top in two signed halves.
    mpz_set_si(top.get_mpz_t(), static_cast<long>(w.top >> 64));
    top <<= 64;
    top += mpz_class(static_cast<unsigned long>(static_cast<std::uint64_t>(w.top)));
    return (top << 112) + (mid << 56) + low;
}

// Random symmetric n-by-n integers below 2^bits in magnitude.
std::vector<mpz_class> random_symmetric(std::mt19937_64& random, std::size_t n, int bits) {
    std::vector<mpz_class> m(n * n);
    gmp_randclass state(gmp_randinit_default);
    state.seed(static_cast<unsigned long>(random()));
    for (std::size_t c = 0; c < n; ++c)
        for (std::size_t a = 0; a <= c; ++a) {
            mpz_class v = state.get_z_bits(static_cast<mp_bitcnt_t>(random() % 3 == 0 ? bits : random() % bits + 1));
            if (random() & 1) v = -v;
            m[a + c * n] = m[c + a * n] = v;
        }
    return m;
}

// Every kernel against GMP, for the upper triangle and for every entry: X below 2^55 (which
// the AVX2 kernel takes) and below 2^110 (which it leaves to the others), Y below 2^110.
TEST(FixedPoint, SymmetricSumsOfProductsAreExact) {
    std::mt19937_64 random(7);
    for (const int x_bits : {55, 110})
        for (const std::size_t n : {1, 3, 4, 5, 8, 9, 20})
            for (std::size_t terms = 1; terms <= 3; ++terms)
                for (const bool upper : {true, false}) {
                    std::vector<std::vector<mpz_class>> x, y;
                    std::vector<Array> X(terms), Y(terms);
                    std::vector<const Array*> Xp, Yp;
                    for (std::size_t t = 0; t < terms; ++t) {
                        x.push_back(random_symmetric(random, n, x_bits));
                        y.push_back(random_symmetric(random, n, 110));
                        if (!upper) y.back()[n - 1] += 1;  // a Y that is not symmetric
                        ASSERT_EQ(fixed_point::array_of(X[t], x[t], 0), 0);
                        ASSERT_EQ(fixed_point::array_of(Y[t], y[t], 0), 0);
                        Xp.push_back(&X[t]);
                        Yp.push_back(&Y[t]);
                    }
                    std::vector<mpz_class> exact(n * n);
                    for (std::size_t c = 0; c < n; ++c)
                        for (std::size_t a = 0; a < n; ++a)
                            for (std::size_t t = 0; t < terms; ++t)
                                for (std::size_t b = 0; b < n; ++b)
                                    exact[a + c * n] += x[t][a + b * n] * y[t][b + c * n];

                    std::vector<Wide> words(n * n), avx2(n * n), ifma(n * n);
                    fixed_point::ProductSink by_words{.W = words.data(), .upper = upper};
                    fixed_point::symmetric_sum_of_products_words(Xp, Yp, n, by_words);
                    fixed_point::ProductSink by_avx2{.W = avx2.data(), .upper = upper};
                    const bool has_avx2 = fixed_point::symmetric_sum_of_products_avx2(Xp, Yp, n, by_avx2);
                    fixed_point::ProductSink by_ifma{.W = ifma.data(), .upper = upper};
                    const bool has_ifma = fixed_point::symmetric_sum_of_products_ifma(Xp, Yp, n, by_ifma);
                    if (n >= 8 && __builtin_cpu_supports("avx512ifma")) {
                        EXPECT_TRUE(has_ifma);
                    }
                    // Rounded down by 2^(x_bits + 15) into an array (below 2^110 then).
                    const int shift = x_bits + 15;
                    Array rounded;
                    rounded.hi.resize(n * n);
                    rounded.lo.resize(n * n);
                    rounded.pieces4.assign(4 * n * n + 4, 0);
                    fixed_point::ProductSink down{.out = &rounded, .shift = shift, .upper = upper};
                    fixed_point::symmetric_sum_of_products(Xp, Yp, n, down);
                    for (std::size_t c = 0; c < n; ++c)
                        for (std::size_t a = 0; a < (upper ? c + 1 : n); ++a) {
                            const std::size_t k = a + c * n;
                            const auto where = [&] { return testing::Message() << n << " " << terms << " " << k; };
                            EXPECT_EQ(value_of(words[k]), exact[k]) << where();
                            if (has_avx2) {
                                EXPECT_EQ(value_of(avx2[k]), exact[k]) << where();
                            }
                            if (has_ifma) {
                                EXPECT_EQ(value_of(ifma[k]), exact[k]) << where();
                            }
                            mpz_class floor;
                            mpz_fdiv_q_2exp(floor.get_mpz_t(), exact[k].get_mpz_t(), shift);
                            EXPECT_EQ((mpz_class(static_cast<long>(rounded.hi[k])) << 56) + rounded.lo[k], floor)
                                << where();
                        }
                }
}

// Sums longer than a vector lane holds between two carries (512 rows for IFMA, 63 for AVX2),
// at the formats' limits: a sample of the entries against GMP.
TEST(FixedPoint, LongSumsCarryTheirLanes) {
    std::mt19937_64 random(11);
    const std::size_t n = 300, terms = 2;
    std::vector<std::vector<mpz_class>> x, y;
    std::vector<Array> X(terms), Y(terms);
    std::vector<const Array*> Xp, Yp;
    for (std::size_t t = 0; t < terms; ++t) {
        x.push_back(random_symmetric(random, n, t == 0 ? 55 : 110));
        y.push_back(random_symmetric(random, n, 110));
        ASSERT_EQ(fixed_point::array_of(X[t], x[t], 0), 0);
        ASSERT_EQ(fixed_point::array_of(Y[t], y[t], 0), 0);
        Xp.push_back(&X[t]);
        Yp.push_back(&Y[t]);
    }
    std::vector<Wide> W(n * n);
    fixed_point::ProductSink sink{.W = W.data(), .upper = false};
    fixed_point::symmetric_sum_of_products(Xp, Yp, n, sink);
    for (int sample = 0; sample < 40; ++sample) {
        const std::size_t a = random() % n, c = random() % n;
        mpz_class exact;
        for (std::size_t t = 0; t < terms; ++t)
            for (std::size_t b = 0; b < n; ++b) exact += x[t][a + b * n] * y[t][b + c * n];
        EXPECT_EQ(value_of(W[a + c * n]), exact) << a << " " << c;
    }
}

TEST(FixedPoint, DotProductsAreExact) {
    std::mt19937_64 random(11);
    const std::size_t n = 9;  // 81 values: every length and offset below reaches the AVX2 loop and the rest
    const std::vector<mpz_class> x = random_symmetric(random, n, 55), y = random_symmetric(random, n, 110);
    Array X, Y;
    ASSERT_EQ(fixed_point::array_of(X, x, 0), 0);
    ASSERT_EQ(fixed_point::array_of(Y, y, 0), 0);
    for (std::size_t first = 0; first < 6; ++first)
        for (std::size_t length = 0; first + length + 3 <= n * n; length += 7) {
            mpz_class exact;
            for (std::size_t b = 0; b < length; ++b) exact += x[first + b] * y[first + 3 + b];
            Wide dispatched, words;
            fixed_point::add_dot(dispatched, X, first, Y, first + 3, length);
            fixed_point::add_dot_words(words, X, first, Y, first + 3, length);
            EXPECT_EQ(value_of(dispatched), exact) << first << " " << length;
            EXPECT_EQ(value_of(words), exact) << first << " " << length;
        }
}

// |computed - exact| / |exact| as an exact rational, for double words.
mpq_class relative_error(DoubleWord computed, const mpq_class& exact) {
    const mpq_class value = mpq_class(computed.hi) + mpq_class(computed.lo);
    return abs(value - exact) / abs(exact);
}

TEST(DoubleWord, OperationsWithinTheirBounds) {
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> unit(-1, 1);
    const mpq_class bound = mpq_class(1, 1) / (mpz_class(1) << 100);
    auto draw = [&] {
        const double hi = std::ldexp(unit(random), static_cast<int>(random() % 200) - 100);
        return fast_two_sum(hi, hi * 0x1p-54 * unit(random));
    };
    for (int k = 0; k < 20000; ++k) {
        const DoubleWord x = draw(), y = draw();
        const mpq_class X = mpq_class(x.hi) + mpq_class(x.lo), Y = mpq_class(y.hi) + mpq_class(y.lo);
        const double d = static_cast<double>(random() % 40 + 1);
        EXPECT_LE(relative_error(x + y, X + Y), bound);
        EXPECT_LE(relative_error(x * y, X * Y), bound);
        EXPECT_LE(relative_error(x / d, X / d), bound);
    }
}

}  // namespace
}  // namespace mvnmoments
