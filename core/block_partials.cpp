#include "core/block_partials.hpp"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <sstream>

#include "core/error.hpp"
#include "core/fingerprint.hpp"

namespace mvnmoments {
namespace {

struct Range {
    std::int64_t first, last;
};
// Half-open like the ranges themselves: blocks 2, 3 and 4 print as [2, 5).
std::ostream& operator<<(std::ostream& out, Range r) { return out << '[' << r.first << ", " << r.last << ')'; }

// Error(partials) with the message of the pieces written one after another.
template <class... Pieces>
[[noreturn]] void refuse(const Pieces&... pieces) {
    std::ostringstream message;
    (message << ... << pieces);
    throw Error(ErrorKind::partials, message.str());
}

}  // namespace

BlockPartials evaluate_blocks(const MomentProblem& problem, std::int64_t first, std::int64_t last, int threads,
                              const InterruptCheck& check) {
    const BlockSchedule schedule = problem.schedule();
    BlockPartials out;
    out.fingerprint = schedule.fingerprint;
    out.bytes_per_block = schedule.bytes_per_block;
    out.first = std::clamp<std::int64_t>(first, 0, schedule.block_count);
    out.last = std::clamp<std::int64_t>(last, out.first, schedule.block_count);
    const std::vector<Quad> sums = block_sums(problem, out.first, out.last, threads, check);
    out.bytes.resize(sums.size() * static_cast<std::size_t>(out.bytes_per_block));
    std::byte* at = out.bytes.data();
    for (const Quad sum : sums) {
        if (out.bytes_per_block == 8) {
            const auto value = static_cast<double>(sum);  // exact: a binary64 sum held in a Quad
            std::memcpy(at, &value, sizeof value);
        } else {
            std::memcpy(at, &sum, sizeof sum);
        }
        at += out.bytes_per_block;
    }
    return out;
}

double combine(const MomentProblem& problem, std::span<const BlockPartials> partials) {
    const BlockSchedule schedule = problem.schedule();
    std::vector<const BlockPartials*> order;
    for (const BlockPartials& part : partials) {
        const Range range{part.first, part.last};
        if (part.fingerprint != schedule.fingerprint)
            refuse("the partial sums of blocks ", range, " have fingerprint ", fingerprint_text(part.fingerprint),
                   ", not this problem's ", fingerprint_text(schedule.fingerprint),
                   ": they belong to another problem, block size or library version");
        if (part.first < 0 || part.last < part.first || part.last > schedule.block_count)
            refuse("blocks ", range, " are not within this problem's ", schedule.block_count, " blocks");
        if (part.bytes_per_block != schedule.bytes_per_block ||
            part.bytes.size() != static_cast<std::size_t>(part.last - part.first) *
                                     static_cast<std::size_t>(schedule.bytes_per_block))
            refuse("the partial sums of blocks ", range, " hold ", part.bytes.size(), " bytes; expected ",
                   schedule.bytes_per_block, " per block");
        if (part.last > part.first) order.push_back(&part);
    }
    std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->first < b->first; });
    std::int64_t next = 0;
    for (const BlockPartials* part : order) {
        if (part->first > next) refuse("blocks ", Range{next, part->first}, " are missing");
        if (part->first < next) refuse("block ", part->first, " is given twice");
        next = part->last;
    }
    if (next < schedule.block_count) refuse("blocks ", Range{next, schedule.block_count}, " are missing");

    if (schedule.block_count == 0) {
        if (const auto direct = problem.direct_result()) return *direct;
    }
    std::vector<Quad> sums;
    sums.reserve(static_cast<std::size_t>(schedule.block_count));
    for (const BlockPartials* part : order) {
        for (std::size_t at = 0; at < part->bytes.size(); at += static_cast<std::size_t>(part->bytes_per_block)) {
            if (part->bytes_per_block == 8) {
                double value;
                std::memcpy(&value, part->bytes.data() + at, sizeof value);
                sums.push_back(Quad(value));
            } else {
                Quad value;
                std::memcpy(&value, part->bytes.data() + at, sizeof value);
                sums.push_back(value);
            }
        }
    }
    return problem.combine(sums);
}

}  // namespace mvnmoments
