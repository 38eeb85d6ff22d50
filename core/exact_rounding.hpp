#pragma once
// An exact rational moment rounded once to binary64.

#include <gmpxx.h>

#include <cstdint>

namespace mvnmoments {

// The binary64 nearest to N·2^K / D for D > 0, ties to even, with the subnormals of binary64
// and ±Inf beyond its largest finite value; +0 for N = 0 and a signed zero below half the
// smallest subnormal.
double round_to_binary64(const mpz_class& N, std::int64_t K, const mpz_class& D);

// The same for D = 1, N·2^K, read from N's limbs without allocating: for tables that round
// an entry each.
double round_scaled_to_binary64(mpz_srcptr N, std::int64_t K) noexcept;

}  // namespace mvnmoments
