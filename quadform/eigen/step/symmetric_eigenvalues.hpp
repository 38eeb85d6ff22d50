#pragma once
// The eigenvalues (and eigenvectors) of a real symmetric matrix from LAPACK's dsyev: the
// library's private copy of the reference one where the build has it (core/arithmetic/lapack.hpp).

#include <cstdint>

namespace mvnmoments {

// The integer width (32) of the dsyev this code was built for.
int lapack_integer_bits();

// Workspace length that symmetric_eigenvalues and symmetric_eigenvectors need for order n:
// max(1, 3n).
std::int64_t eigenvalue_workspace_length(std::int64_t n);

// Overwrites the n-by-n matrix a (column-major; its upper triangle and diagonal hold the
// data) and stores its eigenvalues in ascending order in w. work holds
// eigenvalue_workspace_length(n) values. Requires n >= 1. Throws Error(eig) when dsyev
// reports a failure, Error(size) when n does not fit the LAPACK's integers, Error(internal)
// when dsyev refuses an argument (a negative n).
void symmetric_eigenvalues(std::int64_t n, double* a, double* w, double* work);

// The same, and a is overwritten with the orthonormal eigenvectors, column j that of w[j].
void symmetric_eigenvectors(std::int64_t n, double* a, double* w, double* work);

}  // namespace mvnmoments
