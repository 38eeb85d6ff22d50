#include "quadform/exact/form_product_moment_exact.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/arithmetic/rounding_bounds.hpp"
#include "core/arithmetic/dyadic.hpp"
#include "core/arithmetic/exact_integer.hpp"
#include "core/arithmetic/exact_rounding.hpp"
#include "core/contract/exponents.hpp"
#include "core/schedule/fingerprint.hpp"
#include "core/contract/memory_error.hpp"
#include "core/walk/multi_index_walk.hpp"
#include "quadform/eigen/step/covariance_factor.hpp"
#include "quadform/exact/certain_form_moment.hpp"
#include "integer/form_cumulants.hpp"
#include "quadform/certified/form_moment_certified.hpp"
#include "quadform/certified/form_moment_folded.hpp"
#include "integer/integer_forms.hpp"

namespace mvnmoments {
namespace {

// The longest integer the tables may hold; GMP itself stops near 2^37 bits.
constexpr double largest_integer_bits = 0x1p33;

double physical_memory_bytes() {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page <= 0) return HUGE_VAL;
    return static_cast<double>(pages) * static_cast<double>(page);
}

// log2 of the largest row sum of |X| over the n-by-n blocks of X; -Inf when all are zero. In
// binary64 (each |x| truncated, then rounded, covered by a factor) while the integers are far
// inside its range.
double log2_row_norm(const std::vector<mpz_class>& X, std::size_t n) {
    const bool small = std::all_of(X.begin(), X.end(),
                                   [](const mpz_class& x) { return mpz_sizeinbase(x.get_mpz_t(), 2) < 900; });
    double largest = small ? 0 : -HUGE_VAL;
    mpz_class sum;
    for (std::size_t block = 0; block * n * n < X.size(); ++block)
        for (std::size_t a = 0; a < n; ++a) {
            const mpz_class* row = X.data() + block * n * n + a;
            if (small) {
                double total = 0;
                for (std::size_t b = 0; b < n; ++b) total += std::fabs(mpz_get_d(row[b * n].get_mpz_t()));
                largest = std::max(largest, total);
                continue;
            }
            sum = 0;
            for (std::size_t b = 0; b < n; ++b) sum += abs(row[b * n]);
            if (sgn(sum) != 0) largest = std::max(largest, log2_of(sum));
        }
    if (!small) return largest;
    return largest > 0 ? std::log2(largest * (1 + 0x1p-30)) : -HUGE_VAL;
}

// log2(x + y) from log2 x and log2 y.
double log2_sum(double x, double y) {
    if (x < y) std::swap(x, y);
    return y == -HUGE_VAL ? x : x + std::log2(1 + std::exp2(y - x));
}

// Bounds on the lengths of the integers, from the infinity norms b >= ||B_i||, c >= ||Ahat_i||
// and U >= |u_k|: ||P_q|| <= (#words)·b^|q| <= p^|q| b^|q|, and the cumulant generating
// function is majorised, coefficient by coefficient, by K(tau) with tau = t_1 + ... + t_p,
//     K(tau) = sum_k 2^(k-1) (n b^k/k + n U^2 c b^(k-1)) tau^k = -(n/2) ln(1 - z) + C z/(1 - z),
// z = 2b·tau, C = n U^2 c/(2b). So |g_r| <= p^k (2b)^k [z^k] exp(K) <= p^k (2b)^k F(R)/R^k for
// any 0 < R < 1 (Cauchy), F(R) = (1 - R)^(-n/2) exp(C R/(1 - R)).
struct LengthBounds {
    double moment_bits = 0;      // of every G_r and every partial sum of its step
    double derivative_bits = 0;  // of every [t^q](dK/dt_i)
    double matrix_bits = 0;      // of every entry of P_q and w_q
};

LengthBounds length_bounds(const IntegerForms& forms, std::span<const std::int64_t> s) {
    const double n = static_cast<double>(forms.n), p = static_cast<double>(forms.p);
    const double lc = std::max(0.0, log2_row_norm(forms.A, forms.n));
    // The moments of y·2^-h: covariance 2^(-2h) M, mean u.
    const double lb = std::max(0.0, lc + std::max(0.0, log2_row_norm(forms.y.M, forms.n))) -
                      2 * static_cast<double>(forms.h);
    const double lU = forms.log2_largest_u;  // -Inf without a mean
    const double lC = std::log2(n) + 2 * lU + lc - 1 - lb;
    double log2_s_factorial = 0, S = 0, largest_s = 0;
    for (const std::int64_t s_i : s) {
        log2_s_factorial += log2_factorial(static_cast<double>(s_i));
        S += static_cast<double>(s_i);
        largest_s = std::max(largest_s, static_cast<double>(s_i));
    }
    // For one R the bound of order k is linear in k, so on [k0, k1] it is at most the larger of
    // its ends: one R serves a whole stretch of orders. Each order alone up to 4096, then
    // stretches that grow by a factor 1 + 2^-8, so that every S takes microseconds.
    auto bits_between = [&](double k0, double k1) {
        double best = HUGE_VAL;
        // R near its best, k/(k + n/2 + C), and a few multiples; any R in (0, 1) bounds.
        const double l0 = std::log2(k1) - log2_sum(std::log2(k1 + n / 2), lC);
        for (double shift = -4; shift <= 4; shift += 0.5) {
            const double lR = std::min(l0 + shift, -0x1p-20);
            const double R = std::exp2(lR);
            const double mean = lC == -HUGE_VAL ? 0 : std::exp2(lC + lR) / (1 - R);
            const double rest = (-(n / 2) * std::log1p(-R) + mean) / std::log(2.0);
            const double slope = std::log2(p) + 1 + lb - lR;
            best = std::min(best, rest + std::max(k0 * slope, k1 * slope));
        }
        return log2_s_factorial + best;
    };
    LengthBounds bounds;
    for (double k = 1; k <= S;) {
        const double last = k < 4096 ? k : std::min(S, std::floor(k * (1 + 0x1p-8)));
        const double bits = bits_between(k, last);
        bounds.moment_bits = std::max(bounds.moment_bits, bits + std::log2(largest_s + 1) + 2);
        k = last + 1;
    }
    const double top = std::max(S - 1, 0.0);
    bounds.derivative_bits = std::log2(S + 1) + top + (top + 1) * std::log2(p) + std::log2(n) +
                             std::max((top + 1) * lb, 2 * lU + lc + top * lb) + 2;
    bounds.matrix_bits = top * (std::log2(p) + lb) + std::max(lU, 0.0) + 1;
    return bounds;
}

// A copy of fl(fl(Sigma + Sigma')·0.5) for an asymmetric sigma, each pair summed once as the
// binary128 route is given it (core/schedule/prepared_problem.hpp); nothing for a symmetric one.
class RoundedSymmetric {
public:
    RoundedSymmetric(const double* sigma, std::int64_t n_in) {
        const auto n = static_cast<std::size_t>(n_in < 0 ? 0 : n_in);
        bool symmetric = true;
        for (std::size_t j = 0; j < n && symmetric; ++j)
            for (std::size_t i = j + 1; i < n && symmetric; ++i) symmetric = sigma[i + j * n] == sigma[j + i * n];
        if (symmetric) return;
        copy_.assign(sigma, sigma + n * n);
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t i = j + 1; i < n; ++i)
                copy_[i + j * n] = copy_[j + i * n] = (copy_[i + j * n] + copy_[j + i * n]) * 0.5;
    }
    const double* value_or(const double* sigma) const { return copy_.empty() ? sigma : copy_.data(); }

private:
    std::vector<double> copy_;
};

struct RungCounts {
    std::atomic<std::int64_t> folded{0}, certified{0}, wide{0}, exact_derivatives{0}, integers{0};
} rungs;

class ExactFormMoment final : public MomentProblem {
public:
    ExactFormMoment(const double* a, const double* mu, const double* sigma, const double* e, std::int64_t n,
                    std::int64_t p)
        : s_(round_exponents(e, p < 0 ? 0 : p)), S_(total_order(s_)), n_(n < 0 ? 0 : static_cast<std::size_t>(n)),
          a_(a), mu_(mu), sigma_(sigma) {
        if (p < 1 || S_ == 0) {
            direct_ = 1.0;
            return;
        }
        std::vector<std::size_t> matrices;  // those with s_i > 0: the others do not enter
        for (std::size_t i = 0; i < s_.size(); ++i) {
            if (s_[i] == 0) continue;
            matrices.push_back(i);
            t_.push_back(s_[i]);
        }
        walk_term_count(t_);  // Error(overflow) beyond int64, as for the binary128 evaluator
        if (!forms_finite(a, mu, sigma, n, matrices)) {
            direct_ = std::numeric_limits<double>::quiet_NaN();
            return;
        }
        forms_ = integer_forms(a, mu, sigma, n, matrices);
        // E[prod (x'A_i x)^t_i] = 2^K E[prod (v'Ahat_i v)^t_i] for v = y·2^-h, K = sum g_i t_i +
        // 2h·S. Beyond the int64
        // range the result is 0 or Inf whatever the integer (at most 2^33 bits), and so it is
        // at ±2^62 too.
        __int128 K = 0;
        for (std::size_t i = 0; i < t_.size(); ++i) K += static_cast<__int128>(forms_.g[i]) * t_[i];
        K += static_cast<__int128>(2 * forms_.h) * S_;  // the moments of y·2^-h
        power_ = clamped_power(K);
        // A moment certain to be 0 or to lie beyond binary64's range at either end is that
        // result at once, whatever the order (quadform/exact/certain_results.md).
        if (const std::optional<double> certain = certain_form_moment(forms_, t_, K)) {
            direct_ = *certain;
            return;
        }

        box_.emplace(t_);
        // The moments' own recursion first where the cumulants' exponential recursion, about
        // prod (t_i + 1)(t_i + 2)/2 double-word steps of some 7 ns, is an eighth of the call or
        // more: the products, about a nanosecond a multiply-add, are the same in both, and where
        // the first declines its products are spent again. One form with the identity takes its
        // powers alone.
        {
            const bool identity = identity_covariance(forms_);
            double steps = 1,
                   products = static_cast<double>(box_->size) * static_cast<double>(t_.size() + (identity ? 0 : 1));
            for (const std::int64_t t : t_) steps *= static_cast<double>(t + 1) * static_cast<double>(t + 2) / 2;
            products *= static_cast<double>(n_) * static_cast<double>(n_) * static_cast<double>(n_);
            folded_first_ = !(t_.size() == 1 && identity) && S_ <= (1 << 14) && 7 * steps >= products;
        }
        const LengthBounds bounds = length_bounds(forms_, t_);
        const double largest = std::max({bounds.moment_bits, bounds.derivative_bits, bounds.matrix_bits});
        if (largest > largest_integer_bits)
            throw Error(ErrorKind::memory, "the exact moment needs integers of up to " +
                                               std::to_string(std::llround(largest)) +
                                               " bits, more than the 2^33 bits this library allows one integer");
        // The tables: G and the p derivatives over the box, two levels of matrices (at most the
        // box each), with GMP's 16 bytes a number and 8 of rounding per limb.
        const double entries = static_cast<double>(box_->size), n2 = static_cast<double>(n_ * n_);
        const double pp = static_cast<double>(t_.size());
        const double bytes = entries * (bounds.moment_bits / 8 + 24) +
                             entries * pp * (bounds.derivative_bits / 8 + 24) * (forms_.u.empty() ? 1 : 2) +
                             2 * entries * (n2 + static_cast<double>(n_)) * (bounds.matrix_bits / 8 + 24);
        // The integers' tables are needed only where the certified rungs cannot decide: a
        // problem too large for them is refused then, not before those rungs run.
        const double memory = physical_memory_bytes();
        if (bytes > memory) {
            char text[96];
            std::snprintf(text, sizeof text, "%.3g GiB, more than the physical memory (%.3g GiB)", bytes / 0x1p30,
                          memory / 0x1p30);
            tables_refusal_ = std::string("the exact moment's tables would take ") + text;
        }
        // A product of an integer of the tables by a small one: about a nanosecond a limb.
        const double limbs = std::max(1.0, bounds.matrix_bits / 64);
        const double cells = entries / std::exp2(pp);  // the average q <= r of a step
        nanoseconds_per_entry_ = (pp * n2 * static_cast<double>(n_) * (20 + limbs) +
                                  cells * (20 + std::max(1.0, bounds.moment_bits / 64) * limbs)) /
                                 2;
    }

    ProblemIdentity identity() const override {
        Fingerprint f;
        f.add(std::span<const std::int64_t>(s_));
        f.add(std::span<const double>(a_, a_ ? n_ * n_ * s_.size() : 0));
        if (sigma_) f.add(std::span<const double>(sigma_, n_ * n_));
        if (mu_) f.add(std::span<const double>(mu_, n_));
        const char* evaluator = sigma_ ? (mu_ ? "form_product_moment_exact_with_mean_covariance"
                                              : "form_product_moment_exact_covariance")
                                       : (mu_ ? "form_product_moment_exact_with_mean" : "form_product_moment_exact");
        return {evaluator, SumFormat::exact_integer, f.value()};
    }

    std::optional<double> direct_result(Poller*, Accuracy* accuracy) const override {
        if (direct_ && accuracy) *accuracy = exact_accuracy(*direct_);
        return direct_;
    }

    // Each multi-index below s is visited twice (for its cumulants, then for its moment) by
    // the certified evaluation, and twice again by the integers where that one declines: the
    // count is the most an evaluation can take, so that its progress never passes it.
    std::int64_t term_count() const override { return box_ ? 4 * (box_->size - 1) : 0; }
    std::int64_t minimum_block() const override { return std::max<std::int64_t>(term_count(), 1); }
    double nanoseconds_per_term() const override { return std::max(nanoseconds_per_entry_, 1.0); }

    BlockSum partial_sum(std::int64_t first, std::int64_t last, Poller* poller) const override {
        if (first >= last) return integer_sum_bytes(mpz_class(0));
        if (!box_) throw Error(ErrorKind::internal, "a partial sum of a moment that takes no sum");
        if (first != 0 || last != term_count())
            throw Error(ErrorKind::internal, "the exact moment of quadratic forms is one block of its whole table");
        return integer_sum_bytes(moment(poller, 1));
    }

    // The matrices of each level of the recursions are shared out over the threads; every
    // integer is the same for any number of them.
    BlockSum whole_sum_on_threads(Poller* poller, int threads) const override {
        if (!box_) return partial_sum(0, 0, poller);
        return integer_sum_bytes(moment(poller, threads));
    }

    double combine(std::span<const BlockSum> block_sums, Accuracy* accuracy) const override {
        if (direct_) return *direct_result(nullptr, accuracy);
        const double m = round_to_binary64(added_integer_sums(block_sums), power_, mpz_class(1));
        if (accuracy) *accuracy = exact_accuracy(m);
        return m;
    }

private:
    // G_s, or an integer that rounds as G_s does where the certified evaluation proves it
    // (quadform/certified/form_moment_certified.hpp; the moment is one block, so its sum is only
    // ever rounded). Else G_s from G_0 = s! step by step in the box's order (every r' is reached
    // after all of its sub-multi-indices), peeling the coordinate i with the smallest
    // positive r'_i, which leaves the fewest q <= r' - e_i to sum.
    mpz_class moment(Poller* poller, int threads) const {
        const MultiIndexBox& box = *box_;
        if (S_ == 1) return first_moment_integer();
        if (folded_first_) {
            if (std::optional<mpz_class> N = folded_moment_integer(forms_, box, power_, poller, threads)) {
                ++rungs.folded;
                return *std::move(N);
            }
        }
        if (std::optional<mpz_class> N = certified_moment_integer(forms_, box, power_, poller, threads)) {
            ++rungs.certified;
            return *std::move(N);
        }
        if (std::optional<mpz_class> N = certified_moment_integer(forms_, box, power_, poller, threads, true)) {
            ++rungs.wide;
            return *std::move(N);
        }
        if (!tables_refusal_.empty()) throw Error(ErrorKind::memory, tables_refusal_);
        const std::size_t p = t_.size();
        const auto size = static_cast<std::size_t>(box.size);
        const std::vector<mpz_class> H = cumulant_derivatives(forms_, box, poller, threads);
        if (std::optional<mpz_class> N = moment_integer_from_exact_derivatives(H, forms_, box, power_, poller,
                                                                               threads)) {
            ++rungs.exact_derivatives;
            return *std::move(N);
        }
        ++rungs.integers;
        std::vector<mpz_class> G(size);
        G[0] = 1;
        for (const std::int64_t t : t_) {
            mpz_class factorial;
            mpz_fac_ui(factorial.get_mpz_t(), static_cast<unsigned long>(t));
            G[0] *= factorial;
        }
        std::vector<std::int64_t> r(p), q(p);
        // A step of a long box is long too: a poll every 2^12 products of its integers.
        int countdown = 1 << 12;
        for (std::size_t next = 1; next < size; ++next) {
            const Peel step = peel(box, static_cast<std::int64_t>(next), r);
            const mpz_class* H_i = H.data() + step.i * size;
            mpz_class& acc = G[next];
            for_each_below(box, r, q, [&](std::size_t q_index) {
                const mpz_class& h = H_i[q_index];
                const mpz_class& g = G[step.r_index - q_index];
                if (sgn(h) != 0 && sgn(g) != 0) mpz_addmul(acc.get_mpz_t(), h.get_mpz_t(), g.get_mpz_t());
                if (--countdown == 0) {
                    countdown = 1 << 12;
                    if (poller) poller->check_now();
                }
            });
            mpz_divexact_ui(acc.get_mpz_t(), acc.get_mpz_t(), static_cast<unsigned long>(step.peeled));
            if (poller) poller->tick();
        }
        return G[size - 1];
    }

    // E[v'Ahat v] for v ~ N(u, 2^-2h M): 2^-2h tr(Ahat M) + u'Ahat u, the first moment's own
    // closed form, where the ladder would first prove M positive definite and form M Ahat M.
    mpz_class first_moment_integer() const {
        const std::size_t n = forms_.n;
        mpz_class trace, mean, row;
        for (std::size_t a = 0; a < n; ++a)
            for (std::size_t b = 0; b < n; ++b)
                mpz_addmul(trace.get_mpz_t(), forms_.A[a + b * n].get_mpz_t(), forms_.y.M[b + a * n].get_mpz_t());
        mpz_mul_2exp(trace.get_mpz_t(), trace.get_mpz_t(), static_cast<mp_bitcnt_t>(-2 * forms_.h));
        if (!forms_.u.empty())
            for (std::size_t a = 0; a < n; ++a) {
                row = 0;
                for (std::size_t b = 0; b < n; ++b)
                    mpz_addmul(row.get_mpz_t(), forms_.A[a + b * n].get_mpz_t(), forms_.u[b].get_mpz_t());
                mpz_addmul(mean.get_mpz_t(), forms_.u[a].get_mpz_t(), row.get_mpz_t());
            }
        return trace + mean;
    }

    std::vector<std::int64_t> s_;
    std::int64_t S_;
    std::size_t n_;
    const double *a_, *mu_, *sigma_;  // as given
    std::optional<double> direct_;
    std::vector<std::int64_t> t_;  // the exponents s_i > 0
    IntegerForms forms_;           // of those matrices
    std::int64_t power_ = 0;       // K
    std::optional<MultiIndexBox> box_;
    double nanoseconds_per_entry_ = 0;
    bool folded_first_ = false;   // whether the moments' own recursion runs before the cumulants'
    std::string tables_refusal_;  // why the integers' tables do not fit, if they do not
};

}  // namespace

ExactFormRungs exact_form_rungs() {
    return {rungs.folded.load(), rungs.certified.load(), rungs.wide.load(), rungs.exact_derivatives.load(),
            rungs.integers.load()};
}

std::unique_ptr<MomentProblem> form_product_moment_exact_problem(const double* a, const double* mu, const double* sigma,
                                                                 const double* e, std::int64_t n, std::int64_t p) {
    // A Sigma that is no covariance is refused as by the eigenvalue route, before any work;
    // an asymmetric one by the same test of the same matrix, fl(fl(Sigma + Sigma')·0.5), which
    // that route factors (the moment below takes (Sigma + Sigma')/2 exactly).
    if (sigma) require_covariance(RoundedSymmetric(sigma, n).value_or(sigma), n);
    return reporting_memory_errors([&] { return std::make_unique<ExactFormMoment>(a, mu, sigma, e, n, p); });
}

double form_product_moment_exact(const double* a, const double* mu, const double* sigma, const double* e,
                                 std::int64_t n, std::int64_t p, const EvaluationOptions& options) {
    return reporting_memory_errors(
        [&] { return evaluate(*form_product_moment_exact_problem(a, mu, sigma, e, n, p), options); });
}

}  // namespace mvnmoments
