#include "integer/integer_normal.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/arithmetic/dyadic.hpp"

namespace mvnmoments {
namespace {

std::int64_t floor_half(std::int64_t x) { return x >= 0 ? x / 2 : -((-x + 1) / 2); }

}  // namespace

bool all_finite(const double* mu, const double* sigma, std::int64_t n) {
    const auto count = static_cast<std::size_t>(n);
    for (std::size_t i = 0; i < count * count; ++i)
        if (!std::isfinite(sigma[i])) return false;
    if (mu)
        for (std::size_t i = 0; i < count; ++i)
            if (!std::isfinite(mu[i])) return false;
    return true;
}

IntegerNormal integer_normal(const double* mu, const double* sigma, std::int64_t n,
                             std::span<const std::size_t> coordinates) {
    const auto N = static_cast<std::size_t>(n);
    const std::size_t r = coordinates.size();
    std::vector<Dyadic> a(r * r), m(r);
    bool mean = false;
    for (std::size_t j = 0; j < r; ++j) {
        for (std::size_t k = 0; k < r; ++k) {
            const std::size_t p = coordinates[k], q = coordinates[j];
            a[k + j * r] = half_sum(sigma[p + q * N], sigma[q + p * N]);
        }
        if (mu) {
            m[j] = dyadic(mu[coordinates[j]]);
            mean = mean || sgn(m[j].Z) != 0;
        }
    }

    // The constraints f_k + f_j <= z_kj for every nonzero entry and f_k <= z_k for every
    // nonzero mean. A start that meets them all: every f_k at the lowest bound.
    constexpr std::int64_t none = std::numeric_limits<std::int64_t>::max();
    std::int64_t lowest = none;
    for (const Dyadic& d : a)
        if (sgn(d.Z) != 0) lowest = std::min(lowest, floor_half(d.z));
    for (const Dyadic& d : m)
        if (sgn(d.Z) != 0) lowest = std::min(lowest, d.z);
    std::vector<std::int64_t> f(r, lowest == none ? 0 : lowest);
    // Raise each f_k to the largest value the others allow, until none rises: every step
    // keeps the constraints, and the powers only grow within their bounds.
    for (bool raised = true; raised;) {
        raised = false;
        for (std::size_t k = 0; k < r; ++k) {
            std::int64_t bound = none;
            if (mean && sgn(m[k].Z) != 0) bound = m[k].z;
            for (std::size_t j = 0; j < r; ++j) {
                const Dyadic& d = a[k + j * r];
                if (sgn(d.Z) == 0) continue;
                bound = std::min(bound, j == k ? floor_half(d.z) : d.z - f[j]);
            }
            if (bound == none) bound = 0;  // x_k is 0: any power will do
            if (bound > f[k]) {
                f[k] = bound;
                raised = true;
            }
        }
    }

    IntegerNormal y;
    y.n = r;
    y.f = f;
    y.M.resize(r * r);
    for (std::size_t j = 0; j < r; ++j) {
        for (std::size_t k = 0; k < r; ++k) {
            const Dyadic& d = a[k + j * r];
            mpz_class& entry = y.M[k + j * r];
            if (sgn(d.Z) == 0) continue;
            mpz_mul_2exp(entry.get_mpz_t(), d.Z.get_mpz_t(), static_cast<mp_bitcnt_t>(d.z - f[k] - f[j]));
            y.log2_largest_M = std::max(y.log2_largest_M, log2_of(entry));
        }
    }
    if (mean) {
        y.u.resize(r);
        for (std::size_t k = 0; k < r; ++k) {
            if (sgn(m[k].Z) == 0) continue;
            mpz_mul_2exp(y.u[k].get_mpz_t(), m[k].Z.get_mpz_t(), static_cast<mp_bitcnt_t>(m[k].z - f[k]));
            y.log2_largest_u = std::max(y.log2_largest_u, log2_of(y.u[k]));
        }
    }
    return y;
}

}  // namespace mvnmoments
