// The interrupt check: asked on the calling thread about every millisecond of work, it stops
// an evaluation with Error(interrupted), with or without threads, also inside one long term;
// a check that never stops changes no bit.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/schedule/moment_problem.hpp"
#include "normal/product_moment_with_mean.hpp"
#include "normal/product_moment_zero_mean.hpp"
#include "quadform/eigen/form_product_moment.hpp"
#include "tests/expect_error.hpp"

namespace mvnmoments {
namespace {

using Vector = std::vector<double>;

bool same_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

const Vector sigma = {3, 1, 0, -1, 1, 2, 1, 0, 0, 1, 4, 2, -1, 0, 2, 5};
const Vector e = {14, 14, 14, 14};      // 15^4 / 2 = 25312 terms of binary128

// 8 variables of exponent 10: 11^8 / 2, some 10^8 terms, far more work than three polls, so
// that the third call comes before the end even when the calling thread is starved and the
// workers take most of the pieces.
const Vector sigma_8 = [] {
    Vector s(64, 0.5);
    for (int i = 0; i < 8; ++i) s[i * 9] = 3;
    return s;
}();
const Vector e_huge(8, 10);

TEST(InterruptCheck, StopsAfterTheCallThatSaysSo) {
    for (const std::optional<int> threads : {std::optional<int>{}, std::optional<int>{1}, std::optional<int>{4}}) {
        SCOPED_TRACE(threads ? "threads " + std::to_string(*threads) : std::string("threads: the default"));
        int calls = 0;
        const std::thread::id caller = std::this_thread::get_id();
        bool other_thread = false;
        EvaluationOptions options{threads, [&](std::int64_t, std::int64_t) {
                                      other_thread = other_thread || std::this_thread::get_id() != caller;
                                      return ++calls == 3;
                                  }};
        testing::expect_error(ErrorKind::interrupted,
                              [&] { product_moment_zero_mean_quad(sigma_8.data(), e_huge.data(), 8, options); });
        EXPECT_EQ(calls, 3);
        EXPECT_FALSE(other_thread) << "the check ran on a worker";
    }
}

TEST(InterruptCheck, ANeverStoppingCheckChangesNoBitAndSeesProgress) {
    const Vector mu = {0.5, -1, 0.25, 1};
    for (const std::optional<int> threads : {std::optional<int>{}, std::optional<int>{3}}) {
        std::int64_t last = 0, total = -1;
        bool monotone = true;
        EvaluationOptions options{threads, [&](std::int64_t done, std::int64_t all) {
                                      monotone = monotone && done >= last && done <= all;
                                      last = done;
                                      total = all;
                                      return false;
                                  }};
        const double watched = product_moment_with_mean_quad(mu.data(), sigma.data(), e.data(), 4, options);
        const double plain = product_moment_with_mean_quad(mu.data(), sigma.data(), e.data(), 4, {threads});
        EXPECT_TRUE(same_bits(watched, plain));
        EXPECT_TRUE(monotone);
        EXPECT_EQ(total, 25312);
        EXPECT_GT(last, 0);
    }
}

TEST(InterruptCheck, ReachesInsideLongTerms) {
    // One eigen step of order 4000. (A moment with a mean whose one term's recurrence is long
    // enough to be polled inside, order 300000 for one variable, is refused before its sum:
    // its binomial weights leave 128 bits.)
    auto stop_at_once = EvaluationOptions{std::nullopt, [](std::int64_t, std::int64_t) { return true; }};
    const Vector a = {2}, s = {4000};
    double result = 0;
    testing::expect_error(ErrorKind::interrupted,
                          [&] { form_product_moment(result, a.data(), s.data(), 1, 1, stop_at_once); });
    const double one = 1, order = 300000;
    testing::expect_error(ErrorKind::overflow,
                          [&] { product_moment_with_mean(&one, &one, &order, 1, stop_at_once); });
}

TEST(InterruptCheck, StopsEveryWorkerOfAQuadraticFormSum) {
    const Vector a = {2, 1, 1, 3, 1, 0, 0, 2, 1, 1, 1, 1};
    const Vector s = {30, 30, 30};
    double result = 0;
    std::atomic<int> calls{0};
    EvaluationOptions options{8, [&](std::int64_t, std::int64_t) { return ++calls == 2; }};
    testing::expect_error(ErrorKind::interrupted,
                          [&] { form_product_moment(result, a.data(), s.data(), 2, 3, options); });
}

}  // namespace
}  // namespace mvnmoments
