// The exact moments of quadratic forms on a grid: n = 2, 5, 10, 20, 50, 100; p = 1, 2, 3;
// every exponent 5, 10 or 20; x ~ N(0, I), N(mu, I) and N(mu, Sigma) (the benchmarks' mean and
// covariance). Each point has two rows, `exact/...` and `quad/...` (the default binary128
// evaluators), the time of one call each; the exact row also reports the multiply-adds of its
// fixed-point matrix products (`multiply_adds`, and ns per multiply-add), and the rung of the
// ladder that decided (1: the fixed-point bounds with 110-bit matrices, 2: with 220-bit ones,
// 3: the exact derivatives with the double-word recursion, 4: the integers' recursion). bench/form_exact_grid.py makes
// the table. A filter picks points: --benchmark_filter='exact/n20/'.

#include <benchmark/benchmark.h>

#include <functional>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/workloads.hpp"
#include "core/schedule/moment_problem.hpp"
#include "integer/form_cumulants.hpp"
#include "quadform/eigen/form_product_moment.hpp"
#include "quadform/eigen/form_product_moment_covariance.hpp"
#include "quadform/exact/form_product_moment_exact.hpp"

namespace mvnmoments::bench {
namespace {

// The multiply-adds of the certified route's products: at every multi-index q below s of order
// 2 and more, n^3 for each letter j with q_j > 0, and with a covariance n^3 more for M R at every
// q of order 1 to |s| - 2; one form without a covariance takes the powers up to ceil(s/2) only.
double multiply_adds(std::int64_t n, std::int64_t p, std::int64_t s, bool covariance) {
    if (p == 1 && !covariance) return static_cast<double>((s + 1) / 2 - 1) * static_cast<double>(n * n * n);
    std::vector<std::int64_t> exponents(static_cast<std::size_t>(p), s);
    const MultiIndexBox box(exponents);
    const double cube = static_cast<double>(n) * static_cast<double>(n) * static_cast<double>(n);
    const std::int64_t S = s * p;
    double count = 0;
    for (std::int64_t q = 0; q < box.size - 1; ++q) {
        std::int64_t order = 0, letters = 0;
        for (std::size_t j = 0; j < exponents.size(); ++j) {
            order += box.digit(q, j);
            letters += box.digit(q, j) > 0 ? 1 : 0;
        }
        if (order >= 2) count += static_cast<double>(letters) * cube;
        if (covariance && order >= 1 && order <= S - 2) count += cube;
    }
    return count;
}

int rung_of(const std::function<double()>& call) {
    const ExactFormRungs before = exact_form_rungs();
    call();
    const ExactFormRungs after = exact_form_rungs();
    if (after.folded > before.folded) return 0;
    if (after.certified > before.certified) return 1;
    if (after.wide > before.wide) return 2;
    if (after.exact_derivatives > before.exact_derivatives) return 3;
    return after.integers > before.integers ? 4 : -1;
}

// `estimate`: about how many seconds a call takes, so that long ones run once.
void add(const std::string& name, const std::function<double()>& call, double macs, double estimate) {
    auto* b = benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
        const int rung = macs > 0 ? rung_of(call) : 0;  // one call before the timed ones
        for (auto _ : state) benchmark::DoNotOptimize(call());
        if (macs > 0) {
            state.counters["multiply_adds"] = macs;
            state.counters["ns_per_multiply_add"] = benchmark::Counter(
                macs * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
            state.counters["rung"] = rung;
        }
    });
    b->Unit(benchmark::kMillisecond);
    if (estimate > 0.05)
        b->Iterations(1);
    else
        b->MinTime(0.2);
}

void register_grid() {
    for (const std::int64_t n : {2, 5, 10, 20, 50, 100})
        for (const std::int64_t p : {1, 2, 3})
            for (const std::int64_t s : {5, 10, 20})
                for (const char* kind : {"identity", "mean", "sigma"}) {
                    const FormWorkload w = form_workload(n, p, s);
                    const std::string kind_name(kind);
                    const bool mean = kind_name != "identity", with_sigma = kind_name == "sigma";
                    const std::vector<double> a = w.a, mu = w.mu, e = w.s, sigma = covariance(n);
                    const std::string point = w.name + "/" + kind_name;
                    const double macs = multiply_adds(n, p, s, with_sigma);
                    double terms = 0.5;
                    for (std::int64_t j = 0; j < p; ++j) terms *= static_cast<double>(s + 1);
                    const double cube = static_cast<double>(n * n * n);
                    add(
                        "exact/" + point,
                        [=] {
                            return form_product_moment_exact(a.data(), mean ? mu.data() : nullptr,
                                                             with_sigma ? sigma.data() : nullptr, e.data(), n, p);
                        },
                        macs, macs * 1e-9 + terms * 2e-6);
                    add(
                        "quad/" + point,
                        [=] {
                            if (with_sigma)
                                return mean ? evaluate(*form_product_moment_with_mean_covariance_problem(
                                                  mu.data(), a.data(), sigma.data(), e.data(), n, p))
                                            : evaluate(*form_product_moment_covariance_problem(a.data(), sigma.data(),
                                                                                               e.data(), n, p));
                            double r = 0;
                            if (mean)
                                form_product_moment_with_mean(r, mu.data(), a.data(), e.data(), n, p);
                            else
                                form_product_moment(r, a.data(), e.data(), n, p);
                            return r;
                        },
                        0, terms * (cube * 2e-8 + 1e-6));
                }
}

}  // namespace
}  // namespace mvnmoments::bench

int main(int argc, char** argv) {
    mvnmoments::bench::register_grid();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
