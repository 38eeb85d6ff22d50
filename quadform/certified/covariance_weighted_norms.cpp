#include "quadform/certified/covariance_weighted_norms.hpp"

#include <cmath>
#include <optional>
#include <vector>

#include "quadform/certified/fixed_point.hpp"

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

namespace {

// The certificate from a binary64 Cholesky factor, for a positive definite M whose least
// eigenvalue is not far below its largest. With L^ the factor of M - delta·I (delta a power
// of two above the factorisation's error) and E = M - delta·I - L^L^' formed exactly,
//     M = L^L^' + delta·I + E  >=  (delta - ||E||_F)·I = eps·I,
// so eps > 0 proves M positive definite and lambda_min(M) >= eps. For any w^ and r = u - M w^
// (exact), u'M^-1 u = u'w^ + w^'r + r'M^-1 r <= u'w^ + w^'r + ||r||^2 / eps. Nothing (a
// negative number) where the factorisation fails, the integers do not fit, or ||E||_F >= delta.
//
// `power`: delta = 2^power instead (a shift the factorisation's error stays below), for a
// larger eps where lambda_min(M) is known to be about 2^power or more.
double cholesky_certificate(std::span<const mpz_class> M, std::size_t n, std::optional<int> power,
                            std::vector<double>& L, std::vector<double>& Md) {
    const std::size_t n2 = n * n;
    L.assign(n2, 0.0);
    Md.assign(n2, 0.0);
    double largest_diagonal = 0;
    for (std::size_t k = 0; k < n2; ++k) {
        if (mpz_sizeinbase(M[k].get_mpz_t(), 2) > 900) return -1;
        Md[k] = mpz_get_d(M[k].get_mpz_t());
    }
    for (std::size_t a = 0; a < n; ++a) largest_diagonal = std::max(largest_diagonal, Md[a + a * n]);
    if (!(largest_diagonal > 0)) return -1;
    // The factorisation's residual is below about n^2·u·max M_aa; delta is 4 times that.
    const int d = std::max(std::ilogb(static_cast<double>(n * n + 4) * 0x1p-51 * largest_diagonal) + 1,
                           power.value_or(-1100));
    const double delta = std::ldexp(1.0, d);
    // L lower triangular, column-major: M - delta·I = L L'.
    for (std::size_t j = 0; j < n; ++j) {
        double pivot = Md[j + j * n] - delta;
        for (std::size_t k = 0; k < j; ++k) pivot -= L[j + k * n] * L[j + k * n];
        if (!(pivot > 0)) return -1;
        const double root = std::sqrt(pivot);
        L[j + j * n] = root;
        for (std::size_t i = j + 1; i < n; ++i) {
            double v = Md[i + j * n];
            for (std::size_t k = 0; k < j; ++k) v -= L[i + k * n] * L[j + k * n];
            L[i + j * n] = v / root;
        }
    }
    // L' as integers of one power 2^e <= min(1, 2^(d/2)) (so that M·2^-2e and delta·2^-2e are
    // integers too): the rows of L as the columns of an array, for the exact sums L L' of
    // fixed_point.
    int e = std::min(0, d / 2 - (d < 0 && d % 2 != 0 ? 1 : 0)), top = e;
    for (const double v : L)
        if (v != 0) {
            e = std::min(e, std::ilogb(v) - 52);
            top = std::max(top, std::ilogb(v));
        }
    if (top - e > 108) return -1;
    std::vector<mpz_class> Lt(n2);
    for (std::size_t c = 0; c < n; ++c)
        for (std::size_t b = 0; b < n; ++b) mpz_set_d(Lt[b + c * n].get_mpz_t(), std::ldexp(L[c + b * n], -e));
    fixed_point::Array Lt_array;
    if (fixed_point::array_of(Lt_array, Lt, 0) != 0) return -1;
    // E·2^-2e = M·2^-2e - delta·2^-2e·I - (L L')·2^-2e, and ||E||_F^2 from its squares.
    mpz_class entry, squares, scaled_delta;
    mpz_ui_pow_ui(scaled_delta.get_mpz_t(), 2, static_cast<unsigned long>(d - 2 * e));
    for (std::size_t c = 0; c < n; ++c)
        for (std::size_t a = 0; a < n; ++a) {
            fixed_point::Wide w;
            fixed_point::add_dot(w, Lt_array, a * n, Lt_array, c * n, n);
            mpz_mul_2exp(entry.get_mpz_t(), M[a + c * n].get_mpz_t(), static_cast<mp_bitcnt_t>(-2 * e));
            entry -= fixed_point::to_mpz(w);
            if (a == c) entry -= scaled_delta;
            mpz_addmul(squares.get_mpz_t(), entry.get_mpz_t(), entry.get_mpz_t());
        }
    const double residual = std::ldexp(std::sqrt(upper_double(squares)) * (1 + 0x1p-40), 2 * e);
    const double eps = (delta - residual) * (1 - 0x1p-40);
    return eps > 0 ? eps : -1;
}

// Solves L L' x = b in place.
void cholesky_solve(const std::vector<double>& L, std::size_t n, std::vector<double>& x) {
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < i; ++k) x[i] -= L[i + k * n] * x[k];
        x[i] /= L[i + i * n];
    }
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t k = i + 1; k < n; ++k) x[i] -= L[k + i * n] * x[k];
        x[i] /= L[i + i * n];
    }
}

double inverse_form_from_cholesky(std::span<const mpz_class> M, std::span<const mpz_class> u, std::size_t n) {
    std::vector<double> L, Md;
    const double eps = cholesky_certificate(M, n, std::nullopt, L, Md);
    if (!(eps > 0)) return -1;
    if (u.empty()) return 0;
    // w^ from the factor, one step of refinement against M itself, then on a grid 2^g (g <= 0,
    // the values below 2^60): any w^ serves, its residual is exact.
    std::vector<double> w(n), r(n);
    const auto solve = [&](std::vector<double>& x) { cholesky_solve(L, n, x); };
    for (std::size_t a = 0; a < n; ++a) w[a] = mpz_get_d(u[a].get_mpz_t());
    solve(w);
    for (std::size_t a = 0; a < n; ++a) {
        r[a] = mpz_get_d(u[a].get_mpz_t());
        for (std::size_t b = 0; b < n; ++b) r[a] -= Md[a + b * n] * w[b];
    }
    solve(r);
    double largest = 0;
    for (std::size_t a = 0; a < n; ++a) {
        w[a] += r[a];
        if (!std::isfinite(w[a])) return -1;
        largest = std::max(largest, std::fabs(w[a]));
    }
    if (largest == 0) return -1;
    const int g = std::min(0, std::ilogb(largest) - 60);
    std::vector<mpz_class> W(n), R(n);
    for (std::size_t a = 0; a < n; ++a) mpz_set_d(W[a].get_mpz_t(), std::nearbyint(std::ldexp(w[a], -g)));
    // R = r·2^-g = u·2^-g - M W; u'w^ = (u'W)·2^g, w^'r = (W'R)·2^(2g), ||r||^2 = (R'R)·2^(2g).
    mpz_class uW, WR, RR;
    for (std::size_t a = 0; a < n; ++a) {
        mpz_mul_2exp(R[a].get_mpz_t(), u[a].get_mpz_t(), static_cast<mp_bitcnt_t>(-g));
        for (std::size_t b = 0; b < n; ++b) mpz_submul(R[a].get_mpz_t(), M[a + b * n].get_mpz_t(), W[b].get_mpz_t());
        mpz_addmul(uW.get_mpz_t(), u[a].get_mpz_t(), W[a].get_mpz_t());
        mpz_addmul(WR.get_mpz_t(), W[a].get_mpz_t(), R[a].get_mpz_t());
        mpz_addmul(RR.get_mpz_t(), R[a].get_mpz_t(), R[a].get_mpz_t());
    }
    // T = u'W·2^-g + W'R, so that u'w^ + w^'r = T·2^(2g).
    mpz_class T;
    mpz_mul_2exp(T.get_mpz_t(), uW.get_mpz_t(), static_cast<mp_bitcnt_t>(-g));
    T += WR;
    const double first = sgn(T) > 0 ? std::ldexp(upper_double(T), 2 * g) : 0;
    const double rest = std::ldexp(upper_double(RR), 2 * g) / eps * (1 + 0x1p-50);
    const double bound = (first + rest) * (1 + 0x1p-40);
    return std::isfinite(bound) ? bound : -1;
}

}  // namespace

LetterNorms letter_norms(std::span<const mpz_class> AM, std::size_t n, double spectral) {
    mpz_class square_trace;
    for (std::size_t c = 0; c < n; ++c)
        for (std::size_t a = 0; a < n; ++a)
            mpz_addmul(square_trace.get_mpz_t(), AM[a + c * n].get_mpz_t(), AM[c + a * n].get_mpz_t());
    LetterNorms norms;
    norms.sigma = std::min(spectral, spectral_radius_bound(AM, n));
    norms.nuclear = std::min(std::sqrt(static_cast<double>(n) * upper_double(square_trace)) * (1 + 0x1p-40),
                             static_cast<double>(n) * norms.sigma * (1 + 0x1p-40));
    return norms;
}

double least_eigenvalue_bound(std::span<const mpz_class> M, std::size_t n) {
    std::vector<double> L, Md;
    const double eps = cholesky_certificate(M, n, std::nullopt, L, Md);
    if (!(eps > 0)) return -1;
    // lambda_min(M - delta I) by inverse iteration on the factor, then the certificate again
    // with delta a power of two near half of it.
    std::vector<double> x(n, 1.0);
    double estimate = 0;
    for (int step = 0; step < 12; ++step) {
        double norm = 0;
        for (const double v : x) norm += v * v;
        norm = std::sqrt(norm);
        if (!(norm > 0) || !std::isfinite(norm)) return eps;
        for (double& v : x) v /= norm;
        cholesky_solve(L, n, x);
        double grown = 0;
        for (const double v : x) grown += v * v;
        estimate = 1 / std::sqrt(grown);
    }
    if (!(estimate > 0) || !std::isfinite(estimate)) return eps;
    std::vector<double> L2, Md2;
    const double wider = cholesky_certificate(M, n, std::ilogb(estimate) - 1, L2, Md2);
    return std::max(eps, wider);
}

double inverse_form_bound(std::span<const mpz_class> M, std::span<const mpz_class> u, std::size_t n) {
    const double fast = inverse_form_from_cholesky(M, u, n);
    if (fast >= 0) return fast;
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
