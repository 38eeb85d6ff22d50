// The problem file of mvnmoments-run from arbitrary bytes: parse_problem either gives an input
// whose arrays have the sizes its n and p promise, or throws the library's Error; anything
// else (another exception, a crash, a sanitizer's report, a leak) is a fault. An input that
// parses and is small enough to evaluate quickly goes on as the tool takes it: its problem,
// schedule and moment, or its box of moments with "all".

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/moment_box.hpp"
#include "cli/problem_file.hpp"
#include "core/contract/error.hpp"

namespace {

using mvnmoments::cli::ProblemInput;

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "parse_problem broke its promise: %s\n", what);
    std::abort();
}

// What parse_problem promises of an input it returns.
void check_shapes(const ProblemInput& in) {
    bool forms = false, with_mean = false;
    for (const mvnmoments::InputRule& rule : in.row->inputs) {
        forms = forms || rule.role == mvnmoments::InputRole::matrices;
        with_mean = with_mean || rule.role == mvnmoments::InputRole::mean;
    }
    const auto n = static_cast<std::size_t>(in.n), p = static_cast<std::size_t>(in.p);
    if (in.n < 0 || in.p < 0) broken("a negative n or p");
    if (in.exponents.size() != (forms ? p : n)) broken("an exponent count that is not n (or p)");
    if (in.mu.size() != (with_mean ? n : 0)) broken("a mean that is not n values");
    if (forms) {
        if (in.a.size() != n * n * p) broken("matrices that are not n-by-n-by-p");
        if (in.sigma.size() != (in.form_sigma ? n * n : 0)) broken("a covariance of the forms that is not n-by-n");
    } else if (in.sigma.size() != n * n || in.p != 0 || !in.a.empty()) {
        broken("a covariance that is not n-by-n");
    }
}

// Whether the moment is quick to evaluate: few coordinates and a small total order (the
// exponents the evaluators refuse at once, NaN, infinities, negative or beyond int64, count
// for nothing).
bool quick(const ProblemInput& in) {
    if (in.n > 8 || in.p > 6) return false;
    double total = 0, box = 1;
    for (const double e : in.exponents) {
        if (!(e >= 0 && e < 9.2e18)) continue;
        total += std::ceil(e);
        box *= std::ceil(e) + 1;
    }
    return total <= 16 && (!in.all || box <= 64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const ProblemInput in = mvnmoments::cli::parse_problem(text, "problem.json");
        check_shapes(in);
        if (!quick(in)) return 0;
        if (in.all) {
            const mvnmoments::MomentArguments arguments = in.arguments();
            const mvnmoments::MomentBox box = mvnmoments::moment_box(*in.row, arguments, in.precision, sizeof(double) + sizeof(mvnmoments::Accuracy));
            std::vector<double> moments(static_cast<std::size_t>(box.count));
            std::vector<mvnmoments::Accuracy> accuracies(moments.size());
            mvnmoments::evaluate_box(*in.row, arguments, box, {}, in.precision, moments, accuracies);
            return 0;
        }
        const auto problem = in.problem();
        problem->schedule();
        mvnmoments::Accuracy accuracy;
        mvnmoments::evaluate(*problem, {}, &accuracy);
    } catch (const mvnmoments::Error&) {
        // What the tool reports as mvnmoments:file, or as its evaluation's failure.
    }
    return 0;
}
