#include "quadform/eigen/bounds/covariance_bounds.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/arithmetic/rounding_bounds.hpp"
#include "quadform/eigen/bounds/absolute_form_moment.hpp"
#include "quadform/eigen/bounds/form_bounds.hpp"

namespace mvnmoments {
namespace {

using Real = Wide;

// The largest column sum of |L|: how far an absolute error of a vector's entries can grow
// through L' (for the underflows of the binary64 products, 2^-1074 each).
Real largest_column_sum(const double* l, std::size_t n) {
    Real top = 0;
    for (std::size_t j = 0; j < n; ++j) {
        Real sum = 0;
        for (std::size_t k = 0; k < n; ++k) sum += wide::fabs(static_cast<Real>(l[k + j * n]));
        top = std::max(top, sum);
    }
    return up_wide(top, static_cast<double>(n));
}

// gamma_n for Wide (u = its epsilon / 2: 2^-64 in x87's long double), with a margin for its own
// roundings.
Real wide_gamma(std::size_t n) {
    const double nd = static_cast<double>(n);
    const Real unit = std::numeric_limits<Real>::epsilon() / 2;
    return nd * unit / (1 - nd * unit) * (1 + 4 * unit);
}

// sum_k x[k·step]·y[k·step] in Wide, from +0 in increasing k, and the sum of the
// terms' magnitudes: two rows of L (step n, an entry of L·L') or two columns (step 1, of L'·L).
struct WideDot {
    Real value = 0, size = 0;
};
WideDot wide_dot(const double* x, const double* y, std::size_t step, std::size_t n) {
    WideDot dot;
    for (std::size_t k = 0; k < n; ++k) {
        const Real term = static_cast<Real>(x[k * step]) * static_cast<Real>(y[k * step]);
        dot.value += term;
        dot.size += wide::fabs(term);
    }
    return dot;
}

}  // namespace

bool exactly_symmetric(const double* x, std::size_t n) {
    for (std::size_t col = 0; col < n; ++col)
        for (std::size_t row = 0; row < col; ++row)
            if (!(x[row + col * n] == x[col + row * n]) && !std::isnan(x[row + col * n])) return false;
    return true;
}

namespace {

// Sum_k |L_ki|·(sum_m |A_km||L_mj| + |T_kj|), the sum whose gamma_n-multiple bounds the rounding
// of Q = fl(L'·fl(A·L)), in binary64: false where it overflows, and the caller takes Wide.
// Every product and sum is of nonnegative numbers, so whatever their order the computed
// value is at least the exact one times (1 - u)^(n + 1), less what underflow loses (at most
// 2^-1074 a product: n·2^-1074 an entry of the inner sum, and through |L'| the largest
// column sum of |L| times that), which the caller adds. The loops run along columns, which
// the compiler vectorises: the inner sum as A's columns scaled, the outer one as |L'|'s.
bool congruence_error_sums(const double* a, const double* l, const double* t, std::size_t n, std::vector<Real>& e) {
    std::vector<double> v(n * n, 0.0), lt(n * n), sums(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < n; ++k) lt[i + k * n] = std::fabs(l[k + i * n]);  // |L'|
    for (std::size_t j = 0; j < n; ++j) {
        double* vj = v.data() + j * n;
        for (std::size_t k = 0; k < n; ++k) {
            const double lkj = std::fabs(l[k + j * n]);
            const double* ak = a + k * n;
            for (std::size_t i = 0; i < n; ++i) vj[i] += std::fabs(ak[i]) * lkj;
        }
        for (std::size_t i = 0; i < n; ++i) vj[i] += std::fabs(t[i + j * n]);
        double* ej = sums.data() + j * n;
        for (std::size_t k = 0; k < n; ++k) {
            const double vkj = vj[k];
            const double* ltk = lt.data() + k * n;
            for (std::size_t i = 0; i < n; ++i) ej[i] += ltk[i] * vkj;
        }
    }
    for (std::size_t x = 0; x < n * n; ++x) {
        if (!std::isfinite(sums[x])) return false;
        e[x] = static_cast<Real>(up(sums[x], 2.0 * static_cast<double>(n) + 2));
    }
    return true;
}

// The same sums in Wide, for inputs whose products overflow binary64.
void wide_congruence_error_sums(const double* a, const double* l, const double* t, std::size_t n,
                                std::vector<Real>& e) {
    const double nd = static_cast<double>(n);
    std::vector<Real> v(n * n, Real(0));
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t i = 0; i < n; ++i)
                v[i + j * n] += wide::fabs(static_cast<Real>(a[i + k * n])) *
                                wide::fabs(static_cast<Real>(l[k + j * n]));
        for (std::size_t i = 0; i < n; ++i) v[i + j * n] += wide::fabs(static_cast<Real>(t[i + j * n]));
    }
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i) {
            Real sum = 0;
            for (std::size_t k = 0; k < n; ++k) sum += wide::fabs(static_cast<Real>(l[k + i * n])) * v[k + j * n];
            e[i + j * n] = up_wide(sum, 2 * nd + 2);
        }
}

}  // namespace

void congruence_errors(const double* a, const double* l, const double* t, const double* out, std::size_t n,
                       double* errors) {
    // T = fl(A·L): |T - AL| <= gamma_n·|A||L|; Q = fl(L'T): |Q - L'T| <= gamma_n·|L'||T|, so
    // |Q - L'AL| <= gamma_n·|L'|(|T| + |A||L|), formed in binary64 (Wide where that
    // overflows) and rounded up; the underflows add n·2^-1074 to each entry of T and of Q, the
    // former through |L'|, and as much again for those of the bound's own binary64 products.
    const double nd = static_cast<double>(n);
    const Real g = static_cast<Real>(gamma(nd, 0x1p-53));
    const Real lost = 2 * static_cast<Real>(nd) * Real(0x1p-1074) * (largest_column_sum(l, n) + 1);
    std::vector<Real> e(n * n);
    if (!congruence_error_sums(a, l, t, n, e)) wide_congruence_error_sums(a, l, t, n, e);
    for (Real& x : e) x = up_wide(g * x, 1) + 2 * lost;
    // Off the diagonal, out = fl(Q_ij + Q_ji)·0.5 of the symmetric L'AL: within the mean of
    // the two errors, u·|out| for the sum and 2^-1074 for a halving that underflows.
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i) {
            Real bound = e[i + j * n];
            if (i != j)
                bound = up_wide((e[i + j * n] + e[j + i * n]) * Real(0.5) + Real(0x1p-53) * std::fabs(out[i + j * n]),
                                3) +
                        Real(0x1p-1074);
            errors[i + j * n] = double_up(bound);
        }
}

void mean_column_errors(const double* a, const double* l, const double* mu, const double* w, std::size_t n,
                        double* column, double* corner) {
    // w = fl(A·mu) within gamma_n·|A||mu|; b = fl(L'w) within gamma_n·|L'||w| of L'w, so
    // |b - L'A·mu| <= gamma_n·|L'|(|w| + |A||mu|); c = fl(mu'w) likewise with |mu|'.
    const double nd = static_cast<double>(n);
    const Real g = static_cast<Real>(gamma(nd, 0x1p-53));
    const Real lost = 2 * static_cast<Real>(nd) * Real(0x1p-1074) * (largest_column_sum(l, n) + 1);
    Real mu_sum = 0;
    std::vector<Real> v(n, Real(0));
    for (std::size_t r = 0; r < n; ++r) {
        for (std::size_t j = 0; j < n; ++j)
            v[r] += wide::fabs(static_cast<Real>(a[r + j * n])) * wide::fabs(static_cast<Real>(mu[j]));
        v[r] += wide::fabs(static_cast<Real>(w[r]));
        mu_sum += wide::fabs(static_cast<Real>(mu[r]));
    }
    for (std::size_t j = 0; j < n; ++j) {
        Real sum = 0;
        for (std::size_t r = 0; r < n; ++r) sum += wide::fabs(static_cast<Real>(l[r + j * n])) * v[r];
        column[j] = double_up(up_wide(g * up_wide(sum, 2 * nd + 2), 1) + lost);
    }
    Real sum = 0;
    for (std::size_t r = 0; r < n; ++r) sum += wide::fabs(static_cast<Real>(mu[r])) * v[r];
    *corner = double_up(up_wide(g * up_wide(sum, 2 * nd + 2), 1) +
                        2 * static_cast<Real>(nd) * Real(0x1p-1074) * (up_wide(mu_sum, nd) + 1));
}

std::vector<Wide> factor_differences(const double* sigma, const double* l, std::int64_t n_in) {
    const auto n = static_cast<std::size_t>(std::max<std::int64_t>(n_in, 0)), n2 = n * n;
    // F = L·L' - Sigma: P = L·L' in Wide is within gamma_n^(Wide)·|L||L'| of the exact
    // product (u = 2^-64 or less, n products and sums), and |P - Sigma| as computed within its own
    // rounding: |F| <= up(|fl(P - Sigma)| + gamma·|L||L'|).
    const double nd = static_cast<double>(n);
    const Real g = wide_gamma(n);
    std::vector<Real> F(n2);
    // P is symmetric, and its (i, j) and (j, i) dots are the same products in the same order:
    // each is formed once.
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i <= j; ++i) {
            const WideDot p = wide_dot(l + i, l + j, n, n);
            for (const std::size_t at : {i + j * n, j + i * n}) {
                const Real difference = wide::fabs(p.value - static_cast<Real>(sigma[at]));
                F[at] = up_wide(difference + g * up_wide(p.size, 2 * nd), 3) + nd * wide_underflow;
            }
        }
    return F;
}

namespace {

// lambda_min(L'L) from below by Gershgorin's discs of H = L'L, in binary64: H's entries within
// gamma_n·|L'||L| (and n·2^-1074 of underflow) of the exact ones, each disc's radius and centre
// rounded outwards. NaN where the products overflow binary64, and the caller takes Wide. H is
// symmetric, and its (i, j) and (j, i) dots are the same products in the same order: each is
// formed once.
double smallest_disc(const double* l, std::size_t n) {
    const double nd = static_cast<double>(n), g = gamma(nd, 0x1p-53), lost = nd * 0x1p-1074;
    std::vector<double> value(n * n), size(n * n);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i <= j; ++i) {
            double v = 0, m = 0;
            for (std::size_t k = 0; k < n; ++k) {
                const double term = l[k + i * n] * l[k + j * n];
                v += term;
                m += std::fabs(term);
            }
            value[i + j * n] = value[j + i * n] = v;
            size[i + j * n] = size[j + i * n] = m;
        }
    double smallest = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < n; ++j) {
        double diagonal = 0, radius = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double error = up(g * up(size[i + j * n], 2 * nd), 1) + lost;
            if (i == j) {
                diagonal = value[i + j * n] - error;
            } else {
                radius += std::fabs(value[i + j * n]) + error;
            }
        }
        if (!std::isfinite(diagonal) || !std::isfinite(radius)) return std::numeric_limits<double>::quiet_NaN();
        // The difference rounded down: less 2^-52 of its operands' sizes.
        const double edge = diagonal - up(radius, 2 * nd + 4);
        smallest = std::min(smallest, edge - (std::fabs(diagonal) + up(radius, 2 * nd + 4)) * 0x1p-52 - 0x1p-1074);
    }
    return smallest;
}

// The same in Wide, for factors whose products leave binary64.
Real wide_smallest_disc(const double* l, std::size_t n) {
    const double nd = static_cast<double>(n);
    const Real unit = std::numeric_limits<Real>::epsilon() / 2;
    const Real g = wide_gamma(n);
    std::vector<WideDot> H(n * n);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i <= j; ++i) H[i + j * n] = H[j + i * n] = wide_dot(l + i * n, l + j * n, 1, n);
    Real smallest = wide_infinity;
    for (std::size_t j = 0; j < n; ++j) {
        Real diagonal = 0, radius = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const WideDot& h = H[i + j * n];
            const Real error = g * up_wide(h.size, 2 * nd) * (1 + 4 * unit);
            if (i == j) {
                diagonal = h.value - error;
            } else {
                radius += wide::fabs(h.value) + error;
            }
        }
        smallest = std::min(smallest, (diagonal - up_wide(radius, 2 * nd + 4)) * (1 - 4 * unit));
    }
    return smallest;
}

}  // namespace

double factor_congruence(const double* l, const std::vector<Wide>& F, std::int64_t n_in) {
    const auto n = static_cast<std::size_t>(std::max<std::int64_t>(n_in, 0));
    if (n == 0) return 0;
    // ||K||_2 <= ||F||_F·||L^-1||_2^2 = ||F||_F / lambda_min(L'L), and lambda_min(L'L) from below
    // by Gershgorin's discs of H = L'L.
    const double nd = static_cast<double>(n);
    const double disc = smallest_disc(l, n);
    const Real smallest = std::isnan(disc) ? wide_smallest_disc(l, n) : static_cast<Real>(disc);
    Real spread = 0;
    for (const Real f : F) spread += f * f;
    if (!(smallest > 0) || !wide::isfinite(spread)) return 0;
    const Real kappa = up_wide(wide::sqrt(up_wide(spread, 2 * nd * nd + 2)) / smallest, 3);
    if (!(kappa <= kappa_limit)) return 0;
    // The eigenvalues of T - I are sqrt(1 - k) - 1 for the eigenvalues k of K, |k| <= kappa:
    // at most kappa/2 + kappa^2 for kappa <= 1/2.
    return double_up(up_wide(kappa / 2 + kappa * kappa, 3));
}

Wide factor_error_bound(const double* a, const double* sigma, const std::vector<Wide>& F, const double* mu,
                        std::span<const std::int64_t> s, std::int64_t n_in, Poller* poller) {
    const auto n = static_cast<std::size_t>(std::max<std::int64_t>(n_in, 0)), n2 = n * n;
    std::int64_t S = 0;
    for (const std::int64_t s_i : s) S += s_i;
    if (S == 0 || n == 0) return 0;
    std::vector<Real> Z(n2);
    if (!std::all_of(F.begin(), F.end(), [](Real x) { return wide::isfinite(x); })) return wide_infinity;
    // For every eps > 0, |M(Sigma + F) - M(Sigma)| <= ((1 + eps)^S - 1)·M+(|A|, |Sigma| + |F|/eps, |mu|)
    // (every monomial has degree at most S in Sigma), and (1 + eps)^S - 1 <= S·eps·(1 + eps)^(S-1).
    // Small eps trades the factor against |F|/eps in M+, so the best eps is near S times F's
    // relative size as M+ sees it: the search starts at S·||F||_F/||Sigma||_F and moves by 16
    // in whichever direction lowers the bound, at most `tries` evaluations of M+.
    auto bound_at = [&](Real eps) {
        for (std::size_t r = 0; r < n2; ++r) Z[r] = up_wide(wide::fabs(static_cast<Real>(sigma[r])) + F[r] / eps, 2);
        const Real base = up_wide(1 + eps, 1);
        Real power = 1;
        for (std::int64_t j = 1; j < S; ++j) power *= base;
        const Real growth = up_wide(static_cast<Real>(S) * eps * up_wide(power, static_cast<double>(S)), 2);
        const Real bound = up_wide(growth * absolute_form_moment(a, Z.data(), mu, s, n_in, poller), 1);
        return wide::isnan(bound) ? wide_infinity : bound;
    };
    Real spread = 0, size = 0;
    bool nonzero = false;
    for (std::size_t r = 0; r < n2; ++r) {
        spread += F[r] * F[r];
        size += static_cast<Real>(sigma[r]) * sigma[r];
        nonzero = nonzero || F[r] > 0;
    }
    if (!nonzero) return 0;
    const Real relative = size > 0 ? wide::sqrt(spread / size) : 1;
    constexpr int tries = 6;
    Real eps = static_cast<Real>(S) * std::clamp<Real>(relative, 0x1p-64, 1);
    Real best = bound_at(eps);
    int used = 1;
    Real step = 16;
    if (const Real up_one = bound_at(eps * step); ++used, up_one < best) {
        best = up_one;
        eps *= step;
    } else {
        step = 1 / step;
    }
    while (used < tries) {
        const Real next = bound_at(eps * step);
        ++used;
        if (!(next < best)) break;
        best = next;
        eps *= step;
    }
    return best;
}

FactorErrorTerm::FactorErrorTerm(const double* a, const double* sigma, std::vector<double> l, const double* mu,
                                 std::vector<std::int64_t> s, std::int64_t n)
    : a_(a), sigma_(sigma), mu_(mu), f_(factor_differences(sigma, l.data(), n)), s_(std::move(s)), n_(n) {
    const auto order = static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
    symmetric_ = exactly_symmetric(sigma, order);
    for (std::size_t i = 0; i < s_.size() && symmetric_; ++i)
        symmetric_ = exactly_symmetric(a + i * order * order, order);
    std::int64_t S = 0;
    for (const std::int64_t s_i : s_) S += s_i;
    if (S >= 2) congruence_ = factor_congruence(l.data(), f_, n);
}

Accuracy FactorErrorTerm::widened(Accuracy accuracy, Poller* poller) const {
    if (std::isnan(accuracy.error_bound)) return accuracy;
    if (!symmetric_) {
        accuracy.error_bound = std::numeric_limits<double>::quiet_NaN();
        return accuracy;
    }
    if (congruence_ > 0) return accuracy;
    std::call_once(once_, [&] { term_ = factor_error_bound(a_, sigma_, f_, mu_, s_, n_, poller); });
    if (term_ == 0) return accuracy;
    const Wide bound = static_cast<Wide>(accuracy.error_bound) + term_;
    accuracy.error_bound = wide::isnan(bound) ? infinite_bound : double_up(up_wide(bound, 1));
    return accuracy;
}

}  // namespace mvnmoments
