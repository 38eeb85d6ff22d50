#pragma once
// The exponents arrive as the binary64 values a caller passed; every evaluator works with
// their nearest integers, halves rounded away from zero.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mvnmoments {

// Nearest integer to x, halves away from zero (2.5 -> 3, -2.5 -> -3); nothing for NaN, ±Inf
// and values whose nearest integer leaves the signed 64-bit range.
std::optional<std::int64_t> round_half_away(double x) noexcept;

// s_k = round_half_away(e_k) for k < count. Throws Error(exponent) naming the first exponent
// that is not finite, leaves int64 or rounds to a negative integer.
std::vector<std::int64_t> round_exponents(const double* e, std::int64_t count);

// S = s_1 + ... + s_n for nonnegative s; throws Error(overflow) when S leaves int64.
std::int64_t total_order(std::span<const std::int64_t> s);

// Shortest text that reads back as x ("2.5", "1e+300", "NaN"), for messages.
std::string format_double(double x);

}  // namespace mvnmoments
