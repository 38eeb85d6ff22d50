/*
 * Builds deterministic inputs, so that runs can be compared. The normal workloads pair a
 * covariance with a rising mean, the form workloads draw matrices and mean from one generator, and
 * both repeat a single exponent. Matrices are stored by columns, those of a form workload one
 * after another. The two lists are built on first use and live to the program's end, so callers
 * may keep pointers into them.
 */
#pragma once
// The matrices and exponents the benchmarks run on, named by their parameters.

#include <cstdint>
#include <string>
#include <vector>

namespace mvnmoments::bench {

struct NormalWorkload {
    std::string name;  // "n5/s8"
    std::int64_t n;
    std::vector<double> sigma, mu, e;
};

struct FormWorkload {
    std::string name;  // "n4/p3/s4"
    std::int64_t n, p;
    std::vector<double> a, mu, s;
};

// A well-conditioned covariance of order n: 1 + n on the diagonal, 1/(1 + |i - j|) off it.
inline std::vector<double> covariance(std::int64_t n) {
    // Each row's off-diagonal entries sum to at most (n - 1)/2, less than the diagonal's 1 + n, so
    // the matrix is positive definite.
    std::vector<double> sigma(static_cast<std::size_t>(n * n));
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j < n; ++j)
            sigma[i + j * n] = i == j ? 1.0 + static_cast<double>(n) : 1.0 / static_cast<double>(1 + (i > j ? i - j : j - i));
    return sigma;
}

inline NormalWorkload normal_workload(std::int64_t n, std::int64_t s) {
    NormalWorkload w{"n" + std::to_string(n) + "/s" + std::to_string(s), n, covariance(n), {}, {}};
    for (std::int64_t k = 0; k < n; ++k) {
        w.mu.push_back(0.25 * static_cast<double>(k + 1));
        w.e.push_back(static_cast<double>(s));
    }
    return w;
}

// p symmetric matrices of order n with entries in [-1, 1] from a fixed recurrence.
inline FormWorkload form_workload(std::int64_t n, std::int64_t p, std::int64_t s) {
    FormWorkload w{"n" + std::to_string(n) + "/p" + std::to_string(p) + "/s" + std::to_string(s), n, p, {}, {}, {}};
    w.a.resize(static_cast<std::size_t>(n * n * p));
    std::uint64_t state = 12345;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top 53 bits times 2^-52 lie in [0, 2), so the result is in [-1, 1) and exact.
        return static_cast<double>(state >> 11) * 0x1p-52 - 1.0;
    };
    // One draw fills both mirrored entries. The order of draws fixes the values, so reordering
    // these loops changes the workload.
    for (std::int64_t l = 0; l < p; ++l)
        for (std::int64_t j = 0; j < n; ++j)
            for (std::int64_t i = 0; i <= j; ++i) w.a[i + j * n + l * n * n] = w.a[j + i * n + l * n * n] = next();
    for (std::int64_t k = 0; k < n; ++k) w.mu.push_back(next());
    for (std::int64_t l = 0; l < p; ++l) w.s.push_back(static_cast<double>(s));
    return w;
}

inline const std::vector<NormalWorkload>& normal_workloads() {
    static const std::vector<NormalWorkload> all = {
        normal_workload(2, 30), normal_workload(4, 10), normal_workload(5, 8), normal_workload(10, 2),
    };
    return all;
}

inline const std::vector<FormWorkload>& form_workloads() {
    static const std::vector<FormWorkload> all = {
        form_workload(4, 2, 6), form_workload(4, 3, 4), form_workload(10, 3, 3),
    };
    return all;
}

}  // namespace mvnmoments::bench
