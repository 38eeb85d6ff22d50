#pragma once
// Quadratic forms of a normal vector with binary64 parameters as forms with integer ones.
// The normal vector becomes y ~ N(2^h u, M) with x = diag(2^f) y, the powers f from sigma
// alone (integer/integer_normal.hpp), and u an integer vector with one power h <= 0 of its
// own: scaling the coordinates to make the mean integer would put 2^(-2f) into M and so into
// every factor of every matrix product, where the mean needs it only twice in each mean term.
// Each symmetric part (A_i + A_i')/2, formed exactly, becomes
//     Ahat_i = 2^-g_i · diag(2^f) ((A_i + A_i')/2) diag(2^f),
// an integer matrix with the largest power g_i that keeps it one, so that
//     x'A_i x = 2^g_i · y'Ahat_i y.
// One power per matrix keeps the integers small when the matrices differ in scale.

#include <gmpxx.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "integer/integer_normal.hpp"

namespace mvnmoments {

struct IntegerForms {
    std::size_t n = 0, p = 0;
    IntegerNormal y;           // of all n coordinates, without the mean; M is I for an identity sigma
    std::vector<mpz_class> u;  // n; empty for a zero mean (mu absent or all zeros)
    std::int64_t h = 0;        // y's mean is 2^h·u
    double log2_largest_u = -HUGE_VAL;
    std::vector<mpz_class> A;     // p·n·n: Ahat_0, Ahat_1, ..., each column-major and symmetric
    std::vector<std::int64_t> g;  // p: the powers
};

// Whether every element read is finite: all n·n of every listed matrix, and of sigma and mu
// when given.
bool forms_finite(const double* a, const double* mu, const double* sigma, std::int64_t n,
                  std::span<const std::size_t> matrices);

// The integer forms of the matrices listed (indices into the p matrices of a, n·n each),
// in the order listed; mu may be nullptr (a zero mean), sigma nullptr (the identity). Every
// element read must be finite.
IntegerForms integer_forms(const double* a, const double* mu, const double* sigma, std::int64_t n,
                           std::span<const std::size_t> matrices);

// Whether M is the identity.
bool identity_covariance(const IntegerForms& forms);

}  // namespace mvnmoments
