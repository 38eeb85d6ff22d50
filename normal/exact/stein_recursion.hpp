#pragma once
// E[y_1^t_1 ··· y_r^t_r] for y ~ N(u, M) with integer u and M, as an exact integer, by
// Stein's identity
//     E[y_k Y] = u_k E[Y] + sum_j M_kj E[dY/dy_j],
// which needs no division: every moment of the sub-multi-indices c <= t is an integer,
//     J(c + e_k) = u_k J(c) + sum_j M_kj c_j J(c - e_j),
// peeling the first coordinate k with c_k > 0. Coordinate 0 here is the one with the largest
// exponent; the moments with c_0 = 0 are the whole table of the other coordinates (B =
// (t_1 + 1)···(t_{r-1} + 1) entries), and those with c_0 = a > 0 need only the layers a - 1
// and a - 2, so three layers of B entries are held at a time. Layer a serves the target t only
// through entries within distance t_0 - a of (t_1, ..., t_{r-1}), so the layers above 0 hold
// only those. With a zero mean the moments of odd order vanish and are skipped.
//
// Each entry costs up to r + 1 products of an integer of the table by a small one (an entry
// of M or u times a count), linear in its length, where a sum over the walk raises an integer
// to the power S/2 (or runs a recurrence of S steps) for each of about B·(t_0 + 1)/2 terms.

#include <gmpxx.h>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/schedule/polling.hpp"
#include "integer/integer_normal.hpp"

namespace mvnmoments {

class SteinRecursion {
public:
    // y's coordinates with the exponents t (every t_k >= 1, at least one coordinate). The
    // working storage is estimated from bounds on the entries' lengths; beyond `storage_limit`
    // bytes the recursion does not fit and nothing more is prepared.
    SteinRecursion(const IntegerNormal& y, std::span<const std::int64_t> t, double storage_limit);

    bool fits() const noexcept { return fits_; }
    double largest_bits() const noexcept { return top_bits_; }  // a bound on every entry's length
    // The number of entries computed, each followed by a tick of the poller.
    std::int64_t entry_count() const noexcept { return entry_count_; }
    double nanoseconds_per_entry() const noexcept { return nanoseconds_per_entry_; }

    // J(t). Requires fits(). With threads != 1 the entries of each layer above the first are
    // shared over a team (0: every core); the integer is the same for every count.
    mpz_class moment(Poller* poller, int threads = 1) const;

private:
    struct Tables;  // the layers and what fills them, for one call of moment()
    // Layer 0: J(c) with c_0 = 0, the whole table of coordinates 1..r-1.
    void fill_first_layer(Tables& tables) const;
    // Layer a >= 1: J(c) with c_0 = a for the c within distance t_0 - a of the target, from
    // layers a - 1 and a - 2.
    void fill_layer(Tables& tables, std::int64_t a) const;

    std::size_t r_ = 0;
    std::vector<std::int64_t> t_;       // exponents, t_[0] the largest
    std::vector<mpz_class> M_, u_;      // permuted to that order; u_ empty for a zero mean
    std::vector<std::int64_t> stride_;  // of coordinates 1..r-1 in the table, the last fastest
    std::int64_t box_ = 1;              // B
    bool fits_ = false;
    double top_bits_ = 0;  // the bound on the length of every entry
    std::int64_t entry_count_ = 0;
    double nanoseconds_per_entry_ = 0;
};

// Every J(c) for 0 <= c <= t (t_k >= 0, any coordinate count), the whole box held at once:
// entries in column-major order of t (coordinate 0 fastest), each handed to emit(index, J)
// once made. The same recursion with the first nonzero coordinate peeled. False, with nothing
// made, when the box's bound on its storage passes `storage_limit` bytes.
bool stein_box(const IntegerNormal& y, std::span<const std::int64_t> t, double storage_limit, Poller* poller,
               const std::function<void(std::int64_t index, mpz_srcptr J)>& emit);

// The same box in 128-bit integers, without GMP, where that is proved exact: every entry and
// every partial sum of the recursion below 2^126 (each of its at most r + 1 terms is bounded
// like the entry of the order it serves, moment_bits_bound), M and u within 63 bits, and the
// box within `storage_limit` bytes. False, with nothing made, otherwise.
bool narrow_stein_box(const IntegerNormal& y, std::span<const std::int64_t> t, double storage_limit, Poller* poller,
                      const std::function<void(std::int64_t index, __int128 J)>& emit);
// Whether narrow_stein_box runs on these, and its entry count.
bool narrow_stein_fits(const IntegerNormal& y, std::span<const std::int64_t> t, double storage_limit) noexcept;
// x as an integer of GMP's (its limbs reused).
void set_int128(mpz_class& to, __int128 x);

// An upper bound on log2 |J(c)| + 1 for every c of total order d: |J| <= (U + sqrt(d·A))^d
// with U = max |u_k| and A = max |M_kj| (by induction on the recursion), given log2 U and
// log2 A (-Inf for 0).
double moment_bits_bound(double d, double log2_largest_u, double log2_largest_M);

}  // namespace mvnmoments
