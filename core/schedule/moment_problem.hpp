#pragma once
// A moment as a sum over the half-range walk, cut into blocks that can be evaluated apart.
//
// The sequential order sums every term of the walk into one accumulator, from +0, and
// finishes it (a final scaling and the rounding to binary64). The blocked schedule cuts the
// walk into blocks of consecutive terms, whose size depends on the problem only; each block
// starts its running quantities afresh at its first multi-index and sums its own terms from
// +0, and the block sums are added in block order before the same finish. Its result is the
// same for any number of threads (or processes), and differs from the sequential order only
// by rounding; with a single block the two are identical.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/contract/accuracy.hpp"
#include "core/arithmetic/block_sum.hpp"
#include "core/schedule/polling.hpp"

namespace mvnmoments {

struct EvaluationOptions {
    // Unset: the sequential order. k >= 1: the blocked schedule on k threads; 0: on every core.
    std::optional<int> threads{};
    // Asked about every millisecond of work on the calling thread; true stops the evaluation
    // with Error(interrupted). Unset: the evaluation runs to its end without polls.
    InterruptCheck check{};
};

struct BlockSchedule {
    std::int64_t term_count = 0;
    std::int64_t block_size = 1;
    std::int64_t block_count = 0;
    // Of the problem's schedule: a digest of the library version, the evaluator, its
    // arithmetic, its inputs and the block size, which every block's partial sum carries;
    // and the arithmetic of the block sums.
    std::uint64_t fingerprint = 0;
    SumFormat format = SumFormat::binary128;
};

// Blocks of at least `minimum_block` terms, and no more than 65536 blocks.
BlockSchedule block_schedule(std::int64_t term_count, std::int64_t minimum_block);

// What a problem is a moment of: the evaluator, the arithmetic of its block sums and a digest
// of everything its blocks depend on (the rounded exponents and every input value they read).
struct ProblemIdentity {
    const char* evaluator = "";  // "product_moment_zero_mean", ...
    SumFormat format = SumFormat::binary128;
    std::uint64_t inputs = 0;
};

class MomentProblem {
public:
    virtual ~MomentProblem() = default;

    virtual ProblemIdentity identity() const = 0;

    // The moment when it needs no walk (total order 0, a vanishing odd moment, one quadratic
    // form); then the schedule has no blocks. The poller, if any, is checked in long work.
    // With `accuracy`, what is known of the result's accuracy is stored there.
    virtual std::optional<double> direct_result(Poller* poller = nullptr, Accuracy* accuracy = nullptr) const = 0;
    virtual std::int64_t term_count() const = 0;
    virtual std::int64_t minimum_block() const = 0;
    // About how long one term takes, for the interval between polls.
    virtual double nanoseconds_per_term() const = 0;
    // The sum of terms [first, last) of the walk, in walk order from +0, in the problem's own
    // arithmetic, as the bytes of its format; with a poller, it ticks after every term.
    virtual BlockSum partial_sum(std::int64_t first, std::int64_t last, Poller* poller = nullptr) const = 0;
    // The sum of a schedule of one block, on `threads` threads (0: every core), for a problem
    // that can share out the work of its one block and gives the same bytes for every count;
    // by default the block on the calling thread.
    virtual BlockSum whole_sum_on_threads(Poller* poller, int threads) const;
    // The moment from the block sums: added in order from +0 in the problem's arithmetic,
    // finished. Error(partials) for a sum that is not of the problem's format. With
    // `accuracy`, what is known of the result's accuracy is stored there.
    virtual double combine(std::span<const BlockSum> block_sums, Accuracy* accuracy = nullptr) const = 0;

    // The blocked schedule with its fingerprint.
    BlockSchedule schedule() const;
};

// The version of the library, which enters every fingerprint: another version may sum
// differently.
const char* library_version() noexcept;

// The sums of blocks [first, last) of the problem's schedule (the range clamped to its
// blocks), on `threads` threads (0: every core), watched by `check` if it is set; the first
// failure of any block is rethrown once every thread has ended.
std::vector<BlockSum> block_sums(const MomentProblem& problem, std::int64_t first, std::int64_t last, int threads = 1,
                                 const InterruptCheck& check = {});

// The moment in the order the options select.
// With `accuracy`, what is known of the result's accuracy is stored there.
double evaluate(const MomentProblem& problem, const EvaluationOptions& options = {}, Accuracy* accuracy = nullptr);

}  // namespace mvnmoments
