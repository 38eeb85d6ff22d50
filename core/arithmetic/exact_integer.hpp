#pragma once
// Exact integers (GMP's mpz) as block sums. The bytes are a sign byte (0: zero or positive,
// 1: negative), then the magnitude, least significant byte first, without leading zero
// bytes; zero is the sign byte alone. Integer sums are exact, so block sums added in any
// grouping give the same integer.

#include <gmpxx.h>

#include <span>

#include "core/arithmetic/block_sum.hpp"

namespace mvnmoments {

BlockSum integer_sum_bytes(const mpz_class& x);

// Error(partials) for bytes that are no such encoding (empty, another sign byte, a leading
// zero byte, or a negative zero).
mpz_class integer_sum_value(const BlockSum& bytes);

// The block sums added.
mpz_class added_integer_sums(std::span<const BlockSum> block_sums);

}  // namespace mvnmoments
