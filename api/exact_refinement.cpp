#include "api/exact_refinement.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "core/error.hpp"

namespace mvnmoments {
namespace {

using Clock = std::chrono::steady_clock;

// Whether a refinement is worth trying: a result that would warn, in a precision that is not
// already 'exact', of a row that offers 'exact'.
bool worth_refining(const FunctionRow& row, std::optional<Precision> precision, double m, const Accuracy& accuracy) {
    return precision.value_or(row.precision) != Precision::exact &&
           (row.precisions & precision_bit(Precision::exact)) && inaccurate(m, accuracy);
}

// The options of the exact evaluation: the caller's threads and check (told the progress it
// was last shown), and a stop at the deadline, which `late` records (a stop the caller asked
// for is the caller's interrupt).
EvaluationOptions deadline_options(const EvaluationOptions& options, Clock::duration budget, Shown shown, bool& late) {
    // Threads pay for themselves from calls of some 10 ms: a shorter refinement runs in
    // sequence (the exact moment has the same bits on any number of threads).
    const std::optional<int> threads = budget >= std::chrono::milliseconds(10) ? options.threads : std::nullopt;
    const Clock::time_point deadline = Clock::now() + budget;
    return {threads, [check = options.check, deadline, shown, &late](std::int64_t, std::int64_t) {
                if (check && check(shown.done, shown.total)) return true;
                if (Clock::now() > deadline) late = true;
                return late;
            }};
}

// Runs the exact evaluation `run`; false where it did not finish in time or failed (a memory,
// overflow or other error of the exact route leaves the bound as it was), the caller's
// interrupt passed on.
template <class Run>
bool finished_in_time(Run&& run, const bool& late) {
    try {
        run();
        return true;
    } catch (const Error& e) {
        if (e.kind() == ErrorKind::interrupted && !late) throw;
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

Clock::duration refinement_budget(Clock::duration elapsed) {
    return std::max<Clock::duration>(elapsed, std::chrono::milliseconds(1));
}

std::optional<double> bound_from_exact(double m, double rounded_moment) {
    if (!std::isfinite(m) || !std::isfinite(rounded_moment)) return std::nullopt;
    const double granularity = rounding_granularity(rounded_moment);
    if (m == rounded_moment) return granularity;
    // Both roundings (the difference and the sum) up by one spacing each.
    const double distance = std::nextafter(std::fabs(m - rounded_moment), std::numeric_limits<double>::infinity());
    return std::nextafter(distance + granularity, std::numeric_limits<double>::infinity());
}

void refine_with_exact(const FunctionRow& row, const MomentArguments& arguments, const EvaluationOptions& options,
                       std::optional<Precision> precision, double m, Accuracy& accuracy, Clock::duration elapsed,
                       Shown shown) {
    if (!worth_refining(row, precision, m, accuracy)) return;
    bool late = false;
    const EvaluationOptions timed = deadline_options(options, refinement_budget(elapsed), shown, late);
    double exact = 0;
    if (!finished_in_time([&] { exact = evaluate(*row.problem(arguments, Precision::exact), timed); }, late)) return;
    if (const std::optional<double> bound = bound_from_exact(m, exact)) accuracy.error_bound = *bound;
}

void refine_box_with_exact(const FunctionRow& row, const MomentArguments& arguments, const MomentBox& box,
                           const EvaluationOptions& options, std::optional<Precision> precision,
                           std::span<const double> moments, std::span<Accuracy> accuracies, Clock::duration elapsed,
                           Shown shown) {
    if (accuracies.empty()) return;
    bool any = false;
    for (std::size_t i = 0; i < moments.size() && !any; ++i)
        any = worth_refining(row, precision, moments[i], accuracies[i]);
    // The exact box takes as much again as the box's moments: only for boxes of a few MiB.
    constexpr std::int64_t largest_refined_box = std::int64_t{1} << 19;
    if (!any || box.count > largest_refined_box) return;
    bool late = false;
    const EvaluationOptions timed = deadline_options(options, refinement_budget(elapsed), shown, late);
    std::vector<double> exact(static_cast<std::size_t>(box.count));
    if (!finished_in_time([&] { evaluate_box(row, arguments, box, timed, Precision::exact, exact, {}); }, late)) return;
    for (std::size_t i = 0; i < moments.size(); ++i) {
        if (!worth_refining(row, precision, moments[i], accuracies[i])) continue;
        if (const std::optional<double> bound = bound_from_exact(moments[i], exact[i]))
            accuracies[i].error_bound = *bound;
    }
}

}  // namespace mvnmoments
