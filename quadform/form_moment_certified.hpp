#pragma once
// The exact moment of quadratic forms decided without its big integers, where that can be
// proved. The recursions of quadform/form_cumulants.hpp and quadform/form_product_moment_exact.hpp
// run with rigorous error bounds:
// - the matrices R_q = sum over the words with letter counts q of Ahat_j1 M Ahat_j2 ··· M Ahat_jk
//   (symmetric, so only the upper triangle is summed; with M != I, M R for the level below is
//   formed first) as integers of two 56-bit limbs with one power of two for each level |q| = k,
//   every product summed exactly in word arithmetic and rounded down once
//   (quadform/fixed_point.hpp), their errors bounded in the spectral norm;
// - their traces tr(C_i R_q), C_i = M Ahat_i M, and the mean's terms u'R_q M Ahat_j u, exact sums
//   rounded once to binary128 (quadform/bounded_quad.hpp);
// - the moments' coefficients g_r in double words (quadform/double_word.hpp) with running bounds.
// Each variable t_j is scaled by 2^-gamma_j, 2^gamma_j >= 2·||Ahat_j M||_2, so that every
// coefficient stays near 1 and the binary64 error bounds far from their range's ends.
//
// The exact moment is G_s·2^K (G_s = s!·g_s·2^(gamma·s - 2hS) an integer); the bounds put
// G_s in an interval [lo, hi]. When both ends round to the same binary64 (nearest, ties to
// even, as core/exact_rounding.hpp rounds), every number of the interval does, G_s among
// them, and the rounding of the moment is proved without G_s itself. It runs where every
// Ahat_i, M and u has at most 110 bits, and declines otherwise.

#include <gmpxx.h>

#include <cstdint>
#include <optional>
#include <span>

#include "core/polling.hpp"
#include "quadform/form_cumulants.hpp"
#include "quadform/integer_forms.hpp"

namespace mvnmoments {

// An integer N in [lo, hi], so that N·2^K rounds as G_s·2^K does, or nothing when the bounds
// cannot decide the rounding (or the method does not apply). t: the exponents s_i > 0 of the
// forms' matrices; K: the power of the moment. The poller, if any, ticks once for each
// multi-index below s, twice.
std::optional<mpz_class> certified_moment_integer(const IntegerForms& forms, const MultiIndexBox& box, std::int64_t K,
                                                  Poller* poller);

}  // namespace mvnmoments
