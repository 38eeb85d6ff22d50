#include "normal/product_moment_zero_mean.hpp"

#include <cstddef>
#include <vector>

#include "core/exponents.hpp"
#include "core/integer_power.hpp"
#include "core/memory_error.hpp"
#include "core/multi_index_walk.hpp"
#include "core/quad.hpp"
#include "core/widened.hpp"
#include "normal/quadratic_form.hpp"

namespace mvnmoments {
namespace {

// The operation order below is part of the result: each product, sum and quotient is
// rounded once in F, in exactly this sequence.
template <class F>
double zero_mean_moment(const double* sigma_in, const double* e, std::int64_t n) {
    const std::vector<std::int64_t> s = round_exponents(e, n);
    const std::int64_t S = total_order(s);
    if (S == 0) return 1.0;
    if (S % 2 != 0) return 0.0;  // odd moments of a centred normal vanish
    const std::int64_t m = S / 2;
    const auto N = static_cast<std::size_t>(n);

    const Widened<F> sigma(sigma_in, N * N);
    auto column = [&](std::size_t k) { return sigma.data() + k * N; };  // Sigma(:, k)

    const std::vector<F> g = half_exponents<F>(s);    // h = g - v at the current multi-index
    F q = quadratic_form(sigma.data(), g) * F(0.5);  // q = h'Sigma h / 2

    MultiIndexWalk walk(s);
    const std::int64_t T = walk.term_count();
    F acc = F(0);
    for (std::int64_t term = 0;;) {
        const F p = integer_power(q, m);  // q(h)^m
        acc = acc + static_cast<F>(walk.weight()) * p;
        if (++term == T) break;

        // h_new = h_old - d·e_b gives h_new'Sigma h_new / 2 = q - d·(Sigma h_new)_b - Sigma(b, b)/2.
        const WalkStep step = walk.advance();
        const auto b = static_cast<std::size_t>(step.coordinate);
        const F* sigma_b = column(b);
        const F t = column_times_h(sigma_b, g, walk.counts().data());  // (Sigma h_new)_b
        const F r = F(0.5) * sigma_b[b];
        q = step.direction > 0 ? (q - t) - r : (q + t) - r;
    }

    // 1/m! as m - 1 successive divisions by 2, 3, ..., m.
    for (std::int64_t k = 2; k <= m; ++k) acc = acc / static_cast<F>(k);
    return static_cast<double>(acc);
}

}  // namespace

double product_moment_zero_mean(const double* sigma, const double* e, std::int64_t n) {
    return reporting_memory_errors([&] { return zero_mean_moment<double>(sigma, e, n); });
}

double product_moment_zero_mean_quad(const double* sigma, const double* e, std::int64_t n) {
    return reporting_memory_errors([&] { return zero_mean_moment<Quad>(sigma, e, n); });
}

}  // namespace mvnmoments
