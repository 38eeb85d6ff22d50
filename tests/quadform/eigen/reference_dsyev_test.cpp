// The library's private dsyev (cmake/reference_lapack.cmake) against Debian's shared reference
// LAPACK and BLAS (liblapack3, libblas3), loaded by path: the same eigenvalues and
// eigenvectors, bit for bit, on random, graded, nearly multiple and diagonal matrices of
// orders 1 to 200, with the workspace the library passes.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/contract/error.hpp"
#include "quadform/eigen/step/symmetric_eigenvalues.hpp"

namespace mvnmoments {
namespace {

using Dsyev = void (*)(const char*, const char*, const int*, double*, const int*, double*, double*, const int*, int*,
                       std::size_t, std::size_t);

// The reference dsyev_, its BLAS loaded first by path so that the LAPACK's libblas.so.3 is
// that one and not whatever the alternatives point at.
Dsyev reference_dsyev() {
    static const Dsyev found = [] {
        if (!dlopen(MVNMOMENTS_REFERENCE_BLAS_SHARED, RTLD_NOW | RTLD_GLOBAL)) return Dsyev{};
        void* lapack = dlopen(MVNMOMENTS_REFERENCE_LAPACK_SHARED, RTLD_NOW | RTLD_LOCAL);
        return lapack ? reinterpret_cast<Dsyev>(dlsym(lapack, "dsyev_")) : Dsyev{};
    }();
    return found;
}

std::vector<double> random_symmetric(std::size_t n, int kind, std::mt19937_64& rng) {
    std::normal_distribution<double> normal;
    std::vector<double> a(n * n, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t i = 0; i <= j; ++i) {
            double x = normal(rng);
            if (kind == 1) x *= std::ldexp(1.0, -static_cast<int>((i + j) % 40));  // graded
            if (kind == 2) x = (i == j ? 1.0 : 0.0) + 1e-9 * x;                    // nearly multiple
            if (kind == 3 && i != j) x = 0.0;                                      // diagonal
            a[i + j * n] = a[j + i * n] = x;
        }
    }
    return a;
}

std::uint64_t bits_of(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

TEST(ReferenceDsyev, SameBitsAsTheSharedReferenceLapack) {
    const Dsyev dsyev = reference_dsyev();
    ASSERT_NE(dsyev, nullptr) << "could not load " << MVNMOMENTS_REFERENCE_LAPACK_SHARED;
    std::mt19937_64 rng(20240611);
    int compared = 0;
    for (std::size_t n : {1, 2, 3, 5, 10, 20, 31, 32, 33, 50, 64, 65, 100, 129, 200}) {
        for (int kind = 0; kind < 4; ++kind) {
            for (const char* jobz : {"N", "V"}) {
                const std::vector<double> a = random_symmetric(n, kind, rng);
                const std::size_t lwork = static_cast<std::size_t>(
                    eigenvalue_workspace_length(static_cast<std::int64_t>(n)));
                std::vector<double> ours = a, theirs = a, w_ours(n), w_theirs(n), work(lwork);
                if (*jobz == 'N') {
                    symmetric_eigenvalues(static_cast<std::int64_t>(n), ours.data(), w_ours.data(), work.data());
                } else {
                    symmetric_eigenvectors(static_cast<std::int64_t>(n), ours.data(), w_ours.data(), work.data());
                }
                const int order = static_cast<int>(n), lw = static_cast<int>(lwork);
                int info = -1;
                dsyev(jobz, "U", &order, theirs.data(), &order, w_theirs.data(), work.data(), &lw, &info, 1, 1);
                ASSERT_EQ(info, 0);
                const std::string what = "n = " + std::to_string(n) + ", kind " + std::to_string(kind) + ", JOBZ " +
                                         jobz;
                for (std::size_t k = 0; k < n; ++k) {
                    ASSERT_EQ(bits_of(w_ours[k]), bits_of(w_theirs[k])) << what << ", eigenvalue " << k;
                }
                if (*jobz == 'V') {
                    for (std::size_t k = 0; k < n * n; ++k) {
                        ASSERT_EQ(bits_of(ours[k]), bits_of(theirs[k])) << what << ", eigenvector entry " << k;
                    }
                }
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 15 * 4 * 2);
}

TEST(ReferenceDsyev, ARefusedArgumentIsAnErrorNotAStop) {
    // A negative order, which no caller passes: LAPACK's own XERBLA would print and stop the
    // process; the private copy's returns, and dsyev's INFO = -3 (its third argument, N)
    // becomes Error(internal).
    std::vector<double> a(1), w(1), work(3);
    try {
        symmetric_eigenvalues(-1, a.data(), w.data(), work.data());
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::internal);
        EXPECT_NE(std::string(e.what()).find("argument 3"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace mvnmoments
