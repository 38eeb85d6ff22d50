#pragma once
// Binary128 values with rigorous bounds on their errors: a Bounded x holds a Quad x.v and a
// binary64 x.e with |x.v - x| <= x.e for the exact quantity x it stands for. Every Quad
// operation rounds once to nearest, so its relative error is at most 2^-113; the bounds are
// taken with u = 2^-112, which also covers the roundings of the binary64 bounds themselves
// (sums and products of non-negative numbers, each within a factor 1 - 2^-53 of exact, along
// chains of far fewer than 2^50 operations). A floor tiny = 2^-1000 is added to every bound
// formed, covering binary64 underflow (each operation loses at most 2^-1074 to it).

#include <gmpxx.h>

#include <cstdint>

#include "core/arithmetic/quad.hpp"
#include "quadform/certified/fixed_point.hpp"

namespace mvnmoments {

struct Bounded {
    Quad v = to_quad(0.0);
    double e = 0;
};

inline constexpr double bounded_unit = 0x1p-112;
inline constexpr double bounded_tiny = 0x1p-1000;

// x·2^k, exact while the result stays a normal binary128 (the bounds here are far above its
// subnormals).
Quad scaled(Quad x, std::int64_t k);

// x·2^k for a bound x >= 0: below the exact product by at most 2^-1074 (binary64 underflow),
// +Inf beyond the range.
double scaled_bound(double x, std::int64_t k);

// An upper bound on |x| as a binary64 (+Inf beyond its range).
double magnitude(Quad x);

// w·2^k, and the error of its conversion: at most 2^-110·|w|·2^k.
Bounded bounded_of(const fixed_point::Wide& w, std::int64_t k);

// z·2^k for an exact integer z.
Bounded bounded_of(const mpz_class& z, std::int64_t k);

}  // namespace mvnmoments
