// The correctly rounded moments beside the binary128 ones on the same workloads, benign and
// hard, with and without a mean: the exact evaluator as it chooses (`exact`, the recursion
// on these sizes), and each of its two methods. Every benchmark reports `per_term`, seconds
// per term of the half-range walk, so that ratios on a workload are ratios of evaluations;
// last, the recursion on 1 to 8 threads, per call.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/per_term.hpp"
#include "bench/workloads.hpp"
#include "core/walk/multi_index_walk.hpp"
#include "normal/exact/product_moment_exact.hpp"
#include "normal/product_moment_with_mean.hpp"
#include "normal/product_moment_zero_mean.hpp"

namespace mvnmoments::bench {
namespace {

// Variances from 1e-15 to 1e15, correlations of 1e-9/(1 + |i - j|), means of a quarter to
// n/4 standard deviations: integers of some hundreds of bits where the benign workloads have
// some tens.
NormalWorkload hard_workload(std::int64_t n, std::int64_t s) {
    NormalWorkload w = normal_workload(n, s);
    w.name += "/hard";
    std::vector<double> d(static_cast<std::size_t>(n));
    for (std::int64_t k = 0; k < n; ++k)
        d[k] = std::pow(10.0, -15.0 + 30.0 * static_cast<double>(k) / static_cast<double>(n - 1));
    for (std::int64_t i = 0; i < n; ++i) {
        for (std::int64_t j = 0; j < n; ++j) {
            const double apart = static_cast<double>(1 + (i > j ? i - j : j - i));
            w.sigma[i + j * n] = i == j ? d[i] : 1e-9 * std::sqrt(d[i] * d[j]) / apart;
        }
        w.mu[i] = 0.25 * static_cast<double>(i + 1) * std::sqrt(d[i]);
    }
    return w;
}

void register_exact() {
    std::vector<NormalWorkload> workloads;
    for (const auto& [n, s] : {std::pair{5, 8}, std::pair{10, 2}, std::pair{4, 10}}) {
        workloads.push_back(normal_workload(n, s));
        workloads.push_back(hard_workload(n, s));
    }
    for (const NormalWorkload& w : workloads) {
        const std::int64_t T = walk_term_count(std::vector<std::int64_t>(w.e.begin(), w.e.end()));
        const std::int64_t n = w.n;
        const std::vector<double> sigma = w.sigma, mu = w.mu, e = w.e;
        add("normprodx/" + w.name, T, [=] { return product_moment_zero_mean_quad(sigma.data(), e.data(), n); });
        add("exact/" + w.name, T, [=] { return product_moment_exact(nullptr, sigma.data(), e.data(), n); });
        add("exact_walk/" + w.name, T,
            [=] { return product_moment_exact(nullptr, sigma.data(), e.data(), n, {}, ExactMethod::walk); });
        add("normprodmux/" + w.name, T,
            [=] { return product_moment_with_mean_quad(mu.data(), sigma.data(), e.data(), n); });
        add("exact_mu/" + w.name, T, [=] { return product_moment_exact(mu.data(), sigma.data(), e.data(), n); });
        add("exact_mu_walk/" + w.name, T,
            [=] { return product_moment_exact(mu.data(), sigma.data(), e.data(), n, {}, ExactMethod::walk); });
    }
    // The recursion on threads (its layers shared over a team), the same bits for every count:
    // calls of a second or more with a mean. Time per call.
    for (const auto& [n, s] : {std::pair{6, 16}, std::pair{4, 80}}) {
        const NormalWorkload w = normal_workload(n, s);
        for (const int threads : {1, 2, 4, 8}) {
            const std::vector<double> sigma = w.sigma, mu = w.mu, e = w.e;
            const std::int64_t order = w.n;
            benchmark::RegisterBenchmark(("exact_mu_threads/" + w.name + "/" + std::to_string(threads)).c_str(),
                                         [=](benchmark::State& state) {
                                             for (auto _ : state)
                                                 benchmark::DoNotOptimize(product_moment_exact(
                                                     mu.data(), sigma.data(), e.data(), order, {threads}));
                                         })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1)
                ->UseRealTime();
        }
    }
}

}  // namespace
}  // namespace mvnmoments::bench

int main(int argc, char** argv) {
    mvnmoments::bench::register_exact();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
