#include "core/walk/multi_index_walk.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/arithmetic/binomial.hpp"
#include "core/contract/error.hpp"

namespace mvnmoments {
namespace {

[[noreturn]] void weight_overflow() { throw Error(ErrorKind::overflow, std::string(walk_weight_overflow_message)); }

}  // namespace

std::int64_t walk_term_count(std::span<const std::int64_t> s) {
    std::int64_t all = 1;
    for (const std::int64_t s_k : s) {
        std::int64_t radix = 0;
        if (__builtin_add_overflow(s_k, std::int64_t{1}, &radix) || __builtin_mul_overflow(radix, all, &all)) {
            throw Error(ErrorKind::overflow,
                        "the sum has (s_1 + 1)···(s_n + 1) terms, more than a signed 64-bit integer counts; "
                        "lower the exponents");
        }
    }
    return all / 2;
}

WeightWidth weight_width(std::span<const std::int64_t> s) {
    Int128 bound = 2;
    std::int64_t widest = 1;
    for (const std::int64_t s_k : s) {
        const auto central = binomial(s_k, s_k / 2);
        if (!central || !multiply_checked(bound, *central, bound)) return WeightWidth::checked;
        widest = std::max(widest, s_k == INT64_MAX ? s_k : s_k + 1);
    }
    if (!multiply_checked(bound, widest, bound)) return WeightWidth::checked;
    return bound <= INT64_MAX ? WeightWidth::narrow : WeightWidth::wide;
}

namespace {

// x·y, or nothing beyond signed 128 bits (nothing is beyond them too); 0 times anything is 0.
std::optional<Int128> times(std::optional<Int128> x, std::optional<Int128> y) {
    if ((x && *x == 0) || (y && *y == 0)) return Int128{0};
    Int128 product = 0;
    if (!x || !y || !multiply_checked(*x, *y, product)) return std::nullopt;
    return product;
}

std::optional<Int128> larger(std::optional<Int128> x, std::optional<Int128> y) {
    if (!x || !y) return std::nullopt;
    return std::max(*x, *y);
}

}  // namespace

void check_walk_weights(std::span<const std::int64_t> s) {
    // A move of level b between v and v + 1 forms 2·s_b·C(s_b - 1, v) times the binomials of
    // the other levels at their counts, and the faster levels stand at 0 or s_k then (where
    // the Gray code turns), so theirs are 1. Over the levels 0 to l (0 the fastest), with
    // D = s_l·C(s_l - 1, floor((s_l - 1)/2)), the largest of these products over 2 is
    //     E = max(D, C(s_l, floor(s_l/2))·E')                 over a whole sweep of them,
    // for E' that of the levels below l (0 for none), and over the first half of the sweep,
    // floor(M/2) of its M positions, where the half walk stops:
    //     H = max(s_l·C(s_l - 1, (s_l - 3)/2), C(s_l, (s_l - 1)/2)·E')            s_l odd,
    //     H = max(top, C(s_l, s_l/2 - 1)·E', C(s_l, s_l/2)·H')                    s_l even,
    // where top is D, or for level 0 alone s_l·C(s_l - 1, s_l/2 - 2): for an odd s_l the
    // first half ends with the sweep at v = (s_l - 1)/2, for an even one it ends halfway
    // through the sweep at s_l/2, which runs either way (the walk reversed is the walk with
    // some levels mirrored, v -> s - v, which changes no binomial).
    std::optional<Int128> whole = 0, half = 0;
    bool first = true;
    for (std::size_t k = s.size(); k-- > 0;) {
        const std::int64_t r = s[k];
        if (r == 0) continue;  // no level
        const std::optional<Int128> d = times(r, binomial(r - 1, (r - 1) / 2));
        std::optional<Int128> h;
        if (r % 2) {
            h = larger(r >= 3 ? times(r, binomial(r - 1, (r - 3) / 2)) : Int128{0},
                       times(binomial(r, (r - 1) / 2), whole));
        } else {
            const std::optional<Int128> top = !first ? d : r >= 4 ? times(r, binomial(r - 1, r / 2 - 2)) : Int128{0};
            h = larger(larger(top, times(binomial(r, r / 2 - 1), whole)), times(binomial(r, r / 2), half));
        }
        whole = larger(d, times(binomial(r, r / 2), whole));
        half = h;
        first = false;
    }
    if (!times(Int128{2}, half)) weight_overflow();
}

// Why the largest entries decide. check_walk_weights refuses s when the H of its top level
// leaves 128 bits, and every E and H there is nondecreasing in each s_k (an overflow counted
// as infinite):
//   - E and H are nondecreasing in E' and H' (products by positive binomials, and maxima);
//   - H <= E at every level (each term of H is at most one of E: r·C(r - 1, (r - 3)/2) <= D,
//     C(r, r/2 - 1)·E' <= C(r, r/2)·E', and H' <= E' below), so a level that goes from 0 to 1
//     turns (E', H') into (max(1, E'), E'), no smaller;
//   - in its own r, D(r) = r·C(r - 1, floor((r - 1)/2)) and C(r, floor(r/2)) are
//     nondecreasing; from r = 2m to 2m + 1, C(2m + 1, m)·E' is at least C(2m, m - 1)·E' and
//     C(2m, m)·H', and (2m + 1)·C(2m, m - 1) >= 2m·C(2m - 1, m - 1) = D(2m) (as C(2m, m - 1) =
//     C(2m - 1, m - 1)·2m/(m + 1)); from 2m + 1 to 2m + 2, C(2m + 2, m) >= C(2m + 1, m), and
//     D(2m + 2) as well as (2m + 2)·C(2m + 1, m - 1) are at least (2m + 1)·C(2m, m - 1);
//   - a lower level becoming nonzero replaces the top of the first level, s·C(s - 1, s/2 - 2),
//     by the larger D.
// So a refused a <= s makes s refused, and of the walked entries, those largest below s.
void check_box_walk_weights(std::span<const std::int64_t> s, bool odd_orders_walk) {
    std::vector<std::int64_t> a(s.begin(), s.end());
    auto check = [&] {
        try {
            check_walk_weights(a);
        } catch (const Error& e) {
            std::string where;
            for (const std::int64_t ak : a) where += (where.empty() ? "" : ", ") + std::to_string(ak);
            throw Error(e.kind(), "the box's moment at exponents [" + where + "]: " + e.what());
        }
    };
    std::int64_t order = 0;
    for (const std::int64_t sk : s) order += sk;  // the caller's box: its entries fit in memory
    if (order == 0) return;
    if (odd_orders_walk || order % 2 == 0) return check();
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (a[k] == 0) continue;
        --a[k];
        if (order > 1) check();
        ++a[k];
    }
}

template <class W>
BasicMultiIndexWalk<W>::BasicMultiIndexWalk(std::span<const std::int64_t> exponents, std::int64_t position,
                                            WeightWidth width)
    : counts_(exponents.size(), 0), term_count_(walk_term_count(exponents)) {
    coordinate_.reserve(exponents.size());
    radix_.reserve(exponents.size());
    for (std::size_t k = exponents.size(); k-- > 0;) {
        if (exponents[k] == 0) continue;  // a coordinate with s_k = 0 never moves
        coordinate_.push_back(static_cast<std::int64_t>(k));
        radix_.push_back(exponents[k]);
    }
    const std::size_t levels = radix_.size();
    digit_.assign(levels, 0);
    direction_.assign(levels, 1);
    focus_.resize(levels + 1);
    magnitude_.assign(levels + 1, W(2));

    if constexpr (std::is_same_v<W, std::int64_t>) {
        if (width != WeightWidth::narrow) throw Error(ErrorKind::internal, "64-bit walk weights would overflow");
    } else {
        checked_ = width == WeightWidth::checked;
    }
    if (!checked_) {
        offset_.resize(levels);
        std::size_t entries = 0;
        for (const std::int64_t s : radix_) entries += static_cast<std::size_t>(s) + 1;
        binomial_.reserve(entries);
        for (std::size_t l = 0; l < levels; ++l) {
            offset_[l] = binomial_.size();
            // C(s, v + 1) = C(s, v)·(s - v)/(v + 1); exact, and within W by the width bound.
            W c = 1;
            for (std::int64_t v = 0; v <= radix_[l]; ++v) {
                binomial_.push_back(c);
                if (v < radix_[l]) c = static_cast<W>(static_cast<Int128>(c) * (radix_[l] - v) / (v + 1));
            }
        }
    }
    start_at(position);
}

// The state of the Gray code after `position` moves. With b_l the mixed-radix digits of the
// position (level 0 lowest) and q_l = position / ((s_0 + 1)···(s_l + 1)), level l sweeps up
// when q_l is even and down when odd, so v_l = b_l or s_l - b_l. A level whose digit is at
// its last value is waiting for a slower one; the next move of a level goes the other way
// then. The focus pointer of the first of a run of waiting levels names the level after the
// run; all others point at themselves.
template <class W>
void BasicMultiIndexWalk<W>::start_at(std::int64_t position) {
    const std::size_t levels = radix_.size();
    std::vector<bool> waiting(levels);
    std::int64_t rest = position;      // position / ((s_0 + 1)···(s_{l-1} + 1))
    std::size_t moved_level = levels;  // the level of the last move: the lowest nonzero digit
    bool moved_up = true;              // and whether it went up
    for (std::size_t l = 0; l < levels; ++l) {
        const std::int64_t s = radix_[l];
        const std::int64_t b = rest % (s + 1);
        rest /= s + 1;
        const bool up = rest % 2 == 0;
        digit_[l] = up ? b : s - b;
        waiting[l] = b == s;
        direction_[l] = up != waiting[l] ? 1 : -1;
        counts_[coordinate_[l]] = digit_[l];
        if (b != 0 && moved_level == levels) {
            moved_level = l;
            moved_up = up;
        }
    }
    for (std::size_t l = 0; l <= levels; ++l) focus_[l] = l;
    for (std::size_t l = 0; l < levels;) {
        if (!waiting[l]) {
            ++l;
            continue;
        }
        std::size_t end = l;
        while (end < levels && waiting[end]) ++end;
        focus_[l] = end;
        l = end;
    }

    std::int64_t degree = 0;
    for (const std::int64_t v : digit_) degree += v;
    negative_ = degree % 2 != 0;
    if (!checked_) {
        for (std::size_t l = levels; l-- > 0;) magnitude_[l] = magnitude_[l + 1] * binomial_[offset_[l] + digit_[l]];
        return;
    }
    Int128 magnitude = 2;
    for (std::size_t l = 0; l < levels; ++l) {
        const auto c = binomial(radix_[l], digit_[l]);
        if (!c || !multiply_checked(magnitude, *c, magnitude)) weight_overflow();
    }
    magnitude_[0] = magnitude;
    if (moved_level < levels) {
        // The move into this position formed |w|·divisor before its exact division by it.
        const std::int64_t v = digit_[moved_level], s = radix_[moved_level];
        Int128 product = 0;
        if (!multiply_checked(magnitude, moved_up ? v : s - v, product)) weight_overflow();
    }
}

template <class W>
void BasicMultiIndexWalk<W>::checked_move(std::int64_t d, std::int64_t v, std::int64_t s) {
    if constexpr (std::is_same_v<W, Int128>) {
        Int128 product = 0;
        if (!multiply_checked(magnitude_[0], d > 0 ? s - v + 1 : v + 1, product)) weight_overflow();
        magnitude_[0] = product / (d > 0 ? v : s - v);
    }
}

template class BasicMultiIndexWalk<std::int64_t>;
template class BasicMultiIndexWalk<Int128>;

}  // namespace mvnmoments
