#pragma once
// A bound from the exact moment, where the bound of a sum cannot certify its result but the
// exact moment is cheap: the sums' bounds are rigorous but often loose (an exact 0 of a sum that
// cancels, a moment whose every term is exact), and a warning on a result that is right is
// the first thing a user meets. When a result in 'double' or 'quad' would warn, and the
// correctly rounded moment M^ is estimated to take at most max(the call's own estimated time,
// 1 ms), M^ is computed, and the bound becomes the true error's: |m - M| <= |m - M^| + |M^ - M|,
// |M^ - M| at most the rounding granularity of M^. The decision is made from the problems'
// estimates (their terms times their time per term), not from a clock, so that a bound is the
// same on every machine and in every host; a refinement that runs 20 times past its estimate
// all the same is given up. The result keeps its bits, and its method; only the bound and so
// the warning change. A refinement that is not made, or fails, changes nothing.

#include <optional>
#include <span>

#include "api/function_table.hpp"
#include "api/moment_box.hpp"
#include "core/contract/accuracy.hpp"

namespace mvnmoments {

// The estimated time of a problem's evaluation, in nanoseconds: its terms times their time.
double estimated_nanoseconds(const MomentProblem& problem);

// The estimated time an exact refinement may take after a call estimated at
// `call_nanoseconds`: that, and at least 1 ms.
double refinement_budget(double call_nanoseconds);

// What M^, the moment correctly rounded, tells of a result m: where m is M^, m is correctly
// rounded, and its bound the granularity of M^ (an infinity keeps an infinite bound: a finite
// moment beyond the largest double is infinitely far from it); otherwise a finite m is bounded
// by |m - M^| plus that granularity, rounded up, and a result or moment that is not finite is
// left as it was. What is known of where the moment lies beside M^ (`place`) sharpens it: a
// moment that is M^ itself bounds m by |m - M^| (0 for m = M^), and one halfway between M^
// and m, its neighbour, by that half spacing, rounded up.
void refine_from_exact(double m, double rounded_moment, Accuracy& accuracy, MomentPlace place = MomentPlace::unknown);

// The progress the caller's check was last told, which it is told again while the exact
// moment is computed: a refinement is asked whether to stop, not shown as progress.
struct Shown {
    std::int64_t done = 0, total = 0;
};

// For one call: `accuracy` refined where `m` would warn (see above).
void refine_with_exact(const FunctionRow& row, const MomentArguments& arguments, const EvaluationOptions& options,
                       std::optional<Precision> precision, double m, Accuracy& accuracy, double call_nanoseconds,
                       Shown shown = {});

// For a box: every entry that would warn, from the exact box.
void refine_box_with_exact(const FunctionRow& row, const MomentArguments& arguments, const MomentBox& box,
                           const EvaluationOptions& options, std::optional<Precision> precision,
                           std::span<const double> moments, std::span<Accuracy> accuracies, double call_nanoseconds,
                           Shown shown);

}  // namespace mvnmoments
