#include "core/arithmetic/rounding_bounds.hpp"

#include <algorithm>
#include <math.h>  // lgamma_r
#include <cmath>

namespace mvnmoments {

double log2_factorial(double k) {
    int sign = 0;
    return ::lgamma_r(k + 1, &sign) / std::log(2.0);
}

double exp2_up(double L) {
    if (std::isnan(L)) return infinite_bound;
    if (L < -1074) return 0x1p-1074;
    if (L > 1024) return infinite_bound;
    // exp2 within an ulp; 2^-40 above it.
    return std::max(std::exp2(L) * (1.0 + 0x1p-40), 0x1p-1074);
}

double divided_by_factorial_up(double x, std::int64_t m) {
    if (x == 0) return 0;  // 0 / k is an exact 0
    for (std::int64_t k = 2; k <= m; ++k) x = x / static_cast<double>(k);
    return up(x, static_cast<double>(m)) + static_cast<double>(m) * underflow_error;
}

Accuracy exact_sum_accuracy(double result, double sum, double magnitude, bool integral) {
    Accuracy accuracy = walk_accuracy(result, 0, sum, magnitude, integral, "double");
    accuracy.correctly_rounded = integral;
    accuracy.moment_place = integral ? MomentPlace::at_result : MomentPlace::unknown;
    return accuracy;
}

Accuracy walk_accuracy(double result, double error, double sum, double magnitude, bool integral, const char* method) {
    Accuracy accuracy;
    accuracy.method = method;
    if (!std::isfinite(result) || !(error >= 0)) error = infinite_bound;
    accuracy.error_bound = integral ? error : std::numeric_limits<double>::quiet_NaN();
    const double size = std::fabs(sum);
    if (size > 0) {
        accuracy.cancellation_bits = std::max(0.0, std::log2(magnitude / size));
    } else {
        accuracy.cancellation_bits = magnitude > 0 ? infinite_bound : 0;
    }
    return accuracy;
}

}  // namespace mvnmoments
