#pragma once
// A moment evaluated in pieces anywhere: the partial sums of a range of blocks, tagged with
// the schedule's fingerprint and the arithmetic of the sums, and their combination in block
// order. core/schedule/partials_encoding.hpp turns them into the bytes that processes exchange.
//
// The block size depends on the problem only, so the same blocks come out of one process,
// of threads or of a thousand workers; combining their sums in block order then gives the
// same bits however the blocks were shared out. Adding up per worker first would not.

#include <cstdint>
#include <span>
#include <vector>

#include "core/schedule/moment_problem.hpp"

namespace mvnmoments {

struct BlockPartials {
    std::uint64_t fingerprint = 0;     // the schedule's
    std::int64_t first = 0, last = 0;  // blocks [first, last)
    SumFormat format = SumFormat::binary128;
    std::vector<BlockSum> sums;  // block first's sum, then the next block's
};

// The partial sums of blocks [first, last) (the range clamped to the schedule's blocks), on
// `threads` threads (0: every core), watched by `check` if it is set.
BlockPartials evaluate_blocks(const MomentProblem& problem, std::int64_t first, std::int64_t last, int threads = 1,
                              const InterruptCheck& check = {});

// The moment from partials that cover every block of the problem's schedule once, in any
// order of the list: their sums added in block order and finished as in evaluate(). Partials
// of another problem, block size or library version (another fingerprint), of another
// arithmetic, with a sum count that is not their range's, or that leave a block out or give
// one twice raise Error(partials). A problem with no blocks (a moment that needs no sum)
// takes no partials, or only empty ones.
double combine(const MomentProblem& problem, std::span<const BlockPartials> partials, Accuracy* accuracy = nullptr);

}  // namespace mvnmoments
