#include "quadform/symmetric_eigenvalues.hpp"

#include <algorithm>
#include <string>

#include "core/error.hpp"
#include "core/lapack.hpp"

namespace mvnmoments {

std::int64_t eigenvalue_workspace_length(std::int64_t n) { return std::max<std::int64_t>(1, 3 * n); }

void symmetric_eigenvalues(std::int64_t n, double* a, double* w, double* work) {
    LapackInt order = 0, lwork = 0;
    if (!to_lapack_int(n, order) || !to_lapack_int(eigenvalue_workspace_length(n), lwork)) {
        throw Error(ErrorKind::size, "matrices of order " + std::to_string(n) +
                                         " are beyond the integer range of the linked LAPACK");
    }
    const LapackInt lda = std::max<LapackInt>(1, order);
    // Every bit of INFO set: a LAPACK of the wrong (narrower) width would clear only its low
    // half and the call would report a failure instead of passing for a success.
    LapackInt info = -1;
    dsyev_("N", "U", &order, a, &lda, w, work, &lwork, &info, 1, 1);
    if (info != 0) {
        throw Error(ErrorKind::eig, "the symmetric eigensolver (LAPACK dsyev) failed on a matrix of order " +
                                        std::to_string(n) + " (INFO = " + std::to_string(info) + ")");
    }
}

}  // namespace mvnmoments
