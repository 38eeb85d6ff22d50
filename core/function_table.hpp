#pragma once
// The moments the library offers, one row each: the name every host calls it by, its inputs
// in call order with their shape rules, the options it takes, its default precision and the
// factory of its problem. Every host (the MATLAB/Octave gateways, the Python module and its
// Dask helper, the command-line tool, the C API) reads its functions from this table, so a
// new moment is an evaluator plus a row here.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "core/moment_arguments.hpp"
#include "core/moment_problem.hpp"

namespace mvnmoments {

// The arithmetic of a result: "double" (the sum in binary64), "quad" (the sum in binary128,
// rounded to binary64 once) or "exact" (the exact moment of the binary64 inputs, rounded to
// binary64 once).
enum class Precision { binary64, binary128, exact };
// "double", "quad", "exact".
const char* precision_name(Precision precision) noexcept;
// The precision of a name, in any case; Error(type) naming the choices for anything else.
Precision precision_named(std::string_view name);

// The name-value options a function takes, as bits.
enum FunctionOption : unsigned {
    threads_option = 1u << 0,    // 'Threads', k: the blocked schedule on k threads
    precision_option = 1u << 1,  // 'Precision', name: the arithmetic of the result
    // 'Sigma', S: the covariance of the quadratic forms' normal vector, n-by-n (unset: I),
    // bound by bind_form_covariance into MomentArguments::sigma.
    sigma_option = 1u << 2,
};

// Which precisions a row offers, as bits 1 << Precision.
constexpr unsigned precision_bit(Precision p) { return 1u << static_cast<unsigned>(p); }

struct FunctionRow {
    std::string_view name;     // "normprodx"
    std::string_view summary;  // one line: what the moment is and how it is summed
    std::span<const InputRule> inputs;
    unsigned options;     // FunctionOption bits
    Precision precision;  // the default
    unsigned precisions;  // those offered, precision_bit()s
    // The moment of checked arguments in one of the offered precisions as a problem; it
    // reads the arrays for as long as it lives.
    std::unique_ptr<MomentProblem> (*make)(const MomentArguments& arguments, Precision precision);

    // The problem in the chosen precision (unset: the default); Error(type) for a precision
    // the row does not offer.
    std::unique_ptr<MomentProblem> problem(const MomentArguments& arguments,
                                           std::optional<Precision> precision = {}) const;
};

// Every row, in the order of the documentation.
std::span<const FunctionRow> function_table() noexcept;

// The row of `name`, or nullptr.
const FunctionRow* find_function(std::string_view name) noexcept;
// The row of `name`; Error(type) naming the functions there are for any other name.
const FunctionRow& function_named(std::string_view name);

// The moment of the row for checked arguments, in the precision chosen (unset: the row's
// default) and the order the options select; with `accuracy`, what is known of its accuracy.
double evaluate_function(const FunctionRow& row, const MomentArguments& arguments,
                         const EvaluationOptions& options = {}, std::optional<Precision> precision = {},
                         Accuracy* accuracy = nullptr);

}  // namespace mvnmoments
