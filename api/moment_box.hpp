#pragma once
// Every moment below s in one call: the box of E[x_1^a_1 ··· x_n^a_n] (or of the forms'
// E[prod (x'A_i x)^a_i]) over 0 <= a <= s, s the rounded exponents, each entry with exactly the
// bits of the single call with exponents a and the same options. Entries are in column-major
// order, a_1 fastest, as MATLAB holds an array of size [s_1 + 1, ..., s_k + 1].

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "api/function_table.hpp"

namespace mvnmoments {

// The box's extents s_i + 1 (one per exponent: n for the normal vector, p for the forms) and
// its entry count; Error(exponent) for exponents that are no moment's, Error(memory) when the
// box (with an accuracy per entry where `accuracies`) cannot be held.
struct MomentBox {
    std::vector<std::int64_t> extent;
    std::int64_t count = 0;
};
MomentBox moment_box(const FunctionRow& row, const MomentArguments& arguments, bool accuracies);

// The box into `moments` (and `accuracies`, unless empty), each of box.count entries.
void evaluate_box(const FunctionRow& row, const MomentArguments& arguments, const MomentBox& box,
                  const EvaluationOptions& options, std::optional<Precision> precision, std::span<double> moments,
                  std::span<Accuracy> accuracies);

}  // namespace mvnmoments
