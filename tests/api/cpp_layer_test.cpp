// The header-only C++ layer over the C API: the closed forms through it, its exceptions with
// the hosts' identifiers, and a problem that moves and frees itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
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

// Every moment below s = (2, 2) for Sigma = [2 1; 1 3], column-major, E[x1^a x2^b] from Isserlis'
// sums: 1, 0, s11 = 2 for b = 0; s12 = 1 at (1, 1), s22 = 3 at (0, 2), s11 s22 + 2 s12^2 = 8 at
// (2, 2), 0 wherever a + b is odd; the box's extents s_i + 1.
TEST(CppLayer, GivesTheBoxWithItsExtents) {
    api::Options exact;
    exact.precision("exact");
    const api::Box box = api::moment_box("normprod", {api::matrix(sigma, 2, 2), api::vector(s22, 2)}, exact);
    EXPECT_EQ(box.extent, (std::vector<std::int64_t>{3, 3}));
    EXPECT_EQ(box.moments, (std::vector<double>{1, 0, 2, 0, 1, 0, 3, 0, 8}));
    ASSERT_EQ(box.accuracies.size(), 9u);
    for (const api::Accuracy& a : box.accuracies) EXPECT_STREQ(a.method, "exact");
    EXPECT_EQ(api::inaccuracy(box), "");
    try {
        api::moment_box("normprod", {api::matrix(wide, 2, 3), api::vector(s22, 2)});
        FAIL() << "a box of a 2-by-3 Sigma was made";
    } catch (const api::Error& e) {
        EXPECT_EQ(e.identifier(), "mvnmoments:size");
    }
}

// E[x^80] for x ~ N(0, 1) in binary64 cancels past 8 certain digits and earns the warning,
// in the caller's words for asking the correctly rounded moment; exactly, it earns none.
TEST(CppLayer, GivesTheInaccuracyWarning) {
    const double one[] = {1}, e80[] = {80};
    for (const char* precision : {"double", "exact"}) {
        api::Options options;
        options.precision(precision);
        api::Accuracy accuracy;
        const double m = api::moment("normprod", {api::matrix(one, 1, 1), api::vector(e80, 1)}, options, &accuracy);
        const std::string warning = api::inaccuracy(m, accuracy, "precision(\"exact\")");
        if (std::string(precision) == "exact") {
            EXPECT_EQ(warning, "");
        } else {
            EXPECT_NE(warning.find("significant digits"), std::string::npos) << warning;
            EXPECT_NE(warning.find("precision(\"exact\") gives the correctly rounded moment"), std::string::npos)
                << warning;
        }
    }
}

// The table: every name there is, and what formprodmu takes.
TEST(CppLayer, DescribesTheFunctions) {
    const std::vector<std::string> names = api::function_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "formprodmu"), names.end());
    const mvnmoments_function_info info = api::function_info("formprodmu");
    ASSERT_EQ(info.input_count, 3);
    EXPECT_STREQ(info.inputs[0], "mu");
    EXPECT_STREQ(info.inputs[1], "A");
    EXPECT_STREQ(info.inputs[2], "s");
    EXPECT_STREQ(info.precision, "quad");
    EXPECT_TRUE(info.options & MVNMOMENTS_OPTION_SIGMA);
    try {
        api::function_info("normprodz");
        FAIL() << "normprodz has a row";
    } catch (const api::Error& e) {
        EXPECT_EQ(e.status(), MVNMOMENTS_TYPE);
        EXPECT_EQ(e.identifier(), "mvnmoments:type");
    }
}

}  // namespace
