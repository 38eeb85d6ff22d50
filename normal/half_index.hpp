#pragma once
// The quadratic-form pieces both normal-vector evaluators share, with the summation orders
// that their results depend on. h = g - v, with g = s/2 from the rounded exponents; every
// h_j is exact in F (an integer or a half below 2^53).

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

// h = g - v for the counts v.
template <class F>
void set_h(std::vector<F>& h, const std::vector<F>& g, const std::int64_t* v) {
    for (std::size_t j = 0; j < g.size(); ++j) h[j] = g[j] - static_cast<F>(v[j]);
}

// h'Sigma h, through y = Sigma h formed column by column, then sum_j h_j·y_j in increasing j.
template <class F>
F quadratic_form(const F* sigma, const std::vector<F>& h) {
    const std::size_t n = h.size();
    std::vector<F> y(n, F(0));
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t j = 0; j < n; ++j) y[j] = y[j] + sigma[j + k * n] * h[k];
    F q = F(0);
    for (std::size_t j = 0; j < n; ++j) q = q + h[j] * y[j];
    return q;
}

// sum_j h_j·x_j over j < n in increasing j from +0: (Sigma h)_b for column b of Sigma, or h'mu.
template <class F>
F dot_h(const F* h, const F* x, std::size_t n) {
    F t = F(0);
    for (std::size_t j = 0; j < n; ++j) t = t + h[j] * x[j];
    return t;
}

}  // namespace mvnmoments
