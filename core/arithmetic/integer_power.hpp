#pragma once
// x^k for a signed 64-bit k >= 0 by binary powering (right to left): about log2(k) squarings
// and popcount(k) multiplications, each rounded in F. x^0 = 1 for every x, NaN included.

#include <cstdint>
#include <utility>

namespace mvnmoments {

template <class F>
F integer_power(F x, std::int64_t k) {
    F result = F(1);
    while (k > 0) {
        if (k & 1) result = result * x;
        k >>= 1;
        if (k > 0) x = x * x;
    }
    return result;
}

// x0^k and x1^k side by side, each with the operations of integer_power and so its bits:
// two independent chains of products keep the multiplier busy where one leaves it waiting.
// Always inlined: called, the caller's running quantities would wait in memory across it.
template <class F>
[[gnu::always_inline]] inline std::pair<F, F> integer_powers(F x0, F x1, std::int64_t k) {
    F result0 = F(1), result1 = F(1);
    while (k > 0) {
        if (k & 1) {
            result0 = result0 * x0;
            result1 = result1 * x1;
        }
        k >>= 1;
        if (k > 0) {
            x0 = x0 * x0;
            x1 = x1 * x1;
        }
    }
    return {result0, result1};
}

}  // namespace mvnmoments
