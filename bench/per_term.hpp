#pragma once
// Registering a benchmark whose figure is its time per term of the sum.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace mvnmoments::bench {

// The benchmark `name` of body(), reported per one of its `terms` terms.
template <class Body>
void add(const std::string& name, std::int64_t terms, Body body) {
    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(body());
        state.counters["per_term"] = benchmark::Counter(static_cast<double>(terms),
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
    })->Unit(benchmark::kMicrosecond)->MinTime(0.2);
}

}  // namespace mvnmoments::bench
