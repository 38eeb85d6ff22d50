#pragma once
// The half-range walk over the multi-indices v with 0 <= v_k <= s_k that every moment sum
// shares. The order is the reflected mixed-radix Gray code with the last coordinate changing
// fastest, so consecutive multi-indices differ in one coordinate by ±1 and an evaluator can
// update its running quantities in place. Of each mirror pair {v, s - v} only the member
// that comes first is visited, and the centre s/2 never is; the weight starts at 2 to count
// the unvisited mirror:
//     w(v) = 2 · (-1)^(v_1 + ... + v_n) · C(s_1, v_1) ··· C(s_n, v_n),
// carried exactly in signed 128 bits with one multiplication and one exact division per move.
// Coordinates are numbered from 0.

#include <cstdint>
#include <span>
#include <vector>

#include "core/wide_integer.hpp"

namespace mvnmoments {

struct WalkStep {
    std::int64_t coordinate;  // b, the coordinate that moved
    std::int64_t direction;   // +1: v_b went up (h_b = s_b/2 - v_b went down); -1: v_b went down
    std::int64_t count;       // the new v_b
    Int128 weight;            // the new w
};

class MultiIndexWalk {
public:
    // Throws Error(overflow) when (s_1 + 1)···(s_n + 1) leaves int64. Requires every s_k >= 0.
    explicit MultiIndexWalk(std::span<const std::int64_t> exponents);

    // T = floor((s_1 + 1)···(s_n + 1) / 2), the number of multi-indices visited; 0 when S = 0.
    std::int64_t term_count() const noexcept { return term_count_; }
    std::span<const std::int64_t> counts() const noexcept { return counts_; }
    Int128 weight() const noexcept { return weight_; }

    // One move of the Gray code. Throws Error(overflow) when the product before the exact
    // division leaves signed 128 bits. At most term_count() - 1 moves are needed.
    WalkStep advance();

private:
    std::vector<std::int64_t> exponents_;        // s
    std::vector<std::int64_t> suffix_products_;  // P_k = (s_k + 1)···(s_n + 1)
    std::vector<std::int64_t> counts_;           // v
    std::vector<std::int64_t> directions_;       // d_k = ±1, the way coordinate k moves next
    std::int64_t term_count_ = 0;
    std::int64_t step_ = 0;                      // moves made so far
    Int128 weight_ = 2;
};

}  // namespace mvnmoments
