// The half-range multi-index walk: its order, its exact weights, the mirror pairs it covers,
// and the integer ranges it refuses to leave.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include "core/contract/error.hpp"
#include "core/walk/multi_index_walk.hpp"
#include "tests/expect_error.hpp"

namespace mvnmoments {
namespace {

using Index = std::vector<std::int64_t>;

struct Visit {
    Index v;
    std::int64_t w;
};

// Every multi-index the walk visits, with its weight, in order.
std::vector<Visit> visits(const Index& s) {
    MultiIndexWalk walk(s);
    std::vector<Visit> out;
    for (std::int64_t term = 0; term < walk.term_count(); ++term) {
        if (term > 0) walk.advance();
        out.push_back({Index(walk.counts().begin(), walk.counts().end()), static_cast<std::int64_t>(walk.weight())});
    }
    return out;
}

// C(s, v) from Pascal's triangle: no division, independent of the walk's update.
Int128 binomial(std::int64_t s, std::int64_t v) {
    std::vector<Int128> row = {1};
    for (std::int64_t i = 1; i <= s; ++i) {
        std::vector<Int128> next(static_cast<std::size_t>(i + 1), 1);
        for (std::int64_t j = 1; j < i; ++j) next[j] = row[j - 1] + row[j];
        row = next;
    }
    return row[static_cast<std::size_t>(v)];
}

TEST(MultiIndexWalk, VisitsTheReflectedGrayCodeOfOneTwoThree) {
    const std::vector<Visit> expected = {
        {{0, 0, 0}, 2},  {{0, 0, 1}, -6}, {{0, 0, 2}, 6},  {{0, 0, 3}, -2}, {{0, 1, 3}, 4},  {{0, 1, 2}, -12},
        {{0, 1, 1}, 12}, {{0, 1, 0}, -4}, {{0, 2, 0}, 2},  {{0, 2, 1}, -6}, {{0, 2, 2}, 6},  {{0, 2, 3}, -2},
    };
    MultiIndexWalk walk(Index{1, 2, 3});
    ASSERT_EQ(walk.term_count(), 12);
    const std::vector<Visit> got = visits({1, 2, 3});
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].v, expected[i].v) << "position " << i;
        EXPECT_EQ(got[i].w, expected[i].w) << "position " << i;
    }
}

TEST(MultiIndexWalk, SmallWalks) {
    struct Case {
        Index s;
        std::vector<Visit> expected;
    };
    const Case cases[] = {
        {{3}, {{{0}, 2}, {{1}, -6}}},
        {{4}, {{{0}, 2}, {{1}, -8}}},  // the centre v = 2 is left out
        {{0, 2}, {{{0, 0}, 2}}},
        {{2, 2}, {{{0, 0}, 2}, {{0, 1}, -4}, {{0, 2}, 2}, {{1, 2}, -4}}},
        {{0, 0}, {}},  // total order 0: nothing is visited, not even the centre
    };
    for (const Case& c : cases) {
        const std::vector<Visit> got = visits(c.s);
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].v, c.expected[i].v);
            EXPECT_EQ(got[i].w, c.expected[i].w);
        }
    }
}

TEST(MultiIndexWalk, StepsReportTheMoveThatWasMade) {
    MultiIndexWalk walk(Index{2, 0, 3});
    Index before(walk.counts().begin(), walk.counts().end());
    for (std::int64_t term = 1; term < walk.term_count(); ++term) {
        const WalkStep step = walk.advance();
        const Index after(walk.counts().begin(), walk.counts().end());
        const auto b = static_cast<std::size_t>(step.coordinate);
        for (std::size_t k = 0; k < after.size(); ++k) {
            EXPECT_EQ(after[k], before[k] + (k == b ? step.direction : 0));
        }
        EXPECT_EQ(step.count, after[b]);
        EXPECT_TRUE(step.weight == walk.weight());
        before = after;
    }
}

// One member of every mirror pair {v, s - v}, never the centre, each weight exact, and
// neighbours one unit apart in one coordinate.
TEST(MultiIndexWalk, CoversEachMirrorPairOnceWithExactWeights) {
    const Index cases[] = {{1}, {6}, {7}, {2, 2}, {3, 4}, {1, 2, 3}, {2, 0, 2}, {4, 4, 2}, {1, 1, 1, 1, 1}, {5, 0, 3, 2}};
    for (const Index& s : cases) {
        std::int64_t all = 1;
        for (const std::int64_t s_k : s) all *= s_k + 1;
        const std::vector<Visit> got = visits(s);
        EXPECT_EQ(static_cast<std::int64_t>(got.size()), all / 2);

        std::set<Index> pairs;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const Index& v = got[i].v;
            Index mirror(s.size());
            Int128 weight = 2;
            std::int64_t degree = 0;
            for (std::size_t k = 0; k < s.size(); ++k) {
                mirror[k] = s[k] - v[k];
                weight *= binomial(s[k], v[k]);
                degree += v[k];
            }
            if (degree % 2) weight = -weight;
            EXPECT_NE(v, mirror) << "the centre was visited";
            EXPECT_TRUE(pairs.insert(std::min(v, mirror)).second) << "a mirror pair was visited twice";
            EXPECT_EQ(got[i].w, static_cast<std::int64_t>(weight));
            if (i > 0) {
                std::int64_t distance = 0;
                for (std::size_t k = 0; k < s.size(); ++k) distance += std::abs(v[k] - got[i - 1].v[k]);
                EXPECT_EQ(distance, 1);
            }
        }
    }
}

// The walk by its definition: coordinate k moves at the steps that P_{k+1} divides and P_k
// does not, and the weight follows C(s, v) = C(s, v - 1)·(s - v + 1)/v.
class ReferenceWalk {
public:
    explicit ReferenceWalk(const Index& s) : s_(s), suffix_(s.size()), v_(s.size(), 0), d_(s.size(), 1) {
        std::int64_t product = 1;
        for (std::size_t k = s.size(); k-- > 0;) suffix_[k] = product *= s[k] + 1;
    }
    WalkStep advance() {
        ++step_;
        std::size_t b = s_.size() - 1;
        while (step_ % suffix_[b] == 0) --b;
        const std::int64_t d = d_[b], v = v_[b] += d;
        w_ = d > 0 ? -(w_ * (s_[b] - v + 1)) / v : -(w_ * (v + 1)) / (s_[b] - v);
        if (v == 0 || v == s_[b]) d_[b] = -d;
        return {static_cast<std::int64_t>(b), d, v, w_};
    }
    const Index& counts() const { return v_; }
    Int128 weight() const { return w_; }

private:
    Index s_, suffix_, v_, d_;
    std::int64_t step_ = 0;
    Int128 w_ = 2;
};

template <class Walk>
void expect_same_state(const Walk& walk, const ReferenceWalk& reference, std::int64_t position) {
    EXPECT_EQ(Index(walk.counts().begin(), walk.counts().end()), reference.counts()) << "position " << position;
    EXPECT_TRUE(static_cast<Int128>(walk.weight()) == reference.weight()) << "position " << position;
}

// Every position of the walk, reached by moves or taken as a start, is the reference's.
template <class W>
void expect_reference_walk(const Index& s) {
    BasicMultiIndexWalk<W> walk(s);
    ReferenceWalk reference(s);
    const std::int64_t T = walk.term_count();
    for (std::int64_t position = 0; position < T; ++position) {
        expect_same_state(walk, reference, position);
        expect_same_state(BasicMultiIndexWalk<W>(s, position), reference, position);
        if (position + 1 == T) break;
        const auto step = walk.advance();
        const WalkStep expected = reference.advance();
        EXPECT_EQ(step.coordinate, expected.coordinate);
        EXPECT_EQ(step.direction, expected.direction);
        EXPECT_EQ(step.count, expected.count);
        EXPECT_TRUE(static_cast<Int128>(step.weight) == expected.weight);
    }
}

TEST(MultiIndexWalk, FollowsTheReferenceFromEveryPosition) {
    const Index narrow[] = {{1}, {9}, {2, 2}, {3, 0, 4}, {1, 2, 3}, {0, 5, 0, 2}, {2, 1, 1, 2, 1}, {4, 4, 4}};
    for (const Index& s : narrow) {
        ASSERT_EQ(weight_width(s), WeightWidth::narrow);
        expect_reference_walk<std::int64_t>(s);
        expect_reference_walk<Int128>(s);
    }
    const Index wide[] = {{70}, {40, 30}, {60, 60}};  // 2·C(70, 35)·71 > 2^63
    for (const Index& s : wide) {
        ASSERT_EQ(weight_width(s), WeightWidth::wide);
        expect_reference_walk<Int128>(s);
    }
    const Index checked[] = {{123}, {3, 122}, {6, 119}};  // 2·C(123, 61)·124 > 2^127
    for (const Index& s : checked) {
        ASSERT_EQ(weight_width(s), WeightWidth::checked);
        expect_reference_walk<Int128>(s);
    }
}

TEST(MultiIndexWalk, WeightsBeyondSixtyFourBitsStayExact) {
    // n = 1, s = 123: the last weight is -2·C(123, 61), about 2^120, and the largest product
    // before a division is near 2^126.
    MultiIndexWalk walk(Index{123});
    ASSERT_EQ(walk.term_count(), 62);
    for (std::int64_t term = 1; term < walk.term_count(); ++term) walk.advance();
    EXPECT_TRUE(walk.weight() == -2 * binomial(123, 61));
}

void expect_overflow(auto&& body) { testing::expect_error(ErrorKind::overflow, body); }

TEST(MultiIndexWalk, RefusesCountsBeyondSixtyFourBits) {
    const std::int64_t half = std::int64_t{1} << 31, big = std::int64_t{1} << 32;
    MultiIndexWalk fits(Index{half - 2, big});  // (2^31 - 1)(2^32 + 1) = 2^63 - 2^31 - 1
    EXPECT_EQ(fits.term_count(), ((half - 1) * (big + 1)) / 2);
    expect_overflow([&] { MultiIndexWalk walk(Index{half, big}); });  // (2^31 + 1)(2^32 + 1) > 2^63
    expect_overflow([] { MultiIndexWalk walk(Index{std::numeric_limits<std::int64_t>::max()}); });
}

TEST(MultiIndexWalk, RefusesWeightsBeyondOneHundredTwentyEightBits) {
    // For s = 124 the product before the division first leaves 128 bits at the move to
    // v = 60, although every weight itself fits; a walk started there reports it too.
    expect_overflow([] {
        MultiIndexWalk walk(Index{124});
        for (std::int64_t term = 1; term < walk.term_count(); ++term) walk.advance();
    });
    expect_overflow([] { MultiIndexWalk walk(Index{124}, 60); });
    MultiIndexWalk before(Index{124}, 59);
    EXPECT_TRUE(before.weight() == -2 * binomial(124, 59));
}

// check_walk_weights refuses exactly the exponents whose half walk leaves 128 bits at some
// move: against the walk itself, over every exponent vector of one to three coordinates near
// that boundary, in every order of its coordinates.
TEST(MultiIndexWalk, TheWeightCheckAgreesWithTheWalk) {
    auto walk_overflows = [](const Index& s) {
        try {
            MultiIndexWalk walk(s);
            for (std::int64_t term = 1; term < walk.term_count(); ++term) walk.advance();
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::overflow);
            return true;
        }
        return false;
    };
    auto check_overflows = [](const Index& s) {
        try {
            check_walk_weights(s);
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::overflow);
            return true;
        }
        return false;
    };
    std::vector<Index> cases;
    for (std::int64_t a = 100; a <= 140; ++a) cases.push_back({a});
    for (std::int64_t a = 0; a <= 24; ++a)
        for (std::int64_t b = 80; b <= 130; ++b) {
            cases.push_back({a, b});
            cases.push_back({b, a});
        }
    for (std::int64_t a = 1; a <= 5; ++a)
        for (std::int64_t b = 0; b <= 5; ++b)
            for (std::int64_t c = 95; c <= 125; c += 2) {
                cases.push_back({a, b, c});
                cases.push_back({c, a, b});
                cases.push_back({a, c, b});
            }
    int refused = 0;
    for (const Index& s : cases) {
        const bool walk = walk_overflows(s);
        EXPECT_EQ(check_overflows(s), walk) << s.size() << ": " << s[0] << " " << (s.size() > 1 ? s[1] : -1);
        refused += walk;
    }
    EXPECT_GT(refused, 100);
    EXPECT_LT(refused, static_cast<int>(cases.size()) - 100);
}

// check_box_walk_weights refuses a box exactly when some entry a <= s whose moment is a
// walk's sum (every order S(a) > 0 with a mean, the even ones without) fails
// check_walk_weights, which the test above holds to the walk: against every entry of boxes
// near the boundary, odd and even corners, in each order of their coordinates.
TEST(MultiIndexWalk, TheBoxWeightCheckIsThatOfItsEntries) {
    auto refused = [](auto&& check) {
        try {
            check();
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::overflow);
            return true;
        }
        return false;
    };
    auto some_entry_refused = [&](const Index& s, bool odd_orders_walk) {
        Index a(s.size(), 0);
        for (;;) {
            std::int64_t order = 0;
            for (const std::int64_t ak : a) order += ak;
            if (order > 0 && (odd_orders_walk || order % 2 == 0) && refused([&] { check_walk_weights(a); }))
                return true;
            std::size_t k = 0;
            while (k < a.size() && a[k] == s[k]) a[k++] = 0;
            if (k == a.size()) return false;
            ++a[k];
        }
    };
    std::vector<Index> cases;
    for (std::int64_t a = 118; a <= 131; ++a) cases.push_back({a});
    for (const std::int64_t a : {1, 2, 3, 8, 15})
        for (std::int64_t b = 84; b <= 124; b += 5) {
            cases.push_back({a, b});
            cases.push_back({b, a});
        }
    for (const Index& s : {Index{45, 46, 46}, Index{46, 46, 46}, Index{44, 45, 46}, Index{40, 41, 47},
                           Index{3, 0, 110}, Index{110, 0, 3}, Index{2, 109, 1}})
        cases.push_back(s);
    int refusals = 0;
    for (const Index& s : cases)
        for (const bool odd_orders_walk : {false, true}) {
            const bool expected = some_entry_refused(s, odd_orders_walk);
            EXPECT_EQ(refused([&] { check_box_walk_weights(s, odd_orders_walk); }), expected)
                << s.size() << " exponents, first " << s[0] << ", last " << s.back() << ", odd orders walk "
                << odd_orders_walk;
            refusals += expected;
        }
    EXPECT_GT(refusals, 20);
    EXPECT_LT(refusals, 2 * static_cast<int>(cases.size()) - 20);
}

}  // namespace
}  // namespace mvnmoments
