#include "core/arithmetic/binomial.hpp"

#include <numeric>

namespace mvnmoments {

std::optional<Int128> binomial(std::int64_t s, std::int64_t v) {
    if (v > s - v) v = s - v;
    // c = C(s - v + i, i) after step i; C(s - v + i, i) = C(s - v + i - 1, i - 1)·(s - v + i)/i,
    // and with g = gcd(c, i) the division splits exactly into c/g and (s - v + i)/(i/g).
    Int128 c = 1;
    for (std::int64_t i = 1; i <= v; ++i) {
        const auto g = static_cast<std::int64_t>(std::gcd(static_cast<std::int64_t>(c % i), i));
        const std::int64_t factor = (s - v + i) / (i / g);
        if (!multiply_checked(c / g, factor, c)) return std::nullopt;
    }
    return c;
}

}  // namespace mvnmoments
