#include "api/function_table.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "api/exact_refinement.hpp"
#include "core/contract/error.hpp"
#include "core/contract/memory_error.hpp"
#include "core/schedule/prepared_problem.hpp"
#include "normal/exact/product_moment_box.hpp"
#include "normal/exact/product_moment_exact.hpp"
#include "normal/product_moment_with_mean.hpp"
#include "normal/product_moment_zero_mean.hpp"
#include "normal/working_storage.hpp"
#include "quadform/eigen/form_product_moment.hpp"
#include "quadform/eigen/form_product_moment_covariance.hpp"
#include "quadform/exact/form_product_moment_exact.hpp"
#include "quadform/working_storage.hpp"

namespace mvnmoments {
namespace {

// In double, so that the estimate for a huge n grows instead of wrapping round.
double normal_storage(const MomentArguments& a) { return normal_working_bytes(a.n); }
double form_storage(const MomentArguments& a) { return form_working_bytes(a.n, a.p); }

// The normal-vector moments in each precision; a zero mean is the exact problem without one.
std::unique_ptr<MomentProblem> zero_mean(const MomentArguments& a, Precision p) {
    if (p == Precision::binary64) return product_moment_zero_mean_problem(a.sigma, a.s, a.n);
    if (p == Precision::binary128) return product_moment_zero_mean_quad_problem(a.sigma, a.s, a.n);
    return product_moment_exact_problem(nullptr, a.sigma, a.s, a.n);
}
std::unique_ptr<MomentProblem> with_mean(const MomentArguments& a, Precision p) {
    if (p == Precision::binary64) return product_moment_with_mean_problem(a.mu, a.sigma, a.s, a.n);
    if (p == Precision::binary128) return product_moment_with_mean_quad_problem(a.mu, a.sigma, a.s, a.n);
    return product_moment_exact_problem(a.mu, a.sigma, a.s, a.n);
}

// The exact product moments' box: one table over it, of Sigma's symmetric part formed exactly
// as the single exact calls take it.
bool normal_box(const MomentArguments& a, std::span<const std::int64_t> s, const EvaluationOptions& options,
                Precision p, std::span<double> moments, std::span<Accuracy> accuracies) {
    if (p != Precision::exact) return false;
    return reporting_memory_errors([&] {
        MomentArguments prepared = a;
        const std::optional<std::vector<double>> copy = prepare_matrices(prepared, SymmetricPart::exact);
        return product_moment_exact_box(prepared.mu, prepared.sigma, s, prepared.n, options, moments, accuracies);
    });
}
double normal_box_bytes(Precision p) { return p == Precision::exact ? exact_box_working_bytes() : 0; }

// The quadratic forms: binary128 from the eigenvalues, or exact without them; with a
// covariance (a.form_sigma), binary128 through its factor. Every route refuses a Sigma that is no
// covariance.
std::unique_ptr<MomentProblem> forms(const MomentArguments& a, Precision p) {
    // Tested first because the exact route takes the covariance itself, null or not. Any other
    // precision falls through to the two routes below, so the row's precision bits must let
    // through only what those provide.
    if (p == Precision::exact) return form_product_moment_exact_problem(a.a, nullptr, a.form_sigma, a.s, a.n, a.p);
    if (a.form_sigma) return form_product_moment_covariance_problem(a.a, a.form_sigma, a.s, a.n, a.p);
    return form_product_moment_problem(a.a, a.s, a.n, a.p);
}
std::unique_ptr<MomentProblem> forms_with_mean(const MomentArguments& a, Precision p) {
    if (p == Precision::exact) return form_product_moment_exact_problem(a.a, a.mu, a.form_sigma, a.s, a.n, a.p);
    if (a.form_sigma) return form_product_moment_with_mean_covariance_problem(a.mu, a.a, a.form_sigma, a.s, a.n, a.p);
    return form_product_moment_with_mean_problem(a.mu, a.a, a.s, a.n, a.p);
}

// The row of metadata named `name`; a name missing there does not compile.
constexpr const FunctionInfo& info(std::string_view name) { return *find_function_row(name); }

constexpr FunctionRow rows[] = {
    {info("normprod"), normal_storage, zero_mean, normal_box, normal_box_bytes},
    {info("normprodx"), normal_storage, zero_mean, normal_box, normal_box_bytes},
    {info("normprodmu"), normal_storage, with_mean, normal_box, normal_box_bytes},
    {info("normprodmux"), normal_storage, with_mean, normal_box, normal_box_bytes},
    {info("formprod"), form_storage, forms},
    {info("formprodmu"), form_storage, forms_with_mean},
};
static_assert(std::size(rows) == function_rows.size(), "a function without its factory");
constexpr bool in_order() {
    // Compares by position, so an index means the same function in both tables.
    for (std::size_t i = 0; i < std::size(rows); ++i)
        if (rows[i].name != function_rows[i].name) return false;
    return true;
}
static_assert(in_order(), "the factories in another order than the metadata");

}  // namespace

std::unique_ptr<MomentProblem> FunctionRow::problem(const MomentArguments& arguments,
                                                    std::optional<Precision> chosen) const {
    const Precision p = chosen.value_or(precision);
    if (!(precisions & precision_bit(p)))
        throw Error(ErrorKind::type, std::string(name) + " does not offer the precision '" + precision_name(p) + "'");
    require_storage(working_bytes(arguments), "the working copies of the matrices");
    // The exact evaluators take an asymmetric matrix's symmetric part exactly; the sums, the
    // one rounded to binary64.
    const SymmetricPart part = p == Precision::exact ? SymmetricPart::exact : SymmetricPart::rounded;
    return prepared_problem(arguments, part, [&](const MomentArguments& prepared) { return make(prepared, p); });
}

std::span<const FunctionRow> function_table() noexcept { return rows; }

const FunctionRow* find_function(std::string_view name) noexcept {
    for (const FunctionRow& row : rows)
        if (row.name == name) return &row;
    return nullptr;
}

const FunctionRow& function_named(std::string_view name) {
    // The list of names is built only when the lookup fails; it reads "normprod, normprodx, ..."
    // in table order.
    if (const FunctionRow* row = find_function(name)) return *row;
    std::string names;
    for (const FunctionRow& row : rows) names += (names.empty() ? "" : ", ") + std::string(row.name);
    throw Error(ErrorKind::type, "unknown function \"" + std::string(name) + "\"; the functions are " + names);
}

double evaluate_unrefined(const FunctionRow& row, const MomentArguments& arguments, const EvaluationOptions& options,
                          std::optional<Precision> precision, Accuracy* accuracy, double* estimate) {
    const double m = reporting_memory_errors([&] {
        const auto problem = row.problem(arguments, precision);
        if (estimate) *estimate = estimated_nanoseconds(*problem);
        return evaluate(*problem, options, accuracy);
    });
    refuse_a_nan_of_finite_inputs(arguments, m);
    return m;
}

void refuse_a_nan_of_finite_inputs(const MomentArguments& a, double m) {
    if (!std::isnan(m)) return;
    const auto n = static_cast<std::size_t>(std::max<std::int64_t>(a.n, 0)), n2 = n * n;
    auto finite = [](const double* x, std::size_t count) {
        for (std::size_t i = 0; x && i < count; ++i)
            if (!std::isfinite(x[i])) return false;
        return true;
    };
    bool held = !finite(a.mu, n) || !finite(a.sigma, n2) || !finite(a.form_sigma, n2);
    const auto page = a.a_page > 0 ? static_cast<std::size_t>(a.a_page) : n2;
    for (std::int64_t i = 0; a.a && i < a.p && !held; ++i) held = !finite(a.a + static_cast<std::size_t>(i) * page, n2);
    if (!held)
        throw Error(ErrorKind::overflow,
                    "the sum's intermediate values left the range of its arithmetic (a NaN that the inputs do not "
                    "hold); choose the precision 'exact'");
}

double evaluate_function(const FunctionRow& row, const MomentArguments& arguments, const EvaluationOptions& options,
                         std::optional<Precision> precision, Accuracy* accuracy) {
    Shown shown;
    EvaluationOptions watched = options;
    if (options.check)
        watched.check = [&](std::int64_t done, std::int64_t total) {
            shown = {done, total};
            return options.check(done, total);
        };
    double estimate = 0;
    const double m = evaluate_unrefined(row, arguments, watched, precision, accuracy, &estimate);
    if (accuracy) refine_with_exact(row, arguments, options, precision, m, *accuracy, estimate, shown);
    return m;
}

}  // namespace mvnmoments
