#pragma once
// The matrices every evaluator reads: symmetric (Sigma, of a normal vector or of the
// quadratic forms, and the A_i), and the p matrices of a quadratic form n·n elements apart.
// Only the symmetric part of a matrix enters a moment
// (h'Sigma h = h'((Sigma + Sigma')/2)h, and x'Ax likewise), while the sums read a matrix by
// its columns here and as a whole there; so an asymmetric Sigma or A_i is replaced by
// (M + M')/2 before any evaluator sees it, and every order and every host gives the moment of
// that matrix. Symmetric input is passed on as it is, so its results keep their bits.

#include <memory>
#include <optional>

#include "core/moment_arguments.hpp"
#include "core/moment_problem.hpp"

namespace mvnmoments {

// make(arguments) on the arguments as the evaluators need them: where a matrix must be copied
// (made symmetric, or its pages packed), the problem owns the copy.
template <class Make>
std::unique_ptr<MomentProblem> prepared_problem(const MomentArguments& arguments, Make&& make);

// The copy the arguments need, or nothing when they can be read as they are; `arguments` is
// pointed at the copy.
std::optional<std::vector<double>> prepare_matrices(MomentArguments& arguments);

// A problem that owns the matrices its evaluator reads.
std::unique_ptr<MomentProblem> owning(std::unique_ptr<MomentProblem> problem, std::vector<double> storage);

template <class Make>
std::unique_ptr<MomentProblem> prepared_problem(const MomentArguments& arguments, Make&& make) {
    MomentArguments prepared = arguments;
    std::optional<std::vector<double>> storage = prepare_matrices(prepared);
    std::unique_ptr<MomentProblem> problem = make(prepared);
    if (!storage) return problem;
    return owning(std::move(problem), std::move(*storage));
}

}  // namespace mvnmoments
