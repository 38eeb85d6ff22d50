// The fast path of Quad against the toolchain's Binary128, bit for bit (NaN for NaN): every
// pair of a table of special values, and N random pairs an operation from generators that
// spread signs and exponents and stress the rounding (ties and their neighbours, carries out
// of the significand, cancellation, results at the largest finite value and the smallest
// normal). N is MVNMOMENTS_DIFFERENTIAL_PAIRS (default 10^7). The reference is Binary128, or
// long double where that is binary128 (AArch64 Linux, with MVNMOMENTS_PORTABLE_QUAD).

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/arithmetic/quad.hpp"
#include "tests/core/binary128_reference.hpp"

#if defined(MVNMOMENTS_BINARY128_REFERENCE)

namespace mvnmoments {
namespace {

using testing::Binary128;
Quad quad(Binary128 x) { return std::bit_cast<Quad>(x); }
Binary128 binary128(Quad x) { return std::bit_cast<Binary128>(x); }

using Bits = unsigned __int128;
constexpr Bits fraction = (Bits(1) << 112) - 1;

std::int64_t pairs() {
    const char* text = std::getenv("MVNMOMENTS_DIFFERENTIAL_PAIRS");
    return text ? std::stoll(text) : 10'000'000;
}

using testing::bits;
using testing::quad_of;

bool same(Binary128 expected, Quad got) {
    const Binary128 g = binary128(got);
    if (expected != expected) return g != g;  // NaN for NaN
    return bits(expected) == bits(g);
}

Bits make(bool sign, int exponent, Bits mantissa) {
    return (Bits(sign) << 127) | (Bits(exponent & 0x7fff) << 112) | (mantissa & fraction);
}

const std::vector<Bits>& specials() {
    static const std::vector<Bits> values = [] {
        std::vector<Bits> v;
        for (const bool sign : {false, true}) {
            v.push_back(make(sign, 0, 0));              // ±0
            v.push_back(make(sign, 0, 1));              // ±smallest subnormal
            v.push_back(make(sign, 0, fraction));       // ±largest subnormal
            v.push_back(make(sign, 1, 0));              // ±smallest normal
            v.push_back(make(sign, 16383, 0));          // ±1
            v.push_back(make(sign, 0x7ffe, fraction));  // ±largest finite
            v.push_back(make(sign, 0x7fff, 0));         // ±Inf
        }
        v.push_back(make(false, 0x7fff, Bits(1) << 111));  // NaN
        return v;
    }();
    return values;
}

class Operands {
public:
    explicit Operands(std::uint64_t seed) : rng_(seed) {}

    Bits word() { return (Bits(rng_()) << 64) | rng_(); }
    bool coin() { return rng_() & 1; }
    int below(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

    // A significand whose low bits come in runs, so that exact, tied and nearly tied results
    // are frequent.
    Bits mantissa() {
        switch (below(4)) {
            case 0: return word();
            case 1: return word() & ~((Bits(1) << below(112)) - 1);                  // trailing zeros
            case 2: return word() | ((Bits(1) << below(112)) - 1);                   // trailing ones
            default: return (Bits(1) << below(112)) | (Bits(coin()) << below(112));  // sparse
        }
    }

    Bits normal_near(int exponent) { return make(coin(), std::clamp(exponent, 1, 0x7ffe), mantissa()); }

    // A pair for addition and subtraction.
    std::pair<Bits, Bits> for_sum() {
        const int kind = below(6);
        if (kind == 0) return {word(), word()};  // uniform bit patterns
        const int ea = kind == 5 ? (coin() ? 0x7ffe - below(3) : 1 + below(3)) : 1 + below(0x7ffe);
        const Bits a = normal_near(ea);
        if (kind == 1) {  // cancellation: the same magnitude give or take a few units
            const Bits delta = Bits(below(16));
            const Bits b = (a ^ (Bits(1) << 127)) + (coin() ? delta : Bits(0) - delta);
            return {a, b};
        }
        const int gap = kind == 2 ? below(4) : kind == 3 ? 110 + below(10) : below(130);
        return {a, normal_near(ea - gap)};
    }

    // A pair for multiplication: exponents that meet anywhere, near the edges of the range too.
    std::pair<Bits, Bits> for_product() {
        const int kind = below(5);
        if (kind == 0) return {word(), word()};
        const int ea = 1 + below(0x7ffe);
        int eb = 1 + below(0x7ffe);
        if (kind == 1) eb = 0x7ffe - ea + 16383 + below(5) - 2;  // near the largest finite
        if (kind == 2) eb = 16384 - ea + below(5) - 2;           // near the smallest normal
        if (kind == 3) eb = 16383 + below(64) - 32;              // moderate results
        return {normal_near(ea), normal_near(eb)};
    }

    // A pair for division: integer divisors below 2^32 (the fast path) and any others.
    std::pair<Bits, Bits> for_quotient() {
        const int kind = below(4);
        if (kind == 0) return {word(), word()};
        const Bits a = normal_near(kind == 3 ? (coin() ? 1 + below(40) : 0x7ffe - below(40)) : 1 + below(0x7ffe));
        std::uint64_t d = rng_() >> below(64);
        if (kind == 2) d = std::uint64_t{1} << below(32);
        d &= 0xffffffffu;
        if (d == 0) d = 1;
        Binary128 b = static_cast<Binary128>(d);
        if (coin()) b = -b;
        return {a, bits(b)};
    }

private:
    std::mt19937_64 rng_;
};

template <class Fast, class Reference>
void expect_same_on_pairs(const char* name, Fast fast, Reference reference, std::pair<Bits, Bits> (Operands::*draw)()) {
    for (const Bits a : specials())
        for (const Bits b : specials()) {
            const Binary128 x = quad_of(a), y = quad_of(b);
            ASSERT_TRUE(same(reference(x, y), fast(quad(x), quad(y)))) << name << " on special values";
        }
    Operands operands(std::hash<std::string>{}(name));
    std::int64_t failures = 0;
    for (std::int64_t i = 0, n = pairs(); i < n && failures < 5; ++i) {
        const auto [a, b] = (operands.*draw)();
        const Binary128 x = quad_of(a), y = quad_of(b);
        if (!same(reference(x, y), fast(quad(x), quad(y)))) {
            ++failures;
            ADD_FAILURE() << name << " differs for operands " << std::hex << static_cast<std::uint64_t>(a >> 64) << ':'
                          << static_cast<std::uint64_t>(a) << " and " << static_cast<std::uint64_t>(b >> 64) << ':'
                          << static_cast<std::uint64_t>(b);
        }
    }
}

TEST(FastQuad, AdditionIsTheToolchains) {
    expect_same_on_pairs(
        "add", [](Quad a, Quad b) { return a + b; }, [](Binary128 a, Binary128 b) { return a + b; },
        &Operands::for_sum);
}

TEST(FastQuad, SubtractionIsTheToolchains) {
    expect_same_on_pairs(
        "sub", [](Quad a, Quad b) { return a - b; }, [](Binary128 a, Binary128 b) { return a - b; },
        &Operands::for_sum);
}

TEST(FastQuad, MultiplicationIsTheToolchains) {
    expect_same_on_pairs(
        "mul", [](Quad a, Quad b) { return a * b; }, [](Binary128 a, Binary128 b) { return a * b; },
        &Operands::for_product);
}

TEST(FastQuad, DivisionIsTheToolchains) {
    expect_same_on_pairs(
        "div", [](Quad a, Quad b) { return a / b; }, [](Binary128 a, Binary128 b) { return a / b; },
        &Operands::for_quotient);
}

TEST(FastQuad, ConversionsAreTheToolchains) {
    std::mt19937_64 rng(2026);
    const std::int64_t n = pairs();
    for (std::int64_t i = 0; i < n; ++i) {
        const auto k = static_cast<std::int64_t>(rng() >> (rng() % 64));
        const std::int64_t signed_k = (rng() & 1) ? -k : k;
        ASSERT_TRUE(same(static_cast<Binary128>(signed_k), Quad(signed_k))) << signed_k;

        Int128 wide = static_cast<Int128>(((Bits(rng()) << 64) | rng()) >> (rng() % 128));
        if (rng() & 1) wide = -wide;
        if (rng() % 4 == 0) wide = (wide >> 16) << 16;  // trailing zeros: ties beyond 113 bits
        ASSERT_TRUE(same(static_cast<Binary128>(wide), Quad(wide)));

        double x;
        const std::uint64_t u = rng();
        std::memcpy(&x, &u, sizeof x);
        ASSERT_TRUE(same(static_cast<Binary128>(x), Quad(x)));

        // To binary64: any bits, ties at the 53rd bit, and the edges of binary64's range.
        Bits q = (Bits(rng()) << 64) | rng();
        if (rng() % 3 == 0) q = (q & ~((Bits(1) << 60) - 1)) | (Bits(1) << 59);
        if (rng() % 3 == 0) q = make(rng() & 1, 16383 + static_cast<int>(rng() % 2100) - 1050, q);
        const double expected = static_cast<double>(quad_of(q));
        const double got = static_cast<double>(quad(quad_of(q)));
        ASSERT_TRUE(std::memcmp(&expected, &got, sizeof got) == 0 || (expected != expected && got != got));
    }
    for (const Bits a : specials()) {
        const double expected = static_cast<double>(quad_of(a)), got = static_cast<double>(quad(quad_of(a)));
        ASSERT_TRUE(std::memcmp(&expected, &got, sizeof got) == 0 || (expected != expected && got != got));
    }
    for (const std::int64_t k : {INT64_MIN, INT64_MAX, std::int64_t{0}, std::int64_t{-1}})
        ASSERT_TRUE(same(static_cast<Binary128>(k), Quad(k)));
}

}  // namespace
}  // namespace mvnmoments

#endif  // MVNMOMENTS_FAST_QUAD
