// The rows of the function table. mex/CMakeLists.txt reads the names of the plug-ins to build
// from this file: each row starts on a line of its own with its name, as `    {"name",`.
// Built into the quadratic-form libraries, since the table reaches every evaluator.

#include "core/function_table.hpp"

#include <string>

#include "core/memory_error.hpp"
#include "normal/product_moment_with_mean.hpp"
#include "normal/product_moment_zero_mean.hpp"
#include "quadform/form_product_moment.hpp"

namespace mvnmoments {
namespace {

constexpr InputRule zero_mean_inputs[] = {{InputRole::covariance, "Sigma"}, {InputRole::exponents, "s"}};
constexpr InputRule with_mean_inputs[] = {
    {InputRole::mean, "mu"}, {InputRole::covariance, "Sigma"}, {InputRole::exponents, "s"}};
constexpr InputRule form_inputs[] = {{InputRole::matrices, "A"}, {InputRole::exponents, "s"}};
constexpr InputRule form_with_mean_inputs[] = {
    {InputRole::mean, "mu"}, {InputRole::matrices, "A"}, {InputRole::exponents, "s"}};

constexpr FunctionRow rows[] = {
    {"normprod", "E[x_1^s_1 ··· x_n^s_n] for x ~ N(0, Sigma), summed in binary64", zero_mean_inputs, threads_option,
     Precision::binary64, [](const MomentArguments& a) { return product_moment_zero_mean_problem(a.sigma, a.s, a.n); }},
    {"normprodx", "E[x_1^s_1 ··· x_n^s_n] for x ~ N(0, Sigma), summed in binary128", zero_mean_inputs, threads_option,
     Precision::binary128,
     [](const MomentArguments& a) { return product_moment_zero_mean_quad_problem(a.sigma, a.s, a.n); }},
    {"normprodmu", "E[x_1^s_1 ··· x_n^s_n] for x ~ N(mu, Sigma), summed in binary64", with_mean_inputs, threads_option,
     Precision::binary64,
     [](const MomentArguments& a) { return product_moment_with_mean_problem(a.mu, a.sigma, a.s, a.n); }},
    {"normprodmux", "E[x_1^s_1 ··· x_n^s_n] for x ~ N(mu, Sigma), summed in binary128", with_mean_inputs,
     threads_option, Precision::binary128,
     [](const MomentArguments& a) { return product_moment_with_mean_quad_problem(a.mu, a.sigma, a.s, a.n); }},
    {"formprod", "E[(x'A_1x)^s_1 ··· (x'A_px)^s_p] for x ~ N(0, I), summed in binary128", form_inputs, threads_option,
     Precision::binary128, [](const MomentArguments& a) { return form_product_moment_problem(a.a, a.s, a.n, a.p); }},
    {"formprodmu", "E[(x'A_1x)^s_1 ··· (x'A_px)^s_p] for x ~ N(mu, I), summed in binary128", form_with_mean_inputs,
     threads_option, Precision::binary128,
     [](const MomentArguments& a) { return form_product_moment_with_mean_problem(a.mu, a.a, a.s, a.n, a.p); }},
};

}  // namespace

const char* precision_name(Precision precision) noexcept {
    return precision == Precision::binary64 ? "double" : "quad";
}

std::span<const FunctionRow> function_table() noexcept { return rows; }

const FunctionRow* find_function(std::string_view name) noexcept {
    for (const FunctionRow& row : rows)
        if (row.name == name) return &row;
    return nullptr;
}

const FunctionRow& function_named(std::string_view name) {
    if (const FunctionRow* row = find_function(name)) return *row;
    std::string names;
    for (const FunctionRow& row : rows) names += (names.empty() ? "" : ", ") + std::string(row.name);
    throw Error(ErrorKind::type, "unknown function \"" + std::string(name) + "\"; the functions are " + names);
}

double evaluate_function(const FunctionRow& row, const MomentArguments& arguments, const EvaluationOptions& options) {
    return reporting_memory_errors([&] { return evaluate(*row.problem(arguments), options); });
}

}  // namespace mvnmoments
