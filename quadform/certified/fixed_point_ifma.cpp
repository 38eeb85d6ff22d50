// The sums of products of quadform/certified/fixed_point.hpp with AVX-512 IFMA, where the processor
// has it. IFMA multiplies unsigned 52-bit digits into 104-bit products and adds their low or high
// 52 bits to 64-bit lanes, so every value is first made nonnegative by a power of two:
//     x' = x + 2^bx in [0, 2^(bx+1)) for |x| < 2^bx (bx for the whole array), and y' alike,
//     sum_b x_b y_b = sum_b x'_b y'_b - 2^by sum_b x'_b - 2^bx sum_b y'_b + n·2^(bx+by),
// the sums of x' over a row of X_t and of y' over a column of Y_t formed once a call. x' and y'
// are cut into at most three digits of 52 bits (x' < 2^112); the digit products of equal weight
// 2^(52w) collect in one lane each, at most 6 a row, below 2^52 each, so 512 rows fit a lane
// before it is carried into the exact sum. Eight rows a at a time, as the AVX2 kernel takes
// four. The result is the same integer as the word loop's.

#include "quadform/certified/fixed_point.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace mvnmoments::fixed_point {
namespace {

constexpr std::size_t lanes = 8;

// w += v·2^shift, exactly, for a product whose magnitude stays below 2^238.
void add_shifted(Wide& w, Int128 v, int shift) {
    const int q = shift / limb_bits, r = shift % limb_bits;
    const Int128 low = (v & limb_mask) << r, high = (v >> limb_bits) << r;  // v = high·2^56 + low, each < 2^127
    for (const auto& [z, m] : {std::pair{low, q}, std::pair{high, q + 1}}) {
        if (z == 0) continue;
        if (m == 0)
            fold(w, 0, 0, z);
        else if (m == 1)
            fold(w, 0, z, 0);
        else
            fold(w, z << (limb_bits * (m - 2)), 0, 0);
    }
}

// out[l] += lane l of sum_w acc[w]·2^(52w), the accumulators cleared: the lanes carried into
// digits d_w < 2^52 (the sum is below 2^238, so the carry out of the last one is 0), then
// regrouped into the Wide's limbs.
template <int W>
__attribute__((target("avx512f,avx512ifma"), always_inline)) inline void flush(__m512i (&acc)[W], Wide* out) {
    static_assert(W <= 6);
    alignas(64) std::uint64_t lane[W][lanes];
#pragma GCC unroll 6
    for (int w = 0; w < W; ++w) {
        _mm512_store_si512(lane[w], acc[w]);
        acc[w] = _mm512_setzero_si512();
    }
    for (std::size_t l = 0; l < lanes; ++l) {
        std::uint64_t d[6] = {}, carry = 0;
        for (int w = 0; w < W; ++w) {
            const std::uint64_t v = lane[w][l] + carry;  // below 2^63.6 + 2^12
            d[w] = v & digit_mask;
            carry = v >> digit_bits;
        }
        // Bits 0..111 and 112.. of sum_w d_w·2^(52w).
        const Unsigned128 bottom = d[0] | static_cast<Unsigned128>(d[1]) << 52 |
                                   static_cast<Unsigned128>(d[2] & 0xff) << 104;
        const Unsigned128 top = d[2] >> 8 | static_cast<Unsigned128>(d[3]) << 44 | static_cast<Unsigned128>(d[4]) << 96;
        fold(out[l], static_cast<Int128>(top), static_cast<Int128>(bottom >> limb_bits),
             static_cast<Int128>(bottom & limb_mask));
    }
}

using Planes = std::array<const std::uint64_t*, 3>;

// The digit sums sum_t sum_b x'[a, b] y'[b, c] for the rows a0.. of column c, into out: x[t][i]
// is the plane of digit i of X_t (rows a0.. of column b at b·n), y[t][j] that of Y_t.
template <int NX, int NY>
__attribute__((target("avx512f,avx512ifma"))) void digit_sums(const Planes* x, const Planes* y, std::size_t terms,
                                                              std::size_t n, std::size_t a0, std::size_t c, Wide* out) {
    constexpr int W = NX + NY;
    __m512i acc[W];
#pragma GCC unroll 6
    for (int w = 0; w < W; ++w) acc[w] = _mm512_setzero_si512();
    int rows = 0;
    for (std::size_t t = 0; t < terms; ++t) {
        const std::uint64_t* xt[NX];
        const std::uint64_t* yt[NY];
#pragma GCC unroll 3
        for (int i = 0; i < NX; ++i) xt[i] = x[t][i] + a0;
#pragma GCC unroll 3
        for (int j = 0; j < NY; ++j) yt[j] = y[t][j] + c * n;
        for (std::size_t b = 0; b < n; ++b) {
            __m512i xd[NX], yd[NY];
#pragma GCC unroll 3
            for (int i = 0; i < NX; ++i) xd[i] = _mm512_loadu_si512(xt[i] + b * n);
#pragma GCC unroll 3
            for (int j = 0; j < NY; ++j) yd[j] = _mm512_set1_epi64(static_cast<long long>(yt[j][b]));
#pragma GCC unroll 3
            for (int i = 0; i < NX; ++i)
#pragma GCC unroll 3
                for (int j = 0; j < NY; ++j) {
                    acc[i + j] = _mm512_madd52lo_epu64(acc[i + j], xd[i], yd[j]);
                    acc[i + j + 1] = _mm512_madd52hi_epu64(acc[i + j + 1], xd[i], yd[j]);
                }
            if (++rows == 512) {
                flush(acc, out);
                rows = 0;
            }
        }
    }
    flush(acc, out);
}

using DigitSums = void (*)(const Planes*, const Planes*, std::size_t, std::size_t, std::size_t, std::size_t, Wide*);

template <int NX>
DigitSums digit_sums_for(int ny) {
    return ny == 1 ? digit_sums<NX, 1> : ny == 2 ? digit_sums<NX, 2> : digit_sums<NX, 3>;
}

// The digits of an operand: its own where make_narrow made them, else made here.
struct Operand {
    const std::vector<std::uint64_t>* digits;
    const std::vector<Int128>* sums;
    int bias, count;
    std::vector<std::uint64_t> own_digits;
    std::vector<Int128> own_sums;

    Operand(const Array& a, std::size_t n) {
        if (a.digit_count > 0 && a.column_sums.size() == n) {
            digits = &a.digits;
            sums = &a.column_sums;
            bias = a.digit_bias;
            count = a.digit_count;
            return;
        }
        make_digits(a, n, own_digits, own_sums, bias, count);
        digits = &own_digits;
        sums = &own_sums;
    }
};

}  // namespace

bool ifma_available() {
    static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
    return available;
}

bool symmetric_sum_of_products_ifma(std::span<const Array* const> X, std::span<const Array* const> Y, std::size_t n,
                                    ProductSink& sink) {
    const std::size_t terms = X.size();
    // n·terms <= 2^14 keeps every exact sum of x'y' below 2^238, inside a Wide.
    if (!ifma_available() || n < lanes || n * terms > (std::size_t{1} << 14)) return false;
    const std::size_t stride = n * n + lanes;
    std::vector<Operand> xs, ys;
    xs.reserve(terms);
    ys.reserve(terms);
    int nx = 1, ny = 1;
    for (std::size_t t = 0; t < terms; ++t) {
        xs.emplace_back(*X[t], n);
        ys.emplace_back(*Y[t], n);
        nx = std::max(nx, xs[t].count);
        ny = std::max(ny, ys[t].count);
    }
    // The planes of each term, a plane of zeros for the digits beyond an operand's own.
    const std::vector<std::uint64_t> zeros(stride, 0);
    std::vector<Planes> x(terms), y(terms);
    // The corrections (X_t symmetric: the sum of its row a is that of its column a):
    //     row[a] = -sum_t (2^by sum_b x[a, b] + n·2^(bx+by)),   column[c] = -sum_t 2^bx sum_b y[b, c].
    std::vector<Wide> row(n), column(n);
    for (std::size_t t = 0; t < terms; ++t) {
        for (int i = 0; i < 3; ++i) {
            x[t][i] = i < xs[t].count ? xs[t].digits->data() + static_cast<std::size_t>(i) * stride : zeros.data();
            y[t][i] = i < ys[t].count ? ys[t].digits->data() + static_cast<std::size_t>(i) * stride : zeros.data();
        }
        const int bx = xs[t].bias, by = ys[t].bias;
        for (std::size_t a = 0; a < n; ++a) {
            add_shifted(row[a], -(*xs[t].sums)[a], by);
            add_shifted(row[a], -static_cast<Int128>(n), bx + by);
            add_shifted(column[a], -(*ys[t].sums)[a], bx);
        }
    }
    const DigitSums sums = nx == 1 ? digit_sums_for<1>(ny) : nx == 2 ? digit_sums_for<2>(ny) : digit_sums_for<3>(ny);
    for (std::size_t a0 = 0; a0 < n; a0 += lanes)
        for (std::size_t c = sink.upper ? a0 : 0; c < n; ++c) {
            Wide out[lanes];
            sums(x.data(), y.data(), terms, n, a0, c, out);
            for (std::size_t l = 0; l < lanes && a0 + l < (sink.upper ? c + 1 : n); ++l) {
                Wide& w = out[l];
                fold(w, row[a0 + l].top, row[a0 + l].mid, row[a0 + l].low);
                fold(w, column[c].top, column[c].mid, column[c].low);
                sink.put(n, a0 + l, c, w);
            }
        }
    return true;
}

}  // namespace mvnmoments::fixed_point

#else

namespace mvnmoments::fixed_point {

bool ifma_available() { return false; }

bool symmetric_sum_of_products_ifma(std::span<const Array* const>, std::span<const Array* const>, std::size_t,
                                    ProductSink&) {
    return false;
}

}  // namespace mvnmoments::fixed_point

#endif
