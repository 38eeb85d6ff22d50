#pragma once
// A moment described in a JSON file, as mvnmoments-run reads it:
//     {"function": "normprodmux", "mu": [1, 2], "sigma": [[2, 1], [1, 3]], "exponents": [2, 2]}
//     {"function": "formprod", "a": [[[1, 0], [0, 1]], [[1, 0], [0, 2]]], "exponents": [1, 1]}
// Matrices are lists of rows; "a" is a list of p matrices. "mu" belongs to the functions with
// a mean and only to them.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/moment_problem.hpp"

namespace mvnmoments::cli {

// A file that cannot be read or does not describe a moment; the message names the file and
// what is wrong.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ProblemInput {
    std::string function;
    std::int64_t n = 0, p = 0;
    std::vector<double> sigma, mu, a, exponents;  // column-major, as the evaluators take them

    // The moment as a problem; it reads this input for as long as it lives.
    std::unique_ptr<MomentProblem> problem() const;
};

ProblemInput parse_problem(const std::string& text, const std::string& source);
ProblemInput read_problem(const std::string& path);

}  // namespace mvnmoments::cli
