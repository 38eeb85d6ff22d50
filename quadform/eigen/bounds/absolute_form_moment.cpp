#include "quadform/eigen/bounds/absolute_form_moment.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "core/arithmetic/rounding_bounds.hpp"
#include "core/contract/memory_error.hpp"
#include "integer/form_cumulants.hpp"

namespace mvnmoments {
namespace {

using Real = WideReal;

// out += X·Y for n-by-n column-major X and Y.
template <class R>
void add_product(R* out, const R* X, const R* Y, std::size_t n) {
    for (std::size_t c = 0; c < n; ++c)
        for (std::size_t b = 0; b < n; ++b) {
            const R y = Y[b + c * n];
            if (y == 0) continue;
            for (std::size_t a = 0; a < n; ++a) out[a + c * n] = out[a + c * n] + X[a + b * n] * y;
        }
}

// The power of two 2^e, e = ilogb(x), for a positive finite x; 0 for x = 0.
int exponent_of(Real x) { return x > 0 ? wide::ilogb(x) : 0; }

// x in R, rounded up.
template <class R>
R rounded_up(Real x) {
    R r = static_cast<R>(x);
    if (static_cast<Real>(r) < x) r = wide::nextafter(r, std::numeric_limits<R>::infinity());
    return r;
}

// M+ of the scaled data (every entry at most 1; Au[i·n + r] = (A_i·m)_r) in R, as computed.
template <class R>
R scaled_moment(const std::vector<Real>& A_in, const std::vector<Real>& Z_in, const std::vector<Real>& m_in, bool mean,
                const MultiIndexBox& box, std::span<const std::int64_t> s, std::size_t n, Poller* poller) {
    const std::size_t n2 = n * n, p = s.size(), size = static_cast<std::size_t>(box.size);
    std::vector<R> Z(n2), m(n), A(p * n2), B(p * n2, R(0)), Au(p * n, R(0));
    for (std::size_t r = 0; r < n2; ++r) Z[r] = rounded_up<R>(Z_in[r]);
    for (std::size_t r = 0; r < n; ++r) m[r] = rounded_up<R>(m_in[r]);
    for (std::size_t r = 0; r < p * n2; ++r) A[r] = rounded_up<R>(A_in[r]);
    for (std::size_t i = 0; i < p; ++i) {
        add_product(B.data() + i * n2, A.data() + i * n2, Z.data(), n);  // B_i = A_i Z
        for (std::size_t b = 0; mean && b < n; ++b)
            for (std::size_t r = 0; r < n; ++r) Au[i * n + r] = Au[i * n + r] + A[i * n2 + r + b * n] * m[b];
    }

    // P_q and w_q for every q of the box (q - e_j comes before q), and h_i[q].
    std::vector<R> P(size * n2, R(0)), w(mean ? size * n : 0, R(0)), H(p * size, R(0));
    std::vector<R> zq(mean ? size * p : 0, R(0));  // zq[q·p + j] = w_q'A_j mu
    for (std::size_t r = 0; r < n; ++r) P[r + r * n] = 1;
    for (std::size_t r = 0; mean && r < n; ++r) w[r] = m[r];
    for (std::size_t q = 0; q < size; ++q) {
        std::int64_t level = 0;
        for (std::size_t j = 0; j < p; ++j) level += box.digit(static_cast<std::int64_t>(q), j);
        if (q > 0)
            for (std::size_t j = 0; j < p; ++j) {
                if (box.digit(static_cast<std::int64_t>(q), j) == 0) continue;
                const std::size_t from = q - static_cast<std::size_t>(box.stride[j]);
                add_product(P.data() + q * n2, B.data() + j * n2, P.data() + from * n2, n);
                for (std::size_t c = 0; mean && c < n; ++c)
                    for (std::size_t b = 0; b < n; ++b)
                        w[q * n + c] = w[q * n + c] + w[from * n + b] * B[j * n2 + b + c * n];
            }
        for (std::size_t j = 0; mean && j < p; ++j)
            for (std::size_t r = 0; r < n; ++r) zq[q * p + j] = zq[q * p + j] + w[q * n + r] * Au[j * n + r];
        for (std::size_t i = 0; i < p; ++i) {
            const std::int64_t q_i = box.digit(static_cast<std::int64_t>(q), i);
            if (q_i == s[i]) continue;
            R trace = 0;
            for (std::size_t b = 0; b < n; ++b)
                for (std::size_t c = 0; c < n; ++c) trace = trace + B[i * n2 + c + b * n] * P[q * n2 + b + c * n];
            if (mean) {
                const auto r = static_cast<std::int64_t>(q) + box.stride[i];
                R nu = 0;
                for (std::size_t j = 0; j < p; ++j)
                    if (box.digit(r, j) > 0) nu = nu + zq[static_cast<std::size_t>(r - box.stride[j]) * p + j];
                trace = trace + static_cast<R>(q_i + 1) * nu;
            }
            H[i * size + q] = wide::ldexp(trace, static_cast<int>(level));
        }
        if (poller) poller->tick();
    }

    // G_r = s!·[t^r] exp(K), peeling as the exact moments do.
    std::vector<R> G(size, R(0));
    G[0] = 1;
    for (const std::int64_t s_i : s)
        for (std::int64_t j = 2; j <= s_i; ++j) G[0] = G[0] * static_cast<R>(j);
    std::vector<std::int64_t> r(p), q(p);
    for (std::size_t next = 1; next < size; ++next) {
        const Peel step = peel(box, static_cast<std::int64_t>(next), r);
        const R* H_i = H.data() + step.i * size;
        R acc = 0;
        for_each_below(box, r, q, [&](std::size_t q_index) { acc = acc + H_i[q_index] * G[step.r_index - q_index]; });
        G[next] = acc / static_cast<R>(step.peeled);
        if (poller) poller->tick();
    }
    return G[size - 1];
}

}  // namespace

Real absolute_form_moment(const double* a, const Real* z, const double* mu, std::span<const std::int64_t> s,
                          std::int64_t n_in, Poller* poller) {
    const auto n = static_cast<std::size_t>(std::max<std::int64_t>(n_in, 0)), n2 = n * n, p = s.size();
    std::int64_t S = 0;
    for (const std::int64_t s_i : s) S += s_i;
    if (S == 0) return 1;
    if (n == 0) return 0;
    // Scaled to entries of at most 1, so that no product underflows but by entries far below
    // the others: A_i by 2^-a_i, Z by 4^-k and mu by 2^-k; the moment is homogeneous of
    // degree s_i in A_i and S in (Z, mu·mu'), so it comes back times 2^(sum s_i a_i + 2kS).
    Real z_top = 0, mu_top = 0;
    for (std::size_t r = 0; r < n2; ++r) z_top = std::max(z_top, wide::fabs(z[r]));
    for (std::size_t r = 0; mu && r < n; ++r) mu_top = std::max(mu_top, wide::fabs(static_cast<Real>(mu[r])));
    if (!wide::isfinite(z_top) || !wide::isfinite(mu_top)) return std::numeric_limits<Real>::infinity();
    const Real spread = std::max(z_top, mu_top * mu_top);
    if (spread == 0) return 0;
    const int k = (exponent_of(spread) + 2) / 2;  // 4^k > spread
    std::int64_t back = 2 * static_cast<std::int64_t>(k) * S;

    const MultiIndexBox box(s);
    require_storage(8.0 * static_cast<double>(n2) * (3.0 * static_cast<double>(p) + 2) * static_cast<double>(box.size),
                    "the bound of the covariance factor's error");
    std::vector<Real> Z(n2), m(n, Real(0)), A(p * n2, Real(0));
    for (std::size_t r = 0; r < n2; ++r) Z[r] = wide::ldexp(wide::fabs(z[r]), -2 * k);
    for (std::size_t r = 0; mu && r < n; ++r) m[r] = wide::ldexp(wide::fabs(static_cast<Real>(mu[r])), -k);
    for (std::size_t i = 0; i < p; ++i) {
        Real top = 0;
        for (std::size_t r = 0; r < n2; ++r) top = std::max(top, wide::fabs(static_cast<Real>(a[i * n2 + r])));
        if (!wide::isfinite(top)) return std::numeric_limits<Real>::infinity();
        if (top == 0) {
            if (s[i] > 0) return 0;
            continue;
        }
        const int e = exponent_of(top) + 1;
        back += s[i] * e;
        for (std::size_t r = 0; r < n2; ++r)
            A[i * n2 + r] = wide::ldexp(wide::fabs(static_cast<Real>(a[i * n2 + r])), -e);
    }

    // Every operation is a sum, a product or a quotient of nonnegative numbers, rounded once:
    // the exact value is at most (1 - u)^-D times the computed one, D the longest chain of
    // roundings. B: n; P_q and w_q: |q|·n(p + 1) + n(p+1); h: that, a trace of n^2 + 1 and
    // the mean's 2n + p + 4; G_r: |r| levels of h, a sum of at most box terms and a quotient.
    const double nd = static_cast<double>(n), pd = static_cast<double>(p), Sd = static_cast<double>(S);
    const double boxd = static_cast<double>(box.size);
    const double h_depth = (Sd + 1) * nd * (pd + 1) + nd * nd + 3 * nd + pd + 6;
    const double depth = Sd * (h_depth + boxd + 3) + 10;
    // No product underflows where every nonzero scaled entry is at least 2^-t: an exact value
    // of the tables that is not 0 is an integer combination of monomials of at most 4S entries
    // (S of the A_i, S of Z, 2S of mu) over at most prod s_i!, so it is at least
    // 2^(-4St)/prod s_i!, and the computed one at least (1 - u)^D times that. Raising the
    // entries below 2^-t to it only raises M+ (its coefficients are nonnegative): t is the
    // largest (up to 64) that keeps that least value above R's least normal number, binary64
    // where t >= 12 and the values stay below 2^1000 (B <= n, P_q and w_q <= (pn^2)^|q|,
    // h_i[q] <= c·(2pn^2)^|q| with c = n^3 + Spn^2, G_r <= prod s_i!·(box·c·2pn^2)^|r|),
    // Wide otherwise (and +Inf where neither holds, S beyond several hundred).
    const double log2_factorials = pd * log2_factorial(Sd);
    const double log2X = Sd * (std::log2(boxd) + std::log2(nd * nd * nd + Sd * pd * nd * nd) + 1 +
                               std::log2(pd * nd * nd + 1)) +
                         log2_factorials + 8;
    auto largest_t = [&](double least_exponent) {
        return std::min(64.0, std::floor((-least_exponent - 4 - log2_factorials) / (4 * Sd)));
    };
    auto raise = [](std::vector<Real>& x, double t) {
        const Real least = wide::ldexp(Real(1), -static_cast<int>(t));
        for (Real& v : x)
            if (v > 0 && v < least) v = least;
    };
    Real value;
    if (const double t = largest_t(-1022); t >= 12 && log2X <= 1000) {
        raise(A, t);
        raise(Z, t);
        raise(m, t);
        const double g = scaled_moment<double>(A, Z, m, mu != nullptr, box, s, n, poller);
        value = static_cast<Real>(g) * (1 + (static_cast<Real>(depth) + 4) * Real(0x1p-52));
    } else if (const double t_wide = largest_t(-16382); t_wide >= 24) {
        raise(A, t_wide);
        raise(Z, t_wide);
        raise(m, t_wide);
        const Real g = scaled_moment<Real>(A, Z, m, mu != nullptr, box, s, n, poller);
        value = g * (1 + (static_cast<Real>(depth) + 4) * std::numeric_limits<Real>::epsilon());
    } else {
        return std::numeric_limits<Real>::infinity();
    }
    if (!wide::isfinite(value)) return std::numeric_limits<Real>::infinity();
    if (back > 1 << 20) return std::numeric_limits<Real>::infinity();
    const Real result = wide::ldexp(value, static_cast<int>(std::max<std::int64_t>(back, -(1 << 20))));
    return result > 0 ? result * (1 + std::numeric_limits<Real>::epsilon()) : std::numeric_limits<Real>::denorm_min();
}

}  // namespace mvnmoments
