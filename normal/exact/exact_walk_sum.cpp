#include "normal/exact/exact_walk_sum.hpp"

#include <climits>
#include <cmath>
#include <type_traits>

#include "core/arithmetic/wide_integer.hpp"
#include "normal/exact/stein_recursion.hpp"

namespace mvnmoments {
namespace {

void set_integer(mpz_ptr z, Int128 x) {
    // Converting to unsigned before negating keeps the most negative Int128 defined; the sign
    // returns through the size handed to mpz_limbs_finish.
    const unsigned __int128 magnitude = x < 0 ? -static_cast<unsigned __int128>(x) : static_cast<unsigned __int128>(x);
    mp_limb_t* limbs = mpz_limbs_write(z, 2);
    limbs[0] = static_cast<mp_limb_t>(magnitude);
    limbs[1] = static_cast<mp_limb_t>(magnitude >> 64);
    const mp_size_t size = limbs[1] != 0 ? 2 : limbs[0] != 0 ? 1 : 0;
    mpz_limbs_finish(z, x < 0 ? -size : size);
}
void set_integer(mpz_ptr z, std::int64_t x) { mpz_set_si(z, x); }

// The running integers in 128 bits: exact within the bounds checked beforehand.
struct Narrow {
    using Value = Int128;
    static Value of(const mpz_class& x) {
        // For x = -1 this gives high = -1 and low = 2^64 - 1, so low is never negative and fits
        // the unsigned read below. The value must fit in 128 bits, which narrow_state_ ensures.
        mpz_class high = x >> 64;  // floor division: x = high·2^64 + low
        const mpz_class low = x - (high << 64);
        return (static_cast<Int128>(high.get_si()) << 64) + static_cast<Int128>(mpz_get_ui(low.get_mpz_t()));
    }
    static void add_multiple(Value& x, const Value& y, std::int64_t k) { x += y * k; }
    static void to(mpz_ptr z, const Value& x) { set_integer(z, x); }
};

struct Wide {
    using Value = mpz_class;
    static Value of(const mpz_class& x) { return x; }
    static void add_multiple(Value& x, const Value& y, std::int64_t k) {
        if (k >= 0) {
            mpz_addmul_ui(x.get_mpz_t(), y.get_mpz_t(), static_cast<unsigned long>(k));
        } else {
            mpz_submul_ui(x.get_mpz_t(), y.get_mpz_t(), static_cast<unsigned long>(-k));
        }
    }
    static void to(mpz_ptr z, const Value& x) { mpz_set(z, x.get_mpz_t()); }
};

// acc += w·x for a walk weight w.
template <class W>
void add_weighted(mpz_ptr acc, W w, mpz_srcptr x, mpz_ptr scratch) {
    // The range is symmetric, leaving out LONG_MIN, so that -w is always representable; wider
    // weights go through scratch as a full integer.
    if (w >= -static_cast<W>(LONG_MAX) && w <= static_cast<W>(LONG_MAX)) {
        if (w >= 0) {
            mpz_addmul_ui(acc, x, static_cast<unsigned long>(w));
        } else {
            mpz_submul_ui(acc, x, static_cast<unsigned long>(-w));
        }
        return;
    }
    set_integer(scratch, w);
    mpz_addmul(acc, x, scratch);
}

}  // namespace

ExactWalkSum::ExactWalkSum(const IntegerNormal& y, std::span<const std::int64_t> t) : y_(y), t_(t.begin(), t.end()) {
    for (const std::int64_t t_k : t_) S_ += t_k;
    term_count_ = walk_term_count(t_);
    width_ = weight_width(t_);
    const bool mean = !y.u.empty();
    const double log2_S = std::log2(static_cast<double>(S_));
    // |H_k| <= t_k, so |(MH)_j| <= A·S, |Q| <= A·S^2 and |P| <= U·S.
    const double log2_Q = y.log2_largest_M + 2 * log2_S, log2_P = y.log2_largest_u + log2_S;
    // The margin below 2^127 leaves room for the intermediate values of a move, where Q changes in
    // two steps by up to 4·A·S and 4·A.
    narrow_state_ = log2_Q + 4 < 124 && (!mean || log2_P + 2 < 124);
    const double log2_T = std::log2(static_cast<double>(term_count_) + 1);
    if (mean) {
        // b_k = (k - 1)·Q·b_(k-2) + P·b_(k-1) is the recursion of moment_bits_bound for one
        // coordinate with mean P and variance Q: |b_S| <= (|P| + sqrt(S·|Q|))^S.
        largest_bits_ = moment_bits_bound(static_cast<double>(S_), log2_P, log2_Q);
        // H is twice the half-integer vector h of the moment formula. Halving H halves P and
        // quarters Q, so b_S shrinks by 2^S.
        power_ = -S_;
    } else {
        const std::int64_t m = S_ / 2;
        // The term is Q^m. The maximum with 0 keeps the size from going negative where |Q| stays
        // below 1, as for an all-zero M.
        largest_bits_ = static_cast<double>(m) * std::max(0.0, log2_Q) + 1;
        // With H = 2h, h'Mh/2 = Q/8, which costs three powers of two for each of the m factors.
        power_ = -3 * m;
    }
    largest_bits_ += 128 + log2_T;  // the weight, and the sum of the terms
    const double limbs = largest_bits_ / 64;
    const double n = static_cast<double>(t_.size());
    // A cost estimate: with a mean, S recursion steps each linear in the limbs; without one, a
    // move over n coordinates and then one large power.
    nanoseconds_per_term_ = mean ? static_cast<double>(S_) * (20 + limbs) : 20 * n + 2 * limbs * std::log2(limbs + 2);
}

// The factorial that the integer sum still has to be divided by: for S = 4 it is 2! = 2 without a
// mean and 4! = 24 with one.
mpz_class ExactWalkSum::divisor() const {
    mpz_class factorial;
    mpz_fac_ui(factorial.get_mpz_t(), static_cast<unsigned long>(y_.u.empty() ? S_ / 2 : S_));
    return factorial;
}

template <class I, class Walk>
mpz_class ExactWalkSum::sum_with(Walk& walk, std::int64_t first, std::int64_t last, Poller* poller) const {
    using Value = typename I::Value;
    const std::size_t r = t_.size();
    const bool mean = !y_.u.empty();
    const std::int64_t S = S_, m = S_ / 2;
    std::vector<Value> M(r * r), u(mean ? r : 0), G(r);  // M, u and G = M·H
    for (std::size_t i = 0; i < r * r; ++i) M[i] = I::of(y_.M[i]);
    for (std::size_t i = 0; i < u.size(); ++i) u[i] = I::of(y_.u[i]);
    std::vector<std::int64_t> H(r);
    // Read from the walk's current counts, so a range may begin anywhere, provided the walk
    // already stands at its first term.
    for (std::size_t k = 0; k < r; ++k) H[k] = t_[k] - 2 * walk.counts()[k];
    Value Q = Value(0), P = Value(0);
    for (std::size_t j = 0; j < r; ++j) {
        G[j] = Value(0);
        for (std::size_t k = 0; k < r; ++k) I::add_multiple(G[j], M[j + k * r], H[k]);
        I::add_multiple(Q, G[j], H[j]);
        if (mean) I::add_multiple(P, u[j], H[j]);
    }

    const auto bits = static_cast<mp_bitcnt_t>(largest_bits_);
    mpz_class acc, term, q, p, scratch, b_before, b_last;
    // Room for the largest value is reserved once, so that the accumulator and the term need not
    // grow during the walk.
    mpz_realloc2(acc.get_mpz_t(), bits);
    mpz_realloc2(term.get_mpz_t(), bits);
    if (mean) {
        mpz_realloc2(b_before.get_mpz_t(), bits);
        mpz_realloc2(b_last.get_mpz_t(), bits);
    }
    auto value = [&](auto w) {
        I::to(q.get_mpz_t(), Q);
        if (!mean) {
            mpz_pow_ui(term.get_mpz_t(), q.get_mpz_t(), static_cast<unsigned long>(m));
        } else {
            I::to(p.get_mpz_t(), P);
            // b_(k-2), b_(k-1) in b_before, b_last; term = b_k.
            mpz_set_ui(b_before.get_mpz_t(), 1);
            // Starts from b_0 = 1 and b_1 = P. Then k = 2 gives P^2 + Q and k = 3 gives P^3 + 3PQ;
            // for S = 1 the loop is skipped and P itself is the term.
            mpz_set(b_last.get_mpz_t(), p.get_mpz_t());
            for (std::int64_t k = 2; k <= S; ++k) {
                // One term takes S - 1 big-integer steps, so a large S needs polling inside the
                // term as well as between terms.
                if (poller && k % 65536 == 0) poller->check_now();
                mpz_mul(term.get_mpz_t(), b_last.get_mpz_t(), p.get_mpz_t());
                mpz_mul_ui(b_before.get_mpz_t(), b_before.get_mpz_t(), static_cast<unsigned long>(k - 1));
                mpz_addmul(term.get_mpz_t(), b_before.get_mpz_t(), q.get_mpz_t());
                // The two swaps shift the pair by one step without copying limbs; term is left
                // with a spent value that the next multiplication overwrites.
                mpz_swap(b_before.get_mpz_t(), b_last.get_mpz_t());
                mpz_swap(b_last.get_mpz_t(), term.get_mpz_t());
            }
            mpz_swap(term.get_mpz_t(), b_last.get_mpz_t());
        }
        add_weighted(acc.get_mpz_t(), w, term.get_mpz_t(), scratch.get_mpz_t());
    };
    auto move = [&](std::int64_t b_in, std::int64_t d, std::int64_t) {
        // H_b drops by 2d: Q' = Q - 4d·(MH)_b + 4·M_bb, then MH' = MH - 2d·M e_b, P' = P - 2d·u_b.
        const auto b = static_cast<std::size_t>(b_in);
        // Q must be updated before G, because the formula uses the old (MH)_b. It also relies on M
        // being symmetric and on d being 1 or -1, so that 4d^2 = 4. With r = 1, M = 3, H = 5 and d
        // = 1, Q goes from 75 to 75 - 60 + 12 = 27 = 3·3^2.
        I::add_multiple(Q, G[b], -4 * d);
        I::add_multiple(Q, M[b + b * r], 4);
        for (std::size_t j = 0; j < r; ++j) I::add_multiple(G[j], M[j + b * r], -2 * d);
        if (mean) I::add_multiple(P, u[b], -2 * d);
    };
    if (poller) {
        for_each_term(walk, first, last, value, move, [poller] { poller->tick(); });
    } else {
        for_each_term(walk, first, last, value, move, [] {});
    }
    return acc;
}

mpz_class ExactWalkSum::sum(std::int64_t first, std::int64_t last, Poller* poller) const {
    return with_walk(t_, width_, first, [&](auto& walk) {
        // Both choices give the same integer, since only the type of the running state differs;
        // terms and accumulator are GMP integers either way. Being exact, the sums of adjoining
        // ranges can be added in any order.
        return narrow_state_ ? sum_with<Narrow>(walk, first, last, poller) : sum_with<Wide>(walk, first, last, poller);
    });
}

}  // namespace mvnmoments
