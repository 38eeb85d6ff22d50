#pragma once
// x^k for a signed 64-bit k >= 0 by binary powering (right to left): about log2(k) squarings
// and popcount(k) multiplications, each rounded in F. x^0 = 1 for every x, NaN included.

#include <cstdint>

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

}  // namespace mvnmoments
