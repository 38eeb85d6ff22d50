#include "normal/product_moment_with_mean.hpp"

#include <cstddef>
#include <type_traits>
#include <vector>

#include "core/exponents.hpp"
#include "core/memory_error.hpp"
#include "core/multi_index_walk.hpp"
#include "core/walk_sum.hpp"
#include "core/quad.hpp"
#include "core/widened.hpp"
#include "normal/quadratic_form.hpp"

namespace mvnmoments {
namespace {

// a_S for h'x ~ N(m, q): a_0 = 1, a_1 = m, a_k = (q·a_{k-2} + m·a_{k-1}) / k. The recurrence
// carries the whole 1/S! scaling, one division per step. With a poller, a very long
// recurrence is checked every 2^16 steps.
template <class F>
F scaled_normal_moment(F q, F m, std::int64_t S, Poller* poller) {
    if (S == 1) return m;
    F before = F(1);  // a_{k-2}
    F last = m;       // a_{k-1}
    constexpr std::int64_t chunk = 65536;
    for (std::int64_t start = 2; start <= S; start += chunk) {
        if (poller && start > 2) poller->check_now();
        const std::int64_t end = S - start < chunk ? S : start + chunk - 1;
        for (std::int64_t k = start; k <= end; ++k) {
            const F next = (q * before + m * last) / static_cast<F>(k);
            before = last;
            last = next;
        }
    }
    return last;
}

// The operation order below is part of the result: each product, sum and quotient is
// rounded once in F, in exactly this sequence.
template <class F>
class WithMeanMoment final : public WalkSum<WithMeanMoment<F>> {
    using Base = WalkSum<WithMeanMoment<F>>;
    using Base::S_, Base::s_, Base::walks_;

public:
    WithMeanMoment(const double* mu, const double* sigma, const double* e, std::int64_t n)
        : Base(round_exponents(e, n), [](std::int64_t S) { return S != 0; }), n_(static_cast<std::size_t>(n)),
          sigma_(sigma, walks_ ? n_ * n_ : 0), mu_(mu, walks_ ? n_ : 0), g_(half_exponents<F>(s_)), mu_input_(mu),
          sigma_input_(sigma) {}

    ProblemIdentity identity() const override {
        return {"product_moment_with_mean", sum_format_of<F>(),
                this->digest({{mu_input_, n_}, {sigma_input_, n_ * n_}})};
    }

    std::optional<double> direct_result(Poller*, Accuracy*) const override {
        if (S_ == 0) return 1.0;
        return std::nullopt;
    }
    std::int64_t minimum_block() const override { return 1024; }
    double nanoseconds_per_term() const override {
        const double operations = 4.0 * static_cast<double>(S_) + 3.0 * static_cast<double>(n_);
        return operations * (std::is_same_v<F, Quad> ? 20.0 : 1.0);
    }

    double combine(std::span<const BlockSum> block_sums, Accuracy*) const override {
        return static_cast<double>(Base::template added_block_sums<F>(block_sums));
    }

private:
    friend Base;

    template <class Walk, class Tick>
    F sum_terms(Walk& walk, std::int64_t first, std::int64_t last, Tick&& tick, Poller* poller) const {
        const std::size_t n = n_;
        const std::int64_t S = S_;
        const F* sigma = sigma_.data();
        const F* mu = mu_.data();
        const F* g = g_.data();
        std::vector<F> h_storage(n);
        F* h = h_storage.data();
        set_h(h_storage, g_, walk.counts().data());
        F q = quadratic_form(sigma, h_storage);  // q = h'Sigma h
        F m = dot_h(h, mu, n);                   // m = h'mu
        F acc = F(0);
        for_each_term(
            walk, first, last, [&](auto w) { acc = acc + static_cast<F>(w) * scaled_normal_moment(q, m, S, poller); },
            [&](std::int64_t b_in, std::int64_t d, std::int64_t v) {
                // h_new = h_old - d·e_b: h_new'Sigma h_new = q - 2d·(Sigma h_new)_b - Sigma(b, b)
                // and h_new'mu = m - d·mu_b.
                const auto b = static_cast<std::size_t>(b_in);
                const F* sigma_b = sigma + b * n;
                h[b] = g[b] - static_cast<F>(v);
                const F t = dot_h(h, sigma_b, n);  // (Sigma h_new)_b
                const F two_t = t + t;             // exact
                if (d > 0) {
                    q = (q - two_t) - sigma_b[b];
                    m = m - mu[b];
                } else {
                    q = (q + two_t) - sigma_b[b];
                    m = m + mu[b];
                }
            },
            tick);
        return acc;
    }

    std::size_t n_;
    Widened<F> sigma_, mu_;
    std::vector<F> g_;                       // s/2; h = g - v at the current multi-index
    const double *mu_input_, *sigma_input_;  // as given, for identity()
};

template <class F>
std::unique_ptr<MomentProblem> make_problem(const double* mu, const double* sigma, const double* e, std::int64_t n) {
    return reporting_memory_errors([&] { return std::make_unique<WithMeanMoment<F>>(mu, sigma, e, n); });
}

}  // namespace

std::unique_ptr<MomentProblem> product_moment_with_mean_problem(const double* mu, const double* sigma, const double* e,
                                                                std::int64_t n) {
    return make_problem<double>(mu, sigma, e, n);
}

std::unique_ptr<MomentProblem> product_moment_with_mean_quad_problem(const double* mu, const double* sigma,
                                                                     const double* e, std::int64_t n) {
    return make_problem<Quad>(mu, sigma, e, n);
}

double product_moment_with_mean(const double* mu, const double* sigma, const double* e, std::int64_t n,
                                const EvaluationOptions& options) {
    return reporting_memory_errors([&] { return evaluate(*make_problem<double>(mu, sigma, e, n), options); });
}

double product_moment_with_mean_quad(const double* mu, const double* sigma, const double* e, std::int64_t n,
                                     const EvaluationOptions& options) {
    return reporting_memory_errors([&] { return evaluate(*make_problem<Quad>(mu, sigma, e, n), options); });
}

}  // namespace mvnmoments
