#pragma once
// Every correctly rounded E[x_1^a_1 ··· x_n^a_n], 0 <= a <= s, of x ~ N(mu, Sigma) (or
// N(0, Sigma) without mu) from one table of Stein's recursion over the whole box
// (normal/exact/stein_recursion.hpp), instead of a recursion per entry: each entry is the exact
// moment of the given doubles rounded once, and so has the bits of its single call.

#include <cstdint>
#include <span>

#include "core/contract/accuracy.hpp"
#include "core/schedule/moment_problem.hpp"

namespace mvnmoments {

// The box into `moments` (column-major, a_1 fastest; box entries) and `accuracies` (unless
// empty). False, with nothing written, where the table would pass its memory budget or an
// input is not finite: then the single calls give the box.
bool product_moment_exact_box(const double* mu, const double* sigma, std::span<const std::int64_t> s, std::int64_t n,
                              const EvaluationOptions& options, std::span<double> moments,
                              std::span<Accuracy> accuracies);

// The most the box holds of its own at any time, in bytes, whatever its exponents: the table
// within its budget, or, where the table passes it, the table of one single exact call.
double exact_box_working_bytes() noexcept;

}  // namespace mvnmoments
