#include "quadform/eigen/form_product_moment_covariance.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "core/contract/exponents.hpp"
#include "core/schedule/forwarding_problem.hpp"
#include "core/schedule/fingerprint.hpp"
#include "core/contract/memory_error.hpp"
#include "core/arithmetic/quad.hpp"
#include "core/walk/walk_sum.hpp"
#include "quadform/eigen/combined_matrix.hpp"
#include "quadform/eigen/bounds/covariance_bounds.hpp"
#include "quadform/eigen/step/covariance_factor.hpp"
#include "quadform/eigen/bounds/eigen_step_bounds.hpp"
#include "quadform/eigen/bounds/form_bounds.hpp"
#include "quadform/eigen/step/form_moment_coefficient_covariance.hpp"
#include "quadform/eigen/form_product_moment.hpp"

namespace mvnmoments {
namespace {

// T = A·L and then L'·T (= L'AL), each element a sum in increasing index from +0, then
// made symmetric: the two products round differently across the diagonal. Both products run
// down columns, every element's sum in its own order, so that the compiler can form several
// elements at once with the same bits (L' is written out for the second).
void congruence(const double* a, const std::vector<double>& l, std::size_t n, std::vector<double>& t, double* out) {
    std::fill(t.begin(), t.end(), 0.0);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t i = 0; i < n; ++i) t[i + j * n] = a[i + k * n] * l[k + j * n] + t[i + j * n];
    std::vector<double> lt(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < n; ++k) lt[i + k * n] = l[k + i * n];
    for (std::size_t j = 0; j < n; ++j) {
        double* q = out + j * n;
        std::fill(q, q + n, 0.0);
        for (std::size_t k = 0; k < n; ++k) {
            const double tkj = t[k + j * n];
            const double* ltk = lt.data() + k * n;
            for (std::size_t i = 0; i < n; ++i) q[i] = ltk[i] * tkj + q[i];
        }
    }
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = j + 1; i < n; ++i)
            out[i + j * n] = out[j + i * n] = (out[i + j * n] + out[j + i * n]) * 0.5;
}

// L'A_iL for each of the p matrices, n·n values apart, and the bounds of their roundings.
struct Transformed {
    std::vector<double> matrices, errors;
};

Transformed transformed_matrices(const double* a, const std::vector<double>& l, std::size_t n, std::size_t p) {
    Transformed out{std::vector<double>(std::max<std::size_t>(1, n * n * p)),
                    std::vector<double>(std::max<std::size_t>(1, n * n * p))};
    std::vector<double> t(n * n);
    for (std::size_t i = 0; i < p; ++i) {
        congruence(a + i * n * n, l, n, t, out.matrices.data() + i * n * n);
        congruence_errors(a + i * n * n, l.data(), t.data(), out.matrices.data() + i * n * n, n,
                          out.errors.data() + i * n * n);
    }
    return out;
}

// G_i = [L'A_iL, b_i; b_i', c_i] with b_i = L'(A_i·mu) and c_i = mu'(A_i·mu), (n + 1)^2
// values apart, and the bounds of their roundings.
Transformed augmented_matrices(const double* a, const std::vector<double>& l, const double* mu, std::size_t n,
                               std::size_t p) {
    const std::size_t order = n + 1;
    Transformed result{std::vector<double>(order * order * p), std::vector<double>(order * order * p)};
    std::vector<double>& out = result.matrices;
    std::vector<double> t(n * n), b(n * n), w(n), b_errors(n * n), column(n);
    for (std::size_t i = 0; i < p; ++i) {
        const double* a_i = a + i * n * n;
        double* g = out.data() + i * order * order;
        double* e = result.errors.data() + i * order * order;
        congruence(a_i, l, n, t, b.data());
        congruence_errors(a_i, l.data(), t.data(), b.data(), n, b_errors.data());
        for (std::size_t col = 0; col < n; ++col)
            for (std::size_t row = 0; row < n; ++row) {
                g[row + col * order] = b[row + col * n];
                e[row + col * order] = b_errors[row + col * n];
            }
        std::fill(w.begin(), w.end(), 0.0);  // w = A_i·mu
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t r = 0; r < n; ++r) w[r] = a_i[r + j * n] * mu[j] + w[r];
        for (std::size_t j = 0; j < n; ++j) {
            double q = 0.0;
            for (std::size_t r = 0; r < n; ++r) q = l[r + j * n] * w[r] + q;
            g[j + n * order] = g[n + j * order] = q;
        }
        double c = 0.0;
        for (std::size_t r = 0; r < n; ++r) c = c + mu[r] * w[r];
        g[n + n * order] = c;
        mean_column_errors(a_i, l.data(), mu, w.data(), n, column.data(), e + n + n * order);
        for (std::size_t j = 0; j < n; ++j) e[j + n * order] = e[n + j * order] = column[j];
    }
    return result;
}

// The zero-mean moment: the problem of the transformed matrices, which it owns, under an
// identity of its own inputs; its bound covers the moment of L'A_iL (the transformed matrices
// within their rounding bounds) and, widened by the factor's, that of Sigma.
class TransformedProblem final : public ForwardingProblem {
public:
    TransformedProblem(Transformed transformed, const double* s, std::int64_t n, std::int64_t p, std::uint64_t inputs,
                       const double* a, const double* sigma, std::vector<double> l)
        : transformed_(std::move(transformed)),
          factor_(a, sigma, std::move(l), nullptr, round_exponents(s, std::max<std::int64_t>(p, 0)), n) {
        wrap(form_product_moment_problem(transformed_.matrices.data(), s, n, p, transformed_.errors.data(),
                                         factor_.congruence()));
        identity_ = {"form_product_moment_covariance", SumFormat::binary128,
                     Fingerprint()
                         .add(static_cast<std::int64_t>(inner().identity().inputs))
                         .add(static_cast<std::int64_t>(inputs))
                         .value()};
    }

    ProblemIdentity identity() const override { return identity_; }
    std::optional<double> direct_result(Poller* poller, Accuracy* accuracy) const override {
        const std::optional<double> result = inner().direct_result(poller, accuracy);
        if (result && accuracy) *accuracy = factor_.widened(*accuracy, poller);
        return result;
    }
    double combine(std::span<const BlockSum> block_sums, Accuracy* accuracy) const override {
        const double result = inner().combine(block_sums, accuracy);
        if (accuracy) *accuracy = factor_.widened(*accuracy, nullptr);
        return result;
    }

private:
    Transformed transformed_;  // what the inner problem reads
    FactorErrorTerm factor_;
    ProblemIdentity identity_;
};

// The power of two k by which the G_i are scaled down (the moment times 2^(kS)) when the
// binary64 intermediates could overflow: G_v's entries up to 2·S·max|G_i|, the eigenvalues of
// B (n times that) and y'B^(j-2)y, which grows like their S-th power. 0 otherwise, and for
// non-finite data, which propagate. A form of exponent 0 (its factor s_i - 2v_i always 0) does
// not decide k. The G_i are `order`-by-`order`, one after the other.
int overflow_scale(const std::vector<double>& g, const std::vector<std::int64_t>& s, std::size_t order, std::size_t n,
                   std::int64_t S) {
    double largest = 0;
    const std::size_t page = order * order;
    for (std::size_t r = 0; r < g.size(); ++r) {
        if (!std::isfinite(g[r])) return 0;
        if (r / page >= s.size() || s[r / page] != 0) largest = std::max(largest, std::fabs(g[r]));
    }
    if (largest == 0 || S < 1) return 0;
    const double spread = std::log2(largest) + std::log2(2.0 * static_cast<double>(S) * static_cast<double>(n + 2));
    if (std::max(spread, static_cast<double>(S) * spread) < 1000) return 0;
    return static_cast<int>(std::ceil(spread));
}

// The moment with a mean, summed over the G_i. The operation order is part of the result.
// The error bound rides along as for Sigma = I (quadform/eigen/bounds/eigen_bounds.md), over G_v's
// entries (starting from the G_i's rounding bounds) and the covariance step's cumulants, and is
// widened by the factor's.
class FormMomentWithCovarianceMean final : public WalkSum<FormMomentWithCovarianceMean> {
public:
    FormMomentWithCovarianceMean(Transformed g, const double* a, const double* mu, const double* sigma,
                                 std::vector<double> l, const double* e, std::int64_t n, std::int64_t p)
        : WalkSum(round_exponents(e, p < 0 ? 0 : p), [p](std::int64_t S) { return p >= 2 && S != 0; }),
          g_(std::move(g.matrices)), uncertain_(std::move(g.errors)), a_(a), mu_(mu), sigma_(sigma), n_(n), p_(p),
          factor_(a, sigma, std::move(l), mu, s_, n) {
        const auto order = n_ + 1;
        scale_ = overflow_scale(g_, s_, static_cast<std::size_t>(order), static_cast<std::size_t>(n_), S_);
        bound_ = form_bound_setup(g_.data(), g_.data(), nullptr, e, order, p_, S_, 0);
        bound_.n = n_;  // the eigen step's order, B's
        bound_.congruence = factor_.congruence();
        if (scale_ == 0) return;
        for (double& x : g_) {
            const double scaled = std::ldexp(x, -scale_);
            if (std::ldexp(scaled, scale_) != x) bound_.exact_scaling = false;
            x = scaled;
        }
        for (double& x : uncertain_) x = std::ldexp(x, -scale_) + (x > 0 ? 0x1p-1074 : 0.0);
    }

    ProblemIdentity identity() const override {
        const auto n = static_cast<std::size_t>(n_), p = static_cast<std::size_t>(p_);
        return {"form_product_moment_with_mean_covariance", SumFormat::binary128,
                digest({{a_, n * n * p}, {mu_, n}, {sigma_, n * n}})};
    }

    std::optional<double> direct_result(Poller* poller, Accuracy* accuracy) const override {
        if (accuracy) *accuracy = walk_accuracy(1, 0, 0, 0, bound_.defined, "quad");  // 1, exact
        if (p_ < 1 || S_ == 0) return 1.0;
        if (p_ > 1) return std::nullopt;
        const auto n = static_cast<std::size_t>(n_), order = n + 1;
        if (S_ == 1) {
            const double result = to_double(scaled_back(trace_moment()));
            if (accuracy) {
                // tr B + m is the trace of G, n + 1 sums in binary128.
                FormBoundSetup setup = bound_;
                setup.n = n_ + 1;
                Wide diagonal = 0;
                for (std::size_t i = 0; i < order; ++i) diagonal += uncertain_[i + i * order];
                *accuracy = factor_.widened(form_trace_accuracy(g_.data(), nullptr, result, scale_bits(), setup,
                                                                up_wide(diagonal, static_cast<double>(order))),
                                            poller);
            }
            return result;
        }
        // d_S(2G) = 2^S d_S(G) = E[(x'Ax)^S] / S!, so S! times one eigen step is the moment.
        std::vector<double> c(g_.size());
        for (std::size_t r = 0; r < c.size(); ++r) c[r] = 2.0 * g_[r];
        EigenStepWorkspace workspace(n_, S_, true);
        workspace.poller = poller;
        Quad d = form_moment_coefficient_with_covariance_mean(S_, c.data(), n_, workspace);
        const Quad step = d;
        for (std::int64_t j = S_; j >= 1; --j) d = d * to_quad(j);
        const double result = to_double(scaled_back(d));
        if (accuracy) {
            // 2G is exact: its entries are as uncertain as twice G's.
            std::vector<double> doubled(c.size());
            for (std::size_t r = 0; r < doubled.size(); ++r) doubled[r] = 2.0 * uncertain_[r];
            EigenStepBound step_bound(bound_, nullptr);
            const Wide error = step_bound.error_with_covariance_mean(c.data(), doubled.data(), 1, 0, workspace);
            *accuracy = factor_.widened(form_step_accuracy(error, step, result, scale_bits(), bound_), poller);
        }
        return result;
    }
    std::int64_t minimum_block() const override { return 8; }
    double nanoseconds_per_term() const override {
        const double n = static_cast<double>(n_), S = static_cast<double>(S_);
        return 10.0 * n * n * n + 20.0 * (S * S + 2.0 * S * n) + 2.0 * S * n * n;
    }

    double combine(std::span<const BlockSum> block_sums, Accuracy* accuracy) const override {
        const AddedBlocks<Quad> added = added_bounded_sums<Quad>(block_sums);
        const double result = to_double(scaled_back(added.sum));
        if (accuracy)
            *accuracy = factor_.widened(form_sum_accuracy(added, result, scale_bits(), bound_, block_sums.size()),
                                        nullptr);
        return result;
    }

private:
    friend WalkSum;

    std::int64_t scale_bits() const { return static_cast<std::int64_t>(scale_) * S_; }
    Quad scaled_back(Quad x) const { return scale_ ? scaled_by_power_of_two(x, scale_bits()) : x; }

    // E[x'A_1x] = tr(L'A_1L) + mu'A_1 mu, the trace in Quad; a NaN or Inf anywhere in G_1
    // makes it NaN.
    Quad trace_moment() const {
        const auto n = static_cast<std::size_t>(n_), order = n + 1;
        for (const double x : g_)
            if (!std::isfinite(x)) return to_quad(std::numeric_limits<double>::quiet_NaN());
        Quad trace = Quad(0);
        for (std::size_t i = 0; i < n; ++i) trace = trace + to_quad(g_[i + i * order]);
        return trace + to_quad(g_[n + n * order]);
    }

    template <class Walk, class Tick>
    BoundedSum<Quad> sum_terms(Walk& walk, std::int64_t first, std::int64_t last, Tick&& tick, Poller* poller) const {
        const auto order = static_cast<std::size_t>(n_ + 1);
        EigenStepWorkspace workspace(n_, S_, true);
        workspace.poller = poller;
        EigenStepBound step_bound(bound_, nullptr);
        // G_v = (s_1 - 2v_1) G_1 + ... + (s_p - 2v_p) G_p, element by element.
        return sum_combined_terms(
            walk, first, last, tick, g_.data(), uncertain_.data(), order * order, static_cast<std::size_t>(p_),
            s_.data(),
            [&](const double* c) { return form_moment_coefficient_with_covariance_mean(S_, c, n_, workspace); },
            [&](const double* c, const EntryErrors& errors) {
                return step_bound.error_with_covariance_mean(c, errors.data(), errors.factor(), errors.floor(),
                                                             workspace);
            });
    }

    std::vector<double> g_;           // the G_i, scaled by 2^-scale_
    std::vector<double> uncertain_;   // bounds on |G_i - exact G_i|, scaled likewise
    const double *a_, *mu_, *sigma_;  // as given, for identity()
    std::int64_t n_, p_;
    int scale_ = 0;
    FormBoundSetup bound_;  // what the error bounds of the terms share
    FactorErrorTerm factor_;
};

// An empty mu or sigma may come without storage.
constexpr double no_elements[1] = {0.0};

// Whether every value is finite.
bool all_finite(std::span<const double> x) {
    return std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); });
}

// The power of two k by which the A_i are scaled down where the transformed matrices (L'A_iL,
// L'A_i mu, mu'A_i mu, each linear in A_i) could overflow: their entries, at most
// (n + 1)^2·max|A|·max(|L|, |mu|)^2, then stay below 2^900, and the moment, of degree S in the
// A_i, is 2^(kS) times that of the scaled ones. 0 wherever nothing can overflow.
int congruence_scale(std::span<const double> a, std::span<const double> l, std::span<const double> mu, std::size_t n) {
    double top_a = 0, top_l = 0;
    for (const double x : a) top_a = std::max(top_a, std::fabs(x));
    for (const double x : l) top_l = std::max(top_l, std::fabs(x));
    for (const double x : mu) top_l = std::max(top_l, std::fabs(x));
    if (!(top_a > 0) || !(top_l > 0)) return 0;
    const double size = std::log2(top_a) + 2 * std::log2(top_l) + 2 * std::log2(static_cast<double>(n) + 1);
    return std::max(0, static_cast<int>(std::ceil(size)) - 900);
}

// The moment of the A_i scaled by 2^-k, scaled back: the result and its bound times 2^(kS)
// (exact, or ±Inf beyond the range); no bound where the scaling lost bits of an A_i.
class ScaledFormProblem final : public ForwardingProblem {
public:
    template <class Make>
    ScaledFormProblem(std::span<const double> a, int k, const double* s, std::int64_t p, Make&& make)
        : a_(a.begin(), a.end()),
          shift_(static_cast<int>(std::min<std::int64_t>(
              static_cast<std::int64_t>(k) * total_order(round_exponents(s, std::max<std::int64_t>(p, 0))), 4000))) {
        for (double& x : a_) {
            const double scaled = std::ldexp(x, -k);
            if (std::ldexp(scaled, k) != x) exact_ = false;
            x = scaled;
        }
        wrap(make(a_.data()));
    }

    std::optional<double> direct_result(Poller* poller, Accuracy* accuracy) const override {
        std::optional<double> result = inner().direct_result(poller, accuracy);
        if (result) *result = scaled_back(*result, accuracy);
        return result;
    }
    double combine(std::span<const BlockSum> block_sums, Accuracy* accuracy) const override {
        return scaled_back(inner().combine(block_sums, accuracy), accuracy);
    }

private:
    double scaled_back(double result, Accuracy* accuracy) const {
        const double back = std::ldexp(result, shift_);
        if (accuracy) {
            accuracy->error_bound = exact_ && std::isfinite(back) ? std::ldexp(accuracy->error_bound, shift_)
                                                                  : std::numeric_limits<double>::infinity();
        }
        return back;
    }

    std::vector<double> a_;  // the A_i times 2^-k, which the inner problem reads
    int shift_;              // k·S
    bool exact_ = true;
};

// make(a), the problem of the A_i as given, or, where k > 0, that of the A_i scaled by 2^-k
// and scaled back.
template <class Make>
std::unique_ptr<MomentProblem> scaled_where_needed(std::span<const double> a, int k, const double* s, std::int64_t p,
                                                   Make&& make) {
    if (k == 0) return make(a.data());
    return std::make_unique<ScaledFormProblem>(a, k, s, p, make);
}

}  // namespace

std::unique_ptr<MomentProblem> form_product_moment_covariance_problem(const double* a, const double* sigma,
                                                                      const double* s, std::int64_t n, std::int64_t p) {
    return reporting_memory_errors([&]() -> std::unique_ptr<MomentProblem> {
        const auto order = static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
        const auto count = static_cast<std::size_t>(std::max<std::int64_t>(p, 0));
        const double* sigma_data = sigma ? sigma : no_elements;
        std::vector<double> l = covariance_factor(sigma_data, static_cast<std::int64_t>(order));
        const std::uint64_t inputs = Fingerprint()
                                         .add(std::span<const double>(a ? a : no_elements, order * order * count))
                                         .add(std::span<const double>(sigma_data, order * order))
                                         .value();
        const double* a_data = a ? a : no_elements;
        auto make = [&](const double* matrices) -> std::unique_ptr<MomentProblem> {
            Transformed transformed = transformed_matrices(matrices, l, order, count);
            return std::make_unique<TransformedProblem>(std::move(transformed), s, n, p, inputs, matrices, sigma_data,
                                                        l);
        };
        const std::span<const double> as(a_data, order * order * count);
        const int k = all_finite(as) && all_finite(l) ? congruence_scale(as, l, {}, order) : 0;
        return scaled_where_needed(as, k, s, p, make);
    });
}

std::unique_ptr<MomentProblem> form_product_moment_with_mean_covariance_problem(const double* mu, const double* a,
                                                                                const double* sigma, const double* s,
                                                                                std::int64_t n, std::int64_t p) {
    return reporting_memory_errors([&]() -> std::unique_ptr<MomentProblem> {
        const auto order = static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
        const auto count = static_cast<std::size_t>(std::max<std::int64_t>(p, 0));
        const double* sigma_data = sigma ? sigma : no_elements;
        const double* mu_data = mu ? mu : no_elements;
        std::vector<double> l = covariance_factor(sigma_data, static_cast<std::int64_t>(order));
        const double* a_data = a ? a : no_elements;
        auto make = [&](const double* matrices) -> std::unique_ptr<MomentProblem> {
            Transformed g = augmented_matrices(matrices, l, mu_data, order, count);
            return std::make_unique<FormMomentWithCovarianceMean>(std::move(g), matrices, mu_data, sigma_data, l, s,
                                                                  static_cast<std::int64_t>(order),
                                                                  static_cast<std::int64_t>(count));
        };
        const std::span<const double> as(a_data, order * order * count), ms(mu_data, order);
        const int k = all_finite(as) && all_finite(l) && all_finite(ms) ? congruence_scale(as, l, ms, order) : 0;
        return scaled_where_needed(as, k, s, p, make);
    });
}

}  // namespace mvnmoments
