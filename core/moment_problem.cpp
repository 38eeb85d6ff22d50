#include "core/moment_problem.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace mvnmoments {

BlockSchedule block_schedule(std::int64_t term_count, std::int64_t minimum_block) {
    constexpr std::int64_t most_blocks = 65536;
    BlockSchedule schedule;
    schedule.term_count = term_count;
    // The last entry is a ceiling division that holds the count to 65536: 1000000 terms with a
    // minimum of 1 give blocks of 16 terms, hence 62500 blocks. The 1 keeps the next line's
    // divisor positive.
    schedule.block_size = std::max<std::int64_t>({1, minimum_block, (term_count + most_blocks - 1) / most_blocks});
    schedule.block_count = (term_count + schedule.block_size - 1) / schedule.block_size;
    return schedule;
}

std::vector<Quad> evaluate_blocks(const MomentProblem& problem, std::int64_t first, std::int64_t last, int threads) {
    const BlockSchedule schedule = problem.schedule();
    first = std::clamp<std::int64_t>(first, 0, schedule.block_count);
    last = std::clamp<std::int64_t>(last, first, schedule.block_count);
    std::vector<Quad> sums(static_cast<std::size_t>(last - first));
    auto block = [&](std::int64_t b) {
        const std::int64_t begin = b * schedule.block_size;
        const std::int64_t end = std::min(schedule.term_count, begin + schedule.block_size);
        sums[static_cast<std::size_t>(b - first)] = problem.partial_sum(begin, end);
    };

    if (threads == 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    threads = static_cast<int>(std::clamp<std::int64_t>(threads, 1, last - first));
    if (threads <= 1) {
        for (std::int64_t b = first; b < last; ++b) block(b);
        return sums;
    }

    // Workers take the next block from a shared counter; a failure stops the others at
    // their next block and is rethrown after all of them have been joined.
    std::atomic<std::int64_t> next{first};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    auto work = [&] {
        for (std::int64_t b; !failed && (b = next++) < last;) {
            try {
                block(b);
            } catch (...) {
                const std::lock_guard lock(failure_mutex);
                if (!failure) failure = std::current_exception();
                failed = true;
            }
        }
    };
    {
        std::vector<std::jthread> workers;
        workers.reserve(static_cast<std::size_t>(threads - 1));
        for (int t = 1; t < threads; ++t) workers.emplace_back(work);
        work();
    }  // the jthreads join here
    if (failure) std::rethrow_exception(failure);
    return sums;
}

double evaluate(const MomentProblem& problem, const EvaluationOptions& options) {
    if (const auto direct = problem.direct_result()) return *direct;
    if (!options.threads) {
        const Quad whole = problem.partial_sum(0, problem.term_count());
        return problem.combine(std::span<const Quad>(&whole, 1));
    }
    const std::vector<Quad> sums = evaluate_blocks(problem, 0, problem.schedule().block_count, *options.threads);
    return problem.combine(sums);
}

}  // namespace mvnmoments
