#include "normal/product_moment_with_mean.hpp"

#include <cstddef>
#include <vector>

#include "core/exponents.hpp"
#include "core/memory_error.hpp"
#include "core/multi_index_walk.hpp"
#include "core/quad.hpp"
#include "core/widened.hpp"
#include "normal/quadratic_form.hpp"

namespace mvnmoments {
namespace {

// a_S for h'x ~ N(m, q): a_0 = 1, a_1 = m, a_k = (q·a_{k-2} + m·a_{k-1}) / k. The recurrence
// carries the whole 1/S! scaling, one division per step.
template <class F>
F scaled_normal_moment(F q, F m, std::int64_t S) {
    if (S == 1) return m;
    F before = F(1);  // a_{k-2}
    F last = m;       // a_{k-1}
    for (std::int64_t k = 2; k <= S; ++k) {
        const F next = (q * before + m * last) / static_cast<F>(k);
        before = last;
        last = next;
    }
    return last;
}

// The operation order below is part of the result: each product, sum and quotient is
// rounded once in F, in exactly this sequence.
template <class F>
double with_mean_moment(const double* mu_in, const double* sigma_in, const double* e, std::int64_t n) {
    const std::vector<std::int64_t> s = round_exponents(e, n);
    const std::int64_t S = total_order(s);
    if (S == 0) return 1.0;
    const auto N = static_cast<std::size_t>(n);

    const Widened<F> sigma(sigma_in, N * N);
    const Widened<F> mu(mu_in, N);
    auto column = [&](std::size_t k) { return sigma.data() + k * N; };  // Sigma(:, k)

    const std::vector<F> g = half_exponents<F>(s);  // h = g - v at the current multi-index
    F q = quadratic_form(sigma.data(), g);         // q = h'Sigma h
    F m = F(0);                                    // m = h'mu
    for (std::size_t j = 0; j < N; ++j) m = m + g[j] * mu[j];

    MultiIndexWalk walk(s);
    const std::int64_t T = walk.term_count();
    F acc = F(0);
    for (std::int64_t term = 0;;) {
        acc = acc + static_cast<F>(walk.weight()) * scaled_normal_moment(q, m, S);
        if (++term == T) break;

        // h_new = h_old - d·e_b gives h_new'Sigma h_new = q - 2d·(Sigma h_new)_b - Sigma(b, b)
        // and h_new'mu = m - d·mu_b.
        const WalkStep step = walk.advance();
        const auto b = static_cast<std::size_t>(step.coordinate);
        const F* sigma_b = column(b);
        const F t = column_times_h(sigma_b, g, walk.counts().data());  // (Sigma h_new)_b
        const F two_t = t + t;  // exact
        if (step.direction > 0) {
            q = (q - two_t) - sigma_b[b];
            m = m - mu[b];
        } else {
            q = (q + two_t) - sigma_b[b];
            m = m + mu[b];
        }
    }
    return static_cast<double>(acc);
}

}  // namespace

double product_moment_with_mean(const double* mu, const double* sigma, const double* e, std::int64_t n) {
    return reporting_memory_errors([&] { return with_mean_moment<double>(mu, sigma, e, n); });
}

double product_moment_with_mean_quad(const double* mu, const double* sigma, const double* e, std::int64_t n) {
    return reporting_memory_errors([&] { return with_mean_moment<Quad>(mu, sigma, e, n); });
}

}  // namespace mvnmoments
