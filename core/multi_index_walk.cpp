#include "core/multi_index_walk.hpp"

#include <string>

#include "core/error.hpp"

namespace mvnmoments {

MultiIndexWalk::MultiIndexWalk(std::span<const std::int64_t> exponents)
    : exponents_(exponents.begin(), exponents.end()),
      suffix_products_(exponents.size()),
      counts_(exponents.size(), 0),
      directions_(exponents.size(), 1) {
    std::int64_t product = 1;  // P_{n+1}
    for (std::size_t k = exponents_.size(); k-- > 0;) {
        std::int64_t radix = 0;
        if (__builtin_add_overflow(exponents_[k], std::int64_t{1}, &radix) ||
            __builtin_mul_overflow(radix, product, &product)) {
            throw Error(ErrorKind::overflow,
                        "the sum has (s_1 + 1)···(s_n + 1) terms, more than a signed 64-bit integer counts; "
                        "lower the exponents");
        }
        suffix_products_[k] = product;
    }
    term_count_ = product / 2;
}

WalkStep MultiIndexWalk::advance() {
    ++step_;
    // Coordinate k moves at the steps that P_{k+1} divides and P_k does not; P_1 never
    // divides a step before the last, so b stays in range.
    std::size_t b = counts_.size() - 1;
    while (step_ % suffix_products_[b] == 0) --b;

    const std::int64_t d = directions_[b];
    const std::int64_t v = counts_[b] += d;
    const std::int64_t s = exponents_[b];
    // C(s, v) = C(s, v - 1)·(s - v + 1)/v going up, C(s, v + 1)·(v + 1)/(s - v) going down;
    // the product comes first so that the division is exact, and the sign flips with |v|.
    Int128 product = 0;
    if (!multiply_checked(weight_, d > 0 ? s - v + 1 : v + 1, product)) {
        throw Error(ErrorKind::overflow,
                    "a binomial weight of the sum leaves the signed 128-bit range; lower the exponents");
    }
    weight_ = -(product / (d > 0 ? v : s - v));
    if (v == 0 || v == s) directions_[b] = -d;
    return WalkStep{static_cast<std::int64_t>(b), d, v, weight_};
}

}  // namespace mvnmoments
