#include "normal/product_moment_zero_mean.hpp"

#include <cmath>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "core/exponents.hpp"
#include "core/integer_power.hpp"
#include "core/memory_error.hpp"
#include "core/multi_index_walk.hpp"
#include "core/walk_sum.hpp"
#include "core/quad.hpp"
#include "core/widened.hpp"
#include "normal/quadratic_form.hpp"

namespace mvnmoments {
namespace {

// The operation order below is part of the result: each product, sum and quotient is
// rounded once in F, in exactly this sequence.
template <class F>
class ZeroMeanMoment final : public WalkSum<ZeroMeanMoment<F>> {
    using Base = WalkSum<ZeroMeanMoment<F>>;
    using Base::S_, Base::s_, Base::walks_;

public:
    ZeroMeanMoment(const double* sigma, const double* e, std::int64_t n)
        : Base(round_exponents(e, n), [](std::int64_t S) { return S != 0 && S % 2 == 0; }),
          n_(static_cast<std::size_t>(n)), m_(S_ / 2), sigma_(sigma, walks_ ? n_ * n_ : 0), g_(half_exponents<F>(s_)),
          sigma_input_(sigma) {}

    ProblemIdentity identity() const override {
        return {"product_moment_zero_mean", sum_format_of<F>(), this->digest({{sigma_input_, n_ * n_}})};
    }
    std::optional<double> direct_result(Poller*, Accuracy*) const override {
        if (S_ == 0) return 1.0;
        if (S_ % 2 != 0) return 0.0;  // odd moments of a centred normal vanish
        return std::nullopt;
    }
    std::int64_t minimum_block() const override { return 1024; }
    double nanoseconds_per_term() const override {
        const double operations = 2.0 * std::log2(static_cast<double>(m_) + 1.0) + 3.0 * static_cast<double>(n_) + 4.0;
        return operations * (std::is_same_v<F, Quad> ? 20.0 : 1.0);
    }

    double combine(std::span<const BlockSum> block_sums, Accuracy*) const override {
        F acc = Base::template added_block_sums<F>(block_sums);
        // 1/m! as m - 1 successive divisions by 2, 3, ..., m.
        for (std::int64_t k = 2; k <= m_; ++k) acc = acc / static_cast<F>(k);
        return static_cast<double>(acc);
    }

private:
    friend Base;

    template <class Walk, class Tick>
    F sum_terms(Walk& walk, std::int64_t first, std::int64_t last, Tick&& tick, Poller*) const {
        const std::size_t n = n_;
        const std::int64_t m = m_;
        const F* sigma = sigma_.data();
        const F* g = g_.data();
        std::vector<F> h_storage(n);
        F* h = h_storage.data();
        set_h(h_storage, g_, walk.counts().data());
        F q = quadratic_form(sigma, h_storage) * F(0.5);  // q = h'Sigma h / 2
        F acc = F(0);
        for_each_term(
            walk, first, last, [&](auto w) { acc = acc + static_cast<F>(w) * integer_power(q, m); },
            [&](std::int64_t b_in, std::int64_t d, std::int64_t v) {
                // h_new = h_old - d·e_b: h_new'Sigma h_new / 2 = q - d·(Sigma h_new)_b - Sigma(b, b)/2.
                const auto b = static_cast<std::size_t>(b_in);
                const F* sigma_b = sigma + b * n;
                h[b] = g[b] - static_cast<F>(v);
                const F t = dot_h(h, sigma_b, n);  // (Sigma h_new)_b
                const F r = F(0.5) * sigma_b[b];
                q = d > 0 ? (q - t) - r : (q + t) - r;
            },
            tick);
        return acc;
    }

    std::size_t n_;
    std::int64_t m_;
    Widened<F> sigma_;
    std::vector<F> g_;           // s/2; h = g - v at the current multi-index
    const double* sigma_input_;  // as given, for identity()
};

template <class F>
std::unique_ptr<MomentProblem> make_problem(const double* sigma, const double* e, std::int64_t n) {
    return reporting_memory_errors([&] { return std::make_unique<ZeroMeanMoment<F>>(sigma, e, n); });
}

}  // namespace

std::unique_ptr<MomentProblem> product_moment_zero_mean_problem(const double* sigma, const double* e, std::int64_t n) {
    return make_problem<double>(sigma, e, n);
}

std::unique_ptr<MomentProblem> product_moment_zero_mean_quad_problem(const double* sigma, const double* e,
                                                                     std::int64_t n) {
    return make_problem<Quad>(sigma, e, n);
}

double product_moment_zero_mean(const double* sigma, const double* e, std::int64_t n,
                                const EvaluationOptions& options) {
    return reporting_memory_errors([&] { return evaluate(*make_problem<double>(sigma, e, n), options); });
}

double product_moment_zero_mean_quad(const double* sigma, const double* e, std::int64_t n,
                                     const EvaluationOptions& options) {
    return reporting_memory_errors([&] { return evaluate(*make_problem<Quad>(sigma, e, n), options); });
}

}  // namespace mvnmoments
