#include "normal/input_scaling.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "normal/sum_bounds.hpp"

namespace mvnmoments {
namespace {

// A coordinate of exponent 0 is not in the moment: its h is always 0, so that its row and
// column of Sigma and its entry of mu enter the sums only as exact zeros. The scaling looks at
// the coordinates that take part (g_i != 0) alone.
bool takes_part(const std::vector<double>& g, std::size_t i) { return g[i] != 0; }

// The largest magnitude of Sigma's entries (i, j) of coordinates that take part, NaN if one of
// them is not finite.
double largest_form_entry(const double* sigma, const std::vector<double>& g) {
    const std::size_t n = g.size();
    double top = 0;
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i) {
            if (!takes_part(g, i) || !takes_part(g, j)) continue;
            if (!std::isfinite(sigma[i + j * n])) return std::nan("");
            top = std::max(top, std::fabs(sigma[i + j * n]));
        }
    return top;
}

// The same for mu.
double largest_mean_entry(const double* mu, const std::vector<double>& g) {
    double top = 0;
    for (std::size_t i = 0; i < g.size(); ++i) {
        if (!takes_part(g, i)) continue;
        if (!std::isfinite(mu[i])) return std::nan("");
        top = std::max(top, std::fabs(mu[i]));
    }
    return top;
}

// g'|Sigma|g · 2^-2c (the entries scaled first, so that it cannot overflow), over the
// coordinates that take part.
double scaled_absolute_form(const double* sigma, const std::vector<double>& g, int c) {
    const std::size_t n = g.size();
    double sum = 0;
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i)
            if (takes_part(g, i) && takes_part(g, j))
                sum += g[i] * std::fabs(std::ldexp(sigma[i + j * n], -2 * c)) * g[j];
    return sum;
}

// Largest terms within 2^±800 (a weight below 2^127 and a sum of terms leave room to 2^1023)
// stay unscaled, so that their bits do not change.
constexpr double safe_log2 = 800;

}  // namespace

int zero_mean_scale(const double* sigma, const std::vector<double>& g, std::int64_t m) {
    const double top = largest_form_entry(sigma, g);
    if (!(top > 0)) return 0;  // zero or not finite: nothing to gain
    const int c = std::ilogb(top) / 2;
    const double form = scaled_absolute_form(sigma, g, c) / 2;  // G·2^-2c, G = g'|Sigma|g/2
    if (!(form > 0)) return 0;
    const double log2_G = 2.0 * c + std::log2(form);
    const double L = static_cast<double>(m) * log2_G;  // log2 of the largest q^m
    if (L <= safe_log2 && L - log2_factorial(static_cast<double>(m)) >= -safe_log2) return 0;
    return static_cast<int>(std::lround(log2_G / 2));
}

int with_mean_scale(const double* mu, const double* sigma, const std::vector<double>& g, std::int64_t S) {
    const std::size_t n = g.size();
    const double top_sigma = largest_form_entry(sigma, g), top_mu = largest_mean_entry(mu, g);
    if (std::isnan(top_sigma) || std::isnan(top_mu) || !(top_sigma > 0 || top_mu > 0)) return 0;
    const int c = std::max(top_sigma > 0 ? std::ilogb(top_sigma) / 2 : -1100, top_mu > 0 ? std::ilogb(top_mu) : -1100);
    const double form = scaled_absolute_form(sigma, g, c);  // G·2^-2c, G = g'|Sigma|g
    double dot = 0;                                         // M·2^-c, M = g'|mu|
    for (std::size_t j = 0; j < n; ++j)
        if (takes_part(g, j)) dot += g[j] * std::fabs(std::ldexp(mu[j], -c));
    // log2 a_k(G, M) = k·c + log2 a_k(G·2^-2c, M·2^-c).
    double top = -INFINITY, L = 0;
    visit_log2_scaled_moments(form, dot, S, true, [&](std::int64_t k, double log2_a) {
        top = std::max(top, log2_a + static_cast<double>(k) * c);
        if (k == S) L = log2_a + static_cast<double>(S) * c;
    });
    if (!std::isfinite(L) || (top <= safe_log2 && L >= -safe_log2)) return 0;
    return static_cast<int>(std::lround(L / static_cast<double>(S)));
}

ScaledInputs scale_inputs(const double* sigma, const double* mu, const std::vector<double>& g, int k) {
    const std::size_t n = g.size();
    ScaledInputs scaled;
    scaled.k = k;
    if (k == 0) return scaled;
    // x·2^e, and whether that is exact; the finite entries of a coordinate that does not take
    // part are 0 (they only ever multiply an h of 0, and scaled they might not be finite), and
    // one that is not finite stays so, to give the NaN that 0·Inf gives the unscaled sum.
    auto scaled_entry = [&](double x, int e, bool used) {
        if (!used) return std::isfinite(x) ? 0.0 : x;
        const double y = std::ldexp(x, e);
        if (std::ldexp(y, -e) != x) scaled.exact = false;
        return y;
    };
    scaled.sigma.resize(n * n);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i)
            scaled.sigma[i + j * n] = scaled_entry(sigma[i + j * n], -2 * k, takes_part(g, i) && takes_part(g, j));
    if (mu) {
        scaled.mu.resize(n);
        for (std::size_t i = 0; i < n; ++i) scaled.mu[i] = scaled_entry(mu[i], -k, takes_part(g, i));
    }
    return scaled;
}

namespace {

// k·S, clamped to ±4000: beyond 2^±4000 every finite binary64 goes to ±Inf or ±0.
int back_exponent(int k, std::int64_t S) {
    return static_cast<int>(std::clamp(static_cast<double>(k) * static_cast<double>(S), -4000.0, 4000.0));
}

}  // namespace

double scale_back(double x, int k, std::int64_t S) {
    if (k == 0 || x == 0 || !std::isfinite(x)) return x;
    return std::ldexp(x, back_exponent(k, S));
}

double scale_back_up(double x, int k, std::int64_t S) {
    if (k == 0 || x == 0 || !std::isfinite(x)) return x;
    const int e = back_exponent(k, S);
    const double y = std::ldexp(x, e);
    // y·2^-e is exact for a finite y (it is x's size again); below x, the rounding went down.
    return std::isfinite(y) && std::ldexp(y, -e) < x ? std::nextafter(y, INFINITY) : y;
}

ScaledResult scaled_back(double value, double error, const ScaledInputs& scaled, std::int64_t S) {
    const double result = scale_back(value, scaled.k, S);
    if (!scaled.exact || !std::isfinite(value) || !(error >= 0)) return {result, infinite_bound};
    if (scaled.k == 0) return {result, error};
    const int e = back_exponent(scaled.k, S);
    if (std::isinf(result)) {
        // The largest double, scaled as the sum is (exactly, or no finite result is possible).
        const double largest = std::numeric_limits<double>::max();
        const double top = std::ldexp(largest, -e);
        if (!(top > 0) || std::ldexp(top, e) != largest || !(std::fabs(value) - error < top))
            return {result, infinite_bound};  // the moment overflows as well
        const double nearest = std::copysign(top, value);
        return {std::copysign(largest, value), scale_back_up(up(std::fabs(value - nearest) + error, 2), scaled.k, S)};
    }
    // value·2^e rounded once: its distance to value, scaled, is exact.
    const double rounding = std::fabs(std::ldexp(result, -e) - value);
    return {result, scale_back_up(up(error + rounding, 1), scaled.k, S)};
}

}  // namespace mvnmoments
