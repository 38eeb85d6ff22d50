#pragma once
// A normal vector with binary64 parameters as one with integer parameters. Every binary64 is
// an integer times a power of two, and so is the symmetric part (Sigma + Sigma')/2, exactly.
// With powers f_k chosen so that every M_kj = ((Sigma + Sigma')/2)_kj · 2^-(f_k + f_j) and
// every u_k = mu_k · 2^-f_k is an integer, y = diag(2^-f) x ~ N(u, M) and
//     E[x_1^s_1 ··· x_n^s_n] = 2^(f_1 s_1 + ... + f_n s_n) · E[y_1^s_1 ··· y_n^s_n].
// One power per coordinate, rather than one grid for all, keeps the integers small when the
// variances differ by many orders of magnitude.

#include <gmpxx.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace mvnmoments {

struct IntegerNormal {
    std::size_t n = 0;
    std::vector<mpz_class> M;           // n·n, column-major, symmetric
    std::vector<mpz_class> u;           // n; empty for a zero mean (mu absent or all zeros)
    std::vector<std::int64_t> f;        // the powers: x_k = 2^f_k · y_k
    double log2_largest_M = -HUGE_VAL;  // log2 max |M_kj|; -Inf when M = 0
    double log2_largest_u = -HUGE_VAL;  // log2 max |u_k|; -Inf when u = 0
};

// Whether every element read is finite: all n·n of sigma and, if given, all n of mu.
bool all_finite(const double* mu, const double* sigma, std::int64_t n);

// The integer form of the coordinates listed (indices into the n of sigma and mu, which must
// be finite), in the order listed; mu may be nullptr. The powers are raised coordinate by
// coordinate as far as the integrality of M and u allows, until none can rise.
IntegerNormal integer_normal(const double* mu, const double* sigma, std::int64_t n,
                             std::span<const std::size_t> coordinates);

}  // namespace mvnmoments
