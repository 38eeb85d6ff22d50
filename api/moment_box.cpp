#include "api/moment_box.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "api/exact_refinement.hpp"
#include "core/contract/error.hpp"
#include "core/contract/exponents.hpp"
#include "core/contract/memory_error.hpp"
#include "core/walk/multi_index_walk.hpp"

namespace mvnmoments {
namespace {

// The number of exponents of a call: one per matrix for the forms, per coordinate otherwise.
std::int64_t exponent_count(const FunctionRow& row, const MomentArguments& arguments) {
    return row.has_input(InputRole::matrices) ? arguments.p : arguments.n;
}

}  // namespace

MomentBox moment_box(const FunctionRow& row, const MomentArguments& arguments, std::optional<Precision> precision,
                     double host_bytes_per_entry) {
    MomentBox box;
    const std::vector<std::int64_t> s = round_exponents(arguments.s, exponent_count(row, arguments));
    if (s.size() > most_box_exponents)
        throw Error(ErrorKind::size, "a box of every moment below s has at most " + std::to_string(most_box_exponents) +
                                         " exponents (the dimensions of its array); got " + std::to_string(s.size()));
    double entries = 1;  // in binary64 first: a product beyond int64 is refused as storage
    for (const std::int64_t si : s) entries *= static_cast<double>(si) + 1;
    const Precision chosen = precision.value_or(row.precision);
    const bool exact = chosen == Precision::exact;
    const double library = row.working_bytes(arguments) + (row.whole_box_bytes ? row.whole_box_bytes(chosen) : 0);
    require_storage(entries * host_bytes_per_entry + library, "the box of " + format_double(entries) + " moments");
    box.count = 1;
    for (const std::int64_t si : s) {
        box.extent.push_back(si + 1);
        box.count *= si + 1;
    }
    // The single calls refuse weights beyond 128 bits when their problem is made: the box's
    // all at once, before its first entry (the exact box's table takes no walk).
    if (row.has_input(InputRole::covariance) && !exact) check_box_walk_weights(s, row.has_input(InputRole::mean));
    return box;
}

void evaluate_box(const FunctionRow& row, const MomentArguments& arguments, const MomentBox& box,
                  const EvaluationOptions& options, std::optional<Precision> precision, std::span<double> moments,
                  std::span<Accuracy> accuracies) {
    if (moments.size() < static_cast<std::size_t>(box.count) ||
        (!accuracies.empty() && accuracies.size() < static_cast<std::size_t>(box.count)))
        throw Error(ErrorKind::internal, "the box's storage is shorter than its entries");
    double call_nanoseconds = 0;  // the entries' estimated time
    // The whole box at once, where the row has a route for it.
    const Precision chosen = precision.value_or(row.precision);
    if (row.whole_box && (row.precisions & precision_bit(chosen))) {
        std::vector<std::int64_t> s(box.extent.size());
        for (std::size_t k = 0; k < s.size(); ++k) s[k] = box.extent[k] - 1;
        if (row.whole_box(arguments, s, options, chosen, moments.first(static_cast<std::size_t>(box.count)),
                          accuracies.empty() ? accuracies : accuracies.first(static_cast<std::size_t>(box.count))))
            return;
    }
    // The exponents of the entry, as the doubles a single call takes.
    std::vector<double> a(box.extent.size(), 0.0);
    MomentArguments entry = arguments;
    entry.s = a.data();
    // Each single call asks the check as it sums its own terms; the box tells it of its
    // entries instead, those done of all of them, so that what it hears only grows and ends
    // at the box's count (as from the exact box's table).
    std::int64_t done = 0;
    EvaluationOptions each = options;
    if (options.check)
        each.check = [&options, &done, &box](std::int64_t, std::int64_t) { return options.check(done, box.count); };
    for (std::int64_t index = 0; index < box.count; ++index) {
        box_exponents(box, index, std::span<double>(a));
        const auto i = static_cast<std::size_t>(index);
        double estimate = 0;
        moments[i] = evaluate_unrefined(row, entry, each, precision, accuracies.empty() ? nullptr : &accuracies[i],
                                        &estimate);
        call_nanoseconds += estimate;
        done = index + 1;
    }
    refine_box_with_exact(row, arguments, box, options, precision, moments.first(static_cast<std::size_t>(box.count)),
                          accuracies.empty() ? accuracies : accuracies.first(static_cast<std::size_t>(box.count)),
                          call_nanoseconds, Shown{box.count, box.count});
}

InaccurateEntries inaccurate_entries(std::span<const double> moments, std::span<const Accuracy> accuracies) {
    InaccurateEntries found;
    auto relative = [&](std::size_t i) { return accuracies[i].error_bound / std::abs(moments[i]); };
    for (std::size_t i = 0; i < moments.size(); ++i) {
        if (std::string_view(accuracies[i].method) == "exact" || !inaccurate(moments[i], accuracies[i])) continue;
        if (found.count == 0 || relative(i) > relative(found.worst)) found.worst = i;
        ++found.count;
    }
    return found;
}

std::string box_inaccuracy_message(const MomentBox& box, std::span<const double> moments,
                                   std::span<const Accuracy> accuracies, std::string_view ask_exact) {
    const auto [count, worst] = inaccurate_entries(moments, accuracies);
    if (count == 0) return "";
    std::vector<std::int64_t> a(box.extent.size());
    box_exponents(box, static_cast<std::int64_t>(worst), std::span<std::int64_t>(a));
    std::string where;
    for (const std::int64_t ak : a) where += (where.empty() ? "" : ", ") + std::to_string(ak);
    return std::to_string(count) + " of " + std::to_string(moments.size()) +
           " moments of the box (the worst at exponents [" + where +
           "]): " + inaccurate_message(moments[worst], accuracies[worst], ask_exact);
}

}  // namespace mvnmoments
