#pragma once
// A block's partial sum in the arithmetic of its problem, as bytes: the carrier every
// schedule, host and process exchanges, whatever that arithmetic is. A binary64 sum is its 8
// bytes, a binary128 sum its 16, both little-endian as the machine holds them; an exact
// integer is a sign byte and its magnitude (core/arithmetic/exact_integer.hpp). A sum that carries
// what its bound needs (BoundedSum) is the bytes of its value followed by the 8 bytes of the
// binary64 sum of its terms' magnitudes and the 8 of the block's error bound.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "core/contract/error.hpp"
#include "core/arithmetic/quad.hpp"

namespace mvnmoments {

static_assert(std::endian::native == std::endian::little, "block sums are exchanged as little-endian bytes");

// The arithmetic of a problem's block sums; its value is the tag of the partials encoding.
enum class SumFormat : std::uint8_t { binary64 = 1, binary128 = 2, exact_integer = 3 };

// "binary64", "binary128", "exact integer"; nullptr for a value that is no format.
const char* sum_format_name(SumFormat format) noexcept;

using BlockSum = std::vector<std::byte>;

template <class F>
constexpr SumFormat sum_format_of() {
    static_assert(std::is_same_v<F, double> || std::is_same_v<F, Quad>);
    return std::is_same_v<F, double> ? SumFormat::binary64 : SumFormat::binary128;
}

template <class F>
BlockSum sum_bytes(F x) {
    BlockSum bytes(sizeof x);
    std::memcpy(bytes.data(), &x, sizeof x);
    return bytes;
}

// The value of a block sum; Error(partials) when it has not the size of an F.
template <class F>
F sum_value(const BlockSum& bytes) {
    if (bytes.size() != sizeof(F)) {
        throw Error(ErrorKind::partials, "a block sum of " + std::to_string(bytes.size()) + " bytes where a " +
                                             sum_format_name(sum_format_of<F>()) + " value has " +
                                             std::to_string(sizeof(F)));
    }
    F x;
    std::memcpy(&x, bytes.data(), sizeof x);
    return x;
}

// A block's sum with the two binary64 quantities its error bound is made of: the sum of the
// magnitudes of its terms (for the bits the sum cancels) and a rigorous bound on the error
// of `value` against the exact sum of the block's exact terms.
template <class F>
struct BoundedSum {
    F value;
    double magnitude;
    double bound;
};

template <class F>
BlockSum sum_bytes(const BoundedSum<F>& sum) {
    BlockSum bytes(sizeof(F) + 2 * sizeof(double));
    std::memcpy(bytes.data(), &sum.value, sizeof(F));
    std::memcpy(bytes.data() + sizeof(F), &sum.magnitude, sizeof(double));
    std::memcpy(bytes.data() + sizeof(F) + sizeof(double), &sum.bound, sizeof(double));
    return bytes;
}

// The bounded sum of a block; Error(partials) when the bytes have not its size.
template <class F>
BoundedSum<F> bounded_sum_value(const BlockSum& bytes) {
    constexpr std::size_t size = sizeof(F) + 2 * sizeof(double);
    if (bytes.size() != size) {
        throw Error(ErrorKind::partials, "a block sum of " + std::to_string(bytes.size()) + " bytes where a " +
                                             sum_format_name(sum_format_of<F>()) +
                                             " value with its magnitude and error bound has " + std::to_string(size));
    }
    BoundedSum<F> sum;
    std::memcpy(&sum.value, bytes.data(), sizeof(F));
    std::memcpy(&sum.magnitude, bytes.data() + sizeof(F), sizeof(double));
    std::memcpy(&sum.bound, bytes.data() + sizeof(F) + sizeof(double), sizeof(double));
    return sum;
}

}  // namespace mvnmoments
