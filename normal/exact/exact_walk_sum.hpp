#pragma once
// The half-range walk's sum in exact integers, for y ~ N(u, M) with integer u and M (one
// block's terms, with O(r) working storage, so that blocks can be summed anywhere). With
// H = t - 2v = 2h (an integer vector), Q = H'MH = 4·h'Mh and P = H'u = 2·h'u, the sum
//     E[y^t] = sum_v w(v)·E[(h'y)^S] / S!
// becomes, for the sum N of the integer terms over the walk,
//   zero mean: the terms w·Q^m, m = S/2: E[(h'y)^S]/S! = (h'Mh/2)^m/m! = (Q/8)^m/m!, and
//       E[y^t] = N / (2^(3m)·m!);
//   with a mean: the terms w·b_S, b_0 = 1, b_1 = P, b_k = (k - 1)·Q·b_(k-2) + P·b_(k-1): b_k is
//       2^k·k!·a_k for a_k = E[(h'y)^k]/k!, and E[y^t] = N / (2^S·S!).
// Q and P follow each move of the walk in exact integers, as the floating evaluators follow
// q and m: in 128-bit integers when their bounds allow it, in GMP integers otherwise.

#include <gmpxx.h>

#include <cstdint>
#include <span>
#include <vector>

#include "core/walk/multi_index_walk.hpp"
#include "core/schedule/polling.hpp"
#include "integer/integer_normal.hpp"

namespace mvnmoments {

class ExactWalkSum {
public:
    // y's coordinates with the exponents t (all t_k >= 1). Throws Error(overflow) when the
    // walk's term count leaves int64.
    ExactWalkSum(const IntegerNormal& y, std::span<const std::int64_t> t);

    std::int64_t term_count() const noexcept { return term_count_; }
    // A bound on the length in bits of every term and of any block's sum.
    double largest_bits() const noexcept { return largest_bits_; }
    double nanoseconds_per_term() const noexcept { return nanoseconds_per_term_; }

    // The sum of terms [first, last), ticking the poller after each.
    mpz_class sum(std::int64_t first, std::int64_t last, Poller* poller) const;

    // The moment is N·2^power / divisor for the sum N of all terms; the divisor (a factorial)
    // is formed when asked for.
    std::int64_t power() const noexcept { return power_; }
    mpz_class divisor() const;

private:
    template <class I, class Walk>
    mpz_class sum_with(Walk& walk, std::int64_t first, std::int64_t last, Poller* poller) const;

    const IntegerNormal& y_;
    std::vector<std::int64_t> t_;
    std::int64_t S_ = 0;
    std::int64_t term_count_ = 0;
    WeightWidth width_ = WeightWidth::narrow;
    bool narrow_state_ = false;  // Q, P and M·H fit 128-bit integers
    double largest_bits_ = 0;
    double nanoseconds_per_term_ = 0;
    std::int64_t power_ = 0;
};

}  // namespace mvnmoments
