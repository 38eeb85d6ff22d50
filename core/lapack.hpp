#pragma once
// The LAPACK routine the library calls, in the integer width of the LAPACK it links: 32 bits
// for Debian's liblapack (and Octave's), 64 bits for liblapack64 and MATLAB's own. The
// width must match the library: a 64-bit LAPACK handed 32-bit integers reads past them and
// the process dies without a message. This header is the one place that knows the width;
// a build defines MVNMOMENTS_LAPACK_INT64 for the 64-bit one.

#include <cstddef>
#include <cstdint>

namespace mvnmoments {

#ifdef MVNMOMENTS_LAPACK_INT64
using LapackInt = std::int64_t;
#else
using LapackInt = std::int32_t;
#endif

// n narrowed to LapackInt, or false when it does not fit.
inline bool to_lapack_int(std::int64_t n, LapackInt& narrowed) {
    narrowed = static_cast<LapackInt>(n);
    return static_cast<std::int64_t>(narrowed) == n;
}

}  // namespace mvnmoments

extern "C" {
// Eigenvalues (JOBZ = "N") or eigenpairs of a real symmetric matrix; the trailing lengths
// are those of the character arguments, as gfortran passes them.
void dsyev_(const char* jobz, const char* uplo, const mvnmoments::LapackInt* n, double* a,
            const mvnmoments::LapackInt* lda, double* w, double* work, const mvnmoments::LapackInt* lwork,
            mvnmoments::LapackInt* info, std::size_t jobz_length, std::size_t uplo_length);
}
