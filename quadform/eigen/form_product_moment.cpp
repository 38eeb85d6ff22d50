#include "quadform/eigen/form_product_moment.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "core/contract/exponents.hpp"
#include "core/contract/memory_error.hpp"
#include "core/walk/multi_index_walk.hpp"
#include "core/walk/walk_sum.hpp"
#include "core/arithmetic/quad.hpp"
#include "quadform/eigen/combined_matrix.hpp"
#include "quadform/eigen/bounds/eigen_step_bounds.hpp"
#include "quadform/eigen/bounds/form_bounds.hpp"
#include "quadform/eigen/step/form_moment_coefficient.hpp"

namespace mvnmoments {
namespace {

// tr A (+ mu'A mu): E[x'Ax] needs no eigenvalues. The trace is summed in Quad, the mean
// term in binary64 through y = A·mu. A NaN or Inf off the diagonal makes x'Ax NaN, though
// the trace does not read it.
Quad trace_moment(const double* a, const double* mu, std::size_t n) {
    Quad trace = Quad(0);
    for (std::size_t i = 0; i < n; ++i) trace = trace + to_quad(a[i + i * n]);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i)
            if (i != j && !std::isfinite(a[i + j * n])) return to_quad(std::numeric_limits<double>::quiet_NaN());
    if (!mu) return trace;
    std::vector<double> y(n, 0.0);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i) y[i] = a[i + j * n] * mu[j] + y[i];
    double q = 0.0;
    for (std::size_t i = 0; i < n; ++i) q = q + mu[i] * y[i];
    return trace + to_quad(q);
}

// The power of two k by which the matrices are scaled down (A_i·2^-k, the moment times
// 2^(kS)) when their binary64 intermediates could overflow: the combined matrices (entries up
// to 2·S·max|A|), their eigenvalues (n times that) and the mean iterate C^j mu. 0 otherwise,
// so that every other result keeps its bits; and 0 for non-finite data, which propagate. A
// form of exponent 0 enters no combined matrix (its factor s_i - 2v_i is always 0), so its
// entries do not decide k.
int overflow_scale(const double* a, const std::vector<std::int64_t>& s, const double* mu, std::size_t n,
                   std::int64_t S) {
    double largest = 0;
    const std::size_t n2 = n * n;
    for (std::size_t r = 0; r < n2 * s.size(); ++r) {
        if (!std::isfinite(a[r])) return 0;
        if (s[r / n2] != 0) largest = std::max(largest, std::fabs(a[r]));
    }
    if (largest == 0 || S < 1) return 0;
    const double spread = std::log2(largest) + std::log2(2.0 * static_cast<double>(S) * static_cast<double>(n + 1));
    double mean = 0;
    for (std::size_t i = 0; mu && i < n; ++i) mean = std::max(mean, std::fabs(mu[i]));
    const double iterate = mean > 0 ? static_cast<double>(S) * spread + 2 * std::log2(mean) : spread;
    if (std::max(spread, iterate) < 1000) return 0;
    return static_cast<int>(std::ceil(spread));
}

// Without a mean when mu == nullptr. The operation order is part of the result.
class FormMoment final : public WalkSum<FormMoment> {
public:
    FormMoment(const double* a, const double* mu, const double* e, std::int64_t n, std::int64_t p,
               const double* uncertain, double congruence)
        : WalkSum(round_exponents(e, p < 0 ? 0 : p), [p](std::int64_t S) { return p >= 2 && S != 0; }), a_(a),
          a_input_(a), mu_(mu), n_(n), p_(p), uncertain_(uncertain) {
        set_scale();
        bound_ = form_bound_setup(a, a_, mu, e, n_, p_, S_, scale_);
        bound_.congruence = congruence;
    }

    ProblemIdentity identity() const override {
        const std::size_t n = n_ < 0 ? 0 : static_cast<std::size_t>(n_), p = p_ < 0 ? 0 : static_cast<std::size_t>(p_);
        return {mu_ ? "form_product_moment_with_mean" : "form_product_moment", SumFormat::binary128,
                digest({{a_input_, n * n * p}, {mu_ ? mu_ : a_input_, mu_ ? n : 0}})};
    }

    std::optional<double> direct_result(Poller* poller, Accuracy* accuracy) const override {
        if (accuracy) *accuracy = walk_accuracy(1, 0, 0, 0, bound_.defined, "quad");  // 1, exact
        if (p_ < 1 || S_ == 0) return 1.0;
        if (p_ > 1) return std::nullopt;
        const auto n = static_cast<std::size_t>(n_);
        if (S_ == 1) {
            const double result = to_double(scaled_back(trace_moment(a_, mu_, n)));
            if (accuracy) {
                Wide diagonal = 0;  // the trace's share of the matrix's uncertainty
                for (std::size_t i = 0; uncertain_ && i < n; ++i) diagonal += uncertain_[i + i * n];
                *accuracy = form_trace_accuracy(a_, mu_, result, scale_bits(), bound_,
                                                up_wide(diagonal, static_cast<double>(n)));
            }
            return result;
        }
        // d_S(2A) = 2^S d_S(A) = E[(x'Ax)^S] / S!, so S! times one eigen step is the moment.
        std::vector<double> c(n * n);
        for (std::size_t r = 0; r < c.size(); ++r) c[r] = 2.0 * a_[r];
        EigenStepWorkspace workspace(n_, S_, mu_ != nullptr);
        workspace.poller = poller;
        Quad d = coefficient(c.data(), workspace);
        const Quad step = d;
        for (std::int64_t j = S_; j >= 1; --j) d = d * to_quad(j);
        const double result = to_double(scaled_back(d));
        if (accuracy) {
            EigenStepBound step_bound(bound_, mu_);
            // 2A is exact: its entries are as uncertain as twice A's.
            std::vector<double> doubled(uncertain_ ? c.size() : 0);
            for (std::size_t r = 0; r < doubled.size(); ++r) doubled[r] = 2.0 * uncertain_[r];
            const Wide error = step_bound.error(c.data(), uncertain_ ? doubled.data() : nullptr, 1, 0, workspace);
            *accuracy = form_step_accuracy(error, step, result, scale_bits(), bound_);
        }
        return result;
    }
    std::int64_t minimum_block() const override { return 8; }
    double nanoseconds_per_term() const override {
        const double n = static_cast<double>(n_), S = static_cast<double>(S_);
        return 10.0 * n * n * n + 20.0 * (S * S + 2.0 * S * n) + (mu_ ? 2.0 * S * n * n : 0.0);
    }

    double combine(std::span<const BlockSum> block_sums, Accuracy* accuracy) const override {
        const AddedBlocks<Quad> added = added_bounded_sums<Quad>(block_sums);
        const double result = to_double(scaled_back(added.sum));
        if (accuracy) *accuracy = form_sum_accuracy(added, result, scale_bits(), bound_, block_sums.size());
        return result;
    }

private:
    friend WalkSum;

    // k of overflow_scale, and the scaled copy of the matrices where k > 0.
    void set_scale() {
        if (n_ <= 0 || p_ <= 0) return;
        const std::size_t count = static_cast<std::size_t>(n_ * n_) * static_cast<std::size_t>(p_);
        scale_ = overflow_scale(a_input_, s_, mu_, static_cast<std::size_t>(n_), S_);
        if (scale_ == 0) return;
        scaled_.resize(count);
        for (std::size_t r = 0; r < count; ++r) scaled_[r] = std::ldexp(a_input_[r], -scale_);
        a_ = scaled_.data();
        // The uncertainties scale with the matrices, rounded up where they would underflow.
        if (!uncertain_) return;
        scaled_uncertain_.resize(count);
        for (std::size_t r = 0; r < count; ++r)
            scaled_uncertain_[r] = std::ldexp(uncertain_[r], -scale_) + (uncertain_[r] > 0 ? 0x1p-1074 : 0.0);
        uncertain_ = scaled_uncertain_.data();
    }
    std::int64_t scale_bits() const { return static_cast<std::int64_t>(scale_) * S_; }

    // The moment of the scaled matrices brought back: times 2^(kS).
    Quad scaled_back(Quad x) const {
        return scale_ ? scaled_by_power_of_two(x, static_cast<std::int64_t>(scale_) * S_) : x;
    }

    Quad coefficient(const double* c, EigenStepWorkspace& ws) const {
        return mu_ ? form_moment_coefficient_with_mean(S_, c, mu_, n_, ws) : form_moment_coefficient(S_, c, n_, ws);
    }

    template <class Walk, class Tick>
    BoundedSum<Quad> sum_terms(Walk& walk, std::int64_t first, std::int64_t last, Tick&& tick, Poller* poller) const {
        EigenStepWorkspace workspace(n_, S_, mu_ != nullptr);
        workspace.poller = poller;
        EigenStepBound step_bound(bound_, mu_);
        // C_v = (s_1 - 2v_1) A_1 + ... + (s_p - 2v_p) A_p, element by element.
        return sum_combined_terms(
            walk, first, last, tick, a_, uncertain_, static_cast<std::size_t>(n_ * n_), static_cast<std::size_t>(p_),
            s_.data(), [&](const double* c) { return coefficient(c, workspace); },
            [&](const double* c, const EntryErrors& errors) {
                return step_bound.error(c, errors.data(), errors.factor(), errors.floor(), workspace);
            });
    }

    const double* a_;        // the matrices the sums read: the caller's, or scaled_
    const double* a_input_;  // as given, for identity()
    const double* mu_;
    std::int64_t n_, p_;
    int scale_ = 0;  // k of overflow_scale
    std::vector<double> scaled_;
    const double* uncertain_;  // bounds on |A_i - exact A_i| (nullptr: exact), scaled like a_
    std::vector<double> scaled_uncertain_;
    FormBoundSetup bound_;  // what the error bounds of the terms share
};

// An empty mu may come without storage; it still means "with a mean" (of length 0).
constexpr double no_elements[1] = {0.0};

std::unique_ptr<MomentProblem> make_problem(const double* a, const double* mu, const double* e, std::int64_t n,
                                            std::int64_t p, const double* uncertain = nullptr, double congruence = 0) {
    return reporting_memory_errors([&] { return std::make_unique<FormMoment>(a, mu, e, n, p, uncertain, congruence); });
}

}  // namespace

std::unique_ptr<MomentProblem> form_product_moment_problem(const double* a, const double* s, std::int64_t n,
                                                           std::int64_t p) {
    return make_problem(a, nullptr, s, n, p);
}

std::unique_ptr<MomentProblem> form_product_moment_problem(const double* a, const double* s, std::int64_t n,
                                                           std::int64_t p, const double* uncertain, double congruence) {
    return make_problem(a, nullptr, s, n, p, uncertain, congruence);
}

std::unique_ptr<MomentProblem> form_product_moment_with_mean_problem(const double* mu, const double* a, const double* s,
                                                                     std::int64_t n, std::int64_t p) {
    return make_problem(a, mu ? mu : no_elements, s, n, p);
}

void form_product_moment(double& result, const double* a, const double* s, std::int64_t n, std::int64_t p,
                         const EvaluationOptions& options) {
    result = reporting_memory_errors([&] { return evaluate(*form_product_moment_problem(a, s, n, p), options); });
}

void form_product_moment_with_mean(double& result, const double* mu, const double* a, const double* s, std::int64_t n,
                                   std::int64_t p, const EvaluationOptions& options) {
    result = reporting_memory_errors(
        [&] { return evaluate(*form_product_moment_with_mean_problem(mu, a, s, n, p), options); });
}

}  // namespace mvnmoments
