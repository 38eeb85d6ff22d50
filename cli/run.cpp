#include "cli/run.hpp"

#include <cstdio>
#include <iostream>
#include <vector>

#include "cli/partials_file.hpp"
#include "cli/problem_file.hpp"
#include "core/block_partials.hpp"
#include "core/failure.hpp"
#include "core/fingerprint.hpp"

namespace mvnmoments::cli {

RunFailure current_run_failure() {
    const Failure failure = current_failure();
    const bool wrong_call = failure.kind == ErrorKind::nargin || failure.kind == ErrorKind::file;
    std::string message = std::string(error_identifier(failure.kind)) + ": " + failure.message;
    if (failure.kind == ErrorKind::nargin) message += " (--help shows the usage)";
    return {message, wrong_call ? wrong_input : evaluation_failed};
}

void print_moment(double moment) { std::printf("%.17g\n", moment); }

int run_in_one_process(const RunOptions& options) {
    try {
        if (options.help) {
            std::fputs(usage, stdout);
            return success;
        }
        const ProblemInput input = read_problem(options.problem);
        const auto problem = input.problem();
        if (options.schedule) {
            const BlockSchedule schedule = problem->schedule();
            std::printf("function %s\nterms %lld\nblock_size %lld\nblocks %lld\nformat %s\nfingerprint %s\n",
                        input.function.c_str(), static_cast<long long>(schedule.term_count),
                        static_cast<long long>(schedule.block_size), static_cast<long long>(schedule.block_count),
                        sum_format_name(schedule.format), fingerprint_text(schedule.fingerprint).c_str());
            return success;
        }
        if (options.blocks) {
            const BlockPartials part = evaluate_blocks(*problem, options.blocks->first, options.blocks->last,
                                                       options.threads.value_or(1));
            write_partials(options.out, input.function, part);
            return success;
        }
        if (options.combine) {
            std::vector<BlockPartials> parts;
            for (const std::string& path : options.partials) parts.push_back(read_partials(path));
            print_moment(combine(*problem, parts));
            return success;
        }
        print_moment(evaluate(*problem, {options.threads}));
        return success;
    } catch (...) {
        const RunFailure failure = current_run_failure();
        std::cerr << "mvnmoments-run: " << failure.message << '\n';
        return failure.status;
    }
}

}  // namespace mvnmoments::cli
