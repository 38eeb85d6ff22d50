// Binary128 in integer arithmetic (core/arithmetic/soft_quad.cpp) against the toolchain's Binary128,
// bit for bit and NaN bits included: every pair of a table of hard values (zeros of both
// signs, subnormals, the edges of the normals, neighbours of 1, the largest finite values,
// infinities, quiet and signalling NaNs with payloads), then random bit patterns drawn to
// land in those regions (subnormal and overflowing results, ties, cancellation), and the
// conversions from Int128 and double and to double and x87's long double at their edges;
// and Quad's comparisons, which read the bits. The reference is Binary128, or long double
// where that is binary128 (AArch64 Linux, with MVNMOMENTS_PORTABLE_QUAD); NaNs have their
// bits compared on x86-64, whose rules the integer arithmetic follows, and elsewhere are NaN
// for NaN.

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/arithmetic/quad.hpp"
#include "tests/core/binary128_reference.hpp"

#if defined(MVNMOMENTS_BINARY128_REFERENCE)

namespace mvnmoments {
namespace {

using testing::Binary128;
#if defined(__x86_64__)
constexpr bool nan_bits = true;
#else
constexpr bool nan_bits = false;
#endif

using fast_quad::Bits;
constexpr Bits fraction = (Bits(1) << 112) - 1;

using testing::bits;
using testing::quad_of;
Bits make(bool sign, int exponent, Bits mantissa) {
    return (Bits(sign) << 127) | (Bits(exponent & 0x7fff) << 112) | (mantissa & fraction);
}
std::uint64_t bits_of_double(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}
std::string hex(Bits u) {
    char text[40];
    std::snprintf(text, sizeof text, "%016llx:%016llx", static_cast<unsigned long long>(u >> 64),
                  static_cast<unsigned long long>(u));
    return text;
}

const std::vector<Bits>& hard_values() {
    static const std::vector<Bits> values = [] {
        std::vector<Bits> v;
        const Bits ones = fraction;
        for (const bool s : {false, true}) {
            for (const Bits m : {Bits(0), Bits(1), Bits(2), Bits(3), Bits(1) << 111, ones >> 1, ones - 1, ones})
                v.push_back(make(s, 0, m));  // zero and subnormals
            for (const Bits m : {Bits(0), Bits(1), ones})
                for (const int e : {1, 2, 112, 113, 16383, 16384, 0x7ffd, 0x7ffe}) v.push_back(make(s, e, m));
            v.push_back(make(s, 16383, Bits(1) << 111));        // 1.5
            v.push_back(make(s, 16382 - 112, Bits(1) << 111));  // 1.5·2^-113
            v.push_back(make(s, 0x7fff, 0));                    // infinity
            v.push_back(make(s, 0x7fff, Bits(1) << 111));       // quiet NaN
            v.push_back(make(s, 0x7fff, (Bits(1) << 111) | 0x1234));
            v.push_back(make(s, 0x7fff, 1));  // signalling NaNs
            v.push_back(make(s, 0x7fff, Bits(0xabc) << 90));
            v.push_back(make(s, 0x7fff, ones));
        }
        return v;
    }();
    return values;
}

bool nan(Bits u) { return (u & ~(Bits(1) << 127)) > (Bits(0x7fff) << 112); }

::testing::AssertionResult same_bits(Bits expected, Bits got) {
    if (expected == got || (!nan_bits && nan(expected) && nan(got))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << hex(expected) << ", got " << hex(got);
}

struct Operation {
    const char* name;
    Bits (*soft)(Bits, Bits);
    Binary128 (*toolchain)(Binary128, Binary128);
};
const Operation operations[] = {
    {"add", fast_quad::soft_add, [](Binary128 a, Binary128 b) { return a + b; }},
    {"subtract", fast_quad::soft_subtract, [](Binary128 a, Binary128 b) { return a - b; }},
    {"multiply", fast_quad::soft_multiply, [](Binary128 a, Binary128 b) { return a * b; }},
    {"divide", fast_quad::soft_divide, [](Binary128 a, Binary128 b) { return a / b; }},
};

// Operands whose exponents are drawn by region and whose significands have long runs of
// zeros or ones (exact, tied and nearly tied results).
class Draw {
public:
    explicit Draw(std::uint64_t seed) : rng_(seed) {}
    std::uint64_t next() { return rng_(); }
    int below(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
    bool coin() { return rng_() & 1; }
    Bits word() { return (Bits(rng_()) << 64) | rng_(); }
    Bits mantissa() {
        switch (below(4)) {
            case 0: return word();
            case 1: return word() & ~((Bits(1) << below(113)) - 1);
            case 2: return word() | ((Bits(1) << below(113)) - 1);
            default: return (Bits(1) << below(112)) | (Bits(coin()) << below(112));
        }
    }
    int exponent() {
        switch (below(6)) {
            case 0: return 0;                    // subnormal
            case 1: return 1 + below(130);       // near the least normal
            case 2: return 0x7ffe - below(130);  // near the largest finite
            case 3: return coin() ? 0x7fff : 0;  // infinities, NaNs, zeros and subnormals
            default: return below(0x8000);
        }
    }
    Bits value() { return make(coin(), exponent(), below(8) == 0 ? 0 : mantissa()); }

    // b for a, for the operation: exponents that meet at the edges of the range.
    Bits partner(const char* name, Bits a) {
        const int ea = static_cast<int>(a >> 112) & 0x7fff;
        const int kind = below(4);
        if (kind == 0) return value();
        int eb = below(0x8000);
        const std::string op = name;
        if (op == "add" || op == "subtract") {
            if (kind == 1) {  // cancellation: nearly the same magnitude
                const Bits delta = Bits(below(1 << below(12)));
                Bits b = (a & ~(Bits(1) << 127)) + (coin() ? delta : Bits(0) - delta);
                return b | (Bits(coin()) << 127);
            }
            eb = ea - below(kind == 2 ? 4 : 140);
        } else if (op == "multiply") {
            eb = (kind == 1 ? 16383 - 112 - ea : 0x7ffe + 16383 - ea) + below(130) - 65;
        } else {
            eb = (kind == 1 ? ea + 16383 - 1 : ea - 16383 - 0x7ffe) + below(130) - 65;
        }
        if (eb < 0 || eb > 0x7ffe) eb = below(2) ? 0 : 1;
        return make(coin(), eb, mantissa());
    }

private:
    std::mt19937_64 rng_;
};

TEST(SoftQuad, ArithmeticOnHardValuesIsTheToolchains) {
    for (const Operation& op : operations)
        for (const Bits a : hard_values())
            for (const Bits b : hard_values())
                ASSERT_TRUE(same_bits(bits(op.toolchain(quad_of(a), quad_of(b))), op.soft(a, b)))
                    << op.name << ' ' << hex(a) << ' ' << hex(b);
}

TEST(SoftQuad, ArithmeticOnRandomOperandsIsTheToolchains) {
    for (const Operation& op : operations) {
        Draw draw(std::hash<std::string>{}(op.name));
        int failures = 0;
        for (int i = 0; i < 600'000 && failures < 5; ++i) {
            const Bits a = draw.value(), b = draw.partner(op.name, a);
            const Bits expected = bits(op.toolchain(quad_of(a), quad_of(b)));
            const Bits got = op.soft(a, b);
            if (!same_bits(expected, got)) {
                ++failures;
                ADD_FAILURE() << op.name << ' ' << hex(a) << ' ' << hex(b) << ": "
                              << same_bits(expected, got).message();
            }
        }
    }
}

TEST(SoftQuad, ComparisonsAreTheToolchains) {
    std::vector<Bits> values = hard_values();
    Draw draw(5);
    for (int i = 0; i < 1000; ++i) values.push_back(draw.value());
    for (std::size_t i = 0, n = values.size(); i < n; ++i) values.push_back(values[i] + 1);  // neighbours
    for (const Bits a : values)
        for (std::size_t j = 0; j < values.size(); j += a % 7 + 1) {
            const Bits b = values[j];
            const Binary128 x = quad_of(a), y = quad_of(b);
            const Quad p = std::bit_cast<Quad>(a), q = std::bit_cast<Quad>(b);
            ASSERT_EQ(x == y, p == q) << hex(a) << ' ' << hex(b);
            ASSERT_EQ(x != y, p != q) << hex(a) << ' ' << hex(b);
            ASSERT_EQ(x < y, p < q) << hex(a) << ' ' << hex(b);
            ASSERT_EQ(x <= y, p <= q) << hex(a) << ' ' << hex(b);
            ASSERT_EQ(x > y, p > q) << hex(a) << ' ' << hex(b);
            ASSERT_EQ(x >= y, p >= q) << hex(a) << ' ' << hex(b);
        }
}

TEST(SoftQuad, Int128ConversionIsTheToolchains) {
    const Int128 top = static_cast<Int128>(~(Bits(1) << 127));
    std::vector<Int128> k = {0, 1, -1, top, -top, -top - 1};
    for (int shift = 100; shift <= 126; ++shift)
        for (const int delta : {-3, -2, -1, 0, 1, 2, 3}) {  // ties and their neighbours beyond 2^113
            const Int128 p = static_cast<Int128>(Bits(1) << shift);
            k.push_back(p + delta);
            k.push_back(-(p + delta));
            k.push_back(p + (p >> 113) + delta);
            if (shift >= 113) k.push_back(p + 3 * (Int128(1) << (shift - 113)));
        }
    Draw draw(7);
    for (int i = 0; i < 300'000; ++i) {
        Int128 v = static_cast<Int128>(draw.word() >> draw.below(128));
        if (draw.coin()) v = (v >> draw.below(20)) << draw.below(20);
        k.push_back(draw.coin() ? -v : v);
    }
    for (const Int128 v : k)
        ASSERT_TRUE(same_bits(bits(static_cast<Binary128>(v)), fast_quad::soft_from_int128(v)))
            << hex(static_cast<Bits>(v));
}

TEST(SoftQuad, DoubleConversionsAreTheToolchains) {
    // Into binary128: every class of binary64, NaN payloads and signalling NaNs included.
    std::vector<std::uint64_t> doubles = {0,
                                          1,
                                          2,
                                          3,
                                          0x000fffffffffffff,
                                          0x0010000000000000,
                                          0x3ff0000000000000,
                                          0x7fefffffffffffff,
                                          0x7ff0000000000000,
                                          0x7ff8000000000000,
                                          0x7ff0000000000001,
                                          0x7ff4000000000abc,
                                          0x7fffffffffffffff};
    for (std::size_t i = 0, n = doubles.size(); i < n; ++i) doubles.push_back(doubles[i] | (std::uint64_t{1} << 63));
    Draw draw(11);
    for (int i = 0; i < 300'000; ++i) {
        std::uint64_t u = draw.next();
        if (draw.below(4) == 0) u &= 0x800fffffffffffff;  // subnormal
        if (draw.below(8) == 0) u |= 0x7ff0000000000000;  // infinity or NaN
        doubles.push_back(u);
    }
    for (const std::uint64_t u : doubles) {
        double x;
        std::memcpy(&x, &u, sizeof x);
        ASSERT_TRUE(same_bits(bits(static_cast<Binary128>(x)), fast_quad::soft_from_double(x))) << std::hex << u;
    }

    // Out to binary64: ties at the 53rd bit and at the subnormals' last place, the edges of
    // binary64's range (the largest finite and its tie with 2^1024, the least subnormal and
    // half of it), binary128's own subnormals, infinities and NaNs.
    std::vector<Bits> quads = hard_values();
    for (int e = 16383 - 1080; e <= 16383 - 1015; ++e)
        for (const Bits m : {Bits(0), Bits(1), fraction, Bits(1) << 59, (Bits(1) << 60) | (Bits(1) << 59),
                             (Bits(1) << 59) + 1, (Bits(1) << 59) - 1})
            for (const int shift : {0, 1, 20, 52, 53}) quads.push_back(make(draw.coin(), e, m << shift));
    for (const Bits m : {fraction, fraction & ~((Bits(1) << 59) - 1), fraction & ~((Bits(1) << 60) - 1)})
        for (const int e : {16383 + 1023, 16383 + 1024}) quads.push_back(make(false, e, m));
    for (int i = 0; i < 300'000; ++i) {
        Bits m = draw.mantissa();
        const int e = draw.below(3) == 0 ? draw.below(0x8000) : 16383 + draw.below(2200) - 1100;
        if (draw.below(3) == 0) m = (m & ~((Bits(1) << (60 + draw.below(60))) - 1)) | (Bits(1) << 59);
        quads.push_back(make(draw.coin(), e, m));
    }
    for (const Bits q : quads) {
        const double expected = static_cast<double>(quad_of(q)), got = fast_quad::soft_to_double(q);
        if (!nan_bits && expected != expected && got != got) continue;
        ASSERT_EQ(bits_of_double(expected), bits_of_double(got)) << hex(q);
    }
}

#if LDBL_MANT_DIG == 64
TEST(SoftQuad, LongDoubleConversionIsTheToolchains) {
    std::vector<Bits> quads = hard_values();
    Draw draw(13);
    for (int i = 0; i < 300'000; ++i) {
        Bits m = draw.mantissa();
        if (draw.below(3) == 0) m = (m & ~((Bits(1) << 49) - 1)) | (Bits(draw.below(3)) << 47);  // ties at the 64th bit
        quads.push_back(make(draw.coin(), draw.exponent(), m));
    }
    for (const Bits q : quads) {
        const long double expected = static_cast<long double>(quad_of(q));
        const fast_quad::Extended got = fast_quad::soft_to_extended(q);
        std::uint64_t significand;
        std::uint16_t sign_exponent;
        std::memcpy(&significand, &expected, sizeof significand);
        std::memcpy(&sign_exponent, reinterpret_cast<const unsigned char*>(&expected) + 8, sizeof sign_exponent);
        ASSERT_EQ(significand, got.significand) << hex(q);
        ASSERT_EQ(sign_exponent, got.sign_exponent) << hex(q);
    }
}
#endif

}  // namespace
}  // namespace mvnmoments

#endif
