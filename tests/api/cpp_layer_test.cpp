// The header-only C++ layer over the C API: the closed forms through it, its exceptions with
// the hosts' identifiers, and a problem that moves and frees itself.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "mvnmoments/mvnmoments.hpp"

namespace {

namespace api = mvnmoments::api;

const double sigma[] = {2, 1, 1, 3}, s22[] = {2, 2}, wide[] = {2, 1, 1, 3, 7, 7};

// E[x1^2 x2^2] = s11 s22 + 2 s12^2 = 8 for Sigma = [2 1; 1 3], in every precision.
TEST(CppLayer, GivesTheClosedForm) {
    for (const char* precision : {"double", "quad", "exact"}) {
        api::Options options;
        options.precision(precision).threads(2);
        api::Accuracy accuracy{};
        EXPECT_EQ(api::moment("normprod", {api::matrix(sigma, 2, 2), api::vector(s22, 2)}, options, &accuracy), 8)
            << precision;
        EXPECT_STREQ(accuracy.method, precision);
    }
}

TEST(CppLayer, ThrowsTheIdentifier) {
    try {
        api::moment("normprod", {api::matrix(wide, 2, 3), api::vector(s22, 2)});
        FAIL() << "a 2-by-3 Sigma was taken";
    } catch (const api::Error& e) {
        EXPECT_EQ(e.status(), MVNMOMENTS_SIZE);
        EXPECT_EQ(e.identifier(), "mvnmoments:size");
    }
    EXPECT_THROW(api::Problem("normprodz", {api::matrix(sigma, 2, 2), api::vector(s22, 2)}), api::Error);
}

TEST(CppLayer, AProblemInBlocksGivesTheBitsOfTheWhole) {
    api::Problem p("normprodx", {api::matrix(sigma, 2, 2), api::vector(s22, 2)});
    api::Problem moved = std::move(p);
    const mvnmoments_schedule schedule = moved.schedule();
    const std::int64_t half = schedule.block_count / 2;
    const std::vector<std::vector<unsigned char>> partials = {moved.evaluate_blocks(half, schedule.block_count),
                                                              moved.evaluate_blocks(0, half)};
    EXPECT_EQ(moved.combine(partials), moved.evaluate());
    EXPECT_EQ(moved.evaluate(), 8);
}

}  // namespace
