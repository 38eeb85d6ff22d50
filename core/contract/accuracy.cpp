#include "core/contract/accuracy.hpp"

#include <cstdio>

namespace mvnmoments {

std::string inaccurate_message(double result, const Accuracy& accuracy, std::string_view ask_exact) {
    char text[256];
    const double digits = certain_digits(result, accuracy);
    std::snprintf(text, sizeof text,
                  "only %.0f significant digits of %.17g are certain (error bound %.3g; the sum cancels %.0f bits)",
                  digits, result, accuracy.error_bound, accuracy.cancellation_bits);
    return std::string(text) + "; " + std::string(ask_exact) + " gives the correctly rounded moment";
}

}  // namespace mvnmoments
