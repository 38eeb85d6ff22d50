#include "integer/integer_forms.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "core/arithmetic/dyadic.hpp"

namespace mvnmoments {

bool forms_finite(const double* a, const double* mu, const double* sigma, std::int64_t n,
                  std::span<const std::size_t> matrices) {
    const auto n2 = static_cast<std::size_t>(n * n);
    for (const std::size_t i : matrices)
        for (std::size_t r = 0; r < n2; ++r)
            if (!std::isfinite(a[i * n2 + r])) return false;
    if (sigma) return all_finite(mu, sigma, n);
    if (mu)
        for (std::int64_t k = 0; k < n; ++k)
            if (!std::isfinite(mu[k])) return false;
    return true;
}

IntegerForms integer_forms(const double* a, const double* mu, const double* sigma, std::int64_t n,
                           std::span<const std::size_t> matrices) {
    const auto N = static_cast<std::size_t>(n), n2 = N * N;
    std::vector<double> identity;
    if (!sigma) {
        identity.assign(n2, 0.0);
        for (std::size_t k = 0; k < N; ++k) identity[k + k * N] = 1.0;
        sigma = identity.data();
    }
    std::vector<std::size_t> coordinates(N);
    std::iota(coordinates.begin(), coordinates.end(), std::size_t{0});

    IntegerForms forms;
    forms.n = N;
    forms.p = matrices.size();
    forms.y = integer_normal(nullptr, sigma, n, coordinates);
    const std::vector<std::int64_t>& f = forms.y.f;
    if (mu) {
        // mu_k·2^-f_k = Z_k·2^(z_k - f_k); h the lowest of those powers, and at most 0.
        std::vector<Dyadic> m(N);
        bool mean = false;
        for (std::size_t k = 0; k < N; ++k) {
            m[k] = dyadic(mu[k]);
            if (sgn(m[k].Z) == 0) continue;
            m[k].z -= f[k];
            forms.h = mean ? std::min(forms.h, m[k].z) : std::min<std::int64_t>(0, m[k].z);
            mean = true;
        }
        if (mean) {
            forms.u.resize(N);
            for (std::size_t k = 0; k < N; ++k) {
                if (sgn(m[k].Z) == 0) continue;
                mpz_mul_2exp(forms.u[k].get_mpz_t(), m[k].Z.get_mpz_t(), static_cast<mp_bitcnt_t>(m[k].z - forms.h));
                forms.log2_largest_u = std::max(forms.log2_largest_u, log2_of(forms.u[k]));
            }
        }
    }
    forms.A.resize(forms.p * n2);
    forms.g.assign(forms.p, 0);
    // The symmetric part's entries Z·2^z, each pair once: a symmetric pair (a = b, the common case)
    // is a's dyadic, in a machine word; another half sum takes GMP's.
    std::vector<Dyadic> entries(n2);
    std::vector<long> word(n2);
    std::vector<std::int64_t> power(n2);
    std::vector<char> in_word(n2);
    for (std::size_t i = 0; i < forms.p; ++i) {
        const double* a_i = a + matrices[i] * n2;
        // The symmetric part with the coordinates' powers: Z·2^(z + f_k + f_j).
        constexpr std::int64_t none = std::numeric_limits<std::int64_t>::max();
        std::int64_t g = none;
        for (std::size_t j = 0; j < N; ++j) {
            for (std::size_t k = 0; k <= j; ++k) {
                const std::size_t r = k + j * N;
                const double x = a_i[k + j * N], y = a_i[j + k * N];
                in_word[r] = x == y;
                if (x == y) {
                    word[r] = 0;
                    if (x == 0) continue;
                    int e = 0;
                    const auto M = static_cast<long>(std::ldexp(std::frexp(x, &e), 53));
                    const int zeros = __builtin_ctzl(static_cast<unsigned long>(M));
                    word[r] = M >> zeros;
                    power[r] = e - 53 + zeros + f[k] + f[j];
                } else {
                    Dyadic& d = entries[r];
                    d = half_sum(x, y);
                    if (sgn(d.Z) == 0) continue;
                    power[r] = d.z + f[k] + f[j];
                }
                g = std::min(g, power[r]);
            }
        }
        if (g == none) continue;  // A_i = 0: Ahat_i = 0 with any power
        forms.g[i] = g;
        for (std::size_t j = 0; j < N; ++j)
            for (std::size_t k = 0; k <= j; ++k) {
                const std::size_t r = k + j * N;
                mpz_class& out = forms.A[i * n2 + r];
                if (in_word[r]) {
                    if (word[r] == 0) continue;
                    mpz_set_si(out.get_mpz_t(), word[r]);
                    mpz_mul_2exp(out.get_mpz_t(), out.get_mpz_t(), static_cast<mp_bitcnt_t>(power[r] - g));
                } else {
                    if (sgn(entries[r].Z) == 0) continue;
                    mpz_mul_2exp(out.get_mpz_t(), entries[r].Z.get_mpz_t(), static_cast<mp_bitcnt_t>(power[r] - g));
                }
                if (k != j) forms.A[i * n2 + j + k * N] = out;
            }
    }
    return forms;
}

bool identity_covariance(const IntegerForms& forms) {
    const std::size_t n = forms.n;
    for (std::size_t b = 0; b < n; ++b)
        for (std::size_t a = 0; a < n; ++a)
            if (forms.y.M[a + b * n] != (a == b ? 1 : 0)) return false;
    return true;
}

}  // namespace mvnmoments
