#pragma once
// What the certified routes need of their fixed-point matrices beyond the kernels
// (quadform/certified/fixed_point.hpp): norms of a symmetric array, exact products with integers of
// any length, and the bits a sum of products can add.

#include <gmpxx.h>

#include <cstddef>
#include <span>
#include <vector>

#include "quadform/certified/fixed_point.hpp"

namespace mvnmoments::fixed_point {

// ||X||_inf and a bound on ||X||_2 for a symmetric n-by-n X (sharper from X^2 where `square`),
// both rounded up.
void symmetric_norms(const Array& X, std::size_t n, bool square, double& norm, double& rho);

// out = X·Y exactly for a symmetric n-by-n array X (power 0) and integers Y of any length, from
// the kernels' sums: Y = sum_k Y_k·2^(110k) with Y_k in [0, 2^110) but for the last.
void exact_product(const Array& X, std::span<const mpz_class> Y, std::size_t n, std::vector<mpz_class>& out);

// An n-by-n array sized and zeroed for a rounded ProductSink of power `exponent`, with the IFMA
// kernel's digits (`digits`, where it is a right factor next): every value below 2^110, the
// bias of the digits, or the sink drops them.
void prepare_rounded_sums(Array& out, std::size_t n, std::int64_t exponent, bool digits);

// ceil(log2 x): the bits a sum of products with row sums below x can add.
int growth_bits(double x);

}  // namespace mvnmoments::fixed_point
