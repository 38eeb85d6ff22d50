#include "quadform/form_moment_coefficient_covariance.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "quadform/symmetric_eigenvalues.hpp"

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

    for (std::size_t r = 0; r < n; ++r) {
        ws.lambda[r] = to_quad(ws.eigenvalues[r]);
        ws.powers[r] = Quad(1);
    }
    std::copy(y, y + n, ws.iterate.begin());  // u = B^(j-2)·y from j = 2 on
    Quad* cumulant = ws.cumulants.data();     // cumulant[j - 1] = c_j
    Quad* d = ws.moments.data();
    d[0] = Quad(1);
    std::int64_t work = 0;  // operations since the last check, for very high orders
    for (std::int64_t j = 1; j <= k; ++j) {
        if (ws.poller && (work += j + static_cast<std::int64_t>(n * (n + 1))) > 50000) {
            ws.poller->check_now();
            work = 0;
        }
        for (std::size_t r = 0; r < n; ++r) ws.powers[r] = ws.powers[r] * ws.lambda[r];
        if (j >= 3) {  // u := B·u, column by column, with every element of B
            std::fill(ws.product.begin(), ws.product.end(), 0.0);
            for (std::size_t l = 0; l < n; ++l)
                for (std::size_t i = 0; i < n; ++i) ws.product[i] = g[i + l * order] * ws.iterate[l] + ws.product[i];
            std::swap(ws.iterate, ws.product);
        }
        Quad t = Quad(0);  // t_j = tr B^j
        for (std::size_t r = 0; r < n; ++r) t = t + ws.powers[r];
        if (j == 1) {
            t = t + to_quad(m);
        } else {
            double q = 0.0;  // y'B^(j-2)y
            for (std::size_t i = 0; i < n; ++i) q = q + ws.iterate[i] * y[i];
            t = t + to_quad(j) * to_quad(q);
        }
        cumulant[j - 1] = t;
        d[j] = next_scaled_moment(cumulant, d, j);
    }
    return d[k];
}

}  // namespace mvnmoments
