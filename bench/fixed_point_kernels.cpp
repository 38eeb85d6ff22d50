// The exact sums of products of the certified forms (quadform/certified/fixed_point.hpp), each kernel on
// the same integers: `words`, `avx2` and `ifma` for n = 8 to 200, two terms, left factors below
// 2^40 (one IFMA digit), 2^55 (the AVX2 pieces' limit) and 2^70, right factors below 2^110, as
// a level of the recursion has them. The time of one call; the multiply-adds are 2·n^3.

#include <benchmark/benchmark.h>

#include <gmpxx.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "quadform/certified/fixed_point.hpp"

namespace mvnmoments::fixed_point {
namespace {

// x and y point into X and Y. Moving the struct keeps those pointers valid, as the vectors hand
// over their storage; a copy would still point into the source.
struct Operands {
    std::vector<Array> X, Y;
    std::vector<const Array*> x, y;
};

// Both generators have fixed seeds, so each kernel gets the same integers for a given n and
// x_bits.
Operands operands(std::size_t n, int x_bits) {
    std::mt19937_64 random(1);
    gmp_randclass state(gmp_randinit_default);
    state.seed(7);
    Operands o;
    o.X.resize(2);
    o.Y.resize(2);
    for (std::size_t t = 0; t < 2; ++t) {
        std::vector<mpz_class> x(n * n), y(n * n);
        for (std::size_t c = 0; c < n; ++c)
            for (std::size_t a = 0; a <= c; ++a) {
                // One bit fewer than x_bits leaves room for the sign: at 40 the magnitude is below
                // 2^39. Each value goes to both (a, c) and (c, a), so the left factors are
                // symmetric; the right ones below are filled entry by entry and are not.
                mpz_class v = state.get_z_bits(static_cast<mp_bitcnt_t>(x_bits - 1));
                if (random() & 1) v = -v;
                x[a + c * n] = x[c + a * n] = v;
            }
        for (mpz_class& v : y) {
            v = state.get_z_bits(109);
            if (random() & 1) v = -v;
        }
        array_of(o.X[t], x, 0);
        array_of(o.Y[t], y, 0);
    }
    for (std::size_t t = 0; t < 2; ++t) {
        o.x.push_back(&o.X[t]);
        o.y.push_back(&o.Y[t]);
    }
    return o;
}

using Kernel = bool (*)(std::span<const Array* const>, std::span<const Array* const>, std::size_t, ProductSink&);

// Gives the word kernel the common signature; it always reports success, so its rows are never
// skipped.
bool words(std::span<const Array* const> X, std::span<const Array* const> Y, std::size_t n, ProductSink& sink) {
    symmetric_sum_of_products_words(X, Y, n, sink);
    return true;
}

void register_kernels() {
    const std::pair<const char*, Kernel> kernels[] = {
        {"words", words}, {"avx2", symmetric_sum_of_products_avx2}, {"ifma", symmetric_sum_of_products_ifma}};
    for (const int x_bits : {40, 55, 70})
        for (const std::size_t n : {8, 20, 50, 100, 200})
            for (const auto& [name, kernel] : kernels) {
                // The operands are made inside the benchmark body, so only benchmarks that run pay
                // for them, and before the timed loop.
                const std::string label = std::string(name) + "/x" + std::to_string(x_bits) + "/n" + std::to_string(n);
                benchmark::RegisterBenchmark(label.c_str(), [=, kernel = kernel](benchmark::State& state) {
                    const Operands o = operands(n, x_bits);
                    std::vector<Wide> W(n * n);
                    ProductSink probe{.W = W.data(), .upper = false};
                    // A trial call outside the timing: a kernel that returns false gets a skipped
                    // row with a message instead of a time for work not done.
                    if (!kernel(o.x, o.y, n, probe)) {
                        state.SkipWithError("not on this processor or for these operands");
                        return;
                    }
                    for (auto _ : state) {
                        // The kernel takes the sink by non-const reference, so each iteration
                        // starts from a new one over the same W.
                        ProductSink sink{.W = W.data(), .upper = false};
                        kernel(o.x, o.y, n, sink);
                        benchmark::DoNotOptimize(W.data());
                    }
                    const double macs = 2.0 * static_cast<double>(n * n * n);
                    // The inverted rate is seconds / (calls * macs * 1e-9), that is nanoseconds
                    // per multiply-add. For n = 8, macs is 1024, so a call of 2048 ns shows 2.
                    state.counters["ns_per_multiply_add"] = benchmark::Counter(
                        macs * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
                })->MinTime(0.1);
            }
}

}  // namespace
}  // namespace mvnmoments::fixed_point

int main(int argc, char** argv) {
    mvnmoments::fixed_point::register_kernels();
    benchmark::Initialize(&argc, argv);
    // Initialize removes the options it knows; anything left over ends the run with status 1
    // before a benchmark starts.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
