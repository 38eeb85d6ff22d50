// Exponent rounding: nearest integer, halves away from zero, within int64; and the checks
// that turn an unusable exponent into Error(exponent).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/contract/error.hpp"
#include "core/contract/exponents.hpp"
#include "tests/expect_error.hpp"

namespace mvnmoments {
namespace {

TEST(RoundHalfAway, NearestIntegerWithHalvesAwayFromZero) {
    struct Case {
        double x;
        std::int64_t rounded;
    };
    // The large entries sit where doubles run out of room: 4503599627370495.5 is 2^52 - 0.5, a
    // half that still has to go up, and just below 2^63 doubles are 1024 apart, so the last case
    // is max - 1023.
    const Case cases[] = {
        {0.0, 0},   {-0.0, 0},  {0.4, 0},   {-0.4, 0}, {0.5, 1},  {-0.5, -1},
        {1.5, 2},   {2.49, 2},  {2.5, 3},   {-2.5, -3}, {7.0, 7}, {4503599627370495.5, 4503599627370496},
        {0x1p62, std::int64_t{1} << 62},
        {-0x1p63, std::numeric_limits<std::int64_t>::min()},
        {0x1p63 - 1024, std::numeric_limits<std::int64_t>::max() - 1023},  // largest double below 2^63
    };
    for (const Case& c : cases) {
        const auto r = round_half_away(c.x);
        ASSERT_TRUE(r.has_value()) << c.x;
        EXPECT_EQ(*r, c.rounded) << c.x;
    }
}

TEST(RoundHalfAway, NothingForNonFiniteOrOutOfRange) {
    const double inf = std::numeric_limits<double>::infinity();
    // The int64 range is lopsided: 2^63 is one above its maximum and gives nothing, while -2^63 is
    // its minimum and rounds to itself in the test above.
    for (const double x : {std::nan(""), inf, -inf, 0x1p63, -0x1p64, 1e300}) {
        EXPECT_FALSE(round_half_away(x).has_value()) << x;
    }
}

TEST(RoundExponents, RejectsWhatIsNoNonnegativeInteger) {
    const double inf = std::numeric_limits<double>::infinity();
    // -0.5 is the boundary among negatives: it rounds away from zero to -1 and is refused, whereas
    // -0.4 would become 0. 1e19 exceeds the int64 maximum, about 9.22e18.
    for (const double bad : {-1.0, -0.5, std::nan(""), inf, -inf, 1e19}) {
        const std::vector<double> e = {2.0, bad};
        try {
            round_exponents(e.data(), 2);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), ErrorKind::exponent);
            EXPECT_STREQ(error.identifier(), "mvnmoments:exponent");
            // The message counts exponents from 1, so the bad value at index 1 is "exponent 2".
            EXPECT_NE(std::string(error.what()).find("exponent 2"), std::string::npos) << error.what();
        }
    }
}

TEST(RoundExponents, RoundsEachAndAcceptsSmallNegativesThatRoundToZero) {
    // The last value is the largest double below 1.5, so it must give 1, not 2.
    const std::vector<double> e = {-0.4, 0.5, 2.5, 1.4999999999999998};
    EXPECT_EQ(round_exponents(e.data(), 4), (std::vector<std::int64_t>{0, 1, 3, 1}));
}

TEST(TotalOrder, SumsOrReportsOverflow) {
    // (max - 3) + 3 lands exactly on the maximum and is accepted; the 4 below passes it by one.
    const std::vector<std::int64_t> fits = {std::numeric_limits<std::int64_t>::max() - 3, 3};
    EXPECT_EQ(total_order(fits), std::numeric_limits<std::int64_t>::max());
    const std::vector<std::int64_t> leaves = {std::numeric_limits<std::int64_t>::max() - 3, 4};
    testing::expect_error(ErrorKind::overflow, [&] { total_order(leaves); });
}

}  // namespace
}  // namespace mvnmoments
