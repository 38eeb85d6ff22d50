#include "quadform/eigen/bounds/form_bounds.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/arithmetic/rounding_bounds.hpp"

namespace mvnmoments {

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
    // The uncertainties: p products by |f_i| >= 1 (or 0, exact) and p sums, 2p roundings more.
    if (uncertain_)
        for (std::size_t r = 0; r < n2; ++r) {
            double sum = 0;
            for (std::size_t i = 0; i < p; ++i)
                sum += std::fabs(static_cast<double>(s[i] - 2 * v[i])) * uncertain_[r + i * n2];
            e_[r] = e_[r] + sum;
        }
    moves_ = 0;
}

double EntryErrors::factor() const { return 1 + ((uncertain_ ? 4 : 2) * p_ + 2 * moves_ + 8) * 0x1p-52; }

// A product of the build or u·|C| of a move that underflows loses up to 2^-1074 each.
Wide EntryErrors::floor() const { return static_cast<Wide>(p_ + moves_ + 1) * Wide(0x1p-1073); }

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
    setup.mu_norm = up_wide(wide::sqrt(up_wide(norm, 2.0 * static_cast<double>(n))), 1);
    return setup;
}

BoundedSum<Quad> FormBlockBound::sum(Quad acc) const {
    const double K = static_cast<double>(terms);
    // |w·d - term| <= |w|·(d's bound) + 2u·|term| (the weight beyond 2^113, the product),
    // and each addition u·|acc|; the magnitudes as binary64 (one rounding each, and 2^-1074
    // for a magnitude that rounds to 0).
    const Wide rounded = up_wide(
        2 * static_cast<Wide>(up(magnitude, 2 * K)) + static_cast<Wide>(up(partials, 2 * K)) + 3 * K * underflow_error,
        4);
    const Wide bound = up_wide(up_wide(weighted, K + 2) * (1 + Wide(0x1p-62)) + quad_u * rounded * (1 + Wide(0x1p-100)),
                               2);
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

Accuracy form_step_accuracy(Wide error, Quad d, double result, std::int64_t scale_bits, const FormBoundSetup& setup) {
    // S! times d in binary128, S roundings: within gamma_S·S!·|d|, and S!·error from d's.
    Wide factorial = 1;
    for (std::int64_t j = 2; j <= setup.S; ++j) factorial *= static_cast<Wide>(j);
    const double S = static_cast<double>(setup.S);
    factorial = up_wide(factorial, S);
    const Wide bound = up_wide(error * factorial + quad_gamma(S) * wide_magnitude(d) * factorial, 3);
    return finished(double_up(bound), result, 0, 0, scale_bits, setup);
}

Accuracy form_trace_accuracy(const double* a, const double* mu, double result, std::int64_t scale_bits,
                             const FormBoundSetup& setup, Wide uncertain) {
    const auto n = static_cast<std::size_t>(setup.n);
    const double nd = static_cast<double>(n);
    // tr A in binary128 (n sums): gamma_n·sum |A(i, i)|; mu'(A·mu) in binary64:
    // gamma_2n·|mu|'|A||mu| and 2^-1074 for each of the 2n^2 products.
    Wide diagonal = 0, form = 0, mu_sum = 0;
    for (std::size_t i = 0; i < n; ++i) diagonal += wide::fabs(static_cast<Wide>(a[i + i * n]));
    for (std::size_t j = 0; mu && j < n; ++j) {
        mu_sum += wide::fabs(static_cast<Wide>(mu[j]));
        for (std::size_t i = 0; i < n; ++i)
            form += wide::fabs(static_cast<Wide>(mu[i])) * wide::fabs(static_cast<Wide>(a[i + j * n])) *
                    wide::fabs(static_cast<Wide>(mu[j]));
    }
    const Wide trace_error = quad_gamma(nd) * up_wide(diagonal, nd);
    const Wide mean_error = mu ? static_cast<Wide>(gamma(2 * nd, 0x1p-53)) * up_wide(form, 3 * nd * nd) +
                                     2 * nd * (up_wide(mu_sum, nd) + 1) * underflow_error
                               : 0;
    // The sum of the two in binary128: u·|sum| <= u·(|tr| + |mean| + errors).
    const Wide sum_size = up_wide(diagonal + form + trace_error + mean_error, 4);
    const Wide bound = uncertain > 0 ? up_wide(trace_error + mean_error + quad_u * sum_size + uncertain, 4)
                                     : up_wide(trace_error + mean_error + quad_u * sum_size, 3);
    return finished(double_up(bound), result, 0, 0, scale_bits, setup);
}

}  // namespace mvnmoments
