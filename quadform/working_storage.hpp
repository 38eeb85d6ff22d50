#pragma once
// The working copies of the p matrices a quadratic-form evaluator may make (a symmetric copy,
// a Quad copy, the combined matrix), in bytes, for n-by-n matrices: known before any is made.
// What grows beyond them (the eigen step's orders, the exact sums' integers) each evaluator
// checks itself.

#include <algorithm>
#include <cstdint>

namespace mvnmoments {

inline double form_working_bytes(std::int64_t n, std::int64_t p) {
    const double order = static_cast<double>(std::max<std::int64_t>(n, 0));
    // No matrix (p = 0, the moment 1 of the empty product) is no copy.
    const double matrices = static_cast<double>(std::max<std::int64_t>(p, 0));
    return 8.0 * (4 * order * order * matrices + 8 * order);
}

}  // namespace mvnmoments
