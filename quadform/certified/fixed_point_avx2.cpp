// The sums of products of quadform/certified/fixed_point.hpp with AVX2, where the processor has it.
// The values come cut into limbs of 28 bits (two for X, four for Y; Array::pieces2, pieces4), every
// product of two limbs is one signed 32 x 32 -> 64-bit multiplication (four at a time), and the
// products of equal weight 2^(28w) are summed in 64-bit lanes, exactly: each is below 2^56 in
// magnitude, and a lane sums at most 126 of them. The result is the same integer as the word
// loop's.

#include "quadform/certified/fixed_point.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace mvnmoments::fixed_point {
namespace {

// out[l] += the lane l of the five sums, which are cleared.
__attribute__((target("avx2"), always_inline)) inline void flush(__m256i& s0, __m256i& s1, __m256i& s2, __m256i& s3,
                                                                 __m256i& s4, Wide* out) {
    alignas(32) std::int64_t lanes[5][4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[0]), s0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[1]), s1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[2]), s2);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[3]), s3);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[4]), s4);
    s0 = s1 = s2 = s3 = s4 = _mm256_setzero_si256();
    for (int l = 0; l < 4; ++l) {
        const Int128 part[5] = {lanes[0][l], lanes[1][l], lanes[2][l], lanes[3][l], lanes[4][l]};
        add_pieces(out[l], part);
    }
}

// The products of two 2-digit and 4-digit numbers, one in each lane, added by the weight of
// their digits: s_k += sum over i + j = k of x_i·y_j.
__attribute__((target("avx2"), always_inline)) inline void add_products(__m256i& s0, __m256i& s1, __m256i& s2,
                                                                        __m256i& s3, __m256i& s4, __m256i x0,
                                                                        __m256i x1, __m256i y0, __m256i y1, __m256i y2,
                                                                        __m256i y3) {
    s0 = _mm256_add_epi64(s0, _mm256_mul_epi32(x0, y0));
    s1 = _mm256_add_epi64(s1, _mm256_add_epi64(_mm256_mul_epi32(x0, y1), _mm256_mul_epi32(x1, y0)));
    s2 = _mm256_add_epi64(s2, _mm256_add_epi64(_mm256_mul_epi32(x0, y2), _mm256_mul_epi32(x1, y1)));
    s3 = _mm256_add_epi64(s3, _mm256_add_epi64(_mm256_mul_epi32(x0, y3), _mm256_mul_epi32(x1, y2)));
    s4 = _mm256_add_epi64(s4, _mm256_mul_epi32(x1, y3));
}

}  // namespace

// Four rows a at a time, one in each lane: the limbs of X_t[a, b] for the four rows (a column
// of the symmetric X_t) times Y_t[b, c]'s limbs, the same in every lane. Rows beyond n read the
// next column (or the zeros past the end) and are dropped.
__attribute__((target("avx2"))) bool symmetric_sum_of_products_avx2(std::span<const Array* const> X,
                                                                    std::span<const Array* const> Y, std::size_t n,
                                                                    ProductSink& sink) {
    static const bool available = __builtin_cpu_supports("avx2");
    const std::size_t terms = X.size();
    if (!available || n < 4) return false;
    for (const Array* x : X)
        if (x->pieces2.empty()) return false;
    const std::size_t size = n * n;
    for (std::size_t c = 0; c < n; ++c)
        for (std::size_t a0 = 0; a0 < (sink.upper ? c + 1 : n); a0 += 4) {
            Wide out[4];
            __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0, s4 = s0;
            int rows = 0;  // summed into the lanes since the last flush
            for (std::size_t t = 0; t < terms; ++t) {
                const std::int64_t* x = X[t]->pieces2.data() + a0;  // rows a0.. of column b at b·n
                const std::int64_t* y = Y[t]->pieces4.data() + c * n;
                for (std::size_t b = 0; b < n; ++b) {
                    const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + b * n));
                    const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + size + b * n));
                    const __m256i y0 = _mm256_set1_epi64x(y[b]);
                    const __m256i y1 = _mm256_set1_epi64x(y[size + b]);
                    const __m256i y2 = _mm256_set1_epi64x(y[2 * size + b]);
                    const __m256i y3 = _mm256_set1_epi64x(y[3 * size + b]);
                    add_products(s0, s1, s2, s3, s4, x0, x1, y0, y1, y2, y3);
                    // A lane holds at most 2 products below 2^56 a row in each sum: 126 of them.
                    if (++rows == 63) {
                        flush(s0, s1, s2, s3, s4, out);
                        rows = 0;
                    }
                }
            }
            flush(s0, s1, s2, s3, s4, out);
            for (std::size_t l = 0; l < 4 && a0 + l < (sink.upper ? c + 1 : n); ++l) sink.put(n, a0 + l, c, out[l]);
        }
    return true;
}

__attribute__((target("avx2"))) std::size_t add_dot_avx2(Wide& w, const Array& x, std::size_t xo, const Array& y,
                                                         std::size_t yo, std::size_t length) {
    static const bool available = __builtin_cpu_supports("avx2");
    if (!available || x.pieces2.empty()) return 0;
    const std::size_t whole = length / 4 * 4, x_size = x.size(), y_size = y.size();
    const std::int64_t* px = x.pieces2.data() + xo;
    const std::int64_t* py = y.pieces4.data() + yo;
    Wide out[4];
    __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0, s4 = s0;
    int groups = 0;
    for (std::size_t b = 0; b < whole; b += 4) {
        const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + b));
        const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + x_size + b));
        const __m256i y0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(py + b));
        const __m256i y1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(py + y_size + b));
        const __m256i y2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(py + 2 * y_size + b));
        const __m256i y3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(py + 3 * y_size + b));
        add_products(s0, s1, s2, s3, s4, x0, x1, y0, y1, y2, y3);
        if (++groups == 63) {
            flush(s0, s1, s2, s3, s4, out);
            groups = 0;
        }
    }
    flush(s0, s1, s2, s3, s4, out);
    for (const Wide& part : out) fold(w, part.top, part.mid, part.low);
    return whole;
}

}  // namespace mvnmoments::fixed_point

#else

namespace mvnmoments::fixed_point {

bool symmetric_sum_of_products_avx2(std::span<const Array* const>, std::span<const Array* const>, std::size_t,
                                    ProductSink&) {
    return false;
}

}  // namespace mvnmoments::fixed_point

#endif
