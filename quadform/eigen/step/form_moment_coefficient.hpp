#pragma once
// The eigen step: the scaled moment of one quadratic form,
//     d_k(C) = E[(x'Cx)^k] / (2^k k!),        x ~ N(0, I_n),
//     d_k(C; mu) = E[(x'Cx)^k] / (2^k k!),    x ~ N(mu, I_n),
// from the binary64 eigenvalues lambda_r of C (LAPACK dsyev, upper triangle) by the recursion
//     d_0 = 1,  d_j = (c_j d_0 + c_{j-1} d_1 + ... + c_1 d_{j-1}) / (2j),
// with c_j = t_j = sum_r lambda_r^j without a mean and c_j = t_j + j·mu'C^j mu with one
// (c_j is the j-th cumulant of x'Cx over 2^(j-1) (j-1)!). Everything computed from the
// eigenvalues is Quad; the mean iterate C^j mu stays binary64 and uses all of C.
//
// C is n-by-n, column-major, and is only read. A C whose upper triangle or diagonal holds
// NaN or ±Inf gives NaN. Throws Error(eig) when the eigensolver fails on finite input.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/schedule/polling.hpp"
#include "core/arithmetic/quad.hpp"

namespace mvnmoments {

// Working storage of the eigen step for matrices of order n and moment orders up to k,
// allocated once and reused for every call of an evaluation.
struct EigenStepWorkspace {
    EigenStepWorkspace(std::int64_t n, std::int64_t k, bool with_mean);

    std::int64_t n, k;
    std::vector<double> matrix;       // the copy of C that dsyev overwrites
    std::vector<double> eigenvalues;  // ascending
    std::vector<double> solver_work;
    std::vector<Quad> lambda;     // the eigenvalues widened
    std::vector<Quad> powers;     // lambda_r^j
    std::vector<Quad> cumulants;  // c_1 ... c_k
    std::vector<Quad> moments;    // d_0 ... d_k
    std::vector<double> iterate;  // u = C^j mu (with a mean only)
    std::vector<double> product;  // scratch for C·u (with a mean only)
    Poller* poller = nullptr;     // checked within recursions of high order
};

// d_j = (c_j d_0 + c_{j-1} d_1 + ... + c_1 d_{j-1}) / (2j), from cumulant[l] = c_(l+1) and
// d[0 .. j), summed in that order from +0 (the order is part of the result).
inline Quad next_scaled_moment(const Quad* cumulant, const Quad* d, std::int64_t j) {
    Quad a = Quad(0);
    for (std::int64_t l = 0; l < j; ++l) a = a + cumulant[j - l - 1] * d[l];
    return a / to_quad(2 * j);
}

// d_k from the n eigenvalues in workspace.eigenvalues, with c_j = add_mean(j, t_j) for the
// power sum t_j = sum_r lambda_r^j (summed in increasing r from +0): add_mean returns t_j
// itself without a mean, t_j plus its mean term with one. For k >= 1.
template <class AddMean>
Quad scaled_moment_recursion(std::int64_t k, std::size_t n, EigenStepWorkspace& ws, AddMean&& add_mean) {
    for (std::size_t r = 0; r < n; ++r) {
        ws.lambda[r] = to_quad(ws.eigenvalues[r]);
        ws.powers[r] = Quad(1);
    }
    Quad* cumulant = ws.cumulants.data();  // cumulant[j - 1] = c_j
    Quad* d = ws.moments.data();
    d[0] = Quad(1);
    std::int64_t work = 0;  // operations since the last check, for very high orders
    for (std::int64_t j = 1; j <= k; ++j) {
        if (ws.poller && (work += j + static_cast<std::int64_t>(n * (n + 1))) > 50000) {
            ws.poller->check_now();
            work = 0;
        }
        for (std::size_t r = 0; r < n; ++r) ws.powers[r] = ws.powers[r] * ws.lambda[r];
        Quad t = Quad(0);  // t_j
        for (std::size_t r = 0; r < n; ++r) t = t + ws.powers[r];
        cumulant[j - 1] = add_mean(j, t);
        d[j] = next_scaled_moment(cumulant, d, j);
    }
    return d[k];
}

// Whether the upper triangle and diagonal of the order-n c, which the eigenvalues read, are
// finite.
bool upper_triangle_finite(const double* c, std::size_t n);

// Each allocates its own workspace; the overloads with one take it from the caller, who
// made it for at least this n and k (and with a mean, for the _with_mean one).
Quad form_moment_coefficient(std::int64_t k, const double* c, std::int64_t n);
Quad form_moment_coefficient(std::int64_t k, const double* c, std::int64_t n, EigenStepWorkspace& workspace);

Quad form_moment_coefficient_with_mean(std::int64_t k, const double* c, const double* mu, std::int64_t n);
Quad form_moment_coefficient_with_mean(std::int64_t k, const double* c, const double* mu, std::int64_t n,
                                       EigenStepWorkspace& workspace);

// The binary128 part of the eigen step alone: d_k from the eigenvalues already in
// workspace.eigenvalues (and, with mu, the mean iterate over C). For k >= 1.
Quad scaled_moment_from_eigenvalues(std::int64_t k, const double* c, const double* mu, std::int64_t n,
                                    EigenStepWorkspace& workspace);

}  // namespace mvnmoments
