#pragma once
// The derivatives of the forms' cumulant generating function (integer/form_cumulants.hpp)
// without big integers, each with a rigorous bound on its error:
// - the matrices R_q = sum over the words with letter counts q of Ahat_j1 M Ahat_j2 ··· M Ahat_jk
//   (P_q = R_q M; R_q is symmetric but its rounded values are not, so every entry is summed;
//   with M != I, M R for the level below is formed first) as integers of two 56-bit limbs with
//   one power of two for each level |q| = k, every product summed exactly in word arithmetic
//   and rounded down once (quadform/certified/fixed_point.hpp), their errors bounded in the
//   spectral norm and, with M != I certified positive definite, also in
//   ||X||_M = ||M^(1/2) X M^(1/2)||_2: a letter multiplies the latter by rho(Ahat_j M)
//   (quadform/certified/covariance_weighted_norms.hpp), the rate of the values themselves,
//   where the former grows by ||Ahat_j||_2 ||M||_2; each trace and mean's term takes the
//   smaller of the two bounds, both rigorous;
// - their traces tr(C_i R_q) = tr(B_i P_q), C_i = M Ahat_i M, and the mean's terms
//   u'R_q M Ahat_j u, exact sums rounded once to binary128 (quadform/certified/bounded_quad.hpp).
// Each variable t_j is scaled by 2^-gamma_j, 2^gamma_j >= 2·||Ahat_j M||_2, so that every
// coefficient stays near 1 and the binary64 error bounds far from their range's ends.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/schedule/polling.hpp"
#include "quadform/certified/bounded_quad.hpp"
#include "integer/form_cumulants.hpp"
#include "integer/integer_forms.hpp"

namespace mvnmoments {

struct BoundedDerivatives {
    // D[i·box.size + q] = 2^(-gamma·(q + e_i)) times the derivative H of
    // integer/form_cumulants.hpp before its integer scaling, [t^q] dK/dt_i for y ~ N(2^h u,
    // M), for q_i < s_i (else 0).
    std::vector<Bounded> D;
    std::vector<std::int64_t> gamma;
};

// Nothing where an Ahat_i, M or u has more than 110 bits. The poller, if any, ticks once for
// each multi-index below s. The products of a level run on `threads` threads (0: every core).
// `wide`: the matrices in 220 bits (two parts of 110, each summed exactly by the same kernels),
// the ladder's second rung, where 110 bits leave the bounds too wide.
std::optional<BoundedDerivatives> bounded_cumulant_derivatives(const IntegerForms& forms, const MultiIndexBox& box,
                                                               Poller* poller, int threads = 1, bool wide = false);

}  // namespace mvnmoments
