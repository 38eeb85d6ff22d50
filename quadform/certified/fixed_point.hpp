#pragma once
// Arrays of integers that share one power of two, in two limbs of 56 bits,
//     value[k] = (hi[k]·2^56 + lo[k])·2^exponent,   |hi[k]| < 2^55, 0 <= lo[k] < 2^56,
// whose dot products are summed exactly in word arithmetic (each product of two limbs is below
// 2^112, so 2^14 of them fit a signed 128-bit sum) and rounded once, down, to the same format:
// the error of a rounded value is below one unit 2^exponent of its array, and nothing else is
// inexact. An array whose values all fit one signed word below 2^62 keeps them there too
// (`word`), so that its products with a two-limb array take two multiplications instead of four.

#include <gmpxx.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/arithmetic/wide_integer.hpp"

namespace mvnmoments::fixed_point {

inline constexpr int limb_bits = 56;
inline constexpr std::int64_t limb_mask = (std::int64_t{1} << limb_bits) - 1;
// The IFMA kernel's digits.
inline constexpr int digit_bits = 52;
inline constexpr std::uint64_t digit_mask = (std::uint64_t{1} << digit_bits) - 1;

struct Array {
    std::vector<std::int64_t> hi, lo;
    std::vector<std::int64_t> word;  // hi·2^56 + lo when every value is below 2^62; else empty
    // For the AVX2 sums: the 28-bit limbs of the values, four planes of size() (the top one
    // signed) and, when every value is below 2^55, two; each with 4 zeros beyond its end.
    std::vector<std::int64_t> pieces4, pieces2;
    // For the IFMA sums, where make_narrow made them (square arrays of order 8 and more): the
    // 52-bit digits of value + 2^digit_bias (every |value| below 2^digit_bias), digit_count
    // planes of size() + 8, and the sums of the values of each column.
    std::vector<std::uint64_t> digits;
    std::vector<Int128> column_sums;
    int digit_bias = 0, digit_count = 0;
    std::int64_t exponent = 0;
    std::size_t size() const { return hi.size(); }
    bool narrow() const { return !word.empty(); }
};

// An exact sum top·2^112 + mid·2^56 + low, with mid and low in [0, 2^56).
struct Wide {
    Int128 top = 0;
    std::int64_t mid = 0, low = 0;
};

__extension__ typedef unsigned __int128 Unsigned128;

// Adds s2·2^112 + s1·2^56 + s0 to w, carrying between the limbs (shifts of signed values
// are floors, so every carry is exact).
inline void fold(Wide& w, Int128 s2, Int128 s1, Int128 s0) {
    const Int128 t0 = s0 + w.low;
    w.low = static_cast<std::int64_t>(t0 & limb_mask);
    const Int128 t1 = s1 + w.mid + (t0 >> limb_bits);
    w.mid = static_cast<std::int64_t>(t1 & limb_mask);
    w.top += s2 + (t1 >> limb_bits);
}

inline int bit_length(Unsigned128 x) {
    const auto high = static_cast<std::uint64_t>(x >> 64), low = static_cast<std::uint64_t>(x);
    if (high) return 128 - __builtin_clzll(high);
    return low ? 64 - __builtin_clzll(low) : 0;
}

// The `count` digits of v + 2^bias (|v| < 2^bias), at k of planes `stride` apart.
inline void put_digits(Int128 v, int bias, int count, std::uint64_t* planes, std::size_t stride, std::size_t k) {
    const auto biased = static_cast<Unsigned128>(v + (Int128{1} << bias));
    for (int i = 0; i < count; ++i)
        planes[static_cast<std::size_t>(i) * stride + k] = static_cast<std::uint64_t>(biased >> (digit_bits * i)) &
                                                           digit_mask;
}

// Some B with |w| < 2^B (0 for w = 0).
inline int bit_bound(const Wide& w) {
    if (w.top == 0) return bit_length((static_cast<Unsigned128>(w.mid) << limb_bits) | w.low);
    // top·2^112 <= w < (top + 1)·2^112, so |w| < 2^(112 + bits of |top|).
    const Unsigned128 magnitude = w.top < 0 ? -static_cast<Unsigned128>(w.top) : w.top;
    return 2 * limb_bits + bit_length(magnitude);
}

// floor(w / 2^c), for a shift c that leaves it below 2^110 in magnitude.
inline Int128 shifted_down(const Wide& w, int c) {
    const Int128 rest = (static_cast<Int128>(w.mid) << limb_bits) | w.low;  // in [0, 2^112)
    if (c >= 2 * limb_bits) {
        // floor((top + rest/2^112) / 2^(c - 112)) = floor(top / 2^(c - 112)) for integer top.
        const int d = c - 2 * limb_bits;
        return d >= 127 ? (w.top < 0 ? -1 : 0) : w.top >> d;
    }
    return (w.top << (2 * limb_bits - c)) + (rest >> c);
}

// w += sum x[xo + b]·y[yo + b] over b < length (in the units 2^(x.exponent + y.exponent)); y
// must be a two-limb array (any array is one).
void add_dot(Wide& w, const Array& x, std::size_t xo, const Array& y, std::size_t yo, std::size_t length);
// The same in word arithmetic alone (what add_dot runs without AVX2).
void add_dot_words(Wide& w, const Array& x, std::size_t xo, const Array& y, std::size_t yo, std::size_t length);

// Where the sums of products below go, each to (a, c) and, for symmetric sums (upper: only
// a <= c is summed), to (c, a) too: exactly into n·n Wides W, or rounded down by 2^shift into
// an n-by-n array (its hi, lo and pieces4 sized beforehand, and its digits and column sums
// where it has a digit_count, zeroed; the caller sets its exponent), with bits the largest
// bit_bound of the exact sums, or the bits of the largest rounded value. A rounded sink adds
// `diagonal` to every rounded value on the diagonal (a = c), exactly.
struct ProductSink {
    Wide* W = nullptr;
    Array* out = nullptr;
    int shift = 0;
    int bits = 0;
    bool upper = true;
    Int128 diagonal = 0;

    __attribute__((always_inline)) void put(std::size_t n, std::size_t a, std::size_t c, const Wide& w) {
        if (W) {
            W[a + c * n] = w;
            if (upper) W[c + a * n] = w;
            bits = std::max(bits, bit_bound(w));
            return;
        }
        const Int128 v = shifted_down(w, shift) + (a == c ? diagonal : 0);
        const auto hi = static_cast<std::int64_t>(v >> limb_bits), lo = static_cast<std::int64_t>(v & limb_mask);
        const std::size_t size = n * n;
        constexpr std::int64_t piece_mask = (std::int64_t{1} << 28) - 1;
        const int value_bits = bit_length(v < 0 ? -static_cast<Unsigned128>(v) : static_cast<Unsigned128>(v));
        if (out->digit_count > 0 && value_bits > out->digit_bias) {
            out->digit_count = 0;  // the digits' bias does not cover it: none are kept
            out->digits.clear();
            out->column_sums.clear();
        }
        const std::size_t places[2] = {a + c * n, c + a * n};
        for (int m = 0; m < (upper && a != c ? 2 : 1); ++m) {
            const std::size_t k = places[m];
            out->hi[k] = hi;
            out->lo[k] = lo;
            out->pieces4[k] = lo & piece_mask;
            out->pieces4[size + k] = lo >> 28;
            out->pieces4[2 * size + k] = hi & piece_mask;
            out->pieces4[3 * size + k] = hi >> 28;
            if (out->digit_count > 0) {
                put_digits(v, out->digit_bias, out->digit_count, out->digits.data(), size + 8, k);
                out->column_sums[k / n] += v;
            }
        }
        bits = std::max(bits, value_bits);
    }
};

// sink.put(n, a, c, sum_t (X_t Y_t)[a, c]) for a <= c (every a where not sink.upper), the sums
// exact, for symmetric n-by-n X_t (their columns are their rows) and column-major Y_t.
void symmetric_sum_of_products(std::span<const Array* const> X, std::span<const Array* const> Y, std::size_t n,
                               ProductSink& sink);

// The same in word arithmetic alone, with AVX2 (quadform/certified/fixed_point_avx2.cpp) and with
// AVX-512 IFMA (quadform/certified/fixed_point_ifma.cpp), the same integers; the vector kernels
// false, writing nothing, where the processor lacks them or the sizes do not suit them (AVX2: some
// X_t without two-piece limbs, or n < 4; IFMA: n < 8 or n·X.size() > 2^14). The dispatcher
// above takes IFMA, then AVX2, then the words.
void symmetric_sum_of_products_words(std::span<const Array* const> X, std::span<const Array* const> Y, std::size_t n,
                                     ProductSink& sink);
bool symmetric_sum_of_products_avx2(std::span<const Array* const> X, std::span<const Array* const> Y, std::size_t n,
                                    ProductSink& sink);
bool symmetric_sum_of_products_ifma(std::span<const Array* const> X, std::span<const Array* const> Y, std::size_t n,
                                    ProductSink& sink);
bool ifma_available();

// Whether the dispatcher takes IFMA for these left factors; and whether it may for some of
// them, where the right factors' digits are worth making as they are written.
bool ifma_preferred(std::span<const Array* const> X, std::size_t n);
bool ifma_may_take(std::span<const Array* const> X, std::size_t n);

// add_dot with AVX2 over the first 4·floor(length / 4) terms, which it returns (0 where the
// processor lacks it or x has no two-piece limbs).
std::size_t add_dot_avx2(Wide& w, const Array& x, std::size_t xo, const Array& y, std::size_t yo, std::size_t length);

// w += sum_k part[k]·2^(28k) over k < 5, each below 2^64 in magnitude.
inline void add_pieces(Wide& w, const Int128* part) {
    fold(w, part[4], part[2] + part[3] * (Int128{1} << 28), part[0] + part[1] * (Int128{1} << 28));
}

// An upper bound on |w| as a binary64.
double magnitude_bound(const Wide& w);

// w as an integer.
mpz_class to_mpz(const Wide& w);

// The exact integers `values` times 2^exponent as an array: exact when the largest has at most
// 110 bits, else rounded down with the smallest common shift; the shift is returned (the
// error of every value is then below 2^(exponent of the array)).
int array_of(Array& out, std::span<const mpz_class> values, std::int64_t exponent);

// Wides times 2^exponent as an array, rounded down with the smallest shift that leaves every
// value below 2^110 (the largest of bit_bound computed once by the caller: `bits`).
void array_of(Array& out, std::span<const Wide> values, std::int64_t exponent, int bits);

// Fills `word` when every value fits a signed word below 2^62, the pieces, and (with `digits`,
// for a square array of order 8 and more) the digits.
void make_narrow(Array& a, bool digits = true);

// The digits and column sums of Array for an n-by-n a, into its own fields (n >= 8) or
// into the given ones.
void make_digits(const Array& a, std::size_t n, std::vector<std::uint64_t>& digits, std::vector<Int128>& column_sums,
                 int& bias, int& count);

// The sum of |value| over [first, first + length), times 2^-exponent, as a binary64 at least
// as large as the exact sum (for length < 2^40).
double abs_sum(const Array& a, std::size_t first, std::size_t length);

// The Euclidean norm of the values over [first, first + length), times 2^-exponent, as a
// binary64 at least as large as the exact norm (for length < 2^40).
double two_norm(const Array& a, std::size_t first, std::size_t length);

}  // namespace mvnmoments::fixed_point
