// The blocked schedule: its result does not depend on the number of threads, it is the
// sequential result up to rounding (and exactly it for a single block), and its blocks can
// be evaluated in any grouping.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <memory>
#include <vector>

#include "core/schedule/block_partials.hpp"
#include "api/function_table.hpp"
#include "core/schedule/moment_problem.hpp"
#include "core/walk/multi_index_walk.hpp"
#include "core/schedule/partials_encoding.hpp"
#include "normal/product_moment_with_mean.hpp"
#include "normal/product_moment_zero_mean.hpp"
#include "quadform/eigen/form_product_moment.hpp"
#include "tests/expect_error.hpp"

namespace mvnmoments {
namespace {

using Vector = std::vector<double>;

bool same_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

const Vector sigma4 = {3, 1, 0, -1, 1, 2, 1, 0, 0, 1, 4, 2, -1, 0, 2, 5};
const Vector mu4 = {0.5, -1, 0.25, 1};
const Vector e_large = {9, 9, 9, 9};  // 10^4/2 = 5000 terms
const Vector e_small = {2, 3, 1, 2};  // 3·4·2·3/2 = 36 terms: one block
const Vector a3 = {2, 1, 0, 1, 3, 1, 0, 1, 4, 1, 0, 0.5, 0, -1, 0, 0.5, 0, 2, 1, 1, 1, 1, 2, 0, 1, 0, 3};
const Vector mu3 = {1, -0.5, 0.25};
const Vector s_large = {4, 5, 3};  // 5·6·4/2 = 60 terms, in blocks of 8
const Vector s_small = {1, 1, 2};  // 6 terms: one block

// Every function of the table, on the sample arrays of its inputs' roles.
struct Function {
    std::string name;
    std::function<std::unique_ptr<MomentProblem>(bool large)> problem;
};

std::vector<Function> table_functions() {
    std::vector<Function> out;
    for (const FunctionRow& row : function_table()) {
        out.push_back({std::string(row.name), [&row](bool large) {
                           bool forms = false;
                           for (const InputRule& rule : row.inputs) forms = forms || rule.role == InputRole::matrices;
                           MomentArguments a;
                           a.n = forms ? 3 : 4;
                           a.p = 3;
                           for (const InputRule& rule : row.inputs) {
                               if (rule.role == InputRole::mean) a.mu = forms ? mu3.data() : mu4.data();
                               if (rule.role == InputRole::covariance) a.sigma = sigma4.data();
                               if (rule.role == InputRole::matrices) a.a = a3.data();
                           }
                           a.s = forms ? (large ? s_large : s_small).data() : (large ? e_large : e_small).data();
                           return row.problem(a);
                       }});
    }
    return out;
}
const std::vector<Function> functions = table_functions();

TEST(BlockedSchedule, SameBitsForEveryThreadCount) {
    for (const Function& f : functions) {
        const auto problem = f.problem(true);
        ASSERT_GT(problem->schedule().block_count, 3) << f.name;
        const double one = evaluate(*problem, {1});
        for (const int threads : {2, 3, 8, 0}) EXPECT_TRUE(same_bits(evaluate(*problem, {threads}), one)) << f.name;
        const double sequential = evaluate(*problem);
        EXPECT_NEAR(one, sequential, 1e-9 * std::fabs(sequential)) << f.name;
    }
}

TEST(BlockedSchedule, OneBlockIsTheSequentialOrder) {
    for (const Function& f : functions) {
        const auto problem = f.problem(false);
        ASSERT_EQ(problem->schedule().block_count, 1) << f.name;
        EXPECT_TRUE(same_bits(evaluate(*problem, {4}), evaluate(*problem))) << f.name;
    }
}

TEST(BlockedSchedule, BlocksCombineInAnyGrouping) {
    for (const Function& f : functions) {
        const auto problem = f.problem(true);
        const std::int64_t count = problem->schedule().block_count;
        std::vector<BlockSum> parts = block_sums(*problem, 0, count / 3, 2);
        for (std::int64_t first = count / 3; first < count; first += 2) {
            const std::vector<BlockSum> more = block_sums(*problem, first, std::min(count, first + 2));
            parts.insert(parts.end(), more.begin(), more.end());
        }
        ASSERT_EQ(static_cast<std::int64_t>(parts.size()), count);
        EXPECT_TRUE(same_bits(problem->combine(parts), evaluate(*problem, {3}))) << f.name;
    }
}

TEST(BlockedSchedule, BlockSizeDependsOnTheTermCountOnly) {
    EXPECT_EQ(block_schedule(1176, 1024).block_size, 1024);
    EXPECT_EQ(block_schedule(1176, 1024).block_count, 2);
    EXPECT_EQ(block_schedule(0, 8).block_count, 0);
    const BlockSchedule huge = block_schedule(std::int64_t{1} << 40, 1024);
    EXPECT_EQ(huge.block_count, 65536);
    EXPECT_EQ(huge.block_size * huge.block_count, std::int64_t{1} << 40);
}

TEST(BlockedSchedule, DirectResultsNeedNoBlocks) {
    const Vector odd = {1, 2, 0, 0}, one = {1};
    EXPECT_EQ(product_moment_zero_mean(sigma4.data(), odd.data(), 4, {8}), 0.0);
    double trace = 0;
    form_product_moment(trace, a3.data(), one.data(), 3, 1, {8});
    EXPECT_EQ(trace, 9.0);
}

TEST(BlockedSchedule, AFailingBlockFailsTheCall) {
    // The weight products of exponent 124 leave 128 bits inside one of 16 blocks.
    const Vector a = {1, 1}, s = {1, 124};
    double result = 0;
    testing::expect_error(ErrorKind::overflow, [&] { form_product_moment(result, a.data(), s.data(), 1, 2, {4}); });
    testing::expect_error(ErrorKind::overflow, [&] { form_product_moment(result, a.data(), s.data(), 1, 2); });
}

// Partials in bytes, as processes exchange them.

TEST(BlockPartials, BlocksStartingAnywhereVisitEveryMultiIndexOnce) {
    // 36 terms: 7 blocks of 5 and a last one of 1; an exponent 0; one coordinate with weights
    // beyond 64 bits.
    const std::vector<std::vector<std::int64_t>> cases = {{2, 3, 1, 2}, {3, 0, 5}, {71}, {1, 1, 1, 1, 1, 1}};
    for (const auto& s : cases) {
        const BasicMultiIndexWalk<Int128> whole(s);
        const BlockSchedule schedule = block_schedule(whole.term_count(), 5);
        std::set<std::vector<std::int64_t>> seen;
        for (std::int64_t b = 0; b < schedule.block_count; ++b) {
            const std::int64_t first = b * schedule.block_size;
            const std::int64_t last = std::min(schedule.term_count, first + schedule.block_size);
            BasicMultiIndexWalk<Int128> walk(s, first);
            for (std::int64_t t = first; t < last; ++t) {
                const std::vector<std::int64_t> v(walk.counts().begin(), walk.counts().end());
                std::vector<std::int64_t> mirror(s.size());
                for (std::size_t k = 0; k < s.size(); ++k) mirror[k] = s[k] - v[k];
                EXPECT_TRUE(seen.insert(std::min(v, mirror)).second) << "visited twice, term " << t;
                if (t + 1 < last) walk.advance();
            }
        }
        EXPECT_EQ(static_cast<std::int64_t>(seen.size()), whole.term_count());
    }
}

TEST(BlockPartials, AnySplitGivesTheBitsOfOneRange) {
    std::mt19937 rng(3);
    for (const Function& f : functions) {
        const auto problem = f.problem(true);
        const BlockSchedule schedule = problem->schedule();
        const BlockPartials whole = evaluate_blocks(*problem, 0, schedule.block_count, 2);
        EXPECT_EQ(whole.sums.size(), static_cast<std::size_t>(schedule.block_count));
        const double one = combine(*problem, std::span(&whole, 1));
        EXPECT_TRUE(same_bits(one, evaluate(*problem, {1}))) << f.name;
        for (int trial = 0; trial < 4; ++trial) {
            // Random cuts, with empty ranges and ranges past the end; handed over shuffled.
            std::vector<std::int64_t> cuts = {0, schedule.block_count, schedule.block_count + 3};
            for (int c = 0; c < 4; ++c) cuts.push_back(static_cast<std::int64_t>(rng() % (schedule.block_count + 1)));
            std::sort(cuts.begin(), cuts.end());
            std::vector<BlockPartials> parts;
            for (std::size_t c = 0; c + 1 < cuts.size(); ++c)
                parts.push_back(evaluate_blocks(*problem, cuts[c], cuts[c + 1]));
            std::shuffle(parts.begin(), parts.end(), rng);
            EXPECT_TRUE(same_bits(combine(*problem, parts), one)) << f.name;
        }
    }
}

TEST(BlockPartials, SumsAreInTheFunctionsArithmetic) {
    for (const Function& f : functions) {
        const auto problem = f.problem(true);
        const bool binary64 = function_named(f.name).precision == Precision::binary64;
        const BlockPartials part = evaluate_blocks(*problem, 1, 3);
        EXPECT_EQ(part.format, binary64 ? SumFormat::binary64 : SumFormat::binary128) << f.name;
        ASSERT_EQ(part.sums.size(), 2u) << f.name;
        // Every sum carries the binary64 sum of its terms' magnitudes and its error bound
        // after the value.
        for (const BlockSum& sum : part.sums) EXPECT_EQ(sum.size(), (binary64 ? 8u : 16u) + 16u) << f.name;
    }
}

TEST(PartialsEncoding, DecodesToTheSamePartialsAndBits) {
    for (const Function& f : functions) {
        const auto problem = f.problem(true);
        const std::int64_t count = problem->schedule().block_count;
        const BlockPartials head = evaluate_blocks(*problem, 0, 2), tail = evaluate_blocks(*problem, 2, count);
        const BlockPartials back = decode_partials(encode_partials(tail));
        EXPECT_EQ(back.fingerprint, tail.fingerprint);
        EXPECT_EQ(back.format, tail.format);
        EXPECT_EQ(back.first, tail.first);
        EXPECT_EQ(back.last, tail.last);
        EXPECT_EQ(back.sums, tail.sums) << f.name;
        EXPECT_TRUE(same_bits(combine(*problem, std::vector{decode_partials(encode_partials(head)), back}),
                              evaluate(*problem, {2})))
            << f.name;
    }
}

TEST(PartialsEncoding, RefusesChangedCutOrForeignBytes) {
    const auto problem = product_moment_with_mean_quad_problem(mu4.data(), sigma4.data(), e_large.data(), 4);
    const std::vector<std::byte> good = encode_partials(evaluate_blocks(*problem, 0, 3));
    auto changed = [&](std::size_t at, std::byte to) {
        std::vector<std::byte> bytes = good;
        bytes[at] = to;
        return bytes;
    };
    const std::vector<std::vector<std::byte>> wrong = {
        changed(good.size() / 2, good[good.size() / 2] ^ std::byte{1}),  // one bit of a sum
        changed(8, std::byte{2}),                                        // another version
        changed(0, std::byte{'X'}),                                      // no header
        std::vector<std::byte>(good.begin(), good.end() - 1),            // cut
        std::vector<std::byte>(good.begin(), good.begin() + 20),
        {},
    };
    for (const auto& bytes : wrong) testing::expect_error(ErrorKind::partials, [&] { decode_partials(bytes); });
    std::vector<std::byte> longer = good;
    longer.push_back(std::byte{0});
    testing::expect_error(ErrorKind::partials, [&] { decode_partials(longer); });
}

TEST(BlockPartials, FingerprintsTellProblemsApart) {
    Vector sigma = sigma4;
    const auto a = product_moment_zero_mean_quad_problem(sigma4.data(), e_large.data(), 4);
    const auto b = product_moment_zero_mean_quad_problem(sigma.data(), e_large.data(), 4);
    EXPECT_EQ(a->schedule().fingerprint, b->schedule().fingerprint);
    sigma[15] = std::nextafter(sigma[15], 10.0);  // one bit of one element
    const auto changed = product_moment_zero_mean_quad_problem(sigma.data(), e_large.data(), 4);
    const Vector e_other = {9, 9, 9, 8};
    const auto other_order = product_moment_zero_mean_quad_problem(sigma4.data(), e_other.data(), 4);
    const auto binary64 = product_moment_zero_mean_problem(sigma4.data(), e_large.data(), 4);
    const auto with_mean = product_moment_with_mean_quad_problem(mu4.data(), sigma4.data(), e_large.data(), 4);
    std::set<std::uint64_t> prints;
    for (const MomentProblem* p : {a.get(), changed.get(), other_order.get(), binary64.get(), with_mean.get()})
        prints.insert(p->schedule().fingerprint);
    EXPECT_EQ(prints.size(), 5u);
}

TEST(BlockPartials, CombineRefusesPartialsThatDoNotFit) {
    const auto problem = product_moment_with_mean_quad_problem(mu4.data(), sigma4.data(), e_large.data(), 4);
    const std::int64_t count = problem->schedule().block_count;
    ASSERT_GE(count, 4);
    const BlockPartials head = evaluate_blocks(*problem, 0, 2), tail = evaluate_blocks(*problem, 2, count);
    Vector mu = mu4;
    mu[0] = 0.75;
    const auto other = product_moment_with_mean_quad_problem(mu.data(), sigma4.data(), e_large.data(), 4);
    const BlockPartials foreign = evaluate_blocks(*other, 2, count);
    BlockPartials short_sum = tail;
    short_sum.sums.back().pop_back();
    BlockPartials missing_sum = tail;
    missing_sum.sums.pop_back();
    BlockPartials other_format = tail;
    other_format.format = SumFormat::binary64;
    BlockPartials beyond = tail;
    beyond.first = 3;
    beyond.last = count + 1;
    const BlockPartials overlap = evaluate_blocks(*problem, 1, 3);
    const std::vector<std::vector<BlockPartials>> wrong = {
        {head, foreign},
        {head},
        {tail},
        {},
        {head, short_sum},
        {head, missing_sum},
        {head, other_format},
        {head, beyond},
        {head, tail, overlap},
        {head, tail, tail},
    };
    for (const auto& parts : wrong) testing::expect_error(ErrorKind::partials, [&] { combine(*problem, parts); });
    EXPECT_TRUE(same_bits(combine(*problem, std::vector{tail, head}), evaluate(*problem, {2})));
}

TEST(BlockPartials, AMomentWithoutASumTakesNoPartials) {
    const Vector odd = {1, 2, 0, 0};
    const auto problem = product_moment_zero_mean_quad_problem(sigma4.data(), odd.data(), 4);
    EXPECT_EQ(problem->schedule().block_count, 0);
    EXPECT_EQ(combine(*problem, {}), 0.0);
    const BlockPartials none = evaluate_blocks(*problem, 0, 10);
    EXPECT_EQ(none.last, 0);
    EXPECT_EQ(combine(*problem, std::span(&none, 1)), 0.0);
}

}  // namespace
}  // namespace mvnmoments
