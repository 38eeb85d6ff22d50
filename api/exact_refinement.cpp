#include "api/exact_refinement.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "core/contract/error.hpp"

namespace mvnmoments {
namespace {

using Clock = std::chrono::steady_clock;

// Whether a refinement is worth trying: a result that would warn, in a precision that is not
// already 'exact', of a row that offers 'exact'.
bool worth_refining(const FunctionRow& row, std::optional<Precision> precision, double m, const Accuracy& accuracy) {
    return precision.value_or(row.precision) != Precision::exact &&
           (row.precisions & precision_bit(Precision::exact)) && inaccurate(m, accuracy);
}

// The options of the exact evaluation: the caller's threads (where the budget is 10 ms or more:
// threads pay for themselves from there, and the exact moment has the same bits on any number
// of them) and check (told the progress it was last shown), and a stop 20 times past the
// estimated budget (and at least 50 ms), which `late` records (a stop the caller asked for is
// the caller's interrupt).
EvaluationOptions deadline_options(const EvaluationOptions& options, double budget_nanoseconds, Shown shown,
                                   bool& late) {
    const std::optional<int> threads = budget_nanoseconds >= 1e7 ? options.threads : std::nullopt;
    const auto allowance = std::chrono::nanoseconds(
        static_cast<std::int64_t>(std::min(std::max(20 * budget_nanoseconds, 5e7), 1e15)));
    const Clock::time_point deadline = Clock::now() + allowance;
    return {threads, [check = options.check, deadline, shown, &late](std::int64_t, std::int64_t) {
                if (check && check(shown.done, shown.total)) return true;
                if (Clock::now() > deadline) late = true;
                return late;
            }};
}

// Runs the exact evaluation `run`, which says whether it was made; false where it was not, did
// not finish in time or failed (a memory, overflow or other error of the exact route leaves the
// bound as it was), the caller's interrupt passed on.
template <class Run>
bool finished_in_time(Run&& run, const bool& late) {
    try {
        return run();
    } catch (const Error& e) {
        if (e.kind() == ErrorKind::interrupted && !late) throw;
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

double estimated_nanoseconds(const MomentProblem& problem) {
    return static_cast<double>(problem.term_count()) * problem.nanoseconds_per_term();
}

double refinement_budget(double call_nanoseconds) { return std::max(call_nanoseconds, 1e6); }

void refine_from_exact(double m, double rounded_moment, Accuracy& accuracy, MomentPlace place) {
    if (std::isnan(m) || std::isnan(rounded_moment)) return;
    const double up = std::numeric_limits<double>::infinity();
    if (place == MomentPlace::at_result && std::isfinite(rounded_moment)) {
        // The moment is M^: the distance is the whole error, exact where m is M^ (a zero of
        // either sign is the moment 0), else rounded up.
        accuracy.correctly_rounded = m == rounded_moment && std::signbit(m) == std::signbit(rounded_moment);
        if (std::isfinite(m))
            accuracy.error_bound = m == rounded_moment ? 0 : std::nextafter(std::fabs(m - rounded_moment), up);
        return;
    }
    if (m == rounded_moment) {  // zeros of either sign: only the same bits are the rounded moment
        accuracy.correctly_rounded = std::signbit(m) == std::signbit(rounded_moment);
        accuracy.error_bound = std::isfinite(m) ? rounding_granularity(m) : up;
        return;
    }
    if (!std::isfinite(m) || !std::isfinite(rounded_moment)) return;
    const bool above = place == MomentPlace::halfway_above, below = place == MomentPlace::halfway_below;
    if ((above || below) && m == std::nextafter(rounded_moment, above ? up : -up)) {
        // Neighbours: their distance is exact, and half of it too but for the least subnormal,
        // whose half 2^-1075 is no double.
        const double distance = std::fabs(m - rounded_moment), half = distance / 2;
        accuracy.error_bound = half * 2 == distance ? half : std::nextafter(half, up);
        return;
    }
    // Both roundings (the difference and the sum) up by one spacing each.
    const double distance = std::nextafter(std::fabs(m - rounded_moment), up);
    accuracy.error_bound = std::nextafter(distance + rounding_granularity(rounded_moment), up);
}

void refine_with_exact(const FunctionRow& row, const MomentArguments& arguments, const EvaluationOptions& options,
                       std::optional<Precision> precision, double m, Accuracy& accuracy, double call_nanoseconds,
                       Shown shown) {
    if (!worth_refining(row, precision, m, accuracy)) return;
    const double budget = refinement_budget(call_nanoseconds);
    bool late = false;
    double exact = 0;
    Accuracy exact_info;
    const bool done = finished_in_time(
        [&] {
            const auto problem = row.problem(arguments, Precision::exact);
            if (!(estimated_nanoseconds(*problem) <= budget)) return false;
            exact = evaluate(*problem, deadline_options(options, budget, shown, late), &exact_info);
            return true;
        },
        late);
    if (!done) return;
    refine_from_exact(m, exact, accuracy, exact_info.moment_place);
}

void refine_box_with_exact(const FunctionRow& row, const MomentArguments& arguments, const MomentBox& box,
                           const EvaluationOptions& options, std::optional<Precision> precision,
                           std::span<const double> moments, std::span<Accuracy> accuracies, double call_nanoseconds,
                           Shown shown) {
    if (accuracies.empty()) return;
    bool any = false;
    for (std::size_t i = 0; i < moments.size() && !any; ++i)
        any = worth_refining(row, precision, moments[i], accuracies[i]);
    // The exact box and what it knows of each entry take as much again as the box holds: only
    // for boxes of some MiB.
    constexpr std::int64_t largest_refined_box = std::int64_t{1} << 19;
    if (!any || box.count > largest_refined_box) return;
    // The exact box's estimate: one table over the box for the normal moments (the table of
    // the single call at its corner), the corner's time for every entry otherwise.
    const bool one_table = row.has_input(InputRole::covariance);
    const double budget = refinement_budget(call_nanoseconds);
    bool late = false;
    std::vector<double> exact;
    std::vector<Accuracy> exact_info;
    const bool done = finished_in_time(
        [&] {
            const double corner = estimated_nanoseconds(*row.problem(arguments, Precision::exact));
            if (!(corner * (one_table ? 1.0 : static_cast<double>(box.count)) <= budget)) return false;
            exact.resize(static_cast<std::size_t>(box.count));
            exact_info.resize(static_cast<std::size_t>(box.count));
            evaluate_box(row, arguments, box, deadline_options(options, budget, shown, late), Precision::exact, exact,
                         exact_info);
            return true;
        },
        late);
    if (!done) return;
    for (std::size_t i = 0; i < moments.size(); ++i) {
        if (!worth_refining(row, precision, moments[i], accuracies[i])) continue;
        refine_from_exact(moments[i], exact[i], accuracies[i], exact_info[i].moment_place);
    }
}

}  // namespace mvnmoments
