#pragma once
// A problem that passes every question to the problem it wraps, for wrappers that own what
// the inner problem reads (a symmetric copy, transformed matrices) or change only what it
// reports; a wrapper overrides what it changes.

#include <memory>
#include <utility>

#include "core/schedule/moment_problem.hpp"

namespace mvnmoments {

class ForwardingProblem : public MomentProblem {
public:
    ProblemIdentity identity() const override { return inner_->identity(); }
    std::optional<double> direct_result(Poller* poller, Accuracy* accuracy) const override {
        return inner_->direct_result(poller, accuracy);
    }
    std::int64_t term_count() const override { return inner_->term_count(); }
    std::int64_t minimum_block() const override { return inner_->minimum_block(); }
    double nanoseconds_per_term() const override { return inner_->nanoseconds_per_term(); }
    BlockSum partial_sum(std::int64_t first, std::int64_t last, Poller* poller) const override {
        return inner_->partial_sum(first, last, poller);
    }
    BlockSum whole_sum_on_threads(Poller* poller, int threads) const override {
        return inner_->whole_sum_on_threads(poller, threads);
    }
    double combine(std::span<const BlockSum> block_sums, Accuracy* accuracy) const override {
        return inner_->combine(block_sums, accuracy);
    }

protected:
    // The inner problem is set by the wrapper's constructor, once what it reads exists (the
    // wrapper's own members are made after this base).
    void wrap(std::unique_ptr<MomentProblem> inner) noexcept { inner_ = std::move(inner); }
    const MomentProblem& inner() const noexcept { return *inner_; }

private:
    std::unique_ptr<MomentProblem> inner_;
};

}  // namespace mvnmoments
