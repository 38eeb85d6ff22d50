#pragma once
// An exact rational moment rounded once to binary64.

#include <gmpxx.h>

#include <cstdint>

#include "core/contract/accuracy.hpp"

namespace mvnmoments {

// The binary64 nearest to N·2^K / D for D > 0, ties to even, with the subnormals of binary64
// and ±Inf beyond its largest finite value; +0 for N = 0 and a signed zero below half the
// smallest subnormal. With `place`, where the quotient lies beside the result is stored there
// (known for an exact result and for a halfway one).
double round_to_binary64(const mpz_class& N, std::int64_t K, const mpz_class& D, MomentPlace* place = nullptr);

// A power of two K formed in 128 bits, for the roundings here: beyond the int64 range the
// result is 0 or ±Inf whatever the integer (at most 2^33 bits long), and so it is at ±2^62.
inline std::int64_t clamped_power(__int128 K) noexcept {
    const __int128 limit = __int128{1} << 62;
    return static_cast<std::int64_t>(K < -limit ? -limit : K > limit ? limit : K);
}

// The same for D = 1, N·2^K, read from N's limbs without allocating: for tables that round
// an entry each.
double round_scaled_to_binary64(mpz_srcptr N, std::int64_t K, MomentPlace* place = nullptr) noexcept;

}  // namespace mvnmoments
