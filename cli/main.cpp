// mvnmoments-run: one moment from a JSON problem file, in one process or under mpirun.

#include <cstdio>
#include <string>
#include <vector>

#include "cli/run.hpp"
#if defined(MVNMOMENTS_WITH_MPI)
#include "cli/mpi_run.hpp"
#endif

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
#if defined(MVNMOMENTS_WITH_MPI)
    // Comes before parse_run_options and outside the try because run_with_mpi parses the arguments
    // itself, after MPI_Init: the ranks then agree on a wrong command line, print one message for
    // it and all finalise with the same status.
    if (mvnmoments::cli::launched_by_mpi()) return mvnmoments::cli::run_with_mpi(argc, argv, arguments);
#endif
    try {
        return mvnmoments::cli::run_in_one_process(mvnmoments::cli::parse_run_options(arguments));
    } catch (...) {
        const mvnmoments::cli::RunFailure failure = mvnmoments::cli::current_run_failure();
        std::fprintf(stderr, "mvnmoments-run: %s\n", failure.message.c_str());
        return failure.status;
    }
}
