#include "core/schedule/block_partials.hpp"

#include <algorithm>
#include <ostream>
#include <sstream>

#include "core/contract/error.hpp"
#include "core/schedule/fingerprint.hpp"

namespace mvnmoments {
namespace {

struct Range {
    std::int64_t first, last;
};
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
    out.format = schedule.format;
    out.first = std::clamp<std::int64_t>(first, 0, schedule.block_count);
    out.last = std::clamp<std::int64_t>(last, out.first, schedule.block_count);
    out.sums = block_sums(problem, out.first, out.last, threads, check);
    return out;
}

double combine(const MomentProblem& problem, std::span<const BlockPartials> partials, Accuracy* accuracy) {
    const BlockSchedule schedule = problem.schedule();
    std::vector<const BlockPartials*> order;
    for (const BlockPartials& part : partials) {
        const Range range{part.first, part.last};
        if (part.fingerprint != schedule.fingerprint)
            refuse("the partial sums of blocks ", range, " have fingerprint ", fingerprint_text(part.fingerprint),
                   ", not this problem's ", fingerprint_text(schedule.fingerprint),
                   ": they belong to another problem, block size or library version");
        if (part.format != schedule.format) {
            const char* format = sum_format_name(part.format);
            refuse("the partial sums of blocks ", range, " are ", format ? format : "of no known arithmetic",
                   "; this problem sums in ", sum_format_name(schedule.format));
        }
        if (part.first < 0 || part.last < part.first || part.last > schedule.block_count)
            refuse("blocks ", range, " are not within this problem's ", schedule.block_count, " blocks");
        if (part.sums.size() != static_cast<std::size_t>(part.last - part.first))
            refuse("the partials of blocks ", range, " hold ", part.sums.size(), " sums for ", part.last - part.first,
                   " blocks");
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
        if (const auto direct = problem.direct_result(nullptr, accuracy)) return *direct;
    }
    std::vector<BlockSum> sums;
    sums.reserve(static_cast<std::size_t>(schedule.block_count));
    for (const BlockPartials* part : order) sums.insert(sums.end(), part->sums.begin(), part->sums.end());
    return problem.combine(sums, accuracy);
}

}  // namespace mvnmoments
