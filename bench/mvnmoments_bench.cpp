// Time per term of the six evaluators beside their floors and baselines, and the blocked
// schedule on 1 to 8 threads. Every benchmark reports `per_term`, seconds per term of the
// evaluator's walk (the full range for the direct evaluations and the Isserlis recursion
// count the same half-range terms, so that ratios compare whole evaluations).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/baselines.hpp"
#include "bench/per_term.hpp"
#include "bench/workloads.hpp"
#include "core/walk/multi_index_walk.hpp"
#include "normal/product_moment_with_mean.hpp"
#include "normal/product_moment_zero_mean.hpp"
#include "quadform/eigen/form_product_moment.hpp"
#include "quadform/eigen/form_product_moment_covariance.hpp"
#include "quadform/eigen/step/symmetric_eigenvalues.hpp"

namespace mvnmoments::bench {
namespace {

// The evaluators take exponents as doubles while the walk counts in integers, so they are
// truncated here, which loses nothing for the whole numbers the workloads hold. The count is the
// half range: ten exponents of 3 give 4^10 / 2 = 524288.
std::int64_t terms_of(const std::vector<double>& e) {
    std::vector<std::int64_t> s(e.begin(), e.end());
    return walk_term_count(s);
}

// The total order S, which sizes the eigenvalue recursion's workspace; exponents 4, 4, 4 give 12.
std::int64_t order_of(const std::vector<double>& e) {
    std::int64_t S = 0;
    for (const double x : e) S += static_cast<std::int64_t>(x);
    return S;
}

// The bodies run only in RunSpecifiedBenchmarks, after this function has returned, so they capture
// by value, and whatever they point at must still exist then. The raw pointers lead into the
// static vector of normal_workloads(), which does; pointers to a local workload would dangle.
void register_normal() {
    for (const NormalWorkload& w : normal_workloads()) {
        const std::int64_t T = terms_of(w.e), n = w.n;
        const auto* sigma = &w.sigma;
        const auto* mu = &w.mu;
        const auto* e = &w.e;
        // Recorded once per workload, outside the timed bodies, and shared by the four floors, so
        // that their figures leave out the cost of recording.
        const auto moves = std::make_shared<const std::vector<Move>>(record_walk(w.e));
        add("normprod/" + w.name, T, [=] { return product_moment_zero_mean(sigma->data(), e->data(), n); });
        add("normprod_floor/" + w.name, T, [=] { return zero_mean_floor<double>(*sigma, *e, *moves); });
        add("normprod_direct/" + w.name, T, [=] { return zero_mean_direct<double>(*sigma, *e, n); });
        // The recursion takes a mean, so the central moment is asked for with n zeros; that vector
        // is built inside the timed call.
        add("normprod_isserlis/" + w.name, T,
            [=] { return isserlis_moment(std::vector<double>(n, 0.0), *sigma, *e, n); });
        add("normprodx/" + w.name, T, [=] { return product_moment_zero_mean_quad(sigma->data(), e->data(), n); });
        add("normprodx_floor/" + w.name, T, [=] { return zero_mean_floor<Quad>(*sigma, *e, *moves); });
        add("normprodx_direct/" + w.name, T, [=] { return zero_mean_direct<Quad>(*sigma, *e, n); });
        add("normprodmu/" + w.name, T,
            [=] { return product_moment_with_mean(mu->data(), sigma->data(), e->data(), n); });
        add("normprodmu_floor/" + w.name, T, [=] { return with_mean_floor<double>(*sigma, *mu, *e, *moves); });
        add("normprodmu_direct/" + w.name, T, [=] { return with_mean_direct<double>(*mu, *sigma, *e, n); });
        add("normprodmu_isserlis/" + w.name, T, [=] { return isserlis_moment(*mu, *sigma, *e, n); });
        // With an interrupt check that never stops, as the hosts pass one.
        const EvaluationOptions watched{std::nullopt, [](std::int64_t, std::int64_t) { return false; }};
        // Read beside normprod/ on the same workload, the difference is what the check costs. The
        // closure holds its own copy of the options.
        add("normprod_watched/" + w.name, T,
            [=] { return product_moment_zero_mean(sigma->data(), e->data(), n, watched); });
        add("normprodx_watched/" + w.name, T,
            [=] { return product_moment_zero_mean_quad(sigma->data(), e->data(), n, watched); });
        add("normprodmux/" + w.name, T,
            [=] { return product_moment_with_mean_quad(mu->data(), sigma->data(), e->data(), n); });
        add("normprodmux_floor/" + w.name, T, [=] { return with_mean_floor<Quad>(*sigma, *mu, *e, *moves); });
        add("normprodmux_direct/" + w.name, T, [=] { return with_mean_direct<Quad>(*mu, *sigma, *e, n); });
    }
}

// An evaluation's eigenvalue solves and its recursions are also timed apart: dsyev/ repeats the
// solves on stored matrices, and the two recursion benchmarks start from stored eigenvalues. What
// is prepared here at registration enters no figure. All figures divide by the same T, so those of
// the parts can be added and set beside the whole.
void register_forms() {
    for (const FormWorkload& w : form_workloads()) {
        const std::int64_t T = terms_of(w.s), S = order_of(w.s), n = w.n, p = w.p;
        const auto* a = &w.a;
        const auto* mu = &w.mu;
        const auto* s = &w.s;
        // The combined matrices of every term and their eigenvalues, for the floor's two parts.
        auto combined = std::make_shared<std::vector<std::vector<double>>>();
        auto eigenvalues = std::make_shared<std::vector<std::vector<double>>>();
        const auto n2 = static_cast<std::size_t>(n * n);
        const std::size_t lwork = static_cast<std::size_t>(eigenvalue_workspace_length(n));
        {
            const std::vector<std::int64_t> exponents(w.s.begin(), w.s.end());
            // A new walk already stands at its first term, so it is advanced before each term but
            // the first: T terms take T - 1 advances.
            MultiIndexWalk walk(exponents);
            for (std::int64_t term = 0; term < T; ++term) {
                if (term > 0) walk.advance();
                std::vector<double> c(n2, 0.0), lambda(static_cast<std::size_t>(n)), work(lwork);
                // The term at counts q has the matrix C = sum of (s_i - 2 q_i) A_i. With s = (6,
                // 6) and q = (1, 3) the weights are 4 and 0. Replacing q by s - q only flips the
                // sign of C, which is why half the range can stand for all of it.
                for (std::int64_t i = 0; i < p; ++i)
                    for (std::size_t r = 0; r < n2; ++r)
                        c[r] += static_cast<double>(exponents[i] - 2 * walk.counts()[i]) * w.a[r + i * n2];
                // The solver works in the array it is given, so it gets a copy and `combined`
                // keeps the matrix itself, which the recursion needs next to the eigenvalues.
                std::vector<double> copy = c;
                symmetric_eigenvalues(n, copy.data(), lambda.data(), work.data());
                combined->push_back(c);
                eigenvalues->push_back(lambda);
            }
        }
        // The moment comes back through the first argument; returning r hands it to DoNotOptimize,
        // so that the call is not dropped.
        add("formprod/" + w.name, T, [=] {
            double r = 0;
            form_product_moment(r, a->data(), s->data(), n, p);
            return r;
        });
        add("formprodmu/" + w.name, T, [=] {
            double r = 0;
            form_product_moment_with_mean(r, mu->data(), a->data(), s->data(), n, p);
            return r;
        });
        // With a covariance, and its bound asked for: a well-conditioned Sigma (its factor's error a
        // small congruence) and a singular one (x_n = x_1: the factor's error through M+).
        auto sigma = std::make_shared<std::vector<double>>(covariance(n));
        // Row 1 is copied over row n, then column 1 over column n, in that order, so that the
        // second copy also carries the new entry of row n into the corner. For n = 4 rows 1 and 4
        // both become 5, 1/2, 1/3, 5: symmetric, and of rank n - 1. It is a copy, so `sigma` stays
        // regular.
        auto singular = std::make_shared<std::vector<double>>(*sigma);
        for (std::int64_t i = 0; i < n; ++i) (*singular)[(n - 1) + i * n] = (*singular)[i * n];
        for (std::int64_t i = 0; i < n; ++i) (*singular)[i + (n - 1) * n] = (*singular)[i];
        (*singular)[(n - 1) + (n - 1) * n] = (*singular)[0];
        // The empty label leaves the plain name formprod_sigma/ to the regular matrix; the other
        // gives formprod_sigma_singular/.
        for (const auto& [label, covariance_matrix] : {std::pair{"", sigma}, std::pair{"_singular", singular}}) {
            const std::shared_ptr<std::vector<double>> c = covariance_matrix;  // the lambdas keep it
            // Each call builds its problem anew, so the setup that depends on the covariance is
            // part of the time, spread over the T terms.
            add(std::string("formprod_sigma") + label + "/" + w.name, T, [=] {
                Accuracy accuracy;
                return evaluate(*form_product_moment_covariance_problem(a->data(), c->data(), s->data(), n, p), {},
                                &accuracy);
            });
            add(std::string("formprodmu_sigma") + label + "/" + w.name, T, [=] {
                Accuracy accuracy;
                return evaluate(*form_product_moment_with_mean_covariance_problem(mu->data(), a->data(), c->data(),
                                                                                  s->data(), n, p),
                                {}, &accuracy);
            });
        }
        add("formprod_direct/" + w.name, T, [=] { return form_direct(*a, nullptr, *s, n, p); });
        add("formprodmu_direct/" + w.name, T, [=] { return form_direct(*a, mu->data(), *s, n, p); });
        // One call solves all T matrices, so the figure is the time of one solve and one copy. The
        // copy is needed because each call must start from the same matrices; the arrays are
        // allocated once per call. The sum of one eigenvalue from each solve keeps the results in
        // use.
        add("dsyev/" + w.name, T, [=] {
            std::vector<double> matrix(n2), values(static_cast<std::size_t>(n)), scratch(lwork);
            double sum = 0;
            for (const auto& c : *combined) {
                std::copy(c.begin(), c.end(), matrix.begin());
                symmetric_eigenvalues(n, matrix.data(), values.data(), scratch.data());
                sum += values[0];
            }
            return sum;
        });
        // One workspace serves all terms of a call, and whether it has room for a mean is fixed
        // when it is built, so it must agree with the pointer passed to each recursion. The sum is
        // there to use the results and is rounded to double only at the end.
        auto recursions = [=](const double* mean) {
            EigenStepWorkspace workspace(n, S, mean != nullptr);
            Quad sum = Quad(0);
            for (std::size_t term = 0; term < combined->size(); ++term)
                sum = sum + eigen_recursion((*eigenvalues)[term], (*combined)[term], mean, S, workspace);
            return to_double(sum);
        };
        add("formprod_recursion/" + w.name, T, [=] { return recursions(nullptr); });
        add("formprodmu_recursion/" + w.name, T, [=] { return recursions(mu->data()); });
    }
}

// The workloads are locals here, so each closure captures them whole, by value, where the other
// two functions capture pointers into static vectors. Capturing by reference would leave the
// bodies with dead objects.
void register_threads() {
    const NormalWorkload normal = normal_workload(10, 3);  // 4^10 / 2 = 524288 terms
    const FormWorkload forms = form_workload(6, 4, 5);     // 6^4 / 2 = 648 terms
    const std::int64_t normal_terms = terms_of(normal.e), form_terms = terms_of(forms.s);
    for (const int k : {1, 2, 4, 8}) {
        const std::string threads = "/threads:" + std::to_string(k);
        // {k} fills the first evaluation option, the one the watched benchmarks leave at nullopt.
        // The divisor is the same for every k, so the figures of one evaluator compare directly.
        add("normprod_blocked/" + normal.name + threads, normal_terms,
            [=] { return product_moment_zero_mean(normal.sigma.data(), normal.e.data(), normal.n, {k}); });
        add("normprodx_blocked/" + normal.name + threads, normal_terms,
            [=] { return product_moment_zero_mean_quad(normal.sigma.data(), normal.e.data(), normal.n, {k}); });
        add("normprodmux_blocked/" + normal.name + threads, normal_terms, [=] {
            return product_moment_with_mean_quad(normal.mu.data(), normal.sigma.data(), normal.e.data(), normal.n, {k});
        });
        add("formprodmu_blocked/" + forms.name + threads, form_terms, [=] {
            double r = 0;
            form_product_moment_with_mean(r, forms.mu.data(), forms.a.data(), forms.s.data(), forms.n, forms.p, {k});
            return r;
        });
    }
}

}  // namespace
}  // namespace mvnmoments::bench

// Registration comes first because RunSpecifiedBenchmarks sees only what is registered by then;
// the walks and eigenvalues are therefore prepared on every run, whatever the filter picks.
int main(int argc, char** argv) {
    mvnmoments::bench::register_normal();
    mvnmoments::bench::register_forms();
    mvnmoments::bench::register_threads();
    benchmark::Initialize(&argc, argv);
    // Initialize takes out the flags it knows, so anything left over is a mistake and ends the run
    // with status 1 before a benchmark starts.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
