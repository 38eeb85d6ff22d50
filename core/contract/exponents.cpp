#include "core/contract/exponents.hpp"

#include <charconv>
#include <cmath>

#include "core/contract/error.hpp"

namespace mvnmoments {

std::optional<std::int64_t> round_half_away(double x) noexcept {
    const double r = std::round(x);  // halves away from zero; NaN and ±Inf stay as they are
    // [-2^63, 2^63) is exactly the set of doubles that convert to int64; NaN fails both tests.
    if (!(r >= -0x1p63 && r < 0x1p63)) return std::nullopt;
    return static_cast<std::int64_t>(r);
}

std::string format_double(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, x).ptr;
    return std::string(text, end);
}

std::vector<std::int64_t> round_exponents(const double* e, std::int64_t count) {
    std::vector<std::int64_t> s(static_cast<std::size_t>(count));
    for (std::int64_t k = 0; k < count; ++k) {
        const auto rounded = round_half_away(e[k]);
        if (!rounded || *rounded < 0) {
            const std::string which = "exponent " + std::to_string(k + 1) + " is " + format_double(e[k]);
            if (rounded) {
                const std::string to = static_cast<double>(*rounded) == e[k]
                                           ? std::string()
                                           : ", which rounds to " + std::to_string(*rounded);
                throw Error(ErrorKind::exponent, which + to + "; exponents must round to nonnegative integers");
            }
            const char* why = std::isfinite(e[k]) ? "; exponents must lie within the signed 64-bit range"
                                                  : "; exponents must be finite";
            throw Error(ErrorKind::exponent, which + why);
        }
        s[static_cast<std::size_t>(k)] = *rounded;
    }
    return s;
}

std::int64_t total_order(std::span<const std::int64_t> s) {
    std::int64_t total = 0;
    for (const std::int64_t s_k : s) {
        if (__builtin_add_overflow(total, s_k, &total)) {
            throw Error(ErrorKind::overflow, "the total order of the exponents exceeds the signed 64-bit range");
        }
    }
    return total;
}

}  // namespace mvnmoments
