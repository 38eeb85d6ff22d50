#pragma once
// The function table: each row of core/contract/function_rows.hpp with the factory of its problem.
// Every host (the MATLAB/Octave gateways, the Python module and its Dask helper, the
// command-line tool, the C API) reads its functions from this table, so a new moment is an
// evaluator, a row of metadata and a factory here.

#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "core/contract/function_rows.hpp"
#include "core/contract/moment_arguments.hpp"
#include "core/schedule/moment_problem.hpp"

namespace mvnmoments {

struct FunctionRow : FunctionInfo {
    // The bytes of the working copies of the arrays its evaluators may make, refused
    // (mvnmoments:memory) before any is made when they cannot be had.
    double (*working_bytes)(const MomentArguments& arguments);
    // The moment of checked arguments in one of the offered precisions as a problem; it
    // reads the arrays for as long as it lives.
    std::unique_ptr<MomentProblem> (*make)(const MomentArguments& arguments, Precision precision);
    // Every moment below s at once, where the row has a route for the whole box in the
    // precision (the exact product moments' one table over it): true where it filled
    // `moments` (and `accuracies`, if not empty), false where it has none or it does not fit,
    // and the box is its single calls. Null: no such route.
    bool (*whole_box)(const MomentArguments& arguments, std::span<const std::int64_t> s,
                      const EvaluationOptions& options, Precision precision, std::span<double> moments,
                      std::span<Accuracy> accuracies) = nullptr;
    // The bytes that route may take beside the box's entries, in the precision.
    double (*whole_box_bytes)(Precision precision) = nullptr;

    // The problem in the chosen precision (unset: the default); Error(type) for a precision
    // the row does not offer.
    std::unique_ptr<MomentProblem> problem(const MomentArguments& arguments,
                                           std::optional<Precision> precision = {}) const;
};

// Every row, in the order of core/contract/function_rows.hpp.
std::span<const FunctionRow> function_table() noexcept;

// The row of `name`, or nullptr.
const FunctionRow* find_function(std::string_view name) noexcept;
// The row of `name`; Error(type) naming the functions there are for any other name.
const FunctionRow& function_named(std::string_view name);

// The moment of the row for checked arguments, in the precision chosen (unset: the row's
// default) and the order the options select; with `accuracy`, what is known of its accuracy
// (a bound that leaves the result in doubt refined from the exact moment where that is cheap:
// api/exact_refinement.hpp).
double evaluate_function(const FunctionRow& row, const MomentArguments& arguments,
                         const EvaluationOptions& options = {}, std::optional<Precision> precision = {},
                         Accuracy* accuracy = nullptr);

// A sum that gives NaN where the inputs hold none (Inf - Inf of intermediate values beyond the
// range) is no result: Error(overflow), which names the precision 'exact'.
void refuse_a_nan_of_finite_inputs(const MomentArguments& arguments, double m);

// The same with the sum's own bound, unrefined (the entries of a box, refined together).
// With `estimate`, the problem's estimated time in nanoseconds (its terms times their time).
double evaluate_unrefined(const FunctionRow& row, const MomentArguments& arguments, const EvaluationOptions& options,
                          std::optional<Precision> precision, Accuracy* accuracy, double* estimate = nullptr);

}  // namespace mvnmoments
