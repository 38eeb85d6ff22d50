#include "cli/run.hpp"

#include <cstdio>
#include <iostream>
#include <new>
#include <vector>

#include "cli/partials_file.hpp"
#include "cli/problem_file.hpp"
#include "core/block_partials.hpp"
#include "core/error.hpp"
#include "core/fingerprint.hpp"

namespace mvnmoments::cli {

Failure current_failure() {
    try {
        throw;
    } catch (const UsageError& e) {
        return {std::string(e.what()) + " (--help shows the usage)", wrong_input};
    } catch (const InputError& e) {
        return {e.what(), wrong_input};
    } catch (const Error& e) {
        return {std::string(e.identifier()) + ": " + e.what(), evaluation_failed};
    } catch (const std::bad_alloc&) {
        return {"mvnmoments:memory: not enough memory", evaluation_failed};
    } catch (const std::exception& e) {
        return {std::string("mvnmoments:internal: ") + e.what(), evaluation_failed};
    }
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
        const BlockSchedule schedule = problem->schedule();
        if (options.schedule) {
            std::printf("function %s\nterms %lld\nblock_size %lld\nblocks %lld\nbytes_per_block %d\nfingerprint %s\n",
                        input.function.c_str(), static_cast<long long>(schedule.term_count),
                        static_cast<long long>(schedule.block_size), static_cast<long long>(schedule.block_count),
                        schedule.bytes_per_block, fingerprint_text(schedule.fingerprint).c_str());
            return success;
        }
        if (options.blocks) {
            const BlockPartials part = evaluate_blocks(*problem, options.blocks->first, options.blocks->last, options.threads);
            write_partials(options.out, input.function, part);
            return success;
        }
        std::vector<BlockPartials> parts;
        if (options.combine) {
            for (const std::string& path : options.partials) parts.push_back(read_partials(path));
        } else {
            parts.push_back(evaluate_blocks(*problem, 0, schedule.block_count, options.threads));
        }
        print_moment(combine(*problem, parts));
        return success;
    } catch (...) {
        const Failure failure = current_failure();
        std::cerr << "mvnmoments-run: " << failure.message << '\n';
        return failure.status;
    }
}

}  // namespace mvnmoments::cli
