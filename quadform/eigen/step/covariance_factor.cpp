#include "quadform/eigen/step/covariance_factor.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include "core/contract/error.hpp"
#include "core/contract/exponents.hpp"
#include "quadform/eigen/step/symmetric_eigenvalues.hpp"

namespace mvnmoments {

std::vector<double> covariance_factor(const double* sigma, std::int64_t n_in) {
    const auto n = static_cast<std::size_t>(n_in < 0 ? 0 : n_in);
    std::vector<double> l(sigma, sigma + n * n);
    if (n == 0) return l;
    // Non-finite entries have no eigenvalues to check; they make the moment NaN.
    if (!std::all_of(l.begin(), l.end(), [](double x) { return std::isfinite(x); })) {
        std::fill(l.begin(), l.end(), std::numeric_limits<double>::quiet_NaN());
        return l;
    }
    std::vector<double> lambda(n), work(static_cast<std::size_t>(eigenvalue_workspace_length(n_in)));
    symmetric_eigenvectors(n_in, l.data(), lambda.data(), work.data());  // ascending

    const double smallest = lambda.front(), largest = lambda.back();
    const double scale = std::max(std::fabs(smallest), std::fabs(largest));
    const double u = std::numeric_limits<double>::epsilon() / 2;
    if (smallest < -covariance_tolerance * static_cast<double>(n) * u * scale)
        throw Error(ErrorKind::covariance, "Sigma is not positive semidefinite: its smallest eigenvalue is " +
                                               format_double(smallest) + " (largest " + format_double(largest) + ")");
    // Column j of V times sqrt(max(lambda_j, 0)): the noise below zero of a singular Sigma
    // is dropped.
    for (std::size_t j = 0; j < n; ++j) {
        const double root = std::sqrt(std::max(lambda[j], 0.0));
        for (std::size_t i = 0; i < n; ++i) l[i + j * n] = l[i + j * n] * root;
    }
    return l;
}

void require_covariance(const double* sigma, std::int64_t n) { (void)covariance_factor(sigma, n); }

}  // namespace mvnmoments
