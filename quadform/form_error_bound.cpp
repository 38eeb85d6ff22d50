#include "quadform/form_error_bound.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "normal/error_bounds.hpp"

namespace mvnmoments {
namespace {

using Wide = long double;

constexpr Wide wide_infinity = std::numeric_limits<Wide>::infinity();
// The least positive long double: at least the error of one of its operations that
// underflows, and of a binary128 value that it cannot hold.
constexpr Wide wide_underflow = std::numeric_limits<Wide>::denorm_min();
// u of binary128, and 2u, for gamma_k <= (k + 1)·2u while k·u stays below 2^-20.
constexpr Wide quad_u = 0x1p-113L, quad_2u = 0x1p-112L;

// An upper bound of the exact value of a nonnegative quantity computed in long double with
// at most `ops` roundings of nonnegative operands (u = 2^-LDBL_MANT_DIG), as up() does in
// binary64.
Wide up_wide(Wide x, double ops) {
    constexpr Wide unit = std::numeric_limits<Wide>::epsilon();  // 2u
    if (!(ops <= 0x1p30)) return wide_infinity;
    return x * (1 + (static_cast<Wide>(ops) + 4) * unit) + wide_underflow;
}

// gamma_k of binary128, rounded up.
Wide quad_gamma(double k) { return (static_cast<Wide>(k) + 1) * quad_2u; }

// |x| in long double, within a relative 2^-LDBL_MANT_DIG (and wide_underflow) of |x|.
Wide wide_magnitude(Quad x) {
#if LDBL_MANT_DIG == 113
    return std::fabs(x);
#else
    return std::fabs(static_cast<Wide>(static_cast<__float128>(x)));
#endif
}

// A long double bound as a binary64 one, rounded up.
double double_up(Wide x) {
    if (std::isnan(x)) return infinite_bound;
    double d = static_cast<double>(x);
    if (static_cast<Wide>(d) < x) d = std::nextafter(d, infinite_bound);
    return d;
}

}  // namespace

void EntryErrors::start(const double* a, const std::int64_t* s, const std::int64_t* v) {
    // C(r) = f_1·A_1(r) + ... + f_p·A_p(r), p products and p - 1 sums from the first:
    // |C - Cexact| <= gamma_p·sum_i |f_i·A_i(r)|.
    const std::size_t n2 = e_.size(), p = static_cast<std::size_t>(p_);
    const double g = gamma(p_, 0x1p-53);
    for (std::size_t r = 0; r < n2; ++r) {
        double sum = 0;
        for (std::size_t i = 0; i < p; ++i) sum += std::fabs(static_cast<double>(s[i] - 2 * v[i]) * a[r + i * n2]);
        e_[r] = g * sum;
    }
    moves_ = 0;
}

double EntryErrors::factor() const { return 1 + (2 * p_ + 2 * moves_ + 8) * 0x1p-52; }

// A product of the build or u·|C| of a move that underflows loses up to 2^-1074 each.
double EntryErrors::floor() const { return (p_ + moves_ + 1) * 2 * underflow_error; }

FormBoundSetup form_bound_setup(const double* a, const double* a_read, const double* mu, const double* e,
                                std::int64_t n_in, std::int64_t p_in, std::int64_t S, int scale) {
    FormBoundSetup setup;
    setup.n = n_in < 0 ? 0 : n_in;
    setup.S = S;
    const auto n = static_cast<std::size_t>(setup.n), p = static_cast<std::size_t>(p_in < 0 ? 0 : p_in);
    setup.defined = integral_exponents(e, static_cast<std::int64_t>(p));
    // The eigen step reads the upper triangle, the mean iterate all of C: the bound is for a
    // symmetric C, which every host gives.
    for (std::size_t i = 0; i < p && setup.defined; ++i) {
        const double* m = a_read + i * n * n;
        for (std::size_t col = 0; col < n; ++col)
            for (std::size_t row = 0; row < col; ++row)
                if (!(m[row + col * n] == m[col + row * n]) && !std::isnan(m[row + col * n])) setup.defined = false;
    }
    if (scale != 0)
        for (std::size_t r = 0; r < n * n * p; ++r)
            if (std::ldexp(a_read[r], scale) != a[r]) setup.exact_scaling = false;
    Wide norm = 0;
    for (std::size_t i = 0; mu && i < n; ++i) norm += static_cast<Wide>(mu[i]) * mu[i];
    setup.mu_norm = up_wide(std::sqrt(up_wide(norm, 2.0 * static_cast<double>(n))), 1);
    return setup;
}

EigenStepBound::EigenStepBound(const FormBoundSetup& setup, const double* mu)
    : setup_(setup), mu_(mu), trace_(static_cast<std::size_t>(setup.S) + 1), cplus_(trace_.size()),
      delta_(trace_.size()), dplus_(trace_.size()), slope_(trace_.size()) {}

long double EigenStepBound::error(const double* c, const double* errors, double factor, double floor,
                                  const EigenStepWorkspace& ws) {
    const auto n = static_cast<std::size_t>(setup_.n);
    const std::int64_t S = setup_.S;
    const double nd = static_cast<double>(n);
    if (n == 0 || S == 0) return 0;  // d_S = 0 (or d_0 = 1) exactly
    // ||C||_F of C as computed, and ||C - Cexact||_F <= ||e||_F·factor + n·floor.
    Wide size = 0, spread = 0;
    for (std::size_t r = 0; r < n * n; ++r) size += static_cast<Wide>(c[r]) * c[r];
    if (errors)
        for (std::size_t r = 0; r < n * n; ++r) spread += static_cast<Wide>(errors[r]) * errors[r];
    if (!std::isfinite(size)) return wide_infinity;
    const double squares = 2 * nd * nd + 2;
    const Wide norm = up_wide(std::sqrt(up_wide(size, squares)), 1);
    const Wide entries = errors ? up_wide(std::sqrt(up_wide(spread, squares)) * factor + nd * floor, 4) : 0;
    // Weyl: every eigenvalue of C as computed is within delta of one of Cexact.
    Wide largest = 0;
    for (std::size_t r = 0; r < n; ++r) largest = std::max(largest, static_cast<Wide>(std::fabs(ws.eigenvalues[r])));
    const Wide backward = up_wide(eigenvalue_backward_factor * nd * 0x1p-53L * norm, 3);
    const Wide delta = up_wide(backward + entries, 1);
    // trace_[j] >= sum_r (|lambda_r| + delta)^j.
    std::fill(trace_.begin(), trace_.end(), Wide(0));
    for (std::size_t r = 0; r < n; ++r) {
        const Wide base = std::fabs(static_cast<Wide>(ws.eigenvalues[r])) + delta;
        Wide power = 1;
        for (std::int64_t j = 1; j <= S; ++j) {
            power = power * base;
            trace_[static_cast<std::size_t>(j)] += power;
        }
    }
    // The mean iterate: ||C||_2 <= spectral (C as computed, symmetric), ||Cexact||_2 <= reach;
    // the iterate's error `drift` after j products, ||Cexact^j mu|| <= length.
    const Wide spectral = up_wide(largest + backward, 2), reach = up_wide(spectral + entries, 1);
    const Wide gamma_n = static_cast<Wide>(gamma(nd, 0x1p-53));
    const Wide nu = setup_.mu_norm;
    Wide length = nu, drift = 0;
    for (std::int64_t j = 1; j <= S; ++j) {
        const auto i = static_cast<std::size_t>(j);
        const Wide jd = static_cast<Wide>(j);
        const Wide t = up_wide(trace_[i], 2.0 * static_cast<double>(j) + nd + 2);
        const Wide t_before = i > 1 ? up_wide(trace_[i - 1], 2.0 * static_cast<double>(j) + nd) : nd;
        // c_j = t_j: |t - sum lambda^j| <= j·delta·sum (|lambda| + delta)^(j-1), and the
        // powers and sum in binary128.
        Wide change = jd * delta * t_before + quad_gamma(static_cast<double>(j) + nd) * t;
        if (mu_) {
            // u_j = C·u_{j-1} + f, |f| <= gamma_n·|C||u_{j-1}|: ||f|| <= gamma_n·||C||_F·||u_{j-1}||.
            drift = up_wide(spectral * drift + entries * length + gamma_n * norm * (length + drift) +
                                nd * std::sqrt(nd) * underflow_error,
                            10);
            length = up_wide(reach * length, 1);
            // m_j = mu'u_j in binary64, within gamma_n·|mu|'|u_j|; j·m_j and the sum in binary128.
            const Wide m_size = up_wide(nu * (length + drift) * (1 + gamma_n), 3);
            const Wide m_error = nu * drift + gamma_n * m_size + nd * underflow_error;
            change += jd * m_error + quad_2u * (jd * m_size + t);
        }
        const Wide x = wide_magnitude(ws.cumulants[i - 1]) * (1 + 0x1p-62L) + wide_underflow;
        delta_[i] = up_wide(change, 12);
        cplus_[i] = up_wide(x + delta_[i], 1);
    }
    // |P(c + eta) - P(c)| <= P(|c| + Delta) - P(|c|) <= sum_j Delta_j·dP/dc_j(|c| + Delta):
    // the recursion at c+ = |c| + Delta and its derivative along Delta, each sum in two halves
    // so that the chains of additions are short.
    dplus_[0] = 1;
    slope_[0] = 0;
    for (std::int64_t j = 1; j <= S; ++j) {
        Wide a = 0, b = 0, b2 = 0;
        for (std::int64_t l = 0; l < j; ++l) {
            const auto i = static_cast<std::size_t>(j - l), k = static_cast<std::size_t>(l);
            a += cplus_[i] * dplus_[k];
            b += delta_[i] * dplus_[k];
            b2 += cplus_[i] * slope_[k];
        }
        const Wide twice = static_cast<Wide>(2 * j);
        dplus_[static_cast<std::size_t>(j)] = a / twice;
        slope_[static_cast<std::size_t>(j)] = (b + b2) / twice;
    }
    const double ops = 2.0 * static_cast<double>(S) * static_cast<double>(S + 3) + 8;
    const Wide top = dplus_[static_cast<std::size_t>(S)], slope = slope_[static_cast<std::size_t>(S)];
    // The binary128 recursion's own roundings: within gamma_{S(S+3)} of P(|c|) <= P(c+).
    return up_wide(
        up_wide(slope, ops) + quad_gamma(static_cast<double>(S) * static_cast<double>(S + 3)) * up_wide(top, ops), 2);
}

BoundedSum<Quad> FormBlockBound::sum(Quad acc) const {
    const double K = static_cast<double>(terms);
    // |w·d - term| <= |w|·(d's bound) + 2u·|term| (the weight beyond 2^113, the product),
    // and each addition u·|acc|; the magnitudes as binary64 (one rounding each, and 2^-1074
    // for a magnitude that rounds to 0).
    const Wide rounded = up_wide(
        2 * static_cast<Wide>(up(magnitude, 2 * K)) + static_cast<Wide>(up(partials, 2 * K)) + 3 * K * underflow_error,
        4);
    const Wide bound = up_wide(up_wide(weighted, K + 2) * (1 + 0x1p-62L) + quad_u * rounded * (1 + 0x1p-100L), 2);
    return {acc, magnitude, double_up(bound)};
}

namespace {

// The bound on the scaled sum taken back by 2^scale_bits and through the rounding to
// binary64 of `result`.
Accuracy finished(double scaled_bound, double result, double sum, double magnitude, std::int64_t scale_bits,
                  const FormBoundSetup& setup) {
    double error = scaled_bound;
    if (scale_bits != 0)
        error = setup.exact_scaling
                    ? up(std::ldexp(error, static_cast<int>(std::min<std::int64_t>(scale_bits, 4096))), 1)
                    : infinite_bound;
    error = up(error + 0x1p-53 * std::fabs(result), 2) + underflow_error;
    return walk_accuracy(result, error, sum, magnitude, setup.defined, "quad");
}

}  // namespace

Accuracy form_sum_accuracy(const AddedBlocks<Quad>& added, double result, std::int64_t scale_bits,
                           const FormBoundSetup& setup, std::size_t blocks) {
    const double b = static_cast<double>(blocks);
    const double scaled = up(up(added.bound, b) + 0x1p-113 * up(added.partials + b * underflow_error, b), 2);
    return finished(scaled, result, static_cast<double>(added.sum), added.magnitude, scale_bits, setup);
}

Accuracy form_step_accuracy(long double error, Quad d, double result, std::int64_t scale_bits,
                            const FormBoundSetup& setup) {
    // S! times d in binary128, S roundings: within gamma_S·S!·|d|, and S!·error from d's.
    Wide factorial = 1;
    for (std::int64_t j = 2; j <= setup.S; ++j) factorial *= static_cast<Wide>(j);
    const double S = static_cast<double>(setup.S);
    factorial = up_wide(factorial, S);
    const Wide bound = up_wide(error * factorial + quad_gamma(S) * wide_magnitude(d) * factorial, 3);
    return finished(double_up(bound), result, 0, 0, scale_bits, setup);
}

Accuracy form_trace_accuracy(const double* a, const double* mu, double result, std::int64_t scale_bits,
                             const FormBoundSetup& setup) {
    const auto n = static_cast<std::size_t>(setup.n);
    const double nd = static_cast<double>(n);
    // tr A in binary128 (n sums): gamma_n·sum |A(i, i)|; mu'(A·mu) in binary64: gamma_2n·|mu|'|A||mu|
    // and 2^-1074 for each of the 2n^2 products.
    Wide diagonal = 0, form = 0, mu_sum = 0;
    for (std::size_t i = 0; i < n; ++i) diagonal += std::fabs(static_cast<Wide>(a[i + i * n]));
    for (std::size_t j = 0; mu && j < n; ++j) {
        mu_sum += std::fabs(static_cast<Wide>(mu[j]));
        for (std::size_t i = 0; i < n; ++i)
            form += std::fabs(static_cast<Wide>(mu[i])) * std::fabs(static_cast<Wide>(a[i + j * n])) *
                    std::fabs(static_cast<Wide>(mu[j]));
    }
    const Wide trace_error = quad_gamma(nd) * up_wide(diagonal, nd);
    const Wide mean_error = mu ? static_cast<Wide>(gamma(2 * nd, 0x1p-53)) * up_wide(form, 3 * nd * nd) +
                                     2 * nd * (up_wide(mu_sum, nd) + 1) * underflow_error
                               : 0;
    // The sum of the two in binary128: u·|sum| <= u·(|tr| + |mean| + errors).
    const Wide sum_size = up_wide(diagonal + form + trace_error + mean_error, 4);
    const Wide bound = up_wide(trace_error + mean_error + quad_u * sum_size, 3);
    return finished(double_up(bound), result, 0, 0, scale_bits, setup);
}

}  // namespace mvnmoments
