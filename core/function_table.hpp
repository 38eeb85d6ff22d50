#pragma once
// The moments the library offers, one row each: the name every host calls it by, its inputs
// in call order with their shape rules, the options it takes, its default precision and the
// factory of its problem. Every host (the MATLAB/Octave gateways, the Python module and its
// Dask helper, the command-line tool, the C API) reads its functions from this table, so a
// new moment is an evaluator plus a row here.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/moment_arguments.hpp"
#include "core/moment_problem.hpp"

namespace mvnmoments {

// The arithmetic a function sums in when the caller does not choose: "double" (binary64) or
// "quad" (binary128, rounded to binary64 once).
enum class Precision { binary64, binary128 };
// "double", "quad".
const char* precision_name(Precision precision) noexcept;

// The name-value options a function takes, as bits.
enum FunctionOption : unsigned {
    threads_option = 1u << 0,  // 'Threads', k: the blocked schedule on k threads
};

struct FunctionRow {
    std::string_view name;     // "normprodx"
    std::string_view summary;  // one line: what the moment is and how it is summed
    std::span<const InputRule> inputs;
    unsigned options;  // FunctionOption bits
    Precision precision;
    // The moment of checked arguments as a problem; it reads the arrays for as long as it lives.
    std::unique_ptr<MomentProblem> (*problem)(const MomentArguments& arguments);
};

// Every row, in the order of the documentation.
std::span<const FunctionRow> function_table() noexcept;

// The row of `name`, or nullptr.
const FunctionRow* find_function(std::string_view name) noexcept;
// The row of `name`; Error(type) naming the functions there are for any other name.
const FunctionRow& function_named(std::string_view name);

// The moment of the row for checked arguments, in the order the options select.
double evaluate_function(const FunctionRow& row, const MomentArguments& arguments,
                         const EvaluationOptions& options = {});

}  // namespace mvnmoments
