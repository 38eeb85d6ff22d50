#include "cli/run.hpp"

#include <cstdio>
#include <iostream>
#include <string_view>
#include <vector>

#include "cli/output_file.hpp"
#include "cli/partials_file.hpp"
#include "cli/problem_file.hpp"
#include "cli/run_options.hpp"
#include "api/exact_refinement.hpp"
#include "api/moment_box.hpp"
#include "core/schedule/block_partials.hpp"
#include "core/contract/failure.hpp"
#include "core/schedule/fingerprint.hpp"

namespace mvnmoments::cli {

RunFailure current_run_failure() {
    const Failure failure = current_failure();
    // Only these two kinds give status 2; every other kind gives 1, including the partials error
    // that combine raises for blocks that do not fit.
    const bool wrong_call = failure.kind == ErrorKind::nargin || failure.kind == ErrorKind::file;
    std::string message = std::string(error_identifier(failure.kind)) + ": " + failure.message;
    if (failure.kind == ErrorKind::nargin) message += " (--help shows the usage)";
    return {message, wrong_call ? wrong_input : evaluation_failed};
}

void report(double moment, const Accuracy& accuracy, bool info) {
    std::printf("%.17g\n", moment);
    if (info)
        std::printf("error_bound %.17g\ncancellation_bits %.17g\nmethod %s\n", accuracy.error_bound,
                    accuracy.cancellation_bits, accuracy.method);
    // Flushed before the warning, so the moment comes out first even when stdout is a buffered
    // pipe.
    std::fflush(stdout);
    // The string_view compares characters; comparing the const char* itself would compare
    // addresses.
    if (std::string_view(accuracy.method) != "exact" && inaccurate(moment, accuracy))
        std::fprintf(stderr, "mvnmoments-run: warning: %s: %s\n", inaccurate_identifier,
                     inaccurate_message(moment, accuracy, "\"precision\": \"exact\"").c_str());
}

void report_whole_moment(const ProblemInput& input, const MomentProblem& problem, const RunOptions& options,
                         double moment, Accuracy& accuracy) {
    refuse_a_nan_of_finite_inputs(input.arguments(), moment);
    refine_with_exact(*input.row, input.arguments(), {options.threads}, input.precision, moment, accuracy,
                      estimated_nanoseconds(problem));
    report(moment, accuracy, options.info);
}

// Every moment below the exponents, a line each in column-major order (the first exponent
// fastest): the exponents, then the moment with 17 significant digits (and with --info its
// error bound, cancelled bits and method).
void report_box(const ProblemInput& input, const RunOptions& options) {
    const MomentArguments arguments = input.arguments();
    // Held for each entry: its moment and its accuracy.
    const MomentBox box = moment_box(*input.row, arguments, input.precision, sizeof(double) + sizeof(Accuracy));
    std::vector<double> moments(static_cast<std::size_t>(box.count));
    std::vector<Accuracy> accuracies(moments.size());
    evaluate_box(*input.row, arguments, box, {options.threads}, input.precision, moments, accuracies);
    std::vector<std::int64_t> a(box.extent.size());
    for (std::size_t i = 0; i < moments.size(); ++i) {
        box_exponents(box, static_cast<std::int64_t>(i), std::span<std::int64_t>(a));
        for (const std::int64_t ak : a) std::printf("%lld ", static_cast<long long>(ak));
        std::printf("%.17g", moments[i]);
        if (options.info)
            std::printf(" %.17g %.17g %s", accuracies[i].error_bound, accuracies[i].cancellation_bits,
                        accuracies[i].method);
        std::printf("\n");
    }
    std::fflush(stdout);
    const std::string warning = box_inaccuracy_message(box, moments, accuracies, "\"precision\": \"exact\"");
    if (!warning.empty())
        std::fprintf(stderr, "mvnmoments-run: warning: %s: %s\n", inaccurate_identifier, warning.c_str());
}

int run_in_one_process(const RunOptions& options) {
    try {
        if (options.help) {
            std::fputs(usage, stdout);
            return success;
        }
        if (options.version) {
            std::printf("mvnmoments-run %s\n", library_version());
            return success;
        }
        const ProblemInput input = read_problem(options.problem);
        if (input.all) {
            if (options.schedule || options.blocks || options.combine)
                throw UsageError(
                    "\"all\": true is one call in one process; --schedule, --blocks and --combine "
                    "take one moment");
            report_box(input, options);
            return success;
        }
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
            const std::vector<std::string> inputs = {options.problem};
            check_output_file(options.out, inputs);
            const BlockPartials part = evaluate_blocks(*problem, options.blocks->first, options.blocks->last,
                                                       options.threads.value_or(1));
            write_partials(options.out, input.function, part, inputs);
            return success;
        }
        if (options.combine) {
            std::vector<BlockPartials> parts;
            for (const std::string& path : options.partials) parts.push_back(read_partials(path, input.function));
            Accuracy accuracy;
            const double moment = combine(*problem, parts, &accuracy);
            report_whole_moment(input, *problem, options, moment, accuracy);
            return success;
        }
        Accuracy accuracy;
        const double moment = evaluate(*problem, {options.threads}, &accuracy);
        report_whole_moment(input, *problem, options, moment, accuracy);
        return success;
    } catch (...) {
        const RunFailure failure = current_run_failure();
        std::cerr << "mvnmoments-run: " << failure.message << '\n';
        return failure.status;
    }
}

}  // namespace mvnmoments::cli
