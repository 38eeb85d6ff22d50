#pragma once
// The quadratic-form pieces both normal-vector evaluators share, with the summation orders
// that their results depend on. h = g - v, with g = s/2 from the rounded exponents.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mvnmoments {

// g_k = 0.5·s_k, exact in F (s_k is an integer that a binary64 exponent rounded to).
template <class F>
std::vector<F> half_exponents(const std::vector<std::int64_t>& s) {
    std::vector<F> g(s.size());
    for (std::size_t k = 0; k < s.size(); ++k) g[k] = F(0.5) * static_cast<F>(s[k]);
    return g;
}

// g'Sigma g, through y = Sigma g formed column by column, then sum_j g_j·y_j in increasing j.
template <class F>
F quadratic_form(const F* sigma, const std::vector<F>& g) {
    const std::size_t n = g.size();
    std::vector<F> y(n, F(0));
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t j = 0; j < n; ++j) y[j] = y[j] + sigma[j + k * n] * g[k];
    F q = F(0);
    for (std::size_t j = 0; j < n; ++j) q = q + g[j] * y[j];
    return q;
}

// (Sigma h)_b = sum_j (g_j - v_j)·Sigma(j, b) in increasing j, for the counts v after a move;
// sigma_b is column b of Sigma.
template <class F>
F column_times_h(const F* sigma_b, const std::vector<F>& g, const std::int64_t* v) {
    F t = F(0);
    for (std::size_t j = 0; j < g.size(); ++j) t = t + (g[j] - static_cast<F>(v[j])) * sigma_b[j];
    return t;
}

}  // namespace mvnmoments
