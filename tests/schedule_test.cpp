// The blocked schedule: its result does not depend on the number of threads, it is the
// sequential result up to rounding (and exactly it for a single block), and its blocks can
// be evaluated in any grouping.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "core/moment_problem.hpp"
#include "normal/product_moment_with_mean.hpp"
#include "normal/product_moment_zero_mean.hpp"
#include "quadform/form_product_moment.hpp"
#include "tests/expect_error.hpp"

namespace mvnmoments {
namespace {

using Vector = std::vector<double>;

// Compares the stored bytes, so it is stricter than ==: 0.0 and -0.0 differ, while a NaN equals a
// NaN with the same bits.
bool same_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// Symmetric 4 by 4 matrix, so reading it by rows or by columns gives the same values.
const Vector sigma4 = {3, 1, 0, -1, 1, 2, 1, 0, 0, 1, 4, 2, -1, 0, 2, 5};
const Vector mu4 = {0.5, -1, 0.25, 1};
const Vector e_large = {9, 9, 9, 9};  // 10^4/2 = 5000 terms
const Vector e_small = {2, 3, 1, 2};  // 3·4·2·3/2 = 36 terms: one block
// Three symmetric 3 by 3 matrices stored one after another, 27 values in all.
const Vector a3 = {2, 1, 0, 1, 3, 1, 0, 1, 4, 1, 0, 0.5, 0, -1, 0, 0.5, 0, 2, 1, 1, 1, 1, 2, 0, 1, 0, 3};
const Vector mu3 = {1, -0.5, 0.25};
const Vector s_large = {4, 5, 3};  // 5·6·4/2 = 60 terms, in blocks of 8
const Vector s_small = {1, 1, 2};  // 6 terms: one block

struct Function {
    const char* name;
    // The flag picks the exponents: true for several blocks, false for exactly one. The factories
    // get raw pointers, so the data lives at namespace scope and outlasts each problem.
    std::function<std::unique_ptr<MomentProblem>(bool large)> problem;
};

const Function functions[] = {
    {"normprod", [](bool large) { return product_moment_zero_mean_problem(sigma4.data(), (large ? e_large : e_small).data(), 4); }},
    {"normprodx", [](bool large) { return product_moment_zero_mean_quad_problem(sigma4.data(), (large ? e_large : e_small).data(), 4); }},
    {"normprodmu", [](bool large) { return product_moment_with_mean_problem(mu4.data(), sigma4.data(), (large ? e_large : e_small).data(), 4); }},
    {"normprodmux", [](bool large) { return product_moment_with_mean_quad_problem(mu4.data(), sigma4.data(), (large ? e_large : e_small).data(), 4); }},
    {"formprod", [](bool large) { return form_product_moment_problem(a3.data(), (large ? s_large : s_small).data(), 3, 3); }},
    {"formprodmu", [](bool large) { return form_product_moment_with_mean_problem(mu3.data(), a3.data(), (large ? s_large : s_small).data(), 3, 3); }},
};

TEST(BlockedSchedule, SameBitsForEveryThreadCount) {
    for (const Function& f : functions) {
        const auto problem = f.problem(true);
        // With few blocks the comparison between thread counts would prove little, so the inputs
        // must really be split.
        ASSERT_GT(problem->schedule().block_count, 3) << f.name;
        // Passing {1} still takes the blocked path on one thread; the call without options below
        // is the sequential reference.
        const double one = evaluate(*problem, {1});
        for (const int threads : {2, 3, 8, 0}) EXPECT_TRUE(same_bits(evaluate(*problem, {threads}), one)) << f.name;
        const double sequential = evaluate(*problem);
        // Blocks add the terms in another grouping, so only closeness relative to the result is
        // required here, not equal bits.
        EXPECT_NEAR(one, sequential, 1e-9 * std::fabs(sequential)) << f.name;
    }
}

TEST(BlockedSchedule, OneBlockIsTheSequentialOrder) {
    for (const Function& f : functions) {
        const auto problem = f.problem(false);
        // Equal bits with the sequential sum are expected only while there is a single block.
        ASSERT_EQ(problem->schedule().block_count, 1) << f.name;
        EXPECT_TRUE(same_bits(evaluate(*problem, {4}), evaluate(*problem))) << f.name;
    }
}

TEST(BlockedSchedule, BlocksCombineInAnyGrouping) {
    for (const Function& f : functions) {
        const auto problem = f.problem(true);
        const std::int64_t count = problem->schedule().block_count;
        // Ranges are half open. With 8 blocks this call yields blocks 0 and 1, and the loop then
        // adds [2, 4), [4, 6) and [6, 8).
        std::vector<Quad> parts = evaluate_blocks(*problem, 0, count / 3, 2);
        for (std::int64_t first = count / 3; first < count; first += 2) {
            // The min keeps the last range within count when an odd number of blocks remains.
            // Appending in ascending order leaves parts[i] as the result of block i.
            const std::vector<Quad> more = evaluate_blocks(*problem, first, std::min(count, first + 2));
            parts.insert(parts.end(), more.begin(), more.end());
        }
        ASSERT_EQ(static_cast<std::int64_t>(parts.size()), count);
        EXPECT_TRUE(same_bits(problem->combine(parts), evaluate(*problem, {3}))) << f.name;
    }
}

TEST(BlockedSchedule, BlockSizeDependsOnTheTermCountOnly) {
    EXPECT_EQ(block_schedule(1176, 1024).block_size, 1024);
    // The count rounds up: 1024 terms fill the first block and 152 remain for the second.
    EXPECT_EQ(block_schedule(1176, 1024).block_count, 2);
    EXPECT_EQ(block_schedule(0, 8).block_count, 0);
    // Blocks of 1024 would number 2^30 here; instead the count stays at 65536 and the size grows
    // to 2^24 terms.
    const BlockSchedule huge = block_schedule(std::int64_t{1} << 40, 1024);
    EXPECT_EQ(huge.block_count, 65536);
    EXPECT_EQ(huge.block_size * huge.block_count, std::int64_t{1} << 40);
}

TEST(BlockedSchedule, DirectResultsNeedNoBlocks) {
    // The exponents sum to 3, and an odd moment about a zero mean vanishes by symmetry.
    const Vector odd = {1, 2, 0, 0}, one = {1};
    EXPECT_EQ(product_moment_zero_mean(sigma4.data(), odd.data(), 4, {8}), 0.0);
    double trace = 0;
    form_product_moment(trace, a3.data(), one.data(), 3, 1, {8});
    // With a single form to the first power the moment is the trace of the first matrix, 2 + 3 + 4
    // = 9.
    EXPECT_EQ(trace, 9.0);
}

TEST(BlockedSchedule, AFailingBlockFailsTheCall) {
    // The weight products of exponent 124 leave 128 bits inside one of 16 blocks.
    const Vector a = {1, 1}, s = {1, 124};
    double result = 0;
    // The same error kind must reach the caller with four threads and, below, from the sequential
    // path.
    testing::expect_error(ErrorKind::overflow, [&] { form_product_moment(result, a.data(), s.data(), 1, 2, {4}); });
    testing::expect_error(ErrorKind::overflow, [&] { form_product_moment(result, a.data(), s.data(), 1, 2); });
}

}  // namespace
}  // namespace mvnmoments
