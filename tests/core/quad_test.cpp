// Quad is IEEE binary128 with round-to-nearest-even, and its conversions round once.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/arithmetic/integer_power.hpp"
#include "core/arithmetic/quad.hpp"
#include "core/arithmetic/rounding_bounds.hpp"

namespace mvnmoments {
namespace {

const Int128 one = 1;

TEST(Quad, HasA113BitSignificandRoundingToNearestEven) {
    const Quad u = to_quad(0x1p-112);  // one unit in the last place of 1
    EXPECT_TRUE(to_quad(1.0) + u != to_quad(1.0));
    EXPECT_TRUE(to_quad(1.0) + u / to_quad(2.0) == to_quad(1.0));                    // tie to even
    EXPECT_TRUE(to_quad(1.0) + u + u / to_quad(2.0) == to_quad(1.0) + u + u);          // tie to even
}

TEST(Quad, Int128ConversionIsExactTo113BitsAndRoundsOnceBeyond) {
    const Int128 big = one << 113;
    EXPECT_TRUE(to_quad(big - 1) == to_quad(0x1p113) - to_quad(1.0));
    EXPECT_TRUE(to_quad(big + 1) == to_quad(0x1p113));                      // tie to even, down
    EXPECT_TRUE(to_quad(big + 3) == to_quad(0x1p113) + to_quad(4.0));       // tie to even, up
    EXPECT_TRUE(to_quad(-(big + 3)) == -(to_quad(0x1p113) + to_quad(4.0)));
    EXPECT_TRUE(to_quad(big + 2) == to_quad(0x1p113) + to_quad(2.0));       // exact
}

TEST(Quad, ToDoubleRoundsToNearestEven) {
    const Quad one_q = to_quad(1.0);
    EXPECT_EQ(to_double(one_q + to_quad(0x1p-53)), 1.0);                                  // tie, down
    EXPECT_EQ(to_double(one_q + to_quad(0x1p-53) + to_quad(0x1p-110)), 1.0 + 0x1p-52);    // above the tie
    EXPECT_EQ(to_double(one_q + to_quad(0x1p-52) + to_quad(0x1p-53)), 1.0 + 0x1p-51);     // tie, up
}

TEST(Int128ToDouble, RoundsToNearestEven) {
    const Int128 big = one << 53;
    EXPECT_EQ(static_cast<double>(big + 1), 0x1p53);
    EXPECT_EQ(static_cast<double>(big + 3), 0x1p53 + 4);
    EXPECT_EQ(static_cast<double>((one << 100) + (one << 47) + 1), 0x1p100 + 0x1p48);
}

TEST(IntegerPower, ExactWherePowersAreRepresentable) {
    Int128 exact = 1;
    for (std::int64_t k = 0; k <= 70; ++k) {  // 3^70 < 2^113
        EXPECT_TRUE(integer_power(to_quad(3.0), k) == to_quad(exact)) << k;
        if (k <= 33) {  // 3^33 < 2^53
            EXPECT_EQ(integer_power(3.0, k), static_cast<double>(exact)) << k;
        }
        exact *= 3;
    }
    EXPECT_EQ(integer_power(0.5, 1074), std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(integer_power(-2.0, 63), -0x1p63);
}

// The binary64 magnitude of a Quad that the error bounds sum: its significand cut to 53
// bits where the exponent is a binary64 normal one (never above |x|, within 2^-52 below
// it), rounded to nearest elsewhere.
TEST(QuadMagnitude, CutsTheSignificandWithinTheNormalRange) {
    const Quad one_q = to_quad(1.0);
    const struct {
        Quad x;
        double magnitude;
    } cases[] = {
        {one_q + to_quad(0x1p-60), 1.0},
        {-(one_q + to_quad(0x1p-52) + to_quad(0x1p-53)), 1.0 + 0x1p-52},  // nearest would be 1 + 2^-51
        {to_quad(0x1.fffffffffffffp1023), 0x1.fffffffffffffp1023},
        {to_quad(0x1.fffffffffffffp1023) + to_quad(0x1p970), 0x1.fffffffffffffp1023},
        {to_quad(0x1p-1022), 0x1p-1022},
        {to_quad(0x1p-1030) + to_quad(0x1p-1030) * to_quad(0x1p-50), 0x1p-1030},  // subnormal: nearest
        {to_quad(0x1p1000) * to_quad(0x1p100), std::numeric_limits<double>::infinity()},
        {to_quad(-0.0), 0.0},
    };
    for (const auto& c : cases) EXPECT_EQ(magnitude_of(c.x), c.magnitude) << c.magnitude;
    EXPECT_TRUE(std::isnan(magnitude_of(to_quad(std::nan("")))));
}

// The powers of two bases formed side by side are exact where they are representable, and
// round, product by product, as each one alone: 1.1^k and 0.7^k are not representable.
TEST(IntegerPower, PairsHaveTheBitsOfSinglePowers) {
    Int128 exact = 1;
    for (std::int64_t k = 0; k <= 33; ++k) {
        const auto [three, minus_two] = integer_powers(3.0, -2.0, k);
        EXPECT_EQ(three, static_cast<double>(exact)) << k;
        EXPECT_EQ(minus_two, k % 2 == 0 ? std::ldexp(1.0, static_cast<int>(k)) : -std::ldexp(1.0, static_cast<int>(k)));
        exact *= 3;
    }
    for (const std::int64_t k : {2, 7, 30, 61, 1000}) {
        const auto [x0, x1] = integer_powers(1.1, 0.7, k);
        EXPECT_EQ(x0, integer_power(1.1, k)) << k;
        EXPECT_EQ(x1, integer_power(0.7, k)) << k;
        const auto [y0, y1] = integer_powers(to_quad(1.1), to_quad(0.7), k);
        EXPECT_TRUE(y0 == integer_power(to_quad(1.1), k) && y1 == integer_power(to_quad(0.7), k)) << k;
    }
}

TEST(IntegerPower, ZerothPowerIsOneAndNonFiniteValuesPropagate) {
    EXPECT_EQ(integer_power(std::nan(""), 0), 1.0);
    EXPECT_EQ(integer_power(0.0, 0), 1.0);
    EXPECT_TRUE(std::isnan(integer_power(std::nan(""), 3)));
    EXPECT_EQ(integer_power(std::numeric_limits<double>::infinity(), 2), std::numeric_limits<double>::infinity());
    EXPECT_EQ(integer_power(10.0, 400), std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace mvnmoments
