#include "quadform/eigen/step/form_moment_coefficient.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>

#include "core/contract/memory_error.hpp"
#include "quadform/eigen/step/symmetric_eigenvalues.hpp"

namespace mvnmoments {

bool upper_triangle_finite(const double* c, std::size_t n) {
    for (std::size_t col = 0; col < n; ++col)
        for (std::size_t row = 0; row <= col; ++row)
            if (!std::isfinite(c[row + col * n])) return false;
    return true;
}

namespace {

// d_k(C) without a mean (mu == nullptr), d_k(C; mu) with one. The operation order is part of
// the result: every Quad operation rounds once, each sum runs in increasing index from +0.
Quad scaled_form_moment(std::int64_t k, const double* c, const double* mu, std::int64_t n_in, EigenStepWorkspace& ws) {
    if (k == 0) return Quad(1);
    const auto n = static_cast<std::size_t>(n_in);
    // Non-finite entries reach every eigenvalue; the eigensolver is not asked about them.
    if (!upper_triangle_finite(c, n)) return to_quad(std::numeric_limits<double>::quiet_NaN());
    if (n > 0) {  // an empty matrix has no eigenvalues, and LAPACK refuses order 0 with LDA 0
        std::copy(c, c + n * n, ws.matrix.begin());
        symmetric_eigenvalues(n_in, ws.matrix.data(), ws.eigenvalues.data(), ws.solver_work.data());
    }
    return scaled_moment_from_eigenvalues(k, c, mu, n_in, ws);
}

}  // namespace

Quad scaled_moment_from_eigenvalues(std::int64_t k, const double* c, const double* mu, std::int64_t n_in,
                                    EigenStepWorkspace& ws) {
    const auto n = static_cast<std::size_t>(n_in);
    if (!mu) return scaled_moment_recursion(k, n, ws, [](std::int64_t, Quad t) { return t; });
    std::copy(mu, mu + n, ws.iterate.begin());
    return scaled_moment_recursion(k, n, ws, [&](std::int64_t j, Quad t) {
        // u := C·u, column by column, with every element of C
        std::fill(ws.product.begin(), ws.product.end(), 0.0);
        for (std::size_t l = 0; l < n; ++l)
            for (std::size_t i = 0; i < n; ++i) ws.product[i] = c[i + l * n] * ws.iterate[l] + ws.product[i];
        std::swap(ws.iterate, ws.product);
        double m = 0.0;  // m_j = mu'C^j mu
        for (std::size_t i = 0; i < n; ++i) m = m + ws.iterate[i] * mu[i];
        return t + to_quad(j) * to_quad(m);
    });
}

namespace {

// What an eigen step's workspace takes, refused before it is allocated when the machine does
// not have it (formprod(1, 2e9) would ask for 64 GB).
std::int64_t checked_order(std::int64_t n, std::int64_t k, bool with_mean) {
    const double dn = static_cast<double>(n), dk = static_cast<double>(k);
    const double bytes = 8 * (dn * dn + 4 * dn + (with_mean ? 2 * dn : 0)) + 16 * (2 * dn + 2 * dk + 1);
    require_storage(bytes,
                    "the eigen step of order " + std::to_string(k) + " for matrices of order " + std::to_string(n));
    return n;
}

}  // namespace

EigenStepWorkspace::EigenStepWorkspace(std::int64_t n_in, std::int64_t k_in, bool with_mean)
    : n(checked_order(n_in, k_in, with_mean)), k(k_in), matrix(static_cast<std::size_t>(n_in * n_in)),
      eigenvalues(static_cast<std::size_t>(n_in)),
      solver_work(static_cast<std::size_t>(eigenvalue_workspace_length(n_in))), lambda(static_cast<std::size_t>(n_in)),
      powers(static_cast<std::size_t>(n_in)), cumulants(static_cast<std::size_t>(k_in)),
      moments(static_cast<std::size_t>(k_in) + 1), iterate(with_mean ? static_cast<std::size_t>(n_in) : 0),
      product(with_mean ? static_cast<std::size_t>(n_in) : 0) {}

Quad form_moment_coefficient(std::int64_t k, const double* c, std::int64_t n, EigenStepWorkspace& workspace) {
    return scaled_form_moment(k, c, nullptr, n, workspace);
}

Quad form_moment_coefficient(std::int64_t k, const double* c, std::int64_t n) {
    return reporting_memory_errors([&] {
        EigenStepWorkspace workspace(n, k, false);
        return scaled_form_moment(k, c, nullptr, n, workspace);
    });
}

Quad form_moment_coefficient_with_mean(std::int64_t k, const double* c, const double* mu, std::int64_t n,
                                       EigenStepWorkspace& workspace) {
    return scaled_form_moment(k, c, mu, n, workspace);
}

Quad form_moment_coefficient_with_mean(std::int64_t k, const double* c, const double* mu, std::int64_t n) {
    return reporting_memory_errors([&] {
        EigenStepWorkspace workspace(n, k, true);
        return scaled_form_moment(k, c, mu, n, workspace);
    });
}

}  // namespace mvnmoments
