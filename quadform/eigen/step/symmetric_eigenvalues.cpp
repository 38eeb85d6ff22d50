#include "quadform/eigen/step/symmetric_eigenvalues.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "core/contract/error.hpp"
#include "core/arithmetic/lapack.hpp"

namespace mvnmoments {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the integer cells below put a value where a LAPACK of either width reads it");

// Each integer argument of dsyev sits at the start of its own 8-byte cell, the rest zero, so
// that a loaded LAPACK of 64-bit integers (where the build has no private reference dsyev)
// still reads the right values instead of its neighbours' bytes, and the INFO cell shows
// afterwards which width wrote it.
class IntegerCell {
public:
    explicit IntegerCell(LapackInt value, unsigned char fill = 0) {
        std::memset(bytes_, fill, sizeof bytes_);
        std::memcpy(bytes_, &value, sizeof value);
    }
    LapackInt* address() { return reinterpret_cast<LapackInt*>(bytes_); }
    std::int32_t low() const { return read<std::int32_t>(0); }
    std::uint32_t high() const { return read<std::uint32_t>(4); }
    std::int64_t value() const { return sizeof(LapackInt) == 8 ? read<std::int64_t>(0) : low(); }

private:
    template <class T>
    T read(std::size_t offset) const {
        T x;
        std::memcpy(&x, bytes_ + offset, sizeof x);
        return x;
    }
    alignas(8) unsigned char bytes_[8];
};

// INFO starts with every bit set. A 64-bit LAPACK writes all eight bytes (INFO >= 0 on
// return: a refused argument stops the program inside a loaded LAPACK, and the private
// copy's, of 32-bit integers, returns a negative INFO); a 32-bit one only the first four.
int width_that_wrote(const IntegerCell& info) {
    if (info.high() == 0) return 64;
    if (info.high() == 0xFFFFFFFFu && info.low() >= 0) return 32;
    return 0;
}

}  // namespace

int lapack_integer_bits() { return static_cast<int>(8 * sizeof(LapackInt)); }

std::int64_t eigenvalue_workspace_length(std::int64_t n) { return std::max<std::int64_t>(1, 3 * n); }

namespace {

// dsyev with JOBZ = jobz ("N": eigenvalues, "V": and eigenvectors into a).
void call_dsyev(const char* jobz, std::int64_t n, double* a, double* w, double* work) {
    LapackInt order = 0, lwork = 0;
    if (!to_lapack_int(n, order) || !to_lapack_int(eigenvalue_workspace_length(n), lwork)) {
        throw Error(ErrorKind::size,
                    "matrices of order " + std::to_string(n) + " are beyond the integer range of the linked LAPACK");
    }
    IntegerCell n_cell(order), lda_cell(std::max<LapackInt>(1, order)), lwork_cell(lwork), info(-1, 0xFF);
    MVNMOMENTS_DSYEV(jobz, "U", n_cell.address(), a, lda_cell.address(), w, work, lwork_cell.address(), info.address(),
                     1, 1);

    if (info.high() == 0xFFFFFFFFu && info.low() < 0) {  // the private copy's XERBLA returns
        throw Error(ErrorKind::internal, "dsyev refused its argument " + std::to_string(-info.low()) +
                                             " on a matrix of order " + std::to_string(n));
    }
    const int written = width_that_wrote(info);
    if (written != lapack_integer_bits()) {
        throw Error(ErrorKind::eig, "the loaded LAPACK takes " + std::to_string(written) +
                                        "-bit integers, but this build passes " +
                                        std::to_string(lapack_integer_bits()) +
                                        "-bit ones; build with Debian's static reference LAPACK (liblapack-dev)");
    }
    if (info.value() != 0) {
        throw Error(ErrorKind::eig, "the symmetric eigensolver (LAPACK dsyev) did not converge on a matrix of order " +
                                        std::to_string(n) + " (INFO = " + std::to_string(info.value()) + ")");
    }
}

}  // namespace

void symmetric_eigenvalues(std::int64_t n, double* a, double* w, double* work) { call_dsyev("N", n, a, w, work); }

void symmetric_eigenvectors(std::int64_t n, double* a, double* w, double* work) { call_dsyev("V", n, a, w, work); }

}  // namespace mvnmoments
