#pragma once
// The exact moments of quadratic forms that are certain before any sum: an exact zero (a zero
// matrix, or x = 0), ±Inf above binary64's range and ±0 below half its least subnormal, from
// rigorous enclosures of log2|M| that take no work growing with the order: O(p·n^2) integer
// operations, and O(n^3) (the leading minors) only for a matrix whose definiteness the
// Gershgorin discs leave open where the enclosure would decide. Proof: certain_results.md.

#include <cstdint>
#include <optional>
#include <span>

#include "integer/integer_forms.hpp"

namespace mvnmoments {

// The correctly rounded E[prod (x'A_i x)^t_i] = 2^K E[prod (v'Ahat_i v)^t_i], v ~ N(u, 2^-2h M)
// (integer/integer_forms.hpp), where it is certain to be +0, -0, +Inf or -Inf; nothing
// otherwise. t: the exponents of the forms, all positive; K: the power, unclamped.
std::optional<double> certain_form_moment(const IntegerForms& forms, std::span<const std::int64_t> t, __int128 K);

}  // namespace mvnmoments
