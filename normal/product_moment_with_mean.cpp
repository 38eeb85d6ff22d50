#include "normal/product_moment_with_mean.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/contract/exponents.hpp"
#include "core/arithmetic/inexact_watch.hpp"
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

// a_S for h'x ~ N(m, q): a_0 = 1, a_1 = m, a_k = (q·a_{k-2} + m·a_{k-1}) / k, with a_{S-1} and
// a_{S-2} beside it (da_S/dm = a_{S-1}, da_S/dq = a_{S-2}/2, for the error bound). The
// recurrence carries the whole 1/S! scaling, one division per step. With a poller, a very
// long recurrence is checked every 2^16 steps.
template <class F>
struct ScaledNormalMoment {
    F a, a1, a2;  // a_S, a_{S-1}, a_{S-2} (a_{-1} = 0)
};

template <class F>
ScaledNormalMoment<F> scaled_normal_moment(F q, F m, std::int64_t S, Poller* poller) {
    if (S == 1) return {m, F(1), F(0)};
    F older = F(0);   // a_{k-3}
    F before = F(1);  // a_{k-2}
    F last = m;       // a_{k-1}
    constexpr std::int64_t chunk = 65536;
    for (std::int64_t start = 2; start <= S; start += chunk) {
        if (poller && start > 2) poller->check_now();
        const std::int64_t end = S - start < chunk ? S : start + chunk - 1;
        for (std::int64_t k = start; k <= end; ++k) {
            const F next = (q * before + m * last) / static_cast<F>(k);
            older = before;
            before = last;
            last = next;
        }
    }
    return {last, before, older};
}

// The same for two terms at once, (q0, m0) and (q1, m1), step by step side by side: each
// recurrence is a chain of dependent divisions, and two independent chains keep the divider
// busy where one leaves it waiting. Each result has the bits of scaled_normal_moment's.
template <class F>
std::pair<ScaledNormalMoment<F>, ScaledNormalMoment<F>> scaled_normal_moments(F q0, F m0, F q1, F m1, std::int64_t S,
                                                                              Poller* poller) {
    if (S == 1) return {{m0, F(1), F(0)}, {m1, F(1), F(0)}};
    F older0 = F(0), before0 = F(1), last0 = m0;
    F older1 = F(0), before1 = F(1), last1 = m1;
    constexpr std::int64_t chunk = 65536;
    for (std::int64_t start = 2; start <= S; start += chunk) {
        if (poller && start > 2) poller->check_now();
        const std::int64_t end = S - start < chunk ? S : start + chunk - 1;
        for (std::int64_t k = start; k <= end; ++k) {
            const F kf = static_cast<F>(k);
            const F next0 = (q0 * before0 + m0 * last0) / kf;
            const F next1 = (q1 * before1 + m1 * last1) / kf;
            older0 = before0;
            before0 = last0;
            last0 = next0;
            older1 = before1;
            before1 = last1;
            last1 = next1;
        }
    }
    return {{last0, before0, older0}, {last1, before1, older1}};
}

// The operation order below is part of the result: each product, sum and quotient is
// rounded once in F, in exactly this sequence. The error bound rides along in separate
// binary64 variables (normal/sum_bounds.md derives it); the binary64 evaluator first
// scales mu and Sigma by powers of two where its terms would leave the binary64 range.
template <class F>
class WithMeanMoment final : public WalkSum<WithMeanMoment<F>> {
    using Base = WalkSum<WithMeanMoment<F>>;
    using Base::S_, Base::s_, Base::walks_;
    static constexpr bool binary64 = std::is_same_v<F, double>;
    static constexpr double u = unit_roundoff<F>;

public:
    WithMeanMoment(const double* mu, const double* sigma, const double* e, std::int64_t n)
        : Base(round_exponents(e, n), [](std::int64_t S) { return S != 0; }), n_(static_cast<std::size_t>(n)),
          g_(half_exponents<F>(s_)), integral_(integral_exponents(e, n)),
          scaled_(walks_ ? bound_scaling<F>(scale_inputs(sigma, mu, half_exponents<double>(s_),
                                                         with_mean_scale(mu, sigma, half_exponents<double>(s_), S_)))
                         : ScaledInputs{}),
          shift_(binary64 ? 0 : static_cast<std::int64_t>(scaled_.k) * S_),
          sigma_(binary64 && scaled_.k != 0 ? scaled_.sigma.data() : sigma, walks_ ? n_ * n_ : 0),
          mu_(binary64 && scaled_.k != 0 ? scaled_.mu.data() : mu, walks_ ? n_ : 0), mu_input_(mu),
          sigma_input_(sigma) {
        if (walks_) {
            set_bound_constants(scaled_.k != 0 ? scaled_.mu.data() : mu, scaled_.k != 0 ? scaled_.sigma.data() : sigma);
        }
    }

    ProblemIdentity identity() const override {
        return {"product_moment_with_mean", sum_format_of<F>(),
                this->digest({{mu_input_, n_}, {sigma_input_, n_ * n_}})};
    }

    std::optional<double> direct_result(Poller*, Accuracy* accuracy) const override {
        if (S_ != 0 && !(S_ % 2 == 1 && centred_and_finite())) return std::nullopt;
        if (accuracy) *accuracy = walk_accuracy(S_ == 0 ? 1 : 0, 0, 0, 0, integral_, method());  // exact
        // An odd moment of a centred normal vanishes; the sum gives +0 as well, every term
        // being a signed zero added to +0.
        return S_ == 0 ? 1.0 : 0.0;
    }
    std::int64_t minimum_block() const override { return 1024; }
    double nanoseconds_per_term() const override {
        const double operations = 4.0 * static_cast<double>(S_) + 3.0 * static_cast<double>(n_);
        return operations * (std::is_same_v<F, Quad> ? 20.0 : 1.0);
    }

    double combine(std::span<const BlockSum> block_sums, Accuracy* accuracy) const override {
        InexactWatch watch;
        const auto [sum, magnitude, bound, partials] = added_bounded_sums<F>(block_sums, shift_);
        F acc = sum;
        const double value = static_cast<double>(acc);  // binary64: the scaled moment
        double result = binary64 ? scale_back(value, scaled_.k, S_) : value;
        // binary64: blocks whose every operation was exact (bound -0), added and scaled back
        // exactly, of inputs scaled exactly, give the moment itself.
        if (binary64 && every_block_exact(bound) && scaled_.exact && watch.exact(result) && std::isfinite(result)) {
            if (accuracy) *accuracy = exact_sum_accuracy(result, magnitude_of(acc, shift_), magnitude, integral_);
            return result;
        }
        // An overflow of the scaling back is decided with the bound.
        if (accuracy || (binary64 && std::isinf(result) && std::isfinite(value))) {
            const auto blocks = static_cast<double>(block_sums.size());
            double error = up(up(bound, blocks) +
                                  u * up(partials + blocks * underflow_error, blocks * (1 + magnitude_roundings<F>)) +
                                  underflow_allowance_,
                              2);
            const ScaledResult back = finished_sum(acc, value, error, scaled_, shift_, S_);
            result = back.result;
            if (accuracy)
                *accuracy = walk_accuracy(result, back.error, magnitude_of(acc, shift_), magnitude, integral_,
                                          method());
        }
        return result;
    }

private:
    friend Base;

    // mu = 0 and a finite Sigma: every h'mu is 0, and so is every a_S of odd S.
    bool centred_and_finite() const {
        for (std::size_t i = 0; i < n_; ++i)
            if (mu_input_[i] != 0) return false;
        for (std::size_t i = 0; i < n_ * n_; ++i)
            if (!std::isfinite(sigma_input_[i])) return false;
        return true;
    }

    static const char* method() { return binary64 ? "double" : "quad"; }

    // The a priori constants of the running bound (normal/sum_bounds.md, with a mean).
    void set_bound_constants(const double* mu, const double* sigma) {
        const std::vector<double> g = half_exponents<double>(s_);
        const double n = static_cast<double>(n_), S = static_cast<double>(S_);
        double g_top = 0, dot = 0;
        for (std::size_t j = 0; j < n_; ++j) {
            g_top = std::max(g_top, g[j]);
            dot += g[j] * std::fabs(mu[j]);
        }
        G_ = absolute_form_up(sigma, g);  // >= |q| = |h'Sigma h|
        M_ = up(dot, 2 * n);              // >= |m| = |h'mu|
        const std::vector<double> T = absolute_columns_up(sigma, g);
        const double gamma_n = gamma(n, u);
        column_error_.resize(n_);
        for (std::size_t b = 0; b < n_; ++b) {
            // binary64 bounds the two roundings of a move from their results as they come.
            const double roundings = binary64 ? 0 : u * (4.0625 * G_ + 4.125 * T[b]);
            column_error_[b] = G_ == 0 ? 0 : up(2 * gamma_n * T[b] + roundings, 8) + (2 * n + 2) * underflow_error;
        }
        if constexpr (binary64) fresh_ = FreshForm(sigma, n_, g_top, G_);
        fresh_dot_factor_ = fresh_dot_factor(n_);
        q_initial_error_ = G_ == 0 ? 0 : up(gamma(2 * n, u) * G_, 2) + (n * n * (g_top + 1) + n) * underflow_error;
        m_initial_error_ = M_ == 0 ? 0 : up(gamma_n * M_, 2) + n * underflow_error;
        m_move_error_ = M_ == 0 ? 0 : up(2.0625 * u * M_, 2);
        gamma_recurrence_ = gamma(3 * S, u);
        term_factor_ = up(u + (u + gamma_recurrence_ * (1 + u) / (1 - gamma_recurrence_)) / (1 - u), 10);
        // a_k(2G, 2M) for k = S, S - 1, S - 2: the largest a_k of any term.
        // Streamed, so that nothing of order S is held: the upper bounds of a_S, a_(S-1) and
        // a_(S-2), then the lower ones.
        double top[3] = {0, 0, 0};  // log2 a_(S-i)
        visit_log2_scaled_moments(2 * G_, 2 * M_, S_, true, [&](std::int64_t k, double log2_a) {
            if (k >= S_ - 2) top[S_ - k] = log2_a;
        });
        for (int i = 0; i < 3; ++i) box_[i] = S_ - i >= 0 ? exp2_up(top[i]) : 0;
        // Underflow: an error of 3·2^-1074/k injected into a_k reaches a_S multiplied by at
        // most a_S(2G, 2M)/a_k(2G, 2M); the product w·a_S and its magnitude add two more.
        double worst = -INFINITY;  // max over k of log2(a_S/a_k) where a_k > 0
        visit_log2_scaled_moments(2 * G_, 2 * M_, S_, false, [&](std::int64_t k, double low) {
            if (k < 2 || (M_ == 0 && k % 2 == 1)) return;  // a_k is 0 exactly in every term
            worst = std::max(worst, top[0] - low);
        });
        const double recurrence = worst == -INFINITY ? 0 : exp2_up(std::log2(3 * S) + worst - 1074 + 1e-9);
        underflow_allowance_ = G_ == 0 && M_ == 0 ? 0
                                                  : up(exp2_up(S) * (up((1 + gamma_recurrence_) * recurrence, 2) +
                                                                     2 * underflow_error),
                                                       3);
    }

    template <class Walk, class Tick>
    BoundedSum<F> sum_terms(Walk& walk, std::int64_t first, std::int64_t last, Tick&& tick, Poller* poller) const {
        // binary64: whether every operation of the block's sum was exact, from here on (the
        // bound's own arithmetic apart); then the block's sum is exact, and so its bound 0.
        InexactWatch watch;
        fence(walk);  // the walk's counts and weights, which no call before could see
        const std::size_t n = n_;
        const std::int64_t S = S_;
        const F* sigma = sigma_.data();
        const F* mu = mu_.data();
        const F* g = g_.data();
        const double* column_error = column_error_.data();
        std::vector<F> h_storage(n);
        F* h = h_storage.data();
        set_h(h_storage, g_, walk.counts().data());
        F q = quadratic_form(sigma, h_storage);  // q = h'Sigma h
        F m = dot_h(h, mu, n);                   // m = h'mu
        F acc = F(0);
        // The running sums of the bound: of |w·a_S|, of |acc|, of |w|·|a_{S-1}|, of
        // |w|·|a_{S-2}|, of |w| and of |w| where q < 0 as computed; the bound on |q - h'Sigma h|.
        double magnitude = 0, partials = 0, slope_m = 0, slope_q = 0, weights = 0, negative_weights = 0;
        double q_error = q_initial_error_, m_error = m_initial_error_;
        // binary64: the walk goes in stretches of `refresh` terms; after each, q and m are
        // recomputed beside the sum's and their errors restart from the differences (the
        // worst_ keep the largest errors of the earlier stretches).
        const std::int64_t refresh = binary64 ? refresh_terms(n) : last - first;
        // binary64: the moves of the stretch by coordinate, whose errors q_error takes at the
        // stretch's end (a sum of doubles in the innermost loop would round, and so raise the
        // inexact flag the exact sums are known by).
        std::vector<std::int64_t> moves(binary64 ? n : 0);
        auto add_move_errors = [&] {
            if constexpr (binary64) {
                double added = 0;
                for (std::size_t b = 0; b < n; ++b) {
                    added += static_cast<double>(moves[b]) * column_error[b];
                    moves[b] = 0;
                }
                q_error += up(added, 2.0 * static_cast<double>(n));
            }
        };
        double worst_q = 0, worst_m = 0;
        double rounded_q = 0, rounded_m = 0;  // binary64: sums of |q ∓ 2t| and |q|, of |m|, over the moves
        auto restart = [&](bool accurate) {
            if constexpr (binary64) {
                const FreshValue fresh_q = accurate ? fresh_.accurate(h) : fresh_.plain(h);
                const FreshValue fresh_m = fresh_dot(h, mu, n, fresh_dot_factor_);
                // Sigma = 0 or mu = 0 (as read): q or m is 0 exactly.
                q_error = G_ == 0 ? 0 : up(std::fabs(q - fresh_q.value), 1) + fresh_q.error;
                m_error = M_ == 0 ? 0 : up(std::fabs(m - fresh_m.value), 1) + fresh_m.error;
                rounded_q = rounded_m = 0;
            }
        };
        // binary64: the terms go in pairs, the first of a pair waiting (its weight, q and m)
        // until the second comes; both recurrences run side by side, and the terms are then
        // added in their order. (A binary128 division is a call with no latency to hide.)
        F waiting_weight = F(0), waiting_q = F(0), waiting_m = F(0);
        bool waiting = false;
        auto add_moment = [&](F weight, F q, const ScaledNormalMoment<F>& a) {
            const F term = weight * a.a;
            acc = acc + term;
            const double size = magnitude_of(weight);
            magnitude += magnitude_of(term, shift_);
            partials += magnitude_of(acc, shift_);
            slope_m += size * magnitude_of(a.a1, shift_ - scaled_.k);
            slope_q += size * magnitude_of(a.a2, shift_ - 2 * scaled_.k);
            weights += size;
            if (std::signbit(static_cast<double>(q))) negative_weights += size;
        };
        // add_term and make_move run in the walk's innermost loop: inlined there, the running
        // quantities stay in registers; called, every one of them would live in memory.
        auto add_term = [&](auto w) __attribute__((always_inline)) {
            const F weight = static_cast<F>(w);
            if constexpr (!binary64) {
                add_moment(weight, q, scaled_normal_moment(q, m, S, poller));
                return;
            }
            if (!waiting) {
                waiting_weight = weight, waiting_q = q, waiting_m = m;
                waiting = true;
                return;
            }
            const auto [a0, a1] = scaled_normal_moments(waiting_q, waiting_m, q, m, S, poller);
            add_moment(waiting_weight, waiting_q, a0);
            add_moment(weight, q, a1);
            waiting = false;
        };
        auto make_move = [&](std::int64_t b_in, std::int64_t d, std::int64_t v) __attribute__((always_inline)) {
            // h_new = h_old - d·e_b: h_new'Sigma h_new = q - 2d·(Sigma h_new)_b - Sigma(b, b)
            // and h_new'mu = m - d·mu_b.
            const auto b = static_cast<std::size_t>(b_in);
            const F* sigma_b = sigma + b * n;
            h[b] = g[b] - static_cast<F>(v);
            const F t = dot_h(h, sigma_b, n);  // (Sigma h_new)_b
            const F two_t = t + t;             // exact
            const F a = d > 0 ? q - two_t : q + two_t;
            q = a - sigma_b[b];
            m = d > 0 ? m - mu[b] : m + mu[b];
            if constexpr (binary64) {
                ++moves[b];
                rounded_q += std::fabs(a) + std::fabs(q);  // the roundings of q: u·(|a| + |q|)
                rounded_m += std::fabs(m);                 // and of m: u·|m|
            } else {
                q_error += column_error[b];
            }
        };
        if constexpr (binary64) watch.apart([&] { restart(true); }, q, m);
        for (std::int64_t start = first; start < last; start += refresh) {
            if (start > first) {
                watch.apart(
                    [&] {
                        add_move_errors();
                        worst_q = std::max(worst_q, stretch_error(q_error, rounded_q, 2 * refresh));
                        worst_m = std::max(worst_m, stretch_error(m_error, rounded_m, refresh));
                        restart(false);
                    },
                    q, m, acc, waiting_weight, waiting_q, waiting_m);
                const auto step = walk.advance();
                make_move(step.coordinate, step.direction, step.count);
            }
            for_each_term(walk, start, std::min(last, start + refresh), add_term, make_move, tick);
        }
        if (waiting) add_moment(waiting_weight, waiting_q, scaled_normal_moment(waiting_q, waiting_m, S, poller));
        if (binary64 && watch.exact(acc)) return {acc, magnitude, -0.0};  // exact: see AddedBlocks
        add_move_errors();
        const double K = static_cast<double>(last - first);
        const double E = std::max(worst_q, stretch_error(q_error, rounded_q, 2 * refresh));
        // Quad: the moves' errors of m are a constant each.
        const double F_m = binary64 ? std::max(worst_m, stretch_error(m_error, rounded_m, refresh))
                                    : m_initial_error_ + (K - 1) * m_move_error_;
        const double roundings = K * (2 + magnitude_roundings<F>);
        const double sums[] = {up(magnitude, roundings), up(partials, roundings), up(slope_m, roundings),
                               up(slope_q, roundings),   up(weights, roundings),  up(negative_weights, roundings)};
        return {acc, magnitude, block_bound(sums, up(E, K), up(F_m, 4), K)};
    }

    // The error of q or m at the end of a stretch whose running sum of the magnitudes of the
    // results rounded in binary64 is `rounded` (with at most `roundings` roundings of its own).
    static double stretch_error(double error, double rounded, std::int64_t roundings) {
        if constexpr (!binary64) return error;
        return error + u * up(rounded, static_cast<double>(roundings));
    }

    // The bound of a block of K terms from its running sums (rounded up, in the order of
    // sum_terms) and the bounds E on |q - h'Sigma h| and F on |m - h'mu| over it.
    double block_bound(const double* sums, double E, double F_m, double K) const {
        if (G_ == 0 && M_ == 0) return 0;  // mu = 0 and Sigma = 0 where h is not: every term an exact 0
        if (!(E <= G_ && F_m <= M_)) return infinite_bound;  // the constants assumed |q| <= 2G, |m| <= 2M
        const double small = K * underflow_error;            // magnitudes of a Quad that round to 0
        const double terms = sums[0] + small, partial = sums[1] + small, slope_m = sums[2] + small,
                     slope_q = sums[3] + small, weights = sums[4], negative = sums[5];
        // a_k over the box around a term's (q, m), beyond its own a_k: (lambda^k - 1)·a_k(2G, 2M)
        // with lambda = max(sqrt(1 + E/2G), 1 + F/2M).
        const double delta = std::max(G_ > 0 ? up(E / (4 * G_), 2) : 0.0, M_ > 0 ? up(F_m / (2 * M_), 2) : 0.0);
        auto growth = [&](double k) {  // lambda^k - 1, rounded up
            return k <= 0 ? 0.0 : up(std::expm1(up(k * std::log1p(delta), 2) * (1 + 0x1p-45)), 2) * (1 + 0x1p-45);
        };
        const double S = static_cast<double>(S_);
        const double beyond_m = growth(S - 1) * box_[1], beyond_q = growth(S - 2) * box_[2];
        const double own = 1 / (1 - gamma_recurrence_);  // a_k(|q|, |m|) <= |computed a_k|·own
        // Where q >= 0: |a_S(q, m) - a_S(computed)| <= E/2·sup a_{S-2} + F·sup a_{S-1}.
        const double positive = up(
            F_m * (slope_m * own + weights * beyond_m) + E / 2 * (slope_q * own + weights * beyond_q), 8);
        // Where q < 0: the recurrence's rounding and the perturbation from the box alone.
        const double negative_part = up(
            negative * (gamma_recurrence_ * box_[0] + F_m * (box_[1] + beyond_m) + E / 2 * (box_[2] + beyond_q)), 8);
        return up(term_factor_ * terms + u * partial + (1 + u) * (positive + negative_part), 4);
    }

    std::size_t n_;
    std::vector<F> g_;  // s/2; h = g - v at the current multi-index
    bool integral_;     // every exponent an integer: the result is a moment
    // mu and Sigma scaled by 2^-k and 2^-2k where the terms leave the binary64 range: binary64
    // sums the scaled terms, binary128 the terms as they are, with its bound in the scaled ones.
    ScaledInputs scaled_;
    std::int64_t shift_;                     // binary128: k·S, the scaling of the terms' magnitudes
    Widened<F> sigma_, mu_;                  // as the sums read them (scaled, for binary64, where needed)
    const double *mu_input_, *sigma_input_;  // as given, for identity()
    // The running bound's constants: G >= |q|, M >= |m|; the error a move adds to q, by
    // coordinate, and to m; the errors of the first q and m of a block; gamma_{3S} of the
    // recurrence; the factor of a term's own errors; a_S, a_{S-1}, a_{S-2} at (2G, 2M); what
    // underflow may add to the whole sum.
    double G_ = 0, M_ = 0;
    std::vector<double> column_error_;
    double q_initial_error_ = 0, m_initial_error_ = 0, m_move_error_ = 0, gamma_recurrence_ = 0, term_factor_ = 0;
    double box_[3] = {0, 0, 0};
    FreshForm fresh_;  // of q and m recomputed from scratch (binary64)
    double fresh_dot_factor_ = 0;
    double underflow_allowance_ = 0;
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
                                const EvaluationOptions& options, Accuracy* accuracy) {
    return reporting_memory_errors([&] { return evaluate(*make_problem<double>(mu, sigma, e, n), options, accuracy); });
}

double product_moment_with_mean_quad(const double* mu, const double* sigma, const double* e, std::int64_t n,
                                     const EvaluationOptions& options, Accuracy* accuracy) {
    return reporting_memory_errors([&] { return evaluate(*make_problem<Quad>(mu, sigma, e, n), options, accuracy); });
}

}  // namespace mvnmoments
