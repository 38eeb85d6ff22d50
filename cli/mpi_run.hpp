#pragma once
// mvnmoments-run under mpirun: each rank evaluates a contiguous range of the schedule's
// blocks, MPI_Gatherv brings their partial sums to rank 0, which combines them in block
// order and prints the moment. Summing per rank first, or an MPI reduction, would make
// the bits depend on the number of ranks; the gather does not.

#include <string>
#include <vector>

namespace mvnmoments::cli {

// Whether an MPI launcher (mpirun, mpiexec, srun) started this process.
bool launched_by_mpi();

int run_with_mpi(int& argc, char**& argv, const std::vector<std::string>& arguments);

}  // namespace mvnmoments::cli
