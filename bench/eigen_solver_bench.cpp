// The eigen step's solver, the library's private reference dsyev (JOBZ = "N", the workspace
// the library passes), beside OpenBLAS's dsyev and Debian's shared reference one, each loaded
// by path, on random symmetric matrices of orders 2 to 200: the time of one call, the ratios,
// and how many eigenvalues differ in their bits from the private solver's.
//
//     build/bench/mvnmoments_eigen_solver_bench [OPENBLAS_LAPACK [REFERENCE_LAPACK REFERENCE_BLAS]]
//
// OPENBLAS_LAPACK defaults to the liblapack.so.3 that scripts/setup.sh unpacks into
// build/openblas; OpenBLAS runs with its default threads (OPENBLAS_NUM_THREADS sets them).

#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // dlmopen
#endif
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "quadform/eigen/step/symmetric_eigenvalues.hpp"

namespace {

using Dsyev = void (*)(const char*, const char*, const int*, double*, const int*, double*, double*, const int*, int*,
                       std::size_t, std::size_t);

// dsyev_ of the LAPACK at lapack_path, in a link-map namespace of its own (both LAPACKs have
// the soname liblapack.so.3, which a second dlopen would take for the first), its BLAS at
// blas_path loaded there first when given (OpenBLAS's finds its own by RUNPATH $ORIGIN).
Dsyev load(const char* lapack_path, const char* blas_path) {
    Lmid_t space = LM_ID_NEWLM;
    if (blas_path) {
        void* blas = dlmopen(LM_ID_NEWLM, blas_path, RTLD_NOW);
        if (!blas || dlinfo(blas, RTLD_DI_LMID, &space) != 0) {
            std::fprintf(stderr, "%s\n", dlerror());
            return nullptr;
        }
    }
    void* lapack = dlmopen(space, lapack_path, RTLD_NOW);
    if (!lapack) {
        std::fprintf(stderr, "%s\n", dlerror());
        return nullptr;
    }
    return reinterpret_cast<Dsyev>(dlsym(lapack, "dsyev_"));
}

// Seconds per call of solve(a copy of a), the least over five batches of at least 50 ms each.
template <class Solve>
double seconds_per_call(const std::vector<double>& a, Solve solve) {
    std::vector<double> copy(a.size());
    double best = 1e300;
    for (int batch = 0; batch < 5; ++batch) {
        long calls = 0;
        const auto start = std::chrono::steady_clock::now();
        double elapsed = 0;
        do {
            for (int k = 0; k < 8; ++k, ++calls) {
                copy = a;
                solve(copy.data());
            }
            elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        } while (elapsed < 0.05);
        best = std::min(best, elapsed / static_cast<double>(calls));
    }
    return best;
}

std::string microseconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds * 1e6);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const char* openblas_path = argc > 1 ? argv[1] : MVNMOMENTS_OPENBLAS_DEFAULT;
    const char* reference_path = argc > 2 ? argv[2] : MVNMOMENTS_REFERENCE_LAPACK_DEFAULT;
    const char* blas_path = argc > 3 ? argv[3] : MVNMOMENTS_REFERENCE_BLAS_DEFAULT;
    const Dsyev reference = *reference_path ? load(reference_path, blas_path) : nullptr;
    const Dsyev openblas = *openblas_path ? load(openblas_path, nullptr) : nullptr;
    if (!openblas)
        std::fprintf(stderr, "OpenBLAS's LAPACK not loaded from '%s': its columns are empty\n", openblas_path);

    std::printf("%5s %12s %12s %12s %10s %10s %12s %12s\n", "n", "private_us", "openblas_us", "reference_us",
                "openblas/", "reference/", "openblas", "reference");
    std::printf("%5s %12s %12s %12s %10s %10s %12s %12s\n", "", "", "", "", "private", "private", "differ", "differ");
    std::mt19937_64 rng(7);
    std::normal_distribution<double> normal;
    for (int n : {2, 5, 10, 20, 50, 100, 200}) {
        const std::size_t m = static_cast<std::size_t>(n);
        std::vector<double> a(m * m);
        for (std::size_t j = 0; j < m; ++j) {
            for (std::size_t i = 0; i <= j; ++i) a[i + j * m] = a[j + i * m] = normal(rng);
        }
        const int lwork = static_cast<int>(mvnmoments::eigenvalue_workspace_length(n));
        std::vector<double> work(static_cast<std::size_t>(lwork)), w(m), w_private(m);
        auto ours = [&](double* x) { mvnmoments::symmetric_eigenvalues(n, x, w_private.data(), work.data()); };
        auto theirs = [&](Dsyev dsyev) {
            return [&, dsyev](double* x) {
                int info = 0;
                dsyev("N", "U", &n, x, &n, w.data(), work.data(), &lwork, &info, 1, 1);
            };
        };
        auto differing = [&](Dsyev dsyev) {
            std::vector<double> copy = a;
            theirs(dsyev)(copy.data());
            int count = 0;
            for (std::size_t k = 0; k < m; ++k) count += std::memcmp(&w[k], &w_private[k], sizeof(double)) != 0;
            return std::to_string(count) + "/" + std::to_string(n);
        };
        const double t_private = seconds_per_call(a, ours);
        const double t_openblas = openblas ? seconds_per_call(a, theirs(openblas)) : 0;
        const double t_reference = reference ? seconds_per_call(a, theirs(reference)) : 0;
        std::vector<double> copy = a;
        ours(copy.data());
        std::printf("%5d %12s %12s %12s %10.2f %10.2f %12s %12s\n", n, microseconds(t_private).c_str(),
                    openblas ? microseconds(t_openblas).c_str() : "",
                    reference ? microseconds(t_reference).c_str() : "", t_openblas / t_private, t_reference / t_private,
                    openblas ? differing(openblas).c_str() : "", reference ? differing(reference).c_str() : "");
    }
    return 0;
}
