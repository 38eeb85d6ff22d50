#include "normal/product_moment_zero_mean.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "core/contract/exponents.hpp"
#include "core/arithmetic/inexact_watch.hpp"
#include "core/arithmetic/integer_power.hpp"
#include "core/contract/memory_error.hpp"
#include "core/walk/multi_index_walk.hpp"
#include "core/walk/walk_sum.hpp"
#include "core/arithmetic/quad.hpp"
#include "core/arithmetic/widened.hpp"
#include "normal/sum_bounds.hpp"
#include "normal/input_scaling.hpp"
#include "normal/half_index.hpp"

namespace mvnmoments {
namespace {

// The operation order below is part of the result: each product, sum and quotient is
// rounded once in F, in exactly this sequence. The error bound rides along in separate
// binary64 variables (normal/sum_bounds.md derives it); the binary64 evaluator first
// scales Sigma by a power of two where its terms would leave the binary64 range.
template <class F>
class ZeroMeanMoment final : public WalkSum<ZeroMeanMoment<F>> {
    using Base = WalkSum<ZeroMeanMoment<F>>;
    using Base::S_, Base::s_, Base::walks_;
    static constexpr bool binary64 = std::is_same_v<F, double>;
    static constexpr double u = unit_roundoff<F>;

public:
    ZeroMeanMoment(const double* sigma, const double* e, std::int64_t n)
        : Base(round_exponents(e, n), [](std::int64_t S) { return S != 0 && S % 2 == 0; }),
          n_(static_cast<std::size_t>(n)), m_(S_ / 2), g_(half_exponents<F>(s_)), integral_(integral_exponents(e, n)),
          scaled_(walks_ ? bound_scaling<F>(scale_inputs(sigma, nullptr, half_exponents<double>(s_),
                                                         zero_mean_scale(sigma, half_exponents<double>(s_), m_)))
                         : ScaledInputs{}),
          shift_(binary64 ? 0 : static_cast<std::int64_t>(scaled_.k) * S_),
          sigma_(binary64 && scaled_.k != 0 ? scaled_.sigma.data() : sigma, walks_ ? n_ * n_ : 0), sigma_input_(sigma) {
        if (walks_) set_bound_constants(scaled_.k != 0 ? scaled_.sigma.data() : sigma);
    }

    ProblemIdentity identity() const override {
        return {"product_moment_zero_mean", sum_format_of<F>(), this->digest({{sigma_input_, n_ * n_}})};
    }
    std::optional<double> direct_result(Poller*, Accuracy* accuracy) const override {
        if (S_ != 0 && S_ % 2 == 0) return std::nullopt;
        if (accuracy) *accuracy = walk_accuracy(0, 0, 0, 0, integral_, method());  // exact
        if (S_ == 0) return 1.0;
        return 0.0;  // odd moments of a centred normal vanish
    }
    std::int64_t minimum_block() const override { return 1024; }
    double nanoseconds_per_term() const override {
        const double operations = 2.0 * std::log2(static_cast<double>(m_) + 1.0) + 3.0 * static_cast<double>(n_) + 4.0;
        return operations * (std::is_same_v<F, Quad> ? 20.0 : 1.0);
    }

    double combine(std::span<const BlockSum> block_sums, Accuracy* accuracy) const override {
        InexactWatch watch;
        const auto [sum, magnitude, bound, partials] = added_bounded_sums<F>(block_sums, shift_);
        F acc = sum;
        const F total = acc;
        // 1/m! as m - 1 successive divisions by 2, 3, ..., m.
        for (std::int64_t k = 2; k <= m_; ++k) acc = acc / static_cast<F>(k);
        const double value = static_cast<double>(acc);  // binary64: the scaled moment
        double result = binary64 ? scale_back(value, scaled_.k, S_) : value;
        // binary64: blocks whose every operation was exact (bound -0), added, divided and scaled
        // back exactly, of inputs scaled exactly, give the moment itself.
        if (binary64 && every_block_exact(bound) && scaled_.exact && watch.exact(result) && std::isfinite(result)) {
            if (accuracy) *accuracy = exact_sum_accuracy(result, magnitude_of(total, shift_), magnitude, integral_);
            return result;
        }
        // An overflow of the scaling back is decided with the bound.
        if (accuracy || (binary64 && std::isinf(result) && std::isfinite(value))) {
            const auto blocks = static_cast<double>(block_sums.size());
            // The block sums' bounds, the additions of the block sums and what underflow adds.
            const double sum_error = up(bound, blocks) +
                                     u * up(partials + blocks * underflow_error,
                                            blocks * (1 + magnitude_roundings<F>)) +
                                     underflow_allowance_;
            // The divisions by 2, ..., m: gamma_{m-1} relative, and an underflow each.
            double error = gamma(static_cast<double>(m_ - 1), u) *
                               divided_by_factorial_up(magnitude_of(total, shift_), m_) +
                           divided_by_factorial_up(sum_error, m_);
            error = up(error, 4);
            const ScaledResult back = finished_sum(acc, value, error, scaled_, shift_, S_);
            result = back.result;
            if (accuracy)
                *accuracy = walk_accuracy(result, back.error, magnitude_of(total, shift_), magnitude, integral_,
                                          method());
        }
        return result;
    }

private:
    friend Base;

    static const char* method() { return binary64 ? "double" : "quad"; }

    // The a priori constants of the running bound (normal/sum_bounds.md, zero mean).
    void set_bound_constants(const double* sigma) {
        const std::vector<double> g = half_exponents<double>(s_);
        const double n = static_cast<double>(n_);
        double g_top = 0;
        for (const double x : g) g_top = std::max(g_top, x);
        const double form = absolute_form_up(sigma, g);
        G_ = form > 0 ? std::max(up(form / 2, 1), underflow_error) : 0;  // >= |q| = |h'Sigma h|/2 everywhere
        const std::vector<double> T = absolute_columns_up(sigma, g);
        const double gamma_n = gamma(n, u);
        column_error_.resize(n_);
        for (std::size_t b = 0; b < n_; ++b) {
            column_error_[b] = G_ == 0 ? 0
                                       : up(gamma_n * T[b] + u * (4.0625 * G_ + 2.0625 * T[b]), 8) +
                                             (n + 2) * underflow_error;
            // binary64 bounds the two roundings of a move from the result q as it comes
            // (u·(2|q| + |Sigma(b, b)|/2) and second order), and the rest by the largest column.
            const double rest = up(gamma_n * T[b] + u * std::fabs(sigma[b + b * n_]) / 2 + 4 * u * u * G_, 6);
            move_error_ = std::max(move_error_, G_ == 0 ? 0 : rest + (n + 2) * underflow_error);
        }
        if constexpr (binary64) fresh_ = FreshForm(sigma, n_, g_top, 2 * G_);
        initial_error_ = G_ == 0 ? 0 : up(gamma(2 * n, u) * G_, 2) + (n * n * (g_top + 1) + n + 1) * underflow_error;
        const double gamma_power = gamma(static_cast<double>(m_ - 1), u);
        term_factor_ = up(u + (u + gamma_power * (1 + u) / (1 - gamma_power)) / (1 - u), 10);
        power_factor_ = up((1 + u) / ((1 - u) * (1 - gamma_power)), 6);
        // Every term's power, product and magnitude may underflow: (2m + 66) errors of at
        // most 2^-1074 a unit of weight, over weights that add up to at most 2^S.
        underflow_allowance_ = G_ == 0 ? 0
                                       : up(exp2_up(static_cast<double>(S_)) * (2.0 * static_cast<double>(m_) + 66) *
                                                underflow_error,
                                            4);
    }

    template <class Walk, class Tick>
    BoundedSum<F> sum_terms(Walk& walk, std::int64_t first, std::int64_t last, Tick&& tick, Poller*) const {
        // binary64: whether every operation of the block's sum was exact, from here on (the
        // bound's own arithmetic apart); then the block's sum is exact, and so its bound 0.
        InexactWatch watch;
        fence(walk);  // the walk's counts and weights, which no call before could see
        const std::size_t n = n_;
        const std::int64_t m = m_;
        const F* sigma = sigma_.data();
        const F* g = g_.data();
        const double* column_error = column_error_.data();
        std::vector<F> h_storage(n);
        F* h = h_storage.data();
        set_h(h_storage, g_, walk.counts().data());
        F q = quadratic_form(sigma, h_storage) * F(0.5);  // q = h'Sigma h / 2
        F acc = F(0);
        double magnitude = 0;             // sum of |w·q^m| as computed
        double partials = 0;              // sum of |acc| after each addition
        double q_error = initial_error_;  // >= |q - h'Sigma h / 2|, a running sum over the moves
        // binary64: the walk goes in stretches of `refresh` terms; after each, q is recomputed
        // beside the sum's and q_error restarts from their difference (worst keeps the
        // largest error of the earlier stretches), so that it does not grow with the block.
        // A stretch's moves add at most move_error_ each and u·(2|q| + ...) for their roundings.
        const std::int64_t refresh = binary64 ? refresh_terms(n) : last - first;
        const double moves = static_cast<double>(std::min(refresh, last - first));  // per stretch, at most
        double worst = 0;
        double rounded = 0;                  // binary64: sum of |q| after each move of the stretch
        auto restart = [&](bool accurate) {  // q_error: |q - fresh| and the fresh one's error
            if constexpr (binary64) {
                const FreshValue fresh = accurate ? fresh_.accurate(h) : fresh_.plain(h);
                q_error = G_ == 0
                              ? 0
                              : up(std::fabs(q - 0.5 * fresh.value), 1) + up(0.5 * fresh.error, 1) + underflow_error;
                rounded = 0;
            }
        };
        auto stretch_error = [&] {
            if constexpr (!binary64) return q_error;
            return up(q_error + moves * move_error_ + u * up(2 * rounded, moves + 2), 2);
        };
        auto add_power = [&](F weight, F power) {
            const F term = weight * power;
            acc = acc + term;
            magnitude += magnitude_of(term, shift_);
            partials += magnitude_of(acc, shift_);
        };
        // binary64: the terms go in pairs, the first of a pair waiting (its weight and q) until
        // the second comes; both powers are formed side by side, and the terms are then added
        // in their order. (A binary128 product is a call with no latency to hide.)
        F waiting_weight = F(0), waiting_q = F(0);
        bool waiting = false;
        // add_term and make_move run in the walk's innermost loop: inlined there, the running
        // quantities stay in registers; called, every one of them would live in memory.
        auto add_term = [&](auto w) __attribute__((always_inline)) {
            const F weight = static_cast<F>(w);
            if constexpr (!binary64) {
                add_power(weight, integer_power(q, m));
                return;
            }
            if (!waiting) {
                waiting_weight = weight, waiting_q = q;
                waiting = true;
                return;
            }
            const auto [p0, p1] = integer_powers(waiting_q, q, m);
            add_power(waiting_weight, p0);
            add_power(weight, p1);
            waiting = false;
        };
        auto make_move = [&](std::int64_t b_in, std::int64_t d, std::int64_t v) __attribute__((always_inline)) {
            // h_new = h_old - d·e_b: h_new'Sigma h_new / 2 = q - d·(Sigma h_new)_b - Sigma(b, b)/2.
            const auto b = static_cast<std::size_t>(b_in);
            const F* sigma_b = sigma + b * n;
            h[b] = g[b] - static_cast<F>(v);
            const F t = dot_h(h, sigma_b, n);  // (Sigma h_new)_b
            const F r = F(0.5) * sigma_b[b];
            q = d > 0 ? (q - t) - r : (q + t) - r;
            if constexpr (binary64) {
                rounded += std::fabs(q);
            } else {
                q_error += column_error[b];
            }
        };
        if constexpr (binary64) watch.apart([&] { restart(true); }, q);
        for (std::int64_t start = first; start < last; start += refresh) {
            if (start > first) {
                watch.apart(
                    [&] {
                        worst = std::max(worst, stretch_error());
                        restart(false);
                    },
                    q, acc, waiting_weight, waiting_q);
                const auto step = walk.advance();
                make_move(step.coordinate, step.direction, step.count);
            }
            for_each_term(walk, start, std::min(last, start + refresh), add_term, make_move, tick);
        }
        if (waiting) add_power(waiting_weight, integer_power(waiting_q, m));
        if (binary64 && watch.exact(acc)) return {acc, magnitude, -0.0};  // exact: see AddedBlocks
        return {acc, magnitude, block_bound(magnitude, partials, std::max(worst, stretch_error()), last - first)};
    }

    // The bound of a block of `count` terms from its running sums.
    double block_bound(double magnitude, double partials, double q_error, std::int64_t count) const {
        if (G_ == 0) return 0;  // Sigma = 0 where h is not: every q and every term is an exact 0
        const double K = static_cast<double>(count);
        const double terms = up(magnitude, K * (1 + magnitude_roundings<F>)) + K * underflow_error;
        const double sums = up(partials, K * (1 + magnitude_roundings<F>)) + K * underflow_error;
        const double E = up(q_error, K);
        if (!(E <= G_)) return infinite_bound;  // the a priori constants assumed |q| <= 2G
        // sum |w||q|^m, for the perturbation of the powers (Minkowski, weights adding up to
        // at most 2^S = 4^m).
        const double powers = up(power_factor_ * terms + underflow_allowance_, 3);
        const double propagated = power_perturbation(powers, E, 4.0, m_);
        return up(term_factor_ * terms + u * sums + propagated, 3);
    }

    std::size_t n_;
    std::int64_t m_;
    std::vector<F> g_;  // s/2; h = g - v at the current multi-index
    bool integral_;     // every exponent an integer: the result is a moment
    // Sigma scaled by 2^-2k where the terms leave the binary64 range: binary64 sums the
    // scaled terms, binary128 the terms as they are, with its bound in the scaled ones.
    ScaledInputs scaled_;
    std::int64_t shift_;         // binary128: k·S, the scaling of the terms' magnitudes
    Widened<F> sigma_;           // Sigma as the sums read it (scaled, for binary64, where needed)
    const double* sigma_input_;  // as given, for identity()
    // The running bound's constants: G >= |q|; the error a move adds to q, by coordinate;
    // the error of the first q of a block; the factors of a term's own errors and of its
    // power; what underflow may add to the whole sum.
    double G_ = 0;
    std::vector<double> column_error_;
    double move_error_ = 0;  // binary64: what a move adds to the error of q but its roundings
    FreshForm fresh_;        // of q recomputed from scratch
    double initial_error_ = 0, term_factor_ = 0, power_factor_ = 0, underflow_allowance_ = 0;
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

double product_moment_zero_mean(const double* sigma, const double* e, std::int64_t n, const EvaluationOptions& options,
                                Accuracy* accuracy) {
    return reporting_memory_errors([&] { return evaluate(*make_problem<double>(sigma, e, n), options, accuracy); });
}

double product_moment_zero_mean_quad(const double* sigma, const double* e, std::int64_t n,
                                     const EvaluationOptions& options, Accuracy* accuracy) {
    return reporting_memory_errors([&] { return evaluate(*make_problem<Quad>(sigma, e, n), options, accuracy); });
}

}  // namespace mvnmoments
