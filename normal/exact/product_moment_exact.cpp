#include "normal/exact/product_moment_exact.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/arithmetic/exact_integer.hpp"
#include "core/arithmetic/exact_rounding.hpp"
#include "core/contract/exponents.hpp"
#include "core/schedule/fingerprint.hpp"
#include "core/contract/memory_error.hpp"
#include "core/walk/multi_index_walk.hpp"
#include "normal/exact/certain_rounding.hpp"
#include "normal/exact/exact_walk_sum.hpp"
#include "integer/integer_normal.hpp"
#include "normal/exact/stein_recursion.hpp"

namespace mvnmoments {
namespace {

// The recursion's storage below which `automatic` takes it.
constexpr double automatic_recursion_bytes = 0x1p30;
constexpr double narrow_table_bytes = 0x1p26;
// The longest integer a sum may hold; GMP itself stops near 2^37 bits.
constexpr double largest_integer_bits = 0x1p33;

[[noreturn]] void refuse_integer(double bits) {
    throw Error(ErrorKind::memory, "the exact sum needs integers of up to " + format_double(std::ceil(bits)) +
                                       " bits, more than the 2^33 bits this library allows one integer");
}

class ExactMoment final : public MomentProblem {
public:
    ExactMoment(const double* mu, const double* sigma, const double* e, std::int64_t n, ExactMethod method)
        : s_(round_exponents(e, n)), S_(total_order(s_)), n_(static_cast<std::size_t>(n)), mu_(mu), sigma_(sigma) {
        if (S_ == 0) {
            direct_ = 1.0;
            return;
        }
        if (!mu && S_ % 2 != 0) {
            direct_ = 0.0;  // odd moments of a centred normal vanish
            return;
        }
        std::vector<std::size_t> coordinates;  // those with s_k > 0: the others do not enter
        for (std::size_t k = 0; k < n_; ++k) {
            if (s_[k] == 0) continue;
            coordinates.push_back(k);
            t_.push_back(s_[k]);
        }
        walk_term_count(t_);  // Error(overflow) beyond int64, as for every moment of the walk
        if (!all_finite(mu, sigma, n)) {
            direct_ = std::numeric_limits<double>::quiet_NaN();
            return;
        }
        // ±Inf, a signed zero or an exact 0 that an enclosure of log2 |M| makes certain: no
        // sum, at any order (s = 10^6 with Sigma = 1 would otherwise take its recursion).
        bool vanishes = false;
        direct_ = certain_rounding(mu, sigma, n, coordinates, t_, &vanishes);
        if (direct_) {
            direct_place_ = vanishes ? MomentPlace::at_result : MomentPlace::unknown;  // a ±0 may be an underflow
            return;
        }
        y_ = integer_normal(mu, sigma, n, coordinates);
        if (y_.u.empty() && S_ % 2 != 0) {
            direct_ = 0.0;
            return;
        }
        // E[x^s] = 2^K·E[y^t], K = sum f_k t_k.
        __int128 K = 0;
        for (std::size_t k = 0; k < t_.size(); ++k) K += static_cast<__int128>(y_.f[k]) * t_[k];
        power_ = clamped_power(K);
        if (std::isinf(y_.log2_largest_M)) {
            // Sigma = 0: y = u, and the moment is the product of the powers u_k^t_k, however
            // high the exponents (no table of the box).
            direct_ = deterministic_moment(&direct_place_);
            return;
        }

        const double memory = physical_memory_bytes();
        // Entries within 128 bits: the whole box in machine integers, no GMP call per entry,
        // where its table is small (at most 2^26 bytes).
        if (method == ExactMethod::automatic && narrow_stein_fits(y_, t_, narrow_table_bytes)) {
            narrow_count_ = 1;
            for (const std::int64_t tk : t_) narrow_count_ *= tk + 1;
            return;
        }
        if (method != ExactMethod::walk) {
            // Automatic: the recursion wherever its table takes a quarter of the memory or
            // less (at least 2^30 bytes), being far faster than the walk's sum (n = 10, every
            // exponent 5, with a mean: 6.8 s in 1.9 GB, the walk 94 s).
            recursion_.emplace(y_, t_, method == ExactMethod::automatic ? exact_recursion_budget() : memory);
            if (!recursion_->fits()) {
                if (method == ExactMethod::recursion)
                    throw Error(ErrorKind::memory, "the exact recursion's table would exceed the physical memory (" +
                                                       gibibytes(memory) + ")");
                recursion_.reset();
            } else if (recursion_->largest_bits() > largest_integer_bits) {
                refuse_integer(recursion_->largest_bits());
            }
        }
        if (!recursion_) {
            walk_.emplace(y_, t_);
            if (walk_->largest_bits() > largest_integer_bits) refuse_integer(walk_->largest_bits());
            // A block holds about six integers of the longest length.
            require_storage(6 * walk_->largest_bits() / 8, "the exact sum's integers");
            // The walk's own message advises 'exact', which this is.
            try {
                check_walk_weights(t_);
            } catch (const Error& e) {
                if (e.kind() != ErrorKind::overflow) throw;
                throw Error(ErrorKind::overflow,
                            std::string(method == ExactMethod::walk ? ""
                                                                    : "the exact recursion's table would exceed its "
                                                                      "memory, and ") +
                                "a binomial weight of the exact sum leaves the signed 128-bit range; lower the "
                                "exponents");
            }
        }
    }

    // prod u_k^t_k, rounded once: 0 for a zero mean; the integer's length refused beyond the
    // library's bound before it is formed. Where it lies beside its rounding goes to `place`.
    double deterministic_moment(MomentPlace* place) const {
        if (y_.u.empty()) return 0.0;
        double bits = 1;
        for (std::size_t k = 0; k < t_.size(); ++k) {
            const double length = static_cast<double>(mpz_sizeinbase(y_.u[k].get_mpz_t(), 2));
            if (sgn(y_.u[k]) == 0) return 0.0;
            if (abs(y_.u[k]) != 1) bits += static_cast<double>(t_[k]) * length;
        }
        if (bits > largest_integer_bits) refuse_integer(bits);
        mpz_class J = 1, power;
        for (std::size_t k = 0; k < t_.size(); ++k) {
            const auto t = static_cast<unsigned long>(t_[k]);
            if (abs(y_.u[k]) == 1) {
                if (sgn(y_.u[k]) < 0 && t % 2 != 0) J = -J;
                continue;
            }
            mpz_pow_ui(power.get_mpz_t(), y_.u[k].get_mpz_t(), t);
            J *= power;
        }
        return round_to_binary64(J, power_, mpz_class(1), place);
    }

    ExactMoment(const ExactMoment&) = delete;  // walk_ refers to y_
    ExactMoment& operator=(const ExactMoment&) = delete;

    ProblemIdentity identity() const override {
        const char* evaluator = "product_moment_exact";
        if (narrow_count_ > 0)
            evaluator = mu_ ? "product_moment_exact_with_mean_narrow_recursion"
                            : "product_moment_exact_narrow_recursion";
        if (recursion_) evaluator = mu_ ? "product_moment_exact_with_mean_recursion" : "product_moment_exact_recursion";
        if (walk_) evaluator = mu_ ? "product_moment_exact_with_mean_walk" : "product_moment_exact_walk";
        Fingerprint f;
        f.add(std::span<const std::int64_t>(s_));
        f.add(std::span<const double>(sigma_, sigma_ ? n_ * n_ : 0));
        if (mu_) f.add(std::span<const double>(mu_, n_));
        return {evaluator, SumFormat::exact_integer, f.value()};
    }

    std::optional<double> direct_result(Poller*, Accuracy* accuracy) const override {
        if (direct_ && accuracy) {
            *accuracy = exact_accuracy(*direct_);
            accuracy->moment_place = direct_place_;
        }
        return direct_;
    }

    std::int64_t term_count() const override {
        if (narrow_count_ > 0) return narrow_count_;
        if (recursion_) return recursion_->entry_count();
        if (walk_) return walk_->term_count();
        return 0;
    }
    // The recursion is one block; a block of the walk is a few hundred terms of at least
    // some hundred nanoseconds each.
    std::int64_t minimum_block() const override {
        if (narrow_count_ > 0) return narrow_count_;
        return recursion_ ? recursion_->entry_count() : 256;
    }
    double nanoseconds_per_term() const override {
        if (narrow_count_ > 0) return 10;
        if (recursion_) return recursion_->nanoseconds_per_entry();
        if (walk_) return walk_->nanoseconds_per_term();
        return 1;
    }

    BlockSum partial_sum(std::int64_t first, std::int64_t last, Poller* poller) const override {
        if (first >= last) return integer_sum_bytes(mpz_class(0));
        if (narrow_count_ > 0) {
            if (first != 0 || last != narrow_count_)
                throw Error(ErrorKind::internal, "the exact recursion is one block of its whole table");
            __int128 top = 0;  // J(t), the last entry
            narrow_stein_box(y_, t_, narrow_table_bytes, poller, [&](std::int64_t index, __int128 J) {
                if (index == narrow_count_ - 1) top = J;
            });
            mpz_class N;
            set_int128(N, top);
            return integer_sum_bytes(N);
        }
        if (recursion_) {
            if (first != 0 || last != recursion_->entry_count())
                throw Error(ErrorKind::internal, "the exact recursion is one block of its whole table");
            return integer_sum_bytes(recursion_->moment(poller));
        }
        if (walk_) return integer_sum_bytes(walk_->sum(first, last, poller));
        throw Error(ErrorKind::internal, "a partial sum of a moment that takes no sum");
    }

    // The recursion, one block, shares each of its layers over the threads.
    BlockSum whole_sum_on_threads(Poller* poller, int threads) const override {
        if (recursion_) return integer_sum_bytes(recursion_->moment(poller, threads));
        return partial_sum(0, term_count(), poller);
    }

    double combine(std::span<const BlockSum> block_sums, Accuracy* accuracy) const override {
        if (direct_) return *direct_result(nullptr, accuracy);
        const mpz_class N = added_integer_sums(block_sums);
        MomentPlace place = MomentPlace::unknown;
        const double m = recursion_ || narrow_count_ > 0
                             ? round_to_binary64(N, power_, mpz_class(1), &place)
                             : round_to_binary64(N, power_ + walk_->power(), walk_->divisor(), &place);
        if (accuracy) {
            *accuracy = exact_accuracy(m);
            accuracy->moment_place = place;
        }
        return m;
    }

private:
    std::vector<std::int64_t> s_;
    std::int64_t S_;
    std::size_t n_;
    const double *mu_, *sigma_;  // as given
    std::optional<double> direct_;
    MomentPlace direct_place_ = MomentPlace::at_result;  // 1, 0 and NaN are what they say
    std::vector<std::int64_t> t_;                        // the exponents s_k > 0
    IntegerNormal y_;                                    // of those coordinates
    std::int64_t power_ = 0;                             // K
    std::int64_t narrow_count_ = 0;                      // the entries of the 128-bit table, when it runs
    std::optional<SteinRecursion> recursion_;
    std::optional<ExactWalkSum> walk_;  // refers to y_
};

}  // namespace

double exact_recursion_budget() noexcept {
    const double memory = physical_memory_bytes();
    return std::isfinite(memory) ? std::max(automatic_recursion_bytes, memory / 4) : automatic_recursion_bytes;
}

std::unique_ptr<MomentProblem> product_moment_exact_problem(const double* mu, const double* sigma, const double* e,
                                                            std::int64_t n, ExactMethod method) {
    return reporting_memory_errors([&] { return std::make_unique<ExactMoment>(mu, sigma, e, n, method); });
}

double product_moment_exact(const double* mu, const double* sigma, const double* e, std::int64_t n,
                            const EvaluationOptions& options, ExactMethod method) {
    return reporting_memory_errors(
        [&] { return evaluate(*product_moment_exact_problem(mu, sigma, e, n, method), options); });
}

}  // namespace mvnmoments
