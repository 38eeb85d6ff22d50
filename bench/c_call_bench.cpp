// One small call through the C API, as a host makes it: the cost a host layer adds is its own
// time on the same call less this (bench/r_overhead.sh does it for R).

#include <benchmark/benchmark.h>

#include "mvnmoments/mvnmoments.h"

namespace {

const double sigma[] = {2, 1, 1, 3}, s22[] = {2, 2}, a[] = {1, 0, 0, 1, 1, 0, 0, 2}, s11[] = {1, 1};

void call(benchmark::State& state, const char* function, const mvnmoments_array* in, const char* precision) {
    mvnmoments_options options;
    mvnmoments_options_init(&options);
    options.precision = precision;
    mvnmoments_error error;
    mvnmoments_accuracy accuracy;
    mvnmoments_accuracy_init(&accuracy);
    double m = 0;
    for (auto _ : state) {
        if (mvnmoments_moment(function, in, 2, &options, &m, &accuracy, &error) != MVNMOMENTS_OK)
            state.SkipWithError(error.message);
        benchmark::DoNotOptimize(m);
    }
}

void NormprodDouble(benchmark::State& state) {
    const mvnmoments_array in[] = {{sigma, 4, {2, 2, 1}, 2}, {s22, 2, {2, 1, 1}, 2}};
    call(state, "normprod", in, nullptr);
}
void NormprodExact(benchmark::State& state) {
    const mvnmoments_array in[] = {{sigma, 4, {2, 2, 1}, 2}, {s22, 2, {2, 1, 1}, 2}};
    call(state, "normprod", in, "exact");
}
void FormprodQuad(benchmark::State& state) {
    const mvnmoments_array in[] = {{a, 8, {2, 2, 2}, 3}, {s11, 2, {2, 1, 1}, 2}};
    call(state, "formprod", in, nullptr);
}

}  // namespace

BENCHMARK(NormprodDouble);
BENCHMARK(NormprodExact);
BENCHMARK(FormprodQuad);
BENCHMARK_MAIN();
