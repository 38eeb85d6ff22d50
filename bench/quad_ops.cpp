// Time per operation of Quad's arithmetic and conversions beside the toolchain's __float128,
// on the same operands (normal numbers of moderate exponents, as in the moment sums).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/arithmetic/quad.hpp"

#if defined(MVNMOMENTS_FAST_QUAD) && defined(__SIZEOF_FLOAT128__)

namespace mvnmoments::bench {
namespace {

// Operations per benchmark iteration; `run` divides by it, so the arrays in Operands must hold at
// least this many entries.
constexpr std::size_t count = 4096;

// The seed is fixed, so every run meets the same operands. The divisor of `a` lies between 2000
// and 4000, which keeps |a| to at most 1/2 and fills the quotient's low bits; `b` is an exact
// product of two doubles, `small` a whole number from 1 to 200, and `k` is non-negative and below
// 2^44.
struct Operands {
    std::vector<__float128> a, b, small;
    std::vector<double> x;
    std::vector<std::int64_t> k;
    Operands() {
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> u(-1e3, 1e3);
        for (std::size_t i = 0; i < count; ++i) {
            a.push_back(static_cast<__float128>(u(rng)) / static_cast<__float128>(u(rng) + 3000.0));
            b.push_back(static_cast<__float128>(u(rng)) * static_cast<__float128>(u(rng)));
            small.push_back(static_cast<__float128>(static_cast<double>(1 + rng() % 200)));
            x.push_back(u(rng));
            k.push_back(static_cast<std::int64_t>(rng() >> 20));
        }
    }
};

const Operands& operands() {
    static const Operands o;
    return o;
}

// One iteration sweeps the whole table, so the loop's overhead is shared and per_op is the time of
// a single operation.
template <class Op>
void run(benchmark::State& state, Op op) {
    for (auto _ : state)
        for (std::size_t i = 0; i < count; ++i) benchmark::DoNotOptimize(op(i));
    state.counters["per_op"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Each body is passed with its braces and becomes that of a lambda over the index i. Braces do not
// shield commas from the preprocessor, so a body may hold one only inside parentheses.
#define PAIR(name, fast, toolchain)                                                     \
    void name##_fast(benchmark::State& s) { run(s, [](std::size_t i) fast); }           \
    void name##_toolchain(benchmark::State& s) { run(s, [](std::size_t i) toolchain); } \
    BENCHMARK(name##_fast);                                                             \
    BENCHMARK(name##_toolchain)

// At namespace scope, so that the captureless lambdas of PAIR can name it.
const auto& o = operands();
PAIR(
    quad_add, { return Quad(o.a[i]) + Quad(o.b[i]); }, { return o.a[i] + o.b[i]; });
PAIR(
    quad_sub, { return Quad(o.a[i]) - Quad(o.b[i]); }, { return o.a[i] - o.b[i]; });
PAIR(
    quad_mul, { return Quad(o.a[i]) * Quad(o.b[i]); }, { return o.a[i] * o.b[i]; });
// Divisors from 1 to 200, apart from the general division below.
PAIR(
    quad_div_small_integer, { return Quad(o.a[i]) / Quad(o.small[i]); }, { return o.a[i] / o.small[i]; });
PAIR(
    quad_div, { return Quad(o.a[i]) / Quad(o.b[i]); }, { return o.a[i] / o.b[i]; });
PAIR(
    quad_from_int64, { return Quad(o.k[i]); }, { return static_cast<__float128>(o.k[i]); });
PAIR(
    quad_from_double, { return Quad(o.x[i]); }, { return static_cast<__float128>(o.x[i]); });
PAIR(
    quad_to_double, { return static_cast<double>(Quad(o.a[i])); }, { return static_cast<double>(o.a[i]); });

}  // namespace
}  // namespace mvnmoments::bench

#endif
