// Every moment below s in one call ('All'): the exact box from one table over it, beside the
// single exact calls of its entries and the box in binary128 (a single call per entry), on
// the sizes of the batched recursions of other libraries: n = 1, s = 200; n = 2, s = 50 each;
// n = 4, s = 10; n = 6, s = 4; n = 8 and 10, s = 2; with and without a mean. Each benchmark
// reports `per_entry`, seconds per moment of the box.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/function_table.hpp"
#include "api/moment_box.hpp"
#include "bench/workloads.hpp"

namespace mvnmoments::bench {
namespace {

void run_box(benchmark::State& state, const FunctionRow& row, const NormalWorkload& w, Precision precision,
             bool singles) {
    MomentArguments a;
    a.n = w.n;
    a.sigma = w.sigma.data();
    a.mu = row.inputs.size() == 3 ? w.mu.data() : nullptr;
    a.s = w.e.data();
    // The box's shape, as in 'exact' (no weights refused): a box beyond the sums' weights is
    // skipped below.
    const MomentBox box = moment_box(row, a, Precision::exact, sizeof(double));
    std::vector<double> moments(static_cast<std::size_t>(box.count));
    std::vector<double> exponents(w.e.size());
    for (auto _ : state) {
        if (precision != Precision::exact && w.e[0] > 100) {
            state.SkipWithError("beyond the binomial weights of the sums in binary128");
            break;
        }
        if (!singles) {
            evaluate_box(row, a, box, {}, precision, moments, {});
        } else {
            // The loop a user would write: one call per entry.
            MomentArguments entry = a;
            entry.s = exponents.data();
            for (std::int64_t index = 0; index < box.count; ++index) {
                box_exponents(box, index, std::span<double>(exponents));
                moments[static_cast<std::size_t>(index)] = evaluate_function(row, entry, {}, precision);
            }
        }
        benchmark::DoNotOptimize(moments.data());
    }
    state.counters["per_entry"] = benchmark::Counter(
        static_cast<double>(box.count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void register_boxes() {
    for (const auto& [n, s] :
         {std::pair{1, 200}, std::pair{2, 50}, std::pair{4, 10}, std::pair{6, 4}, std::pair{8, 2}, std::pair{10, 2}}) {
        const NormalWorkload w = normal_workload(n, s);
        for (const char* function : {"normprodx", "normprodmux"}) {
            const FunctionRow& row = function_named(function);
            const std::string name = std::string(function) + "/" + w.name;
            benchmark::RegisterBenchmark((name + "/exact_box").c_str(), [&row, w](benchmark::State& st) {
                run_box(st, row, w, Precision::exact, false);
            })->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(
                (name + "/exact_singles").c_str(),
                [&row, w](benchmark::State& st) { run_box(st, row, w, Precision::exact, true); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
            benchmark::RegisterBenchmark(
                (name + "/quad_box").c_str(),
                [&row, w](benchmark::State& st) { run_box(st, row, w, Precision::binary128, false); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
    }
}

}  // namespace
}  // namespace mvnmoments::bench

int main(int argc, char** argv) {
    mvnmoments::bench::register_boxes();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
