#pragma once
// mvnmoments-run in one process, and what its MPI mode shares with it.

#include <exception>
#include <string>

#include "cli/run_options.hpp"

namespace mvnmoments::cli {

enum ExitStatus { success = 0, evaluation_failed = 1, wrong_input = 2 };

// The message and exit status for the exception being handled (a wrong command line or
// file, or a failed evaluation with its identifier).
struct Failure {
    std::string message;
    ExitStatus status;
};
Failure current_failure();

void print_moment(double moment);

// Everything but the MPI mode; the failures are reported on stderr.
int run_in_one_process(const RunOptions& options);

}  // namespace mvnmoments::cli
