#pragma once
// Binary64 values and their half sums as exact dyadic numbers Z·2^z: every finite binary64
// is one, and so is (a + b)/2 of two of them, which is how the symmetric parts of matrices
// are formed exactly.

#include <gmpxx.h>

#include <cstdint>

namespace mvnmoments {

// Z·2^z with Z odd, or Z = 0 (and z = 0).
struct Dyadic {
    mpz_class Z;
    std::int64_t z = 0;
};

// A finite binary64 exactly.
Dyadic dyadic(double x);

// (a + b)/2 exactly, for finite a and b.
Dyadic half_sum(double a, double b);

// log2 |x| for x != 0, as a binary64 (its last bits are not exact).
double log2_of(const mpz_class& x);

}  // namespace mvnmoments
