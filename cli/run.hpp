#pragma once
// mvnmoments-run in one process, and what its MPI mode shares with it.

#include <string>

#include "cli/problem_file.hpp"
#include "cli/run_options.hpp"
#include "core/contract/accuracy.hpp"
#include "core/schedule/moment_problem.hpp"

namespace mvnmoments::cli {

enum ExitStatus { success = 0, evaluation_failed = 1, wrong_input = 2 };

// What is printed and the exit status for the exception being handled: a wrong command line
// or file (status 2) or a failed evaluation (status 1), each with its identifier.
struct RunFailure {
    std::string message;
    ExitStatus status;
};
RunFailure current_run_failure();

// The moment with 17 significant digits on stdout; with `info` the lines "error_bound ...",
// "cancellation_bits ..." and "method ..." after it; a warning on stderr when fewer than 8 of
// its digits are certain (the exit status stays 0).
void report(double moment, const Accuracy& accuracy, bool info);

// A whole moment of the problem, summed or combined from its blocks (in one process or over
// MPI), as every host gives it: a NaN of finite inputs refused (Error(overflow)), a bound that
// leaves the result in doubt refined from the exact moment where that is cheap; then reported.
void report_whole_moment(const ProblemInput& input, const MomentProblem& problem, const RunOptions& options,
                         double moment, Accuracy& accuracy);

// Everything but the MPI mode; the failures are reported on stderr.
int run_in_one_process(const RunOptions& options);

}  // namespace mvnmoments::cli
