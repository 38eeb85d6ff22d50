#pragma once
// A moment evaluated in pieces anywhere: the partial sums of a range of blocks as plain
// bytes, tagged with the schedule's fingerprint, and their combination in block order.
//
// The block size depends on the problem only, so the same blocks come out of one process,
// of threads or of a thousand workers; combining their sums in block order then gives the
// same bits however the blocks were shared out. Adding up per worker first would not.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/moment_problem.hpp"

namespace mvnmoments {

struct BlockPartials {
    std::uint64_t fingerprint = 0;      // the schedule's
    std::int64_t first = 0, last = 0;   // blocks [first, last)
    int bytes_per_block = 16;
    // Block first's sum, then the next block's: each a binary128 (16 bytes) or binary64
    // (8 bytes) value in the machine's byte order (little-endian on x86-64 and arm64).
    std::vector<std::byte> bytes;
};

// The partial sums of blocks [first, last) (the range clamped to the schedule's blocks), on
// `threads` threads (0: every core), watched by `check` if it is set.
BlockPartials evaluate_blocks(const MomentProblem& problem, std::int64_t first, std::int64_t last, int threads = 1,
                              const InterruptCheck& check = {});

// The moment from partials that cover every block of the problem's schedule once, in any
// order of the list: their sums added in block order and finished as in evaluate(). Partials
// of another problem, block size or library version (another fingerprint), of the wrong
// size, or that leave a block out or give one twice raise Error(partials). A problem with no
// blocks (a moment that needs no sum) takes no partials, or only empty ones.
double combine(const MomentProblem& problem, std::span<const BlockPartials> partials);

}  // namespace mvnmoments
