#pragma once
// The half-range walk over the multi-indices v with 0 <= v_k <= s_k that every moment sum
// shares. The order is the reflected mixed-radix Gray code with the last coordinate changing
// fastest, so consecutive multi-indices differ in one coordinate by ±1 and an evaluator can
// update its running quantities in place. Of each mirror pair {v, s - v} only the member
// that comes first is visited, and the centre s/2 never is; the weight starts at 2 to count
// the unvisited mirror:
//     w(v) = 2 · (-1)^(v_1 + ... + v_n) · C(s_1, v_1) ··· C(s_n, v_n).
// Coordinates are numbered from 0.
//
// A move costs O(1): the coordinate comes from focus pointers (a loopless Gray code), and the
// weight from per-coordinate tables of binomials through running products over the slower
// coordinates, with no division. Where the weights could come near 2^127 the walk instead
// carries the weight as w·(s_b - v_b + 1)/v_b going up and w·(v_b + 1)/(s_b - v_b) going down,
// and reports the first of these products that leaves signed 128 bits as Error(overflow).

#include <algorithm>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "core/arithmetic/wide_integer.hpp"

namespace mvnmoments {

// T = floor((s_1 + 1)···(s_n + 1) / 2); throws Error(overflow) when the product leaves int64.
std::int64_t walk_term_count(std::span<const std::int64_t> s);

// The narrowest exact weight arithmetic for exponents s. Every product the walk forms is at
// most 2·prod_k C(s_k, floor(s_k/2))·max_k(s_k + 1); below 2^63 int64 suffices, below 2^127
// Int128 without checks; beyond that each move is checked.
enum class WeightWidth { narrow, wide, checked };
WeightWidth weight_width(std::span<const std::int64_t> s);

// The message of the walk's Error(overflow) for a binomial weight beyond 128 bits. The sums in
// binary64 and binary128 meet these weights and the exact moment's recursion has none, so it
// names the precision 'exact', in words that are no one host's.
inline constexpr const char* walk_weight_overflow_message =
    "a binomial weight of the sum leaves the signed 128-bit range; lower the exponents, or choose the "
    "precision 'exact'";

// Throws Error(overflow), as the walk over s would at its move, when some move of the half
// walk forms a product |w|·divisor beyond signed 128 bits; found from the binomials of the
// levels, without walking, so that a moment is refused before its sum rather than during it.
// Only checked weights (weight_width) can fail it.
void check_walk_weights(std::span<const std::int64_t> s);

// check_walk_weights over a whole box, every a <= s whose moment is a walk's sum: all orders
// S(a) > 0 where `odd_orders_walk`, only the even ones otherwise (a zero mean). What it
// refuses is closed upwards, so the box's largest walked entries decide: s itself, or for an
// odd S(s) without odd walks, each s - e_k. Throws Error(overflow) naming the entry.
void check_box_walk_weights(std::span<const std::int64_t> s, bool odd_orders_walk);

template <class W>
struct BasicWalkStep {
    std::int64_t coordinate;  // b, the coordinate that moved
    std::int64_t direction;   // +1: v_b went up (h_b = s_b/2 - v_b went down); -1: v_b went down
    std::int64_t count;       // the new v_b
    W weight;                 // the new w
};

// W is std::int64_t (only for exponents whose weight_width is narrow) or Int128.
template <class W>
class BasicMultiIndexWalk {
public:
    // The walk standing at `position` (0 <= position < T, or 0) of the Gray code, as if it had
    // made that many moves. Throws Error(overflow) when (s_1 + 1)···(s_n + 1) leaves int64,
    // or, for checked weights, when a product before that position leaves signed 128 bits at
    // the last move. Requires every s_k >= 0.
    explicit BasicMultiIndexWalk(std::span<const std::int64_t> exponents, std::int64_t position = 0)
        : BasicMultiIndexWalk(exponents, position, weight_width(exponents)) {}
    // The same with weight_width(exponents) computed beforehand, as an evaluator does once for
    // all the walks of its blocks.
    BasicMultiIndexWalk(std::span<const std::int64_t> exponents, std::int64_t position, WeightWidth width);

    // T = floor((s_1 + 1)···(s_n + 1) / 2), the number of multi-indices visited; 0 when S = 0.
    std::int64_t term_count() const noexcept { return term_count_; }
    std::span<const std::int64_t> counts() const noexcept { return counts_; }
    W weight() const noexcept { return negative_ ? -magnitude_[0] : magnitude_[0]; }

    // One move of the Gray code. At most term_count() - 1 - position moves may be made.
    // Always inlined: the evaluators call it inside their sums' loops, whose running
    // quantities would otherwise wait in memory across the call.
    [[gnu::always_inline]] BasicWalkStep<W> advance() {
        const std::size_t j = focus_[0];  // the level that moves: 0 is the fastest coordinate
        focus_[0] = 0;
        const std::int64_t d = direction_[j];
        const std::int64_t v = digit_[j] += d;
        const std::int64_t s = radix_[j];
        const std::int64_t b = coordinate_[j];
        counts_[b] = v;
        if (v == 0 || v == s) {  // the sweep of level j ends: it waits for a slower level
            direction_[j] = -d;
            focus_[j] = focus_[j + 1];
            focus_[j + 1] = j + 1;
        }
        negative_ = !negative_;
        if (checked_) {
            checked_move(d, v, s);
        } else {
            // magnitude_[l] = 2·prod_{k >= l} C(s_k, v_k) over the levels from l to the slowest.
            for (std::size_t l = j + 1; l-- > 0;) magnitude_[l] = magnitude_[l + 1] * binomial_[offset_[l] + digit_[l]];
        }
        return BasicWalkStep<W>{b, d, v, weight()};
    }

    // term(w) for the multi-index here and each of the next count - 1, with move(b, d, v_b)
    // between them; the two fastest levels run in locals and only the moves of slower
    // levels go through advance(). Needs two levels or more and unchecked weights.
    bool can_walk_two_fastest() const noexcept { return !checked_ && radix_.size() >= 2; }
    template <class Term, class Move, class Tick>
    void walk_two_fastest(std::int64_t count, Term&& term, Move&& move, Tick&& tick) {
        const std::int64_t b0 = coordinate_[0], b1 = coordinate_[1], s0 = radix_[0], s1 = radix_[1];
        const W* c0 = binomial_.data() + offset_[0];
        const W* c1 = binomial_.data() + offset_[1];
        std::int64_t v0 = digit_[0], v1 = digit_[1], d0 = direction_[0], d1 = direction_[1];
        std::size_t f0 = focus_[0], f1 = focus_[1];
        W w1 = magnitude_[1], w0 = magnitude_[0];
        bool negative = negative_;
        auto store = [&] {
            digit_[0] = v0, digit_[1] = v1, direction_[0] = d0, direction_[1] = d1;
            counts_[b0] = v0, counts_[b1] = v1;
            focus_[0] = f0, focus_[1] = f1, magnitude_[0] = w0, magnitude_[1] = w1, negative_ = negative;
        };
        auto load = [&] {
            v0 = digit_[0], v1 = digit_[1], d0 = direction_[0], d1 = direction_[1];
            f0 = focus_[0], f1 = focus_[1], w0 = magnitude_[0], w1 = magnitude_[1], negative = negative_;
        };
        term(negative ? -w0 : w0);
        tick();
        for (std::int64_t i = 1; i < count;) {
            if (f0 == 0) {
                // A sweep of level 0: the tight loop that most terms run in.
                const std::int64_t d = d0, left = d > 0 ? s0 - v0 : v0;
                const std::int64_t moves = std::min(left, count - i);
                for (std::int64_t r = 0; r < moves; ++r) {
                    v0 += d;
                    negative = !negative;
                    w0 = w1 * c0[v0];
                    move(b0, d, v0);
                    term(negative ? -w0 : w0);
                    tick();
                }
                i += moves;
                if (moves == left) {  // the sweep ended: level 0 waits for a slower level
                    d0 = -d;
                    f0 = f1;
                    f1 = 1;
                }
                continue;
            }
            if (f0 == 1) {
                f0 = 0;
                const std::int64_t d = d1;
                v1 += d;
                if (v1 == 0 || v1 == s1) {
                    d1 = -d;
                    f1 = focus_[2];
                    focus_[2] = 2;
                }
                negative = !negative;
                w1 = magnitude_[2] * c1[v1];
                w0 = w1 * c0[v0];
                move(b1, d, v1);
            } else {
                store();
                const auto step = advance();
                load();
                move(step.coordinate, step.direction, step.count);
            }
            term(negative ? -w0 : w0);
            tick();
            ++i;
        }
        store();
    }

private:
    void checked_move(std::int64_t d, std::int64_t v, std::int64_t s);
    void start_at(std::int64_t position);

    // Levels are the coordinates with s_k >= 1, level 0 the fastest (the last coordinate).
    std::vector<std::int64_t> counts_;      // v, over all n coordinates
    std::vector<std::int64_t> coordinate_;  // the coordinate of each level
    std::vector<std::int64_t> radix_;       // s of each level
    std::vector<std::int64_t> digit_;       // v of each level
    std::vector<std::int64_t> direction_;   // the way each level moves next: ±1
    std::vector<std::size_t> focus_;        // focus pointers, one past the levels as sentinel
    std::vector<std::size_t> offset_;       // where each level's binomials start in binomial_
    std::vector<W> binomial_;               // C(s, 0..s) of each level (not for checked weights)
    std::vector<W> magnitude_;              // running products, magnitude_[levels] = 2
    std::int64_t term_count_ = 0;
    bool negative_ = false;
    bool checked_ = false;
};

extern template class BasicMultiIndexWalk<std::int64_t>;
extern template class BasicMultiIndexWalk<Int128>;

using MultiIndexWalk = BasicMultiIndexWalk<Int128>;
using WalkStep = BasicWalkStep<Int128>;

// Drives a walk over the terms [first, last) of the sum, the walk standing at `first`:
// term(w) for each multi-index with its weight w, then tick(), and move(b, d, v_b) after
// each move of coordinate b in direction d but the last. Where two coordinates or more move
// and the weights are unchecked, the two fastest run in locals, so that most terms cost no
// call into the walk.
template <class Walk, class Term, class Move, class Tick>
void for_each_term(Walk& walk, std::int64_t first, std::int64_t last, Term&& term, Move&& move, Tick&& tick) {
    if (walk.can_walk_two_fastest()) {
        walk.walk_two_fastest(last - first, term, move, tick);
        return;
    }
    // Fewer than two moving coordinates, or weights near 2^127: every move through advance().
    term(walk.weight());
    tick();
    for (std::int64_t position = first + 1; position < last; ++position) {
        const auto step = walk.advance();
        move(step.coordinate, step.direction, step.count);
        term(step.weight);
        tick();
    }
}

// Calls body(walk) with the walk over s at `position` in the narrowest exact weight type;
// width is weight_width(s).
template <class Body>
decltype(auto) with_walk(std::span<const std::int64_t> s, WeightWidth width, std::int64_t position, Body&& body) {
    if (width == WeightWidth::narrow) {
        BasicMultiIndexWalk<std::int64_t> walk(s, position, width);
        return body(walk);
    }
    BasicMultiIndexWalk<Int128> walk(s, position, width);
    return body(walk);
}

}  // namespace mvnmoments
