#pragma once
// The working copies of Sigma and mu a normal-vector evaluator may make (a symmetric copy, a
// Quad copy and the scaled copies of the exact sums), in bytes, for an order-n problem: known
// before any is made. What grows beyond them (the exact sums' integers, Stein's tables) each
// evaluator checks itself.

#include <algorithm>
#include <cstdint>

namespace mvnmoments {

inline double normal_working_bytes(std::int64_t n) {
    const double order = static_cast<double>(std::max<std::int64_t>(n, 0));
    return 8.0 * (4 * order * order + 8 * order);
}

}  // namespace mvnmoments
