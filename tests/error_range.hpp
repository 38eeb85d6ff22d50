#pragma once
// What a result's true error can be, known only through r = M rounded once to binary64 (the
// exact_hex of the reference corpora): |r - M| <= ulp(r)/2, and M beyond the largest finite
// binary64 for r = ±Inf. In long double, which holds both.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace mvnmoments::testing {

// The binary64 of a corpus's hexadecimal bit pattern.
inline double from_hex(const std::string& hex) {
    const std::uint64_t bits = std::stoull(hex, nullptr, 16);
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

struct ErrorRange {
    long double low, high;
};

inline ErrorRange error_range(double result, double r) {
    using L = long double;
    if (std::isinf(r)) {
        const L threshold = std::ldexp(L(1), 1024) - std::ldexp(L(1), 970);                // M at least this
        if (std::isinf(result) && std::signbit(result) == std::signbit(r)) return {0, 0};  // no bound is checkable
        const L low = threshold - std::copysign(L(result), r);
        return {low, std::numeric_limits<L>::infinity()};
    }
    const L half_ulp = r == 0 ? std::ldexp(L(1), -1075)
                              : (std::nextafter(std::fabs(r), INFINITY) - std::fabs(r)) / L(2);
    const L diff = std::fabs(L(result) - L(r));
    return {diff > half_ulp ? diff - half_ulp : 0, diff + half_ulp};
}

}  // namespace mvnmoments::testing
