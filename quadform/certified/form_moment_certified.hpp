#pragma once
// The exact moment of quadratic forms decided without its big integers, where that can be
// proved: the derivatives of the cumulant generating function with error bounds
// (quadform/certified/form_cumulants_bounded.hpp), then the exponential recursion of
// quadform/exact/form_product_moment_exact.hpp in double words (quadform/certified/double_word.hpp)
// with running bounds.
//
// The exact moment is G_s·2^K (G_s = s!·g_s·2^(gamma·s - 2hS) an integer); the bounds put
// G_s in an interval [lo, hi]. When both ends round to the same binary64 (nearest, ties to
// even, as core/arithmetic/exact_rounding.hpp rounds), every number of the interval does, G_s among
// them, and the rounding of the moment is proved without G_s itself.

#include <gmpxx.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/schedule/polling.hpp"
#include "integer/form_cumulants.hpp"
#include "quadform/certified/form_cumulants_bounded.hpp"
#include "integer/integer_forms.hpp"

namespace mvnmoments {

// An integer N in [lo, hi], so that N·2^K rounds as G_s·2^K does, or nothing when the bounds
// cannot decide the rounding (or the method does not apply). t: the exponents s_i > 0 of the
// forms' matrices; K: the power of the moment. The poller, if any, ticks once for each
// multi-index below s, twice. The products of each level run on `threads` threads (0: every
// core), with the same integers for any count; `wide`: the matrices in 220 bits
// (quadform/certified/form_cumulants_bounded.hpp).
std::optional<mpz_class> certified_moment_integer(const IntegerForms& forms, const MultiIndexBox& box, std::int64_t K,
                                                  Poller* poller, int threads = 1, bool wide = false);

// The same from the exact derivatives H of integer/form_cumulants.hpp (the integers' first
// step), rounded once each to binary128: where the fixed-point matrices' bounds were too wide
// but the double-word recursion suffices, the integers' own recursion is spared.
std::optional<mpz_class> moment_integer_from_exact_derivatives(const std::vector<mpz_class>& H,
                                                               const IntegerForms& forms, const MultiIndexBox& box,
                                                               std::int64_t K, Poller* poller, int threads = 1);

// The exponential recursion and the decision, from derivatives with bounds; the coefficients
// of one total order on `threads` threads where the box is large (the same bits for any count).
std::optional<mpz_class> certified_rounding(const BoundedDerivatives& derivatives, const IntegerForms& forms,
                                            const MultiIndexBox& box, std::int64_t K, Poller* poller, int threads = 1);

// The decision itself: with s!·g·2^shift = G_s for a g in [L, U], the least integer of
// s!·[L, U]·2^shift where both ends round alike at the moment's power K, else nothing.
std::optional<mpz_class> decided_integer(mpz_class L, mpz_class U, std::int64_t shift, const MultiIndexBox& box,
                                         std::int64_t K);

}  // namespace mvnmoments
