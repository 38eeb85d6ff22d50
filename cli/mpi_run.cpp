#include "cli/mpi_run.hpp"

#include <mpi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "cli/input_file.hpp"
#include "cli/problem_file.hpp"
#include "cli/run.hpp"
#include "core/schedule/block_partials.hpp"
#include "core/schedule/partials_encoding.hpp"

namespace mvnmoments::cli {
namespace {

// The ranks agree whether every one of them succeeded; the lowest failing rank reports its
// failure, so that a wrong file gives one message rather than one per rank. Returns the
// exit status all ranks then end with.
int agree(const std::optional<RunFailure>& failure, int rank, int size) {
    int mine = failure ? rank : size, lowest = size;
    MPI_Allreduce(&mine, &lowest, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (lowest == size) return success;
    if (lowest == rank) std::fprintf(stderr, "mvnmoments-run (rank %d): %s\n", rank, failure->message.c_str());
    int status = failure ? failure->status : success, worst = success;
    MPI_Allreduce(&status, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    return worst;
}

// A run that fails collectively: every rank finalises and ends with the same status.
int finish(int status) {
    MPI_Finalize();
    return status;
}

}  // namespace

bool launched_by_mpi() {
    for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE", "MPI_LOCALNRANKS"})
        if (std::getenv(name)) return true;
    return false;
}

int run_with_mpi(int& argc, char**& argv, const std::vector<std::string>& arguments) {
    MPI_Init(&argc, &argv);
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);

    RunOptions options;
    ProblemInput input;
    std::unique_ptr<MomentProblem> problem;
    std::optional<RunFailure> failure;
    try {
        options = parse_run_options(arguments);
        if (size > 1 && (options.schedule || options.blocks || options.combine))
            throw UsageError("--schedule, --blocks and --combine run in one process; start them without mpirun");
        if (!options.help && !options.version && size > 1) {
            // mpirun gives the standard input to rank 0 only.
            if (is_standard_input(options.problem))
                throw UsageError("every rank reads the problem file; under mpirun give its name, not \"-\"");
            input = read_problem(options.problem);
            if (input.all) throw UsageError("\"all\": true is one call in one process; start it without mpirun");
            problem = input.problem();
        }
    } catch (...) {
        failure = current_run_failure();
    }
    if (const int status = agree(failure, rank, size)) return finish(status);
    if (size == 1 || options.help || options.version) {
        // Under mpirun the moment is the blocked schedule's for any number of ranks, one too.
        if (!options.threads) options.threads = 1;
        const int status = rank == 0 ? run_in_one_process(options) : success;
        return finish(status);
    }

    // Before hours of work: every rank must have read the same problem with the same
    // library version (combine would refuse their partial sums at the end).
    const BlockSchedule schedule = problem->schedule();
    std::uint64_t lowest = 0, highest = 0;
    MPI_Allreduce(&schedule.fingerprint, &lowest, 1, MPI_UINT64_T, MPI_MIN, MPI_COMM_WORLD);
    MPI_Allreduce(&schedule.fingerprint, &highest, 1, MPI_UINT64_T, MPI_MAX, MPI_COMM_WORLD);
    if (lowest != highest) {
        if (rank == 0)
            std::fprintf(stderr,
                         "mvnmoments-run: mvnmoments:partials: the ranks read different problems or run "
                         "different library versions (their fingerprints differ)\n");
        return finish(evaluation_failed);
    }

    // Rank r takes blocks [r·B/size, (r + 1)·B/size): contiguous, and empty for some ranks
    // when there are more ranks than blocks.
    const std::int64_t first = schedule.block_count * rank / size, last = schedule.block_count * (rank + 1) / size;
    std::vector<std::byte> encoded;
    try {
        encoded = encode_partials(evaluate_blocks(*problem, first, last, options.threads.value_or(1)));
    } catch (...) {
        failure = current_run_failure();
    }
    if (const int status = agree(failure, rank, size)) return finish(status);

    // Each rank's encoded partials, in rank order.
    const int count = static_cast<int>(encoded.size());
    std::vector<int> counts(rank == 0 ? static_cast<std::size_t>(size) : 0), offsets(counts.size());
    MPI_Gather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
    std::vector<std::byte> all;
    if (rank == 0) {
        std::size_t total = 0;
        for (int r = 0; r < size; ++r) {
            offsets[static_cast<std::size_t>(r)] = static_cast<int>(total);
            total += static_cast<std::size_t>(counts[static_cast<std::size_t>(r)]);
        }
        all.resize(total);
    }
    MPI_Gatherv(encoded.data(), count, MPI_BYTE, all.data(), counts.data(), offsets.data(), MPI_BYTE, 0,
                MPI_COMM_WORLD);
    int status = success;
    if (rank == 0) {
        try {
            std::vector<BlockPartials> parts;
            for (std::size_t r = 0; r < counts.size(); ++r)
                parts.push_back(decode_partials(
                    std::span(all).subspan(static_cast<std::size_t>(offsets[r]), static_cast<std::size_t>(counts[r]))));
            Accuracy accuracy;
            const double moment = combine(*problem, parts, &accuracy);
            report_whole_moment(input, *problem, options, moment, accuracy);
        } catch (...) {
            const RunFailure f = current_run_failure();
            std::fprintf(stderr, "mvnmoments-run: %s\n", f.message.c_str());
            status = f.status;
        }
    }
    return finish(status);
}

}  // namespace mvnmoments::cli
