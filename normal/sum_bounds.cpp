#include "normal/sum_bounds.hpp"

#include <algorithm>

namespace mvnmoments {

double power_perturbation(double A, double e, double beta, std::int64_t m) {
    if (!(e >= 0) || !(A >= 0) || !(beta >= 0)) return infinite_bound;
    if (e == 0 || beta == 0) return 0;
    if (std::isinf(A) || std::isinf(e)) return infinite_bound;
    const double md = static_cast<double>(m);
    const double eb = up(e * beta, 1);
    if (A == 0) return exp2_up(up(md * std::log2(eb), 2) + 0x1p-30 * (1 + md));  // (e·beta)^m
    // alpha = A^(1/m) through la = log(alpha): la_up >= log(alpha) >= la_down.
    const double la = std::log(A) / md;
    const double slack = std::fabs(la) * 0x1p-45 + 0x1p-60;
    const double la_up = la + slack, la_down = la - slack;
    // (alpha + e·beta)^m - alpha^m = alpha^m·expm1(m·log1p(e·beta/alpha)), increasing in
    // alpha as a whole and in the ratio t: alpha from above outside, from below in t.
    const double t = eb * std::exp(-la_down) * (1.0 + 0x1p-45);
    const double z = md * std::log1p(t) * (1.0 + 0x1p-45);
    const double log_expm1 = z > 700 ? z : std::log(std::expm1(z));  // log(e^z - 1) < z
    const double log_result = md * la_up + log_expm1;
    if (std::isnan(log_result)) return infinite_bound;
    // In base 2, with room for the errors of the products and logarithms above.
    const double L = log_result / std::log(2.0);
    return exp2_up(L + std::fabs(L) * 0x1p-40 + 0x1p-40);
}

double absolute_form_up(const double* sigma, const std::vector<double>& g) {
    const std::size_t n = g.size();
    double sum = 0;
    bool nonzero = false;  // some g_i |Sigma(i, j)| g_j > 0, whatever its products rounded to
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i) {
            sum += g[i] * std::fabs(sigma[i + j * n]) * g[j];
            nonzero = nonzero || (g[i] != 0 && g[j] != 0 && sigma[i + j * n] != 0);
        }
    // A form that is not 0 stays above 0: the bounds read 0 as "every q is an exact 0".
    return nonzero ? std::max(up(sum, 3.0 * static_cast<double>(n * n)), underflow_error) : 0.0;
}

std::vector<double> absolute_columns_up(const double* sigma, const std::vector<double>& g) {
    const std::size_t n = g.size();
    std::vector<double> columns(n);
    for (std::size_t b = 0; b < n; ++b) {
        double sum = 0;
        for (std::size_t j = 0; j < n; ++j) sum += g[j] * std::fabs(sigma[j + b * n]);
        columns[b] = up(sum, 2.0 * static_cast<double>(n));
    }
    return columns;
}

FreshForm::FreshForm(const double* sigma, std::size_t n, double h_top, double absolute_form) : n_(n), sigma_(sigma) {
    const double nd = static_cast<double>(n);
    const double plain_factor = up(gamma(2 * nd, 0x1p-53) * (1 + (3 * nd * nd + 2 * nd + 4) * 0x1p-52), 2);
    // The products of a row may underflow (n^2 of them, each error then multiplied by |h_j|),
    // and the n products h_j·y_j.
    plain_error_ = up(plain_factor * absolute_form, 1) + (nd * nd * (h_top + 1) + nd + 1) * underflow_error;
    error_factor_ = 2 * gamma(2 * nd * nd, 0x1p-53);
    underflow_ = 2 * nd * nd * underflow_error;  // the products high·H, low·H
    split_ = 2 * h_top < 0x1p13;
    high_.resize(n * n);
    low_.resize(n * n);
    for (std::size_t i = 0; i < n * n && split_; ++i) {
        const double x = sigma[i];
        if (x != 0 && !(std::fabs(x) >= 0x1p-900 && std::fabs(x) <= 0x1p900)) split_ = false;
        // Veltkamp's split: high has 26 significant bits, low = x - high at most 26.
        const double c = 0x1.0000002p27 * x;  // (2^27 + 1)·x
        high_[i] = c - (c - x);
        low_[i] = x - high_[i];
        if (high_[i] + low_[i] != x) split_ = false;
    }
}

FreshValue FreshForm::plain(const double* h) const {
    double q = 0;  // h'Sigma h, row by row
    for (std::size_t j = 0; j < n_; ++j) {
        double y = 0;
        for (std::size_t k = 0; k < n_; ++k) y += sigma_[j + k * n_] * h[k];
        q += h[j] * y;
    }
    return {q, plain_error_};
}

}  // namespace mvnmoments
