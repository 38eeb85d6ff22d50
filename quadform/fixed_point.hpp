#pragma once
// Arrays of integers that share one power of two, in two limbs of 56 bits,
//     value[k] = (hi[k]·2^56 + lo[k])·2^exponent,   |hi[k]| < 2^55, 0 <= lo[k] < 2^56,
// whose dot products are summed exactly in word arithmetic (each product of two limbs is below
// 2^112, so 2^14 of them fit a signed 128-bit sum) and rounded once, down, to the same format:
// the error of a rounded value is below one unit 2^exponent of its array, and nothing else is
// inexact. An array whose values all fit one signed word below 2^62 keeps them there too
// (`word`), so that its products with a two-limb array take two multiplications instead of four.

#include <gmpxx.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/wide_integer.hpp"

namespace mvnmoments::fixed_point {

inline constexpr int limb_bits = 56;
inline constexpr std::int64_t limb_mask = (std::int64_t{1} << limb_bits) - 1;

struct Array {
    std::vector<std::int64_t> hi, lo;
    std::vector<std::int64_t> word;  // hi·2^56 + lo when every value is below 2^62; else empty
    // For the AVX2 sums: the 28-bit limbs of the values, four planes of size() (the top one
    // signed) and, when every value is below 2^55, two; each with 4 zeros beyond its end.
    std::vector<std::int64_t> pieces4, pieces2;
    std::int64_t exponent = 0;
    std::size_t size() const { return hi.size(); }
    bool narrow() const { return !word.empty(); }
};

// An exact sum top·2^112 + mid·2^56 + low, with mid and low in [0, 2^56).
struct Wide {
    Int128 top = 0;
    std::int64_t mid = 0, low = 0;
};

// w += sum x[xo + b]·y[yo + b] over b < length (in the units 2^(x.exponent + y.exponent)); y
// must be a two-limb array (any array is one).
void add_dot(Wide& w, const Array& x, std::size_t xo, const Array& y, std::size_t yo, std::size_t length);

// W[a + c·n] = W[c + a·n] = sum_t (X_t Y_t)[a, c] for a <= c, exactly, for symmetric n-by-n
// X_t (their columns are their rows) and column-major Y_t; returns the largest bit_bound.
int symmetric_sum_of_products(std::span<const Array* const> X, std::span<const Array* const> Y, std::size_t n, Wide* W);

// The same with AVX2 (quadform/fixed_point_avx2.cpp), and the same integers; false where the
// processor lacks it or some |X_t| reaches 2^55, and then nothing is written.
bool symmetric_sum_of_products_avx2(std::span<const Array* const> X, std::span<const Array* const> Y, std::size_t n,
                                    Wide* W, int& bits);

// w += sum_k part[k]·2^(28k) over k < 5.
void add_pieces(Wide& w, const Int128* part);

// An upper bound on |w| as a binary64.
double magnitude_bound(const Wide& w);

// Some B with |w| < 2^B (0 for w = 0).
int bit_bound(const Wide& w);

// floor(w / 2^c), for a shift c that leaves it below 2^110 in magnitude.
Int128 shifted_down(const Wide& w, int c);

// The exact integers `values` times 2^exponent as an array: exact when the largest has at most
// 110 bits, else rounded down with the smallest common shift; the shift is returned (the
// error of every value is then below 2^(exponent of the array)).
int array_of(Array& out, std::span<const mpz_class> values, std::int64_t exponent);

// Wides times 2^exponent as an array, rounded down with the smallest shift that leaves every
// value below 2^110 (the largest of bit_bound computed once by the caller: `bits`).
void array_of(Array& out, std::span<const Wide> values, std::int64_t exponent, int bits);

// Fills `word` when every value fits a signed word below 2^62, and the pieces.
void make_narrow(Array& a);

// The sum of |value| over [first, first + length), times 2^-exponent, as a binary64 at least
// as large as the exact sum (for length < 2^40).
double abs_sum(const Array& a, std::size_t first, std::size_t length);

// The Euclidean norm of the values over [first, first + length), times 2^-exponent, as a
// binary64 at least as large as the exact norm (for length < 2^40).
double two_norm(const Array& a, std::size_t first, std::size_t length);

}  // namespace mvnmoments::fixed_point
