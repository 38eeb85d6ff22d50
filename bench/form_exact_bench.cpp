// The correctly rounded moments of quadratic forms beside the binary128 ones (x ~ N(0, I) and
// N(mu, I), the binary128 evaluators' distributions), at small exponents and at exponents of
// 10, for n = 5 and 20 and p = 2 and 3, at exponents of 20 for n = 5, and on the workloads of
// the binary128 benchmark; and a few of them with a mean and a covariance. Each benchmark reports the time of one call;
// the ratio exact / binary128 on a workload is the ratio of the two rows.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/workloads.hpp"
#include "quadform/eigen/form_product_moment.hpp"
#include "quadform/eigen/form_product_moment_covariance.hpp"
#include "quadform/exact/form_product_moment_exact.hpp"

namespace mvnmoments::bench {
namespace {

template <class Body>
void add(const std::string& name, Body body) {
    benchmark::RegisterBenchmark(name.c_str(),
                                 [=](benchmark::State& state) {
                                     for (auto _ : state) benchmark::DoNotOptimize(body());
                                 })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.2);
}

struct Shape {
    std::int64_t n, p, s;
};

void register_form_exact() {
    std::vector<Shape> shapes;
    for (const std::int64_t n : {5, 20})
        for (const std::int64_t p : {2, 3})
            for (const std::int64_t s : {2, 4, 10}) shapes.push_back({n, p, s});
    // Longer exponents, and the small workloads of the binary128 benchmark.
    for (const Shape shape : {Shape{5, 2, 20}, Shape{4, 2, 6}, Shape{4, 3, 4}, Shape{10, 3, 3}})
        shapes.push_back(shape);
    for (const auto [n, p, s] : shapes) {
        const FormWorkload w = form_workload(n, p, s);
        const std::vector<double> a = w.a, mu = w.mu, e = w.s;
        add("formprod/" + w.name, [=] {
            double r = 0;
            form_product_moment(r, a.data(), e.data(), n, p);
            return r;
        });
        add("formprod_exact/" + w.name,
            [=] { return form_product_moment_exact(a.data(), nullptr, nullptr, e.data(), n, p); });
        add("formprodmu/" + w.name, [=] {
            double r = 0;
            form_product_moment_with_mean(r, mu.data(), a.data(), e.data(), n, p);
            return r;
        });
        add("formprodmu_exact/" + w.name,
            [=] { return form_product_moment_exact(a.data(), mu.data(), nullptr, e.data(), n, p); });
    }
    // With a mean and the benchmarks' covariance (1 + n on the diagonal, 1/(1 + |i - j|) off it).
    for (const Shape shape : {Shape{4, 2, 6}, Shape{5, 3, 10}, Shape{20, 2, 10}, Shape{20, 3, 10}}) {
        const FormWorkload w = form_workload(shape.n, shape.p, shape.s);
        const std::vector<double> a = w.a, mu = w.mu, e = w.s, sigma = covariance(shape.n);
        const std::int64_t n = shape.n, p = shape.p;
        add("formprodmu_sigma/" + w.name, [=] {
            return evaluate(
                *form_product_moment_with_mean_covariance_problem(mu.data(), a.data(), sigma.data(), e.data(), n, p));
        });
        add("formprodmu_sigma_exact/" + w.name,
            [=] { return form_product_moment_exact(a.data(), mu.data(), sigma.data(), e.data(), n, p); });
    }
}

}  // namespace
}  // namespace mvnmoments::bench

int main(int argc, char** argv) {
    mvnmoments::bench::register_form_exact();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
