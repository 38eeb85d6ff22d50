// Quad's functions (core/arithmetic/quad_functions.hpp) and QuadReal, the bounds' wide arithmetic where
// long double is narrow (core/arithmetic/wide_real.hpp): ldexp bit for bit against Quad's correctly
// rounded product by the power of two, built from the format's fields, over random operands
// landing among the subnormals, at the edges and beyond; ilogb, the neighbours and the
// limits at the values the format defines; the upward square root against GMP's exact
// squares (r^2 >= x > r'^2 for r and its lower neighbour r'); and QuadReal's conversions
// against Quad's.

#include <gtest/gtest.h>

#include <gmpxx.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "core/arithmetic/quad_functions.hpp"
#include "core/arithmetic/wide_real.hpp"

namespace mvnmoments {
namespace {

using quad_layout::Bits;
using quad_layout::bits_of;
using quad_layout::quad_of;

constexpr Bits fraction = (Bits(1) << 112) - 1;
constexpr Bits infinity_bits = Bits(0x7fff) << 112;

// 2^k for -16494 <= k <= 16383, from the fields: a normal's exponent, a subnormal's bit.
Quad power_of_two(int k) {
    if (k >= -16382) return quad_of(Bits(static_cast<unsigned>(k + 16383)) << 112);
    return quad_of(Bits(1) << (k + 16494));
}

// A finite x as M·2^E with the integer M (0 for a zero).
struct Exact {
    mpz_class m;
    long e;
};
Exact exact_of(Quad x) {
    const Bits u = bits_of(x) & ~(Bits(1) << 127);
    const int field = static_cast<int>(u >> 112);
    const Bits m = field ? (u & fraction) | (Bits(1) << 112) : u & fraction;
    mpz_class value = static_cast<unsigned long>(static_cast<std::uint64_t>(m >> 64));
    value <<= 64;
    value += static_cast<unsigned long>(static_cast<std::uint64_t>(m));
    return {value, static_cast<long>(field ? field : 1) - 16383 - 112};
}
// The sign of r^2 - x, exactly.
int compare_square(Quad r, Quad x) {
    const Exact a = exact_of(r), b = exact_of(x);
    mpz_class square = a.m * a.m, other = b.m;
    const long e2 = 2 * a.e;
    if (e2 >= b.e) {
        mpz_mul_2exp(square.get_mpz_t(), square.get_mpz_t(), static_cast<mp_bitcnt_t>(e2 - b.e));
    } else {
        mpz_mul_2exp(other.get_mpz_t(), other.get_mpz_t(), static_cast<mp_bitcnt_t>(b.e - e2));
    }
    return cmp(square, other);
}

// Random finite bit patterns: all exponents, the subnormals and the edges more often.
Bits random_finite(std::mt19937_64& rng) {
    const Bits f = ((Bits(rng()) << 64) | rng()) & fraction;
    const Bits sign = Bits(rng() & 1) << 127;
    unsigned field;
    switch (rng() % 4) {
        case 0: field = 0; break;                                       // subnormal
        case 1: field = 1 + static_cast<unsigned>(rng() % 200); break;  // near the least normal
        case 2: field = 0x7ffe - static_cast<unsigned>(rng() % 200); break;
        default: field = 1 + static_cast<unsigned>(rng() % 0x7ffe); break;
    }
    return sign | (Bits(field) << 112) | f;
}

TEST(QuadFunctions, LdexpIsTheRoundedProductByThePower) {
    std::mt19937_64 rng(20240611);
    int checked = 0;
    for (int trial = 0; trial < 400000; ++trial) {
        const Quad x = quad_of(random_finite(rng));
        const int k = static_cast<int>(rng() % (2 * 16494 + 16383)) - 2 * 16494 + static_cast<int>(rng() % 16383);
        if (k < -16494 || k > 16383) continue;
        const Quad expected = x * power_of_two(k);
        ASSERT_EQ(bits_of(quad_ldexp(x, k)), bits_of(expected)) << "k " << k;
        ++checked;
    }
    EXPECT_GT(checked, 100000);
    // Beyond the powers Quad holds: to 0 and to Inf with x's sign, exact on the way back.
    const Quad least = quad_of(1), largest = quad_of((Bits(0x7ffe) << 112) | fraction);
    const struct {
        Quad x;
        int k;
        Bits expected;
    } table[] = {
        {least, 16494 + 16383, bits_of(power_of_two(16383))},
        {largest, -16383 - 16494 + 1, Bits(4)},  // (4 - 2^-111)·2^-16494, to nearest 4 places
        {largest, -16383 - 16494 - 1, Bits(1)},  // (1 - 2^-113)·2^-16494: above half a place
        {power_of_two(0), -16495, 0},            // half the least subnormal: a tie, to even 0
        {to_quad(1.5), -16495, Bits(1)},         // above half: up
        {to_quad(-3.0), 100000, (Bits(1) << 127) | infinity_bits},
        {to_quad(3.0), -100000, 0},
        {largest, 1, infinity_bits},
        {to_quad(-0.0), 5, Bits(1) << 127},
        {quad_of(infinity_bits), -100, infinity_bits},
    };
    for (const auto& c : table) EXPECT_EQ(bits_of(quad_ldexp(c.x, c.k)), c.expected) << c.k;
    EXPECT_TRUE(quad_isnan(quad_ldexp(to_quad(std::numeric_limits<double>::quiet_NaN()), 3)));
}

TEST(QuadFunctions, IlogbAndNeighbours) {
    const Quad least = quad_of(1), largest = quad_of((Bits(0x7ffe) << 112) | fraction);
    const Quad one = to_quad(1.0), inf = quad_of(infinity_bits);
    const struct {
        Quad x;
        int expected;
    } logs[] = {
        {one, 0},
        {to_quad(3.0), 1},
        {to_quad(-0.75), -1},
        {to_quad(0x1p-1074), -1074},
        {least, -16494},
        {quad_of(fraction), -16383},
        {power_of_two(-16382), -16382},
        {largest, 16383},
        {to_quad(0.0), FP_ILOGB0},
        {inf, INT_MAX},
    };
    for (const auto& c : logs) EXPECT_EQ(quad_ilogb(c.x), c.expected);
    EXPECT_EQ(quad_ilogb(to_quad(std::numeric_limits<double>::quiet_NaN())), FP_ILOGBNAN);

    // 1 + 2^-112 and 1 - 2^-113 are exact sums of binary64 values.
    const struct {
        Quad x, toward, expected;
    } steps[] = {
        {one, to_quad(2.0), one + to_quad(0x1p-112)},
        {one, to_quad(0.0), one - to_quad(0x1p-113)},
        {-one, inf, -(one - to_quad(0x1p-113))},
        {-one, -inf, -(one + to_quad(0x1p-112))},
        {to_quad(0.0), one, least},
        {to_quad(0.0), -one, -least},
        {least, -one, to_quad(0.0)},
        {largest, inf, inf},
        {inf, to_quad(0.0), largest},
        {one, one, one},
    };
    for (const auto& c : steps) EXPECT_EQ(bits_of(quad_next_after(c.x, c.toward)), bits_of(c.expected));
    EXPECT_TRUE(quad_isnan(quad_next_after(one, to_quad(std::numeric_limits<double>::quiet_NaN()))));
}

TEST(QuadFunctions, SquareRootIsTheLeastValueAboveTheRoot) {
    std::mt19937_64 rng(7);
    for (int trial = 0; trial < 100000; ++trial) {
        const Quad x = quad_abs(quad_of(random_finite(rng)));
        if (bits_of(x) == 0) continue;
        const Quad r = quad_sqrt_up(x);
        ASSERT_GE(compare_square(r, x), 0);
        ASSERT_LT(compare_square(quad_next_after(r, to_quad(0.0)), x), 0);
    }
    // Exact roots stay exact; zeros, +Inf and the invalid cases.
    EXPECT_EQ(bits_of(quad_sqrt_up(to_quad(9.0))), bits_of(to_quad(3.0)));
    EXPECT_EQ(bits_of(quad_sqrt_up(to_quad(0x1p-1074))), bits_of(to_quad(0x1p-537)));
    EXPECT_EQ(bits_of(quad_sqrt_up(quad_of(Bits(4)))), bits_of(power_of_two(-8246)));  // of 4·2^-16494
    EXPECT_EQ(bits_of(quad_sqrt_up(to_quad(-0.0))), Bits(1) << 127);
    EXPECT_EQ(bits_of(quad_sqrt_up(quad_of(infinity_bits))), infinity_bits);
    EXPECT_TRUE(quad_isnan(quad_sqrt_up(to_quad(-1.0))));
    EXPECT_TRUE(quad_isnan(quad_sqrt_up(quad_of((Bits(1) << 127) | infinity_bits))));
}

TEST(QuadReal, LimitsAndConversions) {
    using L = std::numeric_limits<QuadReal>;
    const Quad one = to_quad(1.0);
    EXPECT_NE(bits_of(one + L::epsilon().quad()), bits_of(one));
    EXPECT_EQ(bits_of(one + to_quad(0x1p-113)), bits_of(one));  // a tie, to even
    EXPECT_EQ(bits_of(L::epsilon().quad()), bits_of(to_quad(0x1p-112)));
    EXPECT_EQ(bits_of(L::min().quad()), bits_of(power_of_two(-16382)));
    EXPECT_EQ(bits_of(L::denorm_min().quad()), Bits(1));
    EXPECT_EQ(bits_of(quad_next_after(L::max().quad(), L::infinity().quad())), infinity_bits);
    EXPECT_EQ(bits_of(L::lowest().quad()), bits_of(-L::max().quad()));
    EXPECT_TRUE(quad_isnan(L::quiet_NaN().quad()));
    EXPECT_FALSE(quad_isfinite(L::infinity().quad()));
    EXPECT_EQ(L::digits, 113);

    // From binary64 and the integers as Quad's conversions give, NaNs quieted alike.
    for (const double x : {0.0, -0.0, 1.0, -0.1, 0x1p-1074, -0x1.8p-1060, 0x1.fffffffffffffp1023,
                           std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(QuadReal(x).bits(), bits_of(to_quad(x))) << x;
    for (const std::int64_t k : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{12345},
                                 std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()})
        EXPECT_EQ(QuadReal(k).bits(), bits_of(to_quad(k))) << k;
    EXPECT_EQ(QuadReal(std::uint64_t{0xffffffffffffffff}).bits(), bits_of(to_quad(Int128{0xffffffffffffffff})));
    const Int128 big = (Int128(1) << 120) + 1;  // beyond 113 bits: rounded once
    EXPECT_EQ(QuadReal(big).bits(), bits_of(to_quad(big)));
    // Mixed operations convert the binary64 or integer operand exactly, then round once.
    EXPECT_EQ((QuadReal(0.1) * 3).bits(), bits_of(to_quad(0.1) * to_quad(std::int64_t{3})));
    EXPECT_EQ((1 - QuadReal(0x1p-60) / 7).bits(), bits_of(one - to_quad(0x1p-60) / to_quad(std::int64_t{7})));
    EXPECT_EQ(static_cast<double>(QuadReal(1) / 3), 1.0 / 3);
    EXPECT_TRUE(QuadReal(2) > 1.5 && QuadReal(-0.0) == 0 && !(L::quiet_NaN() == L::quiet_NaN()));
}

}  // namespace
}  // namespace mvnmoments
