#pragma once
// The correctly rounded moment where a cheap enclosure of log2 |M| already decides it: ±Inf
// (|M| certainly at least 2^1025, its sign known), ±0 (|M| certainly below 2^-1076, its sign
// known) or +0 for a moment that vanishes exactly (a block of coordinates, uncorrelated with
// the rest, of zero mean and odd order, or one coordinate with zero variance and mean). The
// same bits as the exact sum would give, in O(r^2 + r·log S) operations on long doubles; the
// enclosure and its proof are in normal/exact/certain_rounding.md.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace mvnmoments {

// mu: n binary64 values or nullptr; sigma: n·n, column-major, every element finite; the
// coordinates listed enter with the exponents t (every t_k >= 1, their sum within int64).
// Nothing where the enclosure leaves the rounding open. `vanishes`, if given, says whether the
// moment is exactly the result (an exact 0; a ±0 may be an underflow).
std::optional<double> certain_rounding(const double* mu, const double* sigma, std::int64_t n,
                                       std::span<const std::size_t> coordinates, std::span<const std::int64_t> t,
                                       bool* vanishes = nullptr);

}  // namespace mvnmoments
