#pragma once
// A moment described in a JSON file, as mvnmoments-run reads it:
//     {"function": "normprodmux", "mu": [1, 2], "sigma": [[2, 1], [1, 3]], "exponents": [2, 2]}
//     {"function": "formprod", "a": [[[1, 0], [0, 1]], [[1, 0], [0, 2]]], "exponents": [1, 1]}
// Matrices are lists of rows, or a bare number for a 1-by-1 matrix; "a" is a list of p
// matrices, or a bare number for one 1-by-1 matrix; a bare number is a vector of one element
// too. The problem file "-" is the standard input. The keys are those of the
// function's inputs in the table: "mu" (a mean), "sigma" (a covariance), "a" (the matrices of
// quadratic forms), "exponents"; "precision" ("double", "quad" or "exact"; one the function
// offers, which the file is refused for otherwise) for the functions that offer a choice, and "sigma" for the quadratic
// forms that take a covariance (n-by-n like the matrices of "a"; without it, the identity); "all": true for every
// moment below the exponents, one line each.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/input_file.hpp"
#include "api/function_table.hpp"
#include "core/schedule/moment_problem.hpp"

namespace mvnmoments::cli {

struct ProblemInput {
    std::string function;
    const FunctionRow* row = nullptr;
    std::int64_t n = 0, p = 0;
    std::vector<double> sigma, mu, a, exponents;  // column-major, as the evaluators take them
    std::optional<Precision> precision;           // "precision"; unset: the function's own
    bool form_sigma = false;                      // "sigma" of the quadratic forms was given
    bool all = false;                             // "all": every moment below the exponents

    // The arrays as the evaluators take them; they point into this input.
    MomentArguments arguments() const;
    // The moment as a problem; it reads this input for as long as it lives.
    std::unique_ptr<MomentProblem> problem() const;
};

ProblemInput parse_problem(const std::string& text, const std::string& source);
ProblemInput read_problem(const std::string& path);

}  // namespace mvnmoments::cli
