#include "core/arithmetic/exact_integer.hpp"

#include <string>

#include "core/contract/error.hpp"

namespace mvnmoments {
namespace {

[[noreturn]] void refuse(const std::string& what) {
    throw Error(ErrorKind::partials, "an exact integer block sum " + what);
}

}  // namespace

BlockSum integer_sum_bytes(const mpz_class& x) {
    const mpz_srcptr z = x.get_mpz_t();
    const std::size_t magnitude_bytes = mpz_sgn(z) == 0 ? 0 : (mpz_sizeinbase(z, 2) + 7) / 8;
    BlockSum bytes(1 + magnitude_bytes);
    bytes[0] = std::byte{mpz_sgn(z) < 0 ? std::uint8_t{1} : std::uint8_t{0}};
    std::size_t written = 0;
    // Order -1: least significant word first; words of one byte, so endianness does not arise.
    if (magnitude_bytes > 0) mpz_export(bytes.data() + 1, &written, -1, 1, 0, 0, z);
    if (written != magnitude_bytes) throw Error(ErrorKind::internal, "an exact integer exported to the wrong length");
    return bytes;
}

mpz_class integer_sum_value(const BlockSum& bytes) {
    if (bytes.empty()) refuse("has no bytes; it needs at least its sign byte");
    const auto sign = std::to_integer<unsigned>(bytes[0]);
    if (sign > 1) refuse("begins with " + std::to_string(sign) + ", not with the sign byte 0 or 1");
    if (bytes.size() > 1 && bytes.back() == std::byte{0}) refuse("has a leading zero byte");
    if (sign == 1 && bytes.size() == 1) refuse("is a negative zero");
    mpz_class x;
    if (bytes.size() > 1) mpz_import(x.get_mpz_t(), bytes.size() - 1, -1, 1, 0, 0, bytes.data() + 1);
    if (sign == 1) mpz_neg(x.get_mpz_t(), x.get_mpz_t());
    return x;
}

mpz_class added_integer_sums(std::span<const BlockSum> block_sums) {
    mpz_class total;
    for (const BlockSum& sum : block_sums) total += integer_sum_value(sum);
    return total;
}

}  // namespace mvnmoments
