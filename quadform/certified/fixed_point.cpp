#include "quadform/certified/fixed_point.hpp"

#include <algorithm>
#include <cmath>

namespace mvnmoments::fixed_point {

void add_dot(Wide& w, const Array& x, std::size_t xo, const Array& y, std::size_t yo, std::size_t length) {
    if (length >= 8) {
        const std::size_t done = add_dot_avx2(w, x, xo, y, yo, length);
        xo += done;
        yo += done;
        length -= done;
    }
    add_dot_words(w, x, xo, y, yo, length);
}

void add_dot_words(Wide& w, const Array& x, std::size_t xo, const Array& y, std::size_t yo, std::size_t length) {
    const std::int64_t *yh = y.hi.data() + yo, *yl = y.lo.data() + yo;
    if (x.narrow()) {
        // |x| < 2^62 and |y.hi|, y.lo < 2^56: each product below 2^118, 2^8 of them below 2^126.
        const std::int64_t* xw = x.word.data() + xo;
        for (std::size_t start = 0; start < length; start += 256) {
            const std::size_t end = std::min(length, start + 256);
            Int128 s1 = 0, s0 = 0;
            for (std::size_t b = start; b < end; ++b) {
                s1 += static_cast<Int128>(xw[b]) * yh[b];
                s0 += static_cast<Int128>(xw[b]) * yl[b];
            }
            fold(w, 0, s1, s0);
        }
        return;
    }
    // Every limb below 2^56: products below 2^112, 2^13 pairs of them below 2^126.
    const std::int64_t *xh = x.hi.data() + xo, *xl = x.lo.data() + xo;
    for (std::size_t start = 0; start < length; start += 8192) {
        const std::size_t end = std::min(length, start + 8192);
        Int128 s2 = 0, s1 = 0, s0 = 0;
        for (std::size_t b = start; b < end; ++b) {
            s2 += static_cast<Int128>(xh[b]) * yh[b];
            s1 += static_cast<Int128>(xh[b]) * yl[b] + static_cast<Int128>(xl[b]) * yh[b];
            s0 += static_cast<Int128>(xl[b]) * yl[b];
        }
        fold(w, s2, s1, s0);
    }
}

void symmetric_sum_of_products(std::span<const Array* const> X, std::span<const Array* const> Y, std::size_t n,
                               ProductSink& sink) {
    if (ifma_preferred(X, n) && symmetric_sum_of_products_ifma(X, Y, n, sink)) return;
    if (!symmetric_sum_of_products_avx2(X, Y, n, sink)) symmetric_sum_of_products_words(X, Y, n, sink);
}

bool ifma_preferred(std::span<const Array* const> X, std::size_t n) {
    // IFMA takes 2·(digits of x)·(digits of y) multiplications for 8 products, AVX2 eight for
    // 4, the words two (x below 2^62) or four; where 512-bit operations run at half rate (as on
    // these processors) IFMA wins where x exceeds 2^62, and at large n where the words would
    // run or x fits one digit (bench/README.md measures the kernels).
    bool two_pieces = true, word = true, one_digit = true;
    for (const Array* x : X) {
        two_pieces = two_pieces && !x->pieces2.empty();
        word = word && x->narrow();
        one_digit = one_digit && x->digit_count == 1;
    }
    return !word || (n >= 64 && (!two_pieces || one_digit));
}

bool ifma_may_take(std::span<const Array* const> X, std::size_t n) {
    // Some subset is preferred exactly where some one factor is.
    return ifma_available() && n >= 8 &&
           std::any_of(X.begin(), X.end(), [&](const Array* x) { return ifma_preferred(std::span(&x, 1), n); });
}

void symmetric_sum_of_products_words(std::span<const Array* const> X, std::span<const Array* const> Y, std::size_t n,
                                     ProductSink& sink) {
    const std::size_t terms = X.size();
    bool narrow = terms * n <= 256;  // then one 128-bit sum of each limb holds a whole entry
    for (const Array* x : X) narrow = narrow && x->narrow();
    for (std::size_t c = 0; c < n; ++c)
        for (std::size_t a = 0; a < (sink.upper ? c + 1 : n); ++a) {
            Wide w;
            if (narrow) {
                Int128 s1 = 0, s0 = 0;
                for (std::size_t t = 0; t < terms; ++t) {
                    const std::int64_t* xw = X[t]->word.data() + a * n;
                    const std::int64_t *yh = Y[t]->hi.data() + c * n, *yl = Y[t]->lo.data() + c * n;
                    for (std::size_t b = 0; b < n; ++b) {
                        s1 += static_cast<Int128>(xw[b]) * yh[b];
                        s0 += static_cast<Int128>(xw[b]) * yl[b];
                    }
                }
                fold(w, 0, s1, s0);
            } else {
                for (std::size_t t = 0; t < terms; ++t) add_dot_words(w, *X[t], a * n, *Y[t], c * n, n);
            }
            sink.put(n, a, c, w);
        }
}

double magnitude_bound(const Wide& w) {
    // w = v·2^c + f with v = floor(w / 2^c) and f in [0, 2^c): |w| <= (|v| + 1)·2^c.
    const int c = std::max(0, bit_bound(w) - 120);
    const Int128 v = shifted_down(w, c);
    return std::ldexp(std::fabs(static_cast<double>(v)) * (1 + 0x1p-50) + (c > 0 ? 1 : 0), c);
}

mpz_class to_mpz(const Wide& w) {
    // top in two signed halves, then the limbs below it.
    mpz_class z, part;
    mpz_set_si(z.get_mpz_t(), static_cast<long>(w.top >> 64));
    mpz_mul_2exp(z.get_mpz_t(), z.get_mpz_t(), 64);
    mpz_set_ui(part.get_mpz_t(), static_cast<unsigned long>(static_cast<std::uint64_t>(w.top)));
    z += part;
    mpz_mul_2exp(z.get_mpz_t(), z.get_mpz_t(), limb_bits);
    z += static_cast<long>(w.mid);
    mpz_mul_2exp(z.get_mpz_t(), z.get_mpz_t(), limb_bits);
    z += static_cast<long>(w.low);
    return z;
}

namespace {

void store(Array& out, std::size_t k, Int128 v) {
    out.hi[k] = static_cast<std::int64_t>(v >> limb_bits);
    out.lo[k] = static_cast<std::int64_t>(v & limb_mask);
}

}  // namespace

int array_of(Array& out, std::span<const mpz_class> values, std::int64_t exponent) {
    std::size_t bits = 0;
    for (const mpz_class& v : values) bits = std::max(bits, mpz_sizeinbase(v.get_mpz_t(), 2));
    const int c = bits > 110 ? static_cast<int>(bits) - 110 : 0;
    out.hi.assign(values.size(), 0);
    out.lo.assign(values.size(), 0);
    out.word.clear();
    out.exponent = exponent + c;
    mpz_class t, low;
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (sgn(values[k]) == 0) continue;
        if (c == 0 && mpz_fits_slong_p(values[k].get_mpz_t())) {
            store(out, k, mpz_get_si(values[k].get_mpz_t()));
            continue;
        }
        mpz_fdiv_q_2exp(t.get_mpz_t(), values[k].get_mpz_t(), static_cast<mp_bitcnt_t>(c));
        // t = hi·2^56 + lo with lo = t mod 2^56 (a floor division, so lo >= 0).
        mpz_fdiv_r_2exp(low.get_mpz_t(), t.get_mpz_t(), limb_bits);
        mpz_fdiv_q_2exp(t.get_mpz_t(), t.get_mpz_t(), limb_bits);
        out.lo[k] = mpz_get_si(low.get_mpz_t());
        out.hi[k] = mpz_get_si(t.get_mpz_t());
    }
    make_narrow(out);
    return c;
}

void array_of(Array& out, std::span<const Wide> values, std::int64_t exponent, int bits) {
    const int c = std::max(0, bits - 110);
    out.hi.resize(values.size());
    out.lo.resize(values.size());
    out.word.clear();
    out.exponent = exponent + c;
    for (std::size_t k = 0; k < values.size(); ++k) store(out, k, shifted_down(values[k], c));
    make_narrow(out);
}

void make_narrow(Array& a, bool digits) {
    constexpr std::int64_t bound = std::int64_t{1} << (62 - limb_bits), piece_mask = (std::int64_t{1} << 28) - 1;
    const std::size_t size = a.size();
    a.pieces4.assign(4 * size + 4, 0);
    bool narrow = true, small = true;
    for (std::size_t k = 0; k < size; ++k) {
        const std::int64_t hi = a.hi[k], lo = a.lo[k];
        narrow = narrow && hi >= -bound && hi < bound;
        small = small && (hi == 0 || hi == -1);
        a.pieces4[k] = lo & piece_mask;
        a.pieces4[size + k] = lo >> 28;
        a.pieces4[2 * size + k] = hi & piece_mask;
        a.pieces4[3 * size + k] = hi >> 28;
    }
    a.word.clear();
    a.pieces2.clear();
    a.digits.clear();
    a.column_sums.clear();
    a.digit_bias = a.digit_count = 0;
    const auto n = static_cast<std::size_t>(std::sqrt(static_cast<double>(size)) + 0.5);
    if (digits && n >= 8 && n * n == size) make_digits(a, n, a.digits, a.column_sums, a.digit_bias, a.digit_count);
    if (!narrow) return;
    a.word.resize(size);
    for (std::size_t k = 0; k < size; ++k) a.word[k] = a.hi[k] * (std::int64_t{1} << limb_bits) + a.lo[k];
    if (!small) return;
    // Below 2^56 in magnitude: the low 28 bits and the signed rest, below 2^28.
    a.pieces2.assign(2 * size + 4, 0);
    for (std::size_t k = 0; k < size; ++k) {
        a.pieces2[k] = a.word[k] & piece_mask;
        a.pieces2[size + k] = a.word[k] >> 28;
    }
}

void make_digits(const Array& a, std::size_t n, std::vector<std::uint64_t>& digits, std::vector<Int128>& column_sums,
                 int& bias, int& count) {
    // |value| < 2^bias, and value + 2^bias in [0, 2^(bias + 1)) in `count` digits of 52 bits.
    const std::size_t size = n * n, stride = size + 8;
    Unsigned128 largest = 0;
    column_sums.assign(n, 0);
    for (std::size_t c = 0; c < n; ++c)
        for (std::size_t b = 0; b < n; ++b) {
            const Int128 v = static_cast<Int128>(a.hi[b + c * n]) * (Int128{1} << limb_bits) + a.lo[b + c * n];
            column_sums[c] += v;
            largest = std::max(largest, v < 0 ? -static_cast<Unsigned128>(v) : static_cast<Unsigned128>(v));
        }
    bias = bit_length(largest);
    count = (bias + digit_bits) / digit_bits;
    digits.assign(static_cast<std::size_t>(count) * stride, 0);
    for (std::size_t k = 0; k < size; ++k)
        put_digits(static_cast<Int128>(a.hi[k]) * (Int128{1} << limb_bits) + a.lo[k], bias, count, digits.data(),
                   stride, k);
}

double abs_sum(const Array& a, std::size_t first, std::size_t length) {
    // Each |value| as a binary64 is within 2^-53 of it, and the sum of `length` of them within
    // length·2^-53 of the exact one; the factor covers both for length < 2^40.
    double sum = 0;
    for (std::size_t k = first; k < first + length; ++k) {
        const Int128 v = static_cast<Int128>(a.hi[k]) * (Int128{1} << limb_bits) + a.lo[k];
        sum += std::fabs(static_cast<double>(v));
    }
    return sum * (1 + 0x1p-10);
}

double two_norm(const Array& a, std::size_t first, std::size_t length) {
    // As abs_sum: the conversions, squares, sum and square root each within a few parts in 2^53.
    double sum = 0;
    for (std::size_t k = first; k < first + length; ++k) {
        const double v = static_cast<double>(static_cast<Int128>(a.hi[k]) * (Int128{1} << limb_bits) + a.lo[k]);
        sum += v * v;
    }
    return std::sqrt(sum) * (1 + 0x1p-10);
}

}  // namespace mvnmoments::fixed_point
