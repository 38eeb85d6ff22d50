#include "quadform/eigen/step/form_moment_coefficient_covariance.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "quadform/eigen/step/symmetric_eigenvalues.hpp"

namespace mvnmoments {

Quad form_moment_coefficient_with_covariance_mean(std::int64_t k, const double* g, std::int64_t n_in,
                                                  EigenStepWorkspace& ws) {
    if (k == 0) return Quad(1);
    const auto n = static_cast<std::size_t>(n_in), order = n + 1;
    if (!upper_triangle_finite(g, order)) return to_quad(std::numeric_limits<double>::quiet_NaN());
    const double* y = g + n * order;  // the last column's first n elements
    const double m = g[n + n * order];
    // B, the leading block of G, packed for dsyev.
    for (std::size_t col = 0; col < n; ++col)
        for (std::size_t row = 0; row < n; ++row) ws.matrix[row + col * n] = g[row + col * order];
    if (n > 0) symmetric_eigenvalues(n_in, ws.matrix.data(), ws.eigenvalues.data(), ws.solver_work.data());

    std::copy(y, y + n, ws.iterate.begin());  // u = B^(j-2)·y from j = 2 on
    return scaled_moment_recursion(k, n, ws, [&](std::int64_t j, Quad t) {
        if (j == 1) return t + to_quad(m);
        if (j >= 3) {  // u := B·u, column by column, with every element of B
            std::fill(ws.product.begin(), ws.product.end(), 0.0);
            for (std::size_t l = 0; l < n; ++l)
                for (std::size_t i = 0; i < n; ++i) ws.product[i] = g[i + l * order] * ws.iterate[l] + ws.product[i];
            std::swap(ws.iterate, ws.product);
        }
        double q = 0.0;  // y'B^(j-2)y
        for (std::size_t i = 0; i < n; ++i) q = q + ws.iterate[i] * y[i];
        return t + to_quad(j) * to_quad(q);
    });
}

}  // namespace mvnmoments
