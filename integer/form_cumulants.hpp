#pragma once
// The joint cumulants of quadratic forms y'Ahat_i y of y ~ N(u, M), integer
// (integer/integer_forms.hpp), as exact integers. With T = sum t_i Ahat_i and B_i = Ahat_i M, the
// cumulant generating function of the forms is
//     K(t) = log E[exp(y'Ty)] = sum_k 2^(k-1)/k tr((TM)^k) + sum_k 2^(k-1) u'(TM)^(k-1) T u.
// The coefficient of t^r (|r| = k) in (TM)^k is tr P_r, P_r the sum of the products of the
// B's over the words with letter counts r, and P_r = sum_j B_j P_(r-e_j) (the first letter
// split off; P_0 = I) = sum_j P_(r-e_j) B_j (the last). The mean part's coefficient is
//     nu_r = sum_(j: r_j > 0) u'P_(r-e_j) Ahat_j u   (the last letter of T, then of the word).
// A word and its rotations have one trace, so r_i·tr P_r = k·tr(B_i P_(r-e_i)) (count the
// pairs of a word and a position holding letter i), and the derivative of K in t_i is
//     [t^q] dK/dt_i = (q_i + 1) [t^(q+e_i)] K = 2^|q| (tr(B_i P_q) + (q_i + 1) nu_(q+e_i)),
// an integer without the 1/k. Those are the coefficients the moments are built from.
//
// The mean is 2^h·u with u integer and h <= 0 (integer/integer_forms.hpp), so that nu
// carries 2^(2h) beside the integers of u; multiplying the derivatives of order |q| by
// 2^(-2h(|q|+1)) makes them integers again, and multiplies the moments of order |r| by
// 2^(-2h|r|) (the moments of y·2^-h, whose mean is u and covariance 2^(-2h) M).

#include <gmpxx.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "core/schedule/polling.hpp"
#include "integer/integer_forms.hpp"

namespace mvnmoments {

// The multi-indices 0 <= q <= s in mixed radix, the first coordinate fastest: q sits at
// sum q_j·stride_j, so q - e_j sits stride_j before q and every q' <= q no later.
struct MultiIndexBox {
    explicit MultiIndexBox(std::span<const std::int64_t> s);
    std::vector<std::int64_t> s, stride;
    std::int64_t size = 1;  // (s_1 + 1)···(s_p + 1)
    std::int64_t digit(std::int64_t index, std::size_t j) const { return index / stride[j] % (s[j] + 1); }
};

// The multi-indices below s by total order: level k holds those with |q| = k, in increasing
// index, and position[q] is q's place in its level.
struct MultiIndexLevels {
    std::vector<std::vector<std::int64_t>> level;
    std::vector<std::size_t> position;
};
MultiIndexLevels levels_below_top(const MultiIndexBox& box);

// The step of the exponential recursion that reaches r' (the index `next` > 0): it peels the
// coordinate i with the smallest positive r'_i, which leaves the fewest q <= r' - e_i to sum.
// r becomes r' - e_i.
struct Peel {
    std::size_t i = 0;
    std::int64_t peeled = 0;  // r'_i
    std::size_t r_index = 0;  // of r' - e_i
};
Peel peel(const MultiIndexBox& box, std::int64_t next, std::vector<std::int64_t>& r);

// visit(index of q) for every q in the sub-box 0 <= q <= r, the first coordinate fastest; q is
// working storage of r's length.
template <class Visit>
void for_each_below(const MultiIndexBox& box, std::span<const std::int64_t> r, std::vector<std::int64_t>& q,
                    Visit&& visit) {
    const std::size_t p = r.size();
    std::fill(q.begin(), q.end(), 0);
    std::size_t q_index = 0;
    for (;;) {
        visit(q_index);
        std::size_t j = 0;
        for (; j < p; ++j) {
            if (q[j] < r[j]) {
                ++q[j];
                q_index += static_cast<std::size_t>(box.stride[j]);
                break;
            }
            q_index -= static_cast<std::size_t>(q[j] * box.stride[j]);
            q[j] = 0;
        }
        if (j == p) return;
    }
}

// H[i·box.size + index of q] = 2^(-2h(|q|+1)) [t^q] dK/dt_i for q <= s - e_i, and 0 for q_i = s_i.
// The poller, if any, ticks once for each multi-index below s.
// The products of a level run on `threads` threads (0: every core), the same integers for any
// count.
std::vector<mpz_class> cumulant_derivatives(const IntegerForms& forms, const MultiIndexBox& box, Poller* poller,
                                            int threads = 1);

}  // namespace mvnmoments
