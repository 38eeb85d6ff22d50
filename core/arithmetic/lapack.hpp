#pragma once
// The LAPACK routine the library calls. Where the build has Debian's static reference LAPACK
// (cmake/reference_lapack.cmake, which defines MVNMOMENTS_REFERENCE_DSYEV), that is the
// library's private copy of the reference dsyev, mvnmoments_reference_dsyev_, the same for
// every host whatever LAPACK it has loaded; otherwise the dsyev_ of the LAPACK the program
// loads. Both take 32-bit integers (a LAPACK of 64-bit ones is caught by the caller, which
// sees which width wrote INFO). This header is the one place that knows the name and the width.

#include <cstddef>
#include <cstdint>

namespace mvnmoments {

using LapackInt = std::int32_t;

// n narrowed to LapackInt, or false when it does not fit.
inline bool to_lapack_int(std::int64_t n, LapackInt& narrowed) {
    narrowed = static_cast<LapackInt>(n);
    return static_cast<std::int64_t>(narrowed) == n;
}

}  // namespace mvnmoments

#ifdef MVNMOMENTS_REFERENCE_DSYEV
#define MVNMOMENTS_DSYEV mvnmoments_reference_dsyev_
#else
#define MVNMOMENTS_DSYEV dsyev_
#endif

extern "C" {
// Eigenvalues (JOBZ = "N") or eigenpairs of a real symmetric matrix; the trailing lengths
// are those of the character arguments, as gfortran passes them.
void MVNMOMENTS_DSYEV(const char* jobz, const char* uplo, const mvnmoments::LapackInt* n, double* a,
                      const mvnmoments::LapackInt* lda, double* w, double* work, const mvnmoments::LapackInt* lwork,
                      mvnmoments::LapackInt* info, std::size_t jobz_length, std::size_t uplo_length);
}
