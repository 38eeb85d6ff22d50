#pragma once
// What the library offers, one row a moment: the name every host calls it by, a one-line
// summary, its inputs in call order with their shape rules, the options it takes and the
// precisions it offers. Plain constexpr data, so that whatever only describes the functions
// (the help tool, the build's list of plug-ins) needs none of the evaluators; the table above
// the routes (api/function_table.hpp) pairs each row with the factory of its problem.

#include <span>
#include <string_view>

#include "core/contract/moment_arguments.hpp"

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
    // bound by bind_form_covariance into MomentArguments::form_sigma.
    sigma_option = 1u << 2,
    all_option = 1u << 3,  // 'All', true: every moment below s, as an array (api/moment_box.hpp)
};

// One name-value option: its bit, its name as MATLAB and Octave write it ('Threads'), and as
// every other host and the help's keys write it ("threads").
struct OptionRule {
    FunctionOption option;
    std::string_view matlab_name;
    std::string_view name;
};
inline constexpr OptionRule threads_rule{threads_option, "Threads", "threads"};
inline constexpr OptionRule precision_rule{precision_option, "Precision", "precision"};
inline constexpr OptionRule sigma_rule{sigma_option, "Sigma", "sigma"};
inline constexpr OptionRule all_rule{all_option, "All", "all"};

// Which precisions a row offers, as bits 1 << Precision.
constexpr unsigned precision_bit(Precision p) { return 1u << static_cast<unsigned>(p); }

struct FunctionInfo {
    std::string_view name;     // "normprodx"
    std::string_view summary;  // one line: what the moment is and how it is summed (its help's first line)
    std::span<const InputRule> inputs;
    std::span<const OptionRule> options;  // those it takes, in the order of the documentation
    Precision precision;                  // the default
    unsigned precisions;                  // those offered, precision_bit()s

    constexpr bool takes(FunctionOption option) const {
        for (const OptionRule& rule : options)
            if (rule.option == option) return true;
        return false;
    }
    // Whether one of its inputs has this role (a covariance: a normal vector's moment).
    constexpr bool has_input(InputRole role) const {
        for (const InputRule& rule : inputs)
            if (rule.role == role) return true;
        return false;
    }
    // The FunctionOption bits of the options it takes.
    constexpr unsigned option_bits() const {
        unsigned bits = 0;
        for (const OptionRule& rule : options) bits |= rule.option;
        return bits;
    }
};

namespace function_rows_detail {

inline constexpr InputRule zero_mean_inputs[] = {{InputRole::covariance, "Sigma"}, {InputRole::exponents, "s"}};
inline constexpr InputRule with_mean_inputs[] = {
    {InputRole::mean, "mu"}, {InputRole::covariance, "Sigma"}, {InputRole::exponents, "s"}};
inline constexpr InputRule form_inputs[] = {{InputRole::matrices, "A"}, {InputRole::exponents, "s"}};
inline constexpr InputRule form_with_mean_inputs[] = {
    {InputRole::mean, "mu"}, {InputRole::matrices, "A"}, {InputRole::exponents, "s"}};

inline constexpr OptionRule normal_options[] = {threads_rule, precision_rule, all_rule};
inline constexpr OptionRule form_options[] = {threads_rule, precision_rule, sigma_rule, all_rule};

inline constexpr unsigned every_precision = precision_bit(Precision::binary64) | precision_bit(Precision::binary128) |
                                            precision_bit(Precision::exact);
// The quadratic forms: binary128 from the eigenvalues, or exact without them.
inline constexpr unsigned form_precisions = precision_bit(Precision::binary128) | precision_bit(Precision::exact);

inline constexpr FunctionInfo rows[] = {
    {"normprod", "Product moment of a zero-mean normal vector, in double precision.", zero_mean_inputs, normal_options,
     Precision::binary64, every_precision},
    {"normprodx", "Product moment of a zero-mean normal vector, summed in binary128.", zero_mean_inputs, normal_options,
     Precision::binary128, every_precision},
    {"normprodmu", "Product moment of a normal vector with a mean, in double precision.", with_mean_inputs,
     normal_options, Precision::binary64, every_precision},
    {"normprodmux", "Product moment of a normal vector with a mean, summed in binary128.", with_mean_inputs,
     normal_options, Precision::binary128, every_precision},
    {"formprod", "Joint moment of quadratic forms in a zero-mean normal vector.", form_inputs, form_options,
     Precision::binary128, form_precisions},
    {"formprodmu", "Joint moment of quadratic forms in a normal vector with a mean.", form_with_mean_inputs,
     form_options, Precision::binary128, form_precisions},
};

}  // namespace function_rows_detail

// Every row, in the order of the documentation.
inline constexpr std::span<const FunctionInfo> function_rows{function_rows_detail::rows};

// The row of `name`, or nullptr.
constexpr const FunctionInfo* find_function_row(std::string_view name) noexcept {
    for (const FunctionInfo& row : function_rows)
        if (row.name == name) return &row;
    return nullptr;
}

}  // namespace mvnmoments
