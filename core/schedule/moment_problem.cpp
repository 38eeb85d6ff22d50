#include "core/schedule/moment_problem.hpp"

#include "core/contract/error.hpp"
#include "core/schedule/fingerprint.hpp"
#include "core/schedule/parallel_for.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

namespace mvnmoments {

BlockSchedule block_schedule(std::int64_t term_count, std::int64_t minimum_block) {
    constexpr std::int64_t most_blocks = 65536;
    BlockSchedule schedule;
    schedule.term_count = term_count;
    schedule.block_size = std::max<std::int64_t>({1, minimum_block, (term_count + most_blocks - 1) / most_blocks});
    schedule.block_count = (term_count + schedule.block_size - 1) / schedule.block_size;
    return schedule;
}

const char* library_version() noexcept { return MVNMOMENTS_VERSION; }

BlockSchedule MomentProblem::schedule() const {
    BlockSchedule schedule = block_schedule(term_count(), minimum_block());
    const ProblemIdentity id = identity();
    schedule.format = id.format;
    schedule.fingerprint = Fingerprint()
                               .add(std::string_view("mvnmoments"))
                               .add(std::string_view(library_version()))
                               .add(std::string_view(id.evaluator))
                               .add(static_cast<std::int64_t>(id.format))
                               .add(static_cast<std::int64_t>(id.inputs))
                               .add(schedule.term_count)
                               .add(schedule.block_size)
                               .value();
    return schedule;
}

BlockSum MomentProblem::whole_sum_on_threads(Poller* poller, int) const { return partial_sum(0, term_count(), poller); }

namespace {

std::vector<BlockSum> blocks(const MomentProblem& problem, std::int64_t first, std::int64_t last, int threads,
                             Watch* watch) {
    // The layout only: the fingerprint, a digest of every input, is not needed here.
    const BlockSchedule schedule = block_schedule(problem.term_count(), problem.minimum_block());
    first = std::clamp<std::int64_t>(first, 0, schedule.block_count);
    last = std::clamp<std::int64_t>(last, first, schedule.block_count);
    std::vector<BlockSum> sums(static_cast<std::size_t>(last - first));
    const std::int64_t interval = poll_interval(problem.nanoseconds_per_term());
    auto block = [&](std::int64_t b, Poller* poller) {
        const std::int64_t begin = b * schedule.block_size;
        const std::int64_t end = std::min(schedule.term_count, begin + schedule.block_size);
        sums[static_cast<std::size_t>(b - first)] = problem.partial_sum(begin, end, poller);
    };

    parallel_for(last - first, threads, watch, interval,
                 [&](std::int64_t i, Poller* poller) { block(first + i, poller); });
    return sums;
}

}  // namespace

std::vector<BlockSum> block_sums(const MomentProblem& problem, std::int64_t first, std::int64_t last, int threads,
                                 const InterruptCheck& check) {
    if (!check) return blocks(problem, first, last, threads, nullptr);
    Watch watch(check, problem.term_count());
    return blocks(problem, first, last, threads, &watch);
}

double evaluate(const MomentProblem& problem, const EvaluationOptions& options, Accuracy* accuracy) {
    // Without a check there is no watch and no poller: the unwatched loops run.
    std::optional<Watch> watch;
    if (options.check) watch.emplace(options.check, problem.term_count());
    {
        std::optional<Poller> poller;  // the calling thread's, for the direct result or the sequential sum
        if (watch) poller.emplace(*watch, poll_interval(problem.nanoseconds_per_term()));
        Poller* const polled = poller ? &*poller : nullptr;
        if (const auto direct = problem.direct_result(polled, accuracy)) return *direct;
        if (!options.threads) {
            const BlockSum whole = problem.partial_sum(0, problem.term_count(), polled);
            return problem.combine(std::span<const BlockSum>(&whole, 1), accuracy);
        }
        if (block_schedule(problem.term_count(), problem.minimum_block()).block_count == 1) {
            const BlockSum whole = problem.whole_sum_on_threads(polled, *options.threads);
            return problem.combine(std::span<const BlockSum>(&whole, 1), accuracy);
        }
    }
    return problem.combine(blocks(problem, 0, block_schedule(problem.term_count(), problem.minimum_block()).block_count,
                                  *options.threads, watch ? &*watch : nullptr),
                           accuracy);
}

}  // namespace mvnmoments
