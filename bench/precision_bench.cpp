// Every precision of every function on a small grid, through the function table as the hosts
// call it: the product moments (n = 1, 2, 4, 8, 12, a low, a medium and a high exponent for
// each n, without a mean and with one) in 'double', 'quad' and 'exact', and the quadratic
// forms (n = 2, 10, 50, 100; p = 1, 2; total orders 4, 10, 20; N(0, I), N(mu, I) and
// N(0, Sigma)) in 'quad' and 'exact'. Each point runs in the order the hosts use by default
// (`seq`, the terms in sequence) and on 8 threads (`t8`). A row is one precision at one point,
// `<precision>/<point>/<order>`, the time of one call; the rows of 'double' and 'quad' report
// `digits`, the significant digits their error bound makes certain (core/contract/accuracy.hpp), and
// 'exact' is correctly rounded. bench/precision_bench.py makes the table of the ratios.
// A filter picks a part: --benchmark_filter='/seq$' or --benchmark_filter='/n4/'.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/function_table.hpp"
#include "bench/workloads.hpp"
#include "core/contract/accuracy.hpp"

namespace mvnmoments::bench {
namespace {

struct Point {
    std::string name;
    const FunctionRow* row;
    std::vector<double> mu, sigma, a, form_sigma, s;
    std::int64_t n, p;
};

MomentArguments arguments_of(const Point& point) {
    MomentArguments a;
    a.n = point.n;
    a.p = point.p;
    a.mu = point.mu.empty() ? nullptr : point.mu.data();
    a.sigma = point.sigma.empty() ? nullptr : point.sigma.data();
    a.a = point.a.empty() ? nullptr : point.a.data();
    a.form_sigma = point.form_sigma.empty() ? nullptr : point.form_sigma.data();
    a.s = point.s.data();
    return a;
}

void add(const Point& point, Precision precision, std::optional<int> threads) {
    const std::string name =
        std::string(precision_name(precision)) + "/" + point.name + (threads ? "/t" + std::to_string(*threads) : "/seq");
    benchmark::RegisterBenchmark(name.c_str(), [point, precision, threads](benchmark::State& state) {
        const MomentArguments arguments = arguments_of(point);
        EvaluationOptions options;
        options.threads = threads;
        Accuracy accuracy;
        const double m = evaluate_function(*point.row, arguments, options, precision, &accuracy);  // untimed
        for (auto _ : state) benchmark::DoNotOptimize(evaluate_function(*point.row, arguments, options, precision));
        if (precision != Precision::exact) state.counters["digits"] = certain_digits(m, accuracy);
    })->Unit(benchmark::kMillisecond)->MinTime(0.1);
}

// The exponent of every coordinate, low, medium and high for each n: the high ones take the
// sum to some 10^5 to 10^7 terms (n = 4, s = 30 is the problem of docs/cli.md).
struct NormalSize {
    std::int64_t n, s[3];
};
constexpr NormalSize normal_sizes[] = {{1, {4, 20, 80}}, {2, {4, 12, 40}}, {4, {2, 8, 30}},
                                       {8, {1, 2, 4}},   {12, {1, 2, 3}}};

void register_grid() {
    const std::optional<int> orders[] = {std::nullopt, 8};
    for (const NormalSize& size : normal_sizes)
        for (const std::int64_t s : size.s)
            for (const bool mean : {false, true}) {
                const NormalWorkload w = normal_workload(size.n, s);
                Point point{w.name + (mean ? "/mean" : "/zero"), &function_named(mean ? "normprodmu" : "normprod"),
                            mean ? w.mu : std::vector<double>{}, w.sigma, {}, {}, w.e, w.n, 0};
                for (const auto& threads : orders)
                    for (const Precision precision : {Precision::binary64, Precision::binary128, Precision::exact})
                        add(point, precision, threads);
            }
    for (const std::int64_t n : {2, 10, 50, 100})
        for (const std::int64_t p : {1, 2})
            for (const std::int64_t order : {4, 10, 20})
                for (const char* kind : {"identity", "mean", "sigma"}) {
                    const std::string kind_name(kind);
                    const FormWorkload w = form_workload(n, p, order / p);
                    const bool mean = kind_name == "mean";
                    Point point{"n" + std::to_string(n) + "/p" + std::to_string(p) + "/order" + std::to_string(order) +
                                    "/" + kind_name,
                                &function_named(mean ? "formprodmu" : "formprod"),
                                mean ? w.mu : std::vector<double>{},
                                {},
                                w.a,
                                kind_name == "sigma" ? covariance(n) : std::vector<double>{},
                                w.s,
                                n,
                                p};
                    for (const auto& threads : orders)
                        for (const Precision precision : {Precision::binary128, Precision::exact})
                            add(point, precision, threads);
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
