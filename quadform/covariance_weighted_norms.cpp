#include "quadform/covariance_weighted_norms.hpp"

#include <cmath>
#include <vector>

namespace mvnmoments {
namespace {

// ||P||_inf (largest row sum of |P|), rounded up: each sum of n < 2^40 terms within a factor
// 1 + n·2^-53 of exact.
double inf_norm(const std::vector<double>& P, std::size_t n) {
    double largest = 0;
    for (std::size_t a = 0; a < n; ++a) {
        double row = 0;
        for (std::size_t c = 0; c < n; ++c) row += std::fabs(P[a + c * n]);
        largest = std::max(largest, row);
    }
    return largest * (1 + 0x1p-40);
}

}  // namespace

double upper_double(const mpz_class& z) {
    if (mpz_sizeinbase(z.get_mpz_t(), 2) > 1000) return HUGE_VAL;
    // mpz_get_d truncates: d <= z < d·(1 + 2^-52).
    return mpz_get_d(z.get_mpz_t()) * (1 + 0x1p-50);
}

double spectral_radius_bound(std::span<const mpz_class> T, std::size_t n) {
    // P stands for T^(2^k)·2^-c, with ||P^ - P||_inf <= e. rho(T)^(2^k) = rho(P)·2^c, and
    // rho(P) <= ||P||_inf <= ||P^||_inf + e. Each squaring in binary64 (recursive sums, no
    // fused multiply-add) is within gamma ||P^||_inf^2 of P^·P^, gamma = (n + 1)·2^-53 >=
    // n·u/(1 - n·u), and P^·P^ - P·P = P^(P^ - P) + (P^ - P)P, within e(2||P^|| + e); the
    // scalings by powers of two are exact but for entries that fall below the normal range
    // (at most 2^-1074 each), and 2^-1000 a step covers them and the products' underflow.
    constexpr int squarings = 8;
    std::vector<double> P(n * n), Q(n * n);
    for (std::size_t k = 0; k < n * n; ++k) {
        if (mpz_sizeinbase(T[k].get_mpz_t(), 2) > 1000) return HUGE_VAL;
        P[k] = mpz_get_d(T[k].get_mpz_t());  // truncated: within 2^-52 |T|
    }
    double e = inf_norm(P, n) * 0x1p-51;
    std::int64_t c = 0;
    const double gamma = static_cast<double>(n + 1) * 0x1p-53;
    auto normalize = [&] {
        const double N = inf_norm(P, n);
        if (N == 0) return false;
        const int x = std::ilogb(N);
        for (double& v : P) v = std::ldexp(v, -x);
        e = std::ldexp(e, -x) + 0x1p-1000;
        c += x;
        return true;
    };
    if (!normalize()) return 0;
    for (int step = 0; step < squarings; ++step) {
        const double N = inf_norm(P, n);
        for (std::size_t col = 0; col < n; ++col)
            for (std::size_t a = 0; a < n; ++a) {
                double sum = 0;
                for (std::size_t b = 0; b < n; ++b) sum += P[a + b * n] * P[b + col * n];
                Q[a + col * n] = sum;
            }
        e = (gamma * N * N + e * (2 * N + e)) * (1 + 0x1p-40) + 0x1p-1000;
        P.swap(Q);
        c *= 2;
        if (!normalize()) return 0;
    }
    const double bound = (inf_norm(P, n) + e) * (1 + 0x1p-40);
    if (!std::isfinite(bound)) return HUGE_VAL;
    // log2 and exp2 within a few units in the last place; the exponent is below 2^12 in
    // magnitude, so its roundings move the result by far less than 2^-30.
    return std::exp2((std::log2(bound) + static_cast<double>(c)) / (1 << squarings)) * (1 + 0x1p-30);
}

double inverse_form_bound(std::span<const mpz_class> M, std::span<const mpz_class> u, std::size_t n) {
    // Fraction-free (Bareiss) elimination: after step k the trailing entries are (k+1)-by-(k+1)
    // minors of [M u], the pivot d_k the leading minor of order k + 1, and with M = L D L',
    // u'M^-1 u = sum_k (L^-1 u)_k^2 / D_k = sum_k w_k^2 / (d_(k-1) d_k), w_k the eliminated u
    // at row k (d_(-1) = 1). M's trailing block stays symmetric: only its upper part is formed.
    std::vector<mpz_class> a(M.begin(), M.end());
    std::vector<mpz_class> w(u.begin(), u.end());
    const bool mean = !w.empty();
    mpz_class previous = 1, t, q;
    double sum = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const mpz_class& pivot = a[k + k * n];
        if (sgn(pivot) <= 0) return -1;
        if (mean && sgn(w[k]) != 0) {
            // w_k^2 / (d_(k-1) d_k) <= (floor(w_k^2·2^x / D) + 1)·2^-x, x giving the quotient 64 bits.
            const mpz_class numerator = w[k] * w[k], D = previous * pivot;
            const auto x = static_cast<long>(mpz_sizeinbase(D.get_mpz_t(), 2)) -
                           static_cast<long>(mpz_sizeinbase(numerator.get_mpz_t(), 2)) + 64;
            if (x >= 0)
                mpz_mul_2exp(t.get_mpz_t(), numerator.get_mpz_t(), static_cast<mp_bitcnt_t>(x));
            else
                mpz_fdiv_q_2exp(t.get_mpz_t(), numerator.get_mpz_t(), static_cast<mp_bitcnt_t>(-x));
            mpz_fdiv_q(q.get_mpz_t(), t.get_mpz_t(), D.get_mpz_t());
            q += 1;
            sum += std::ldexp(upper_double(q), static_cast<int>(-x)) + 0x1p-1000;
        }
        for (std::size_t i = k + 1; i < n; ++i) {
            const mpz_class& a_ki = a[k + i * n];
            for (std::size_t j = i; j < n; ++j) {
                mpz_class& a_ij = a[i + j * n];
                t = pivot * a_ij;
                mpz_submul(t.get_mpz_t(), a_ki.get_mpz_t(), a[k + j * n].get_mpz_t());
                mpz_divexact(a_ij.get_mpz_t(), t.get_mpz_t(), previous.get_mpz_t());
            }
            if (mean) {
                t = pivot * w[i];
                mpz_submul(t.get_mpz_t(), a_ki.get_mpz_t(), w[k].get_mpz_t());
                mpz_divexact(w[i].get_mpz_t(), t.get_mpz_t(), previous.get_mpz_t());
            }
        }
        previous = pivot;
    }
    return sum * (1 + 0x1p-40);
}

}  // namespace mvnmoments
