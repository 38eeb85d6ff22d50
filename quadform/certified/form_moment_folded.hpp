#pragma once
// The exact moment of quadratic forms decided from a recursion that carries the moments
// themselves, without the cumulants and their exponential recursion. For y ~ N(nu, M) and
// T = sum t_i Ahat_i, the generating function m(t) = E[exp(y'Ty)] = sum_q d_q t^q has
// d_q = E[prod (y'Ahat_i y)^q_i] / q!, and with
//     H(t) = m·(I - 2MT)^-1,   w(t) = (I - 2MT)^-1 H(t) nu,
// Euler's operator sum t_i d/dt_i on log m gives, coefficient by coefficient,
//     |q|·d_q = sum_(i: q_i > 0) tr(M Ahat_i H_(q-e_i)) + nu'Ahat_i w_(q-e_i),
//     H_q = d_q I + 2M sum_i Ahat_i H_(q-e_i),   w_q = H_q nu + 2M sum_i Ahat_i w_(q-e_i),
// from H_0 = I, w_0 = nu, d_0 = 1: p products of matrices for each multi-index and nothing
// else of its size. The matrices, vectors and moments are integers with one power of two for
// each total order, every product summed exactly by the kernels of
// quadform/certified/fixed_point.hpp and rounded down once; their errors are bounded in the
// spectral norm as they go
// (quadform/certified/certified_bounds.md, "The moments' own recursion"), and d_s's interval
// decides the rounding as quadform/certified/form_moment_certified.hpp does.

#include <gmpxx.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/schedule/polling.hpp"
#include "integer/form_cumulants.hpp"
#include "integer/integer_forms.hpp"

namespace mvnmoments {

// A moment of the recursion as computed: d^_q = d·2^power with |d^_q - d_q| <= error·2^power.
struct FoldedMoment {
    std::int64_t q = 0;  // its index in the box
    mpz_class d;
    std::int64_t power = 0;
    double error = 0;
};

// An integer N with N·2^K rounding as the moment does, or nothing where the bounds cannot
// decide (or an Ahat_i, M or u has more than 110 bits). The products of each order run on
// `threads` threads (0: every core), the same integers for any count. `moments`, if given,
// receives every d^_q computed, with its bound.
std::optional<mpz_class> folded_moment_integer(const IntegerForms& forms, const MultiIndexBox& box, std::int64_t K,
                                               Poller* poller, int threads = 1,
                                               std::vector<FoldedMoment>* moments = nullptr);

}  // namespace mvnmoments
