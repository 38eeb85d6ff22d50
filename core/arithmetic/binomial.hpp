#pragma once
// Exact binomial coefficients in signed 128 bits.

#include <cstdint>
#include <optional>

#include "core/arithmetic/wide_integer.hpp"

namespace mvnmoments {

// C(s, v) for 0 <= v <= s, or nothing when it leaves the signed 128-bit range. Every
// intermediate value is itself a binomial coefficient no larger than the result.
std::optional<Int128> binomial(std::int64_t s, std::int64_t v);

}  // namespace mvnmoments
