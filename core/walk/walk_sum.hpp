#pragma once
// What every moment summed over the half-range walk shares as a MomentProblem: the rounded
// exponents s and their total order S, the term count, the weight width, and the partial sums,
// for which Derived provides
//     F sum_terms(Walk& walk, std::int64_t first, std::int64_t last, Tick&& tick, Poller* poller) const,
// the sum of terms [first, last) with the walk standing at `first`, calling tick() after
// every term (nothing without a poller) and poller->check_now() inside long terms; F is
// double or Quad, and the block sum is the bytes of that F, or of a BoundedSum<F> where the
// sum returns one (its value with the binary64 data of its error bound).

#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "core/arithmetic/block_sum.hpp"
#include "core/contract/exponents.hpp"
#include "core/schedule/fingerprint.hpp"
#include "core/schedule/moment_problem.hpp"
#include "core/walk/multi_index_walk.hpp"

namespace mvnmoments {

template <class Derived>
class WalkSum : public MomentProblem {
public:
    std::int64_t term_count() const override { return term_count_; }
    BlockSum partial_sum(std::int64_t first, std::int64_t last, Poller* poller) const override {
        const Derived& self = static_cast<const Derived&>(*this);
        return with_walk(s_, width_, first, [&](auto& walk) {
            if (poller)
                return sum_bytes(self.sum_terms(
                    walk, first, last, [poller] { poller->tick(); }, poller));
            return sum_bytes(self.sum_terms(
                walk, first, last, [] {}, nullptr));
        });
    }

protected:
    // needs_walk(S) says whether the moment is a sum over the walk at all; only then are the
    // term count (Error(overflow) beyond int64) and the weight width worked out.
    template <class NeedsWalk>
    WalkSum(std::vector<std::int64_t> s, NeedsWalk&& needs_walk)
        : s_(std::move(s)), S_(total_order(s_)), walks_(needs_walk(S_)), term_count_(walks_ ? walk_term_count(s_) : 0),
          width_(walks_ ? weight_width(s_) : WeightWidth::narrow) {
        if (walks_) check_walk_weights(s_);
    }

    // The digest of the rounded exponents and the given input arrays, for identity().
    std::uint64_t digest(std::initializer_list<std::span<const double>> inputs) const {
        Fingerprint f;
        f.add(std::span<const std::int64_t>(s_));
        for (const auto input : inputs) f.add(input);
        return f.value();
    }

    std::vector<std::int64_t> s_;
    std::int64_t S_;
    bool walks_;

private:
    std::int64_t term_count_;
    WeightWidth width_;
};

}  // namespace mvnmoments
