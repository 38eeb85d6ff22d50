#pragma once
// The matrices every evaluator reads: the p matrices of a quadratic form n·n elements apart,
// and symmetric ones where the evaluator needs them so. Only the symmetric part of a matrix
// enters a moment (h'Sigma h = h'((Sigma + Sigma')/2)h, and x'Ax likewise), while the binary64
// and binary128 sums read a matrix by its columns here and as a whole there (the eigensolver
// only its upper triangle); so for them an asymmetric Sigma or A_i is replaced by
// fl(fl(M + M')·0.5), each pair summed once in binary64, and they give the moment of that
// matrix in every host. The exact evaluators form (M + M')/2 exactly themselves, which the
// rounded sum need not be (1 + (1 + 2^-52) rounds to 2), and are given the matrices as they
// are. Symmetric input is passed on as it is, so its results keep their bits.

#include <memory>
#include <optional>

#include "core/contract/moment_arguments.hpp"
#include "core/schedule/moment_problem.hpp"

namespace mvnmoments {

// How an evaluator takes an asymmetric matrix: as fl(fl(M + M')·0.5) made here (rounded), or
// as it is, forming (M + M')/2 exactly itself (exact).
enum class SymmetricPart { rounded, exact };

// make(arguments) on the arguments as the evaluators need them: where a matrix must be copied
// (made symmetric, or its pages packed), the problem owns the copy.
template <class Make>
std::unique_ptr<MomentProblem> prepared_problem(const MomentArguments& arguments, SymmetricPart part, Make&& make);

// The copy the arguments need, or nothing when they can be read as they are; `arguments` is
// pointed at the copy. With SymmetricPart::exact only the pages of A are packed. `rounded`, if
// given, says whether a symmetric part was rounded (some fl(fl(M + M')·0.5) is not (M + M')/2).
std::optional<std::vector<double>> prepare_matrices(MomentArguments& arguments, SymmetricPart part,
                                                    bool* rounded = nullptr);

// A problem that owns the matrices its evaluator reads. Where their symmetric part was
// rounded, the evaluator's bound is of the moment of the rounded matrices, not of the given
// ones: the problem then reports no finite bound (+Inf) for a sum, so that the result warns
// unless its bound is refined from the exact moment.
std::unique_ptr<MomentProblem> owning(std::unique_ptr<MomentProblem> problem, std::vector<double> storage,
                                      bool rounded = false);

template <class Make>
std::unique_ptr<MomentProblem> prepared_problem(const MomentArguments& arguments, SymmetricPart part, Make&& make) {
    MomentArguments prepared = arguments;
    bool rounded = false;
    std::optional<std::vector<double>> storage = prepare_matrices(prepared, part, &rounded);
    std::unique_ptr<MomentProblem> problem = make(prepared);
    if (!storage) return problem;
    return owning(std::move(problem), std::move(*storage), rounded);
}

}  // namespace mvnmoments
