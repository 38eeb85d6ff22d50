// The rows of the function table. mex/CMakeLists.txt reads the names of the plug-ins to build
// from this file: each row starts on a line of its own with its name, as `    {"name",`.
// Built into the quadratic-form libraries, since the table reaches every evaluator.

#include "core/function_table.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "core/memory_error.hpp"
#include "core/prepared_problem.hpp"
#include "normal/product_moment_exact.hpp"
#include "quadform/form_product_moment_exact.hpp"
#include "normal/product_moment_with_mean.hpp"
#include "normal/product_moment_zero_mean.hpp"
#include "quadform/covariance_factor.hpp"
#include "quadform/form_product_moment.hpp"
#include "quadform/form_product_moment_covariance.hpp"

namespace mvnmoments {
namespace {

// The rows hold spans into these arrays, so the arrays need static storage, and their entries
// stand in call order.
constexpr InputRule zero_mean_inputs[] = {{InputRole::covariance, "Sigma"}, {InputRole::exponents, "s"}};
constexpr InputRule with_mean_inputs[] = {
    {InputRole::mean, "mu"}, {InputRole::covariance, "Sigma"}, {InputRole::exponents, "s"}};
constexpr InputRule form_inputs[] = {{InputRole::matrices, "A"}, {InputRole::exponents, "s"}};
constexpr InputRule form_with_mean_inputs[] = {
    {InputRole::mean, "mu"}, {InputRole::matrices, "A"}, {InputRole::exponents, "s"}};

// With the enumerators at 0, 1 and 2 this is 1 | 2 | 4 = 7.
constexpr unsigned every_precision = precision_bit(Precision::binary64) | precision_bit(Precision::binary128) |
                                     precision_bit(Precision::exact);

// The normal-vector moments in each precision; a zero mean is the exact problem without one.
std::unique_ptr<MomentProblem> zero_mean(const MomentArguments& a, Precision p) {
    // Whatever is neither binary64 nor binary128 falls through to the exact problem, so a new
    // precision needs its own line here and in with_mean.
    if (p == Precision::binary64) return product_moment_zero_mean_problem(a.sigma, a.s, a.n);
    if (p == Precision::binary128) return product_moment_zero_mean_quad_problem(a.sigma, a.s, a.n);
    return product_moment_exact_problem(nullptr, a.sigma, a.s, a.n);
}
std::unique_ptr<MomentProblem> with_mean(const MomentArguments& a, Precision p) {
    if (p == Precision::binary64) return product_moment_with_mean_problem(a.mu, a.sigma, a.s, a.n);
    if (p == Precision::binary128) return product_moment_with_mean_quad_problem(a.mu, a.sigma, a.s, a.n);
    return product_moment_exact_problem(a.mu, a.sigma, a.s, a.n);
}

// The quadratic forms: binary128 from the eigenvalues, or exact without them; with a
// covariance (a.sigma), binary128 through its factor, and every precision refuses a Sigma
// that is no covariance.
constexpr unsigned form_precisions = precision_bit(Precision::binary128) | precision_bit(Precision::exact);
std::unique_ptr<MomentProblem> forms(const MomentArguments& a, Precision p) {
    if (p == Precision::exact) {
        // The exact problem receives Sigma itself rather than a factor of it, so the covariance
        // check is made here, before the problem is built.
        if (a.sigma) require_covariance(a.sigma, a.n);
        return form_product_moment_exact_problem(a.a, nullptr, a.sigma, a.s, a.n, a.p);
    }
    if (a.sigma) return form_product_moment_covariance_problem(a.a, a.sigma, a.s, a.n, a.p);
    return form_product_moment_problem(a.a, a.s, a.n, a.p);
}
std::unique_ptr<MomentProblem> forms_with_mean(const MomentArguments& a, Precision p) {
    if (p == Precision::exact) {
        if (a.sigma) require_covariance(a.sigma, a.n);
        // The exact factory takes the matrices before the mean; the binary128 factories below take
        // the mean first.
        return form_product_moment_exact_problem(a.a, a.mu, a.sigma, a.s, a.n, a.p);
    }
    if (a.sigma) return form_product_moment_with_mean_covariance_problem(a.mu, a.a, a.sigma, a.s, a.n, a.p);
    return form_product_moment_with_mean_problem(a.mu, a.a, a.s, a.n, a.p);
}

// Entries follow the member order of FunctionRow. Rows that share a factory differ in their
// default precision only: normprod asked for "quad" builds the same problem as normprodx does by
// default.
constexpr FunctionRow rows[] = {
    {"normprod", "E[x_1^s_1 ··· x_n^s_n] for x ~ N(0, Sigma), summed in binary64", zero_mean_inputs,
     threads_option | precision_option, Precision::binary64, every_precision, zero_mean},
    {"normprodx", "E[x_1^s_1 ··· x_n^s_n] for x ~ N(0, Sigma), summed in binary128", zero_mean_inputs,
     threads_option | precision_option, Precision::binary128, every_precision, zero_mean},
    {"normprodmu", "E[x_1^s_1 ··· x_n^s_n] for x ~ N(mu, Sigma), summed in binary64", with_mean_inputs,
     threads_option | precision_option, Precision::binary64, every_precision, with_mean},
    {"normprodmux", "E[x_1^s_1 ··· x_n^s_n] for x ~ N(mu, Sigma), summed in binary128", with_mean_inputs,
     threads_option | precision_option, Precision::binary128, every_precision, with_mean},
    {"formprod", "E[(x'A_1x)^s_1 ··· (x'A_px)^s_p] for x ~ N(0, I) or N(0, Sigma), summed in binary128", form_inputs,
     threads_option | precision_option | sigma_option, Precision::binary128, form_precisions, forms},
    {"formprodmu", "E[(x'A_1x)^s_1 ··· (x'A_px)^s_p] for x ~ N(mu, I) or N(mu, Sigma), summed in binary128",
     form_with_mean_inputs, threads_option | precision_option | sigma_option, Precision::binary128, form_precisions,
     forms_with_mean},
};

}  // namespace

const char* precision_name(Precision precision) noexcept {
    switch (precision) {
        case Precision::binary64: return "double";
        case Precision::binary128: return "quad";
        case Precision::exact: return "exact";
    }
    // Reached only by a value outside the enumeration; without a default case, compilers can warn
    // when an enumerator is left out above.
    return "";
}

Precision precision_named(std::string_view name) {
    // A new precision must join this list too, or its name is refused although precision_name
    // knows it.
    for (const Precision p : {Precision::binary64, Precision::binary128, Precision::exact}) {
        const std::string_view known = precision_name(p);
        bool same = known.size() == name.size();
        // Equal lengths are settled first, so the index stays inside both strings. The cast
        // matters because std::tolower is undefined for negative char values other than EOF.
        for (std::size_t i = 0; same && i < name.size(); ++i)
            same = std::tolower(static_cast<unsigned char>(name[i])) == known[i];
        if (same) return p;
    }
    throw Error(ErrorKind::type, "the precision must be 'double', 'quad' or 'exact'; got '" + std::string(name) + "'");
}

std::unique_ptr<MomentProblem> FunctionRow::problem(const MomentArguments& arguments,
                                                    std::optional<Precision> chosen) const {
    const Precision p = chosen.value_or(precision);
    // The quadratic forms offer 2 | 4 = 6, and 6 & 1 = 0 refuses "double". This has to come before
    // the factory runs: forms would answer a binary64 request with its binary128 problem.
    if (!(precisions & precision_bit(p)))
        throw Error(ErrorKind::type, std::string(name) + " does not offer the precision '" + precision_name(p) + "'");
    // The working copies every evaluator may make of the matrices (a symmetric copy, a Quad
    // copy, the combined matrix), decided before any is made; the evaluators check what
    // grows beyond them (the eigen step's orders, the exact sums' integers).
    const double n = static_cast<double>(std::max<std::int64_t>(arguments.n, 0));
    // Counts at least one matrix, even where p is zero. Working in double keeps the product below
    // from overflowing a 64-bit integer when the orders are huge.
    const double matrices = static_cast<double>(std::max<std::int64_t>(arguments.p, 1));
    // For n = 100 and three matrices this asks for 8 * (4 * 10000 * 3 + 800) = 966400 bytes.
    require_storage(8.0 * (4 * n * n * matrices + 8 * n), "the working copies of the matrices");
    // The factory must read the prepared arguments it is handed, not the caller's. The lambda
    // holds p by reference, so it may only be called before this function returns.
    return prepared_problem(arguments, [&](const MomentArguments& prepared) { return make(prepared, p); });
}

std::span<const FunctionRow> function_table() noexcept { return rows; }

// The match is exact, case included, unlike that of precision names. The pointer leads into the
// static table, so it stays valid and is not the caller's to free.
const FunctionRow* find_function(std::string_view name) noexcept {
    for (const FunctionRow& row : rows)
        if (row.name == name) return &row;
    return nullptr;
}

const FunctionRow& function_named(std::string_view name) {
    if (const FunctionRow* row = find_function(name)) return *row;
    // The list is built only once the lookup has failed; the empty string test keeps a separator
    // from leading it.
    std::string names;
    for (const FunctionRow& row : rows) names += (names.empty() ? "" : ", ") + std::string(row.name);
    throw Error(ErrorKind::type, "unknown function \"" + std::string(name) + "\"; the functions are " + names);
}

double evaluate_function(const FunctionRow& row, const MomentArguments& arguments, const EvaluationOptions& options,
                         std::optional<Precision> precision, Accuracy* accuracy) {
    // Building the problem and evaluating it both happen inside the wrapper, so a failed
    // allocation in either passes through it. The temporary that owns the problem lives until
    // evaluate has returned, and the arrays behind the arguments must last as long.
    return reporting_memory_errors([&] { return evaluate(*row.problem(arguments, precision), options, accuracy); });
}

}  // namespace mvnmoments
