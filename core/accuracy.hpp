#pragma once
// What is known of the accuracy of a result, beside the result itself.

#include <cmath>
#include <limits>

namespace mvnmoments {

struct Accuracy {
    // A rigorous bound on |result - m|, m the exact moment of the given binary64 inputs; 0 for
    // a correctly rounded result that is m itself, NaN where no bound is derived.
    double error_bound = std::numeric_limits<double>::quiet_NaN();
    // log2(sum of |terms| / |sum of the terms|): the bits the signed sum cancels; 0 without
    // a sum, +Inf for a sum that cancels to 0.
    double cancellation_bits = 0;
    // How the result was computed: "double", "quad", "exact".
    const char* method = "";
};

// The significant decimal digits of a result that its bound makes certain: +Inf for an exact
// result, 0 where the bound reaches the result's size or is not known.
inline double certain_digits(double result, const Accuracy& accuracy) {
    if (accuracy.error_bound == 0) return std::numeric_limits<double>::infinity();
    if (!(accuracy.error_bound < std::fabs(result))) return 0;
    return std::floor(-std::log10(accuracy.error_bound / std::fabs(result)));
}

// Fewer digits than this are worth a warning.
inline constexpr double warned_digits = 8;

}  // namespace mvnmoments
