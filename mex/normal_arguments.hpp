#pragma once
// The inputs of the normal-vector functions, checked: normprod(Sigma, s) and
// normprodmu(mu, Sigma, s) (and their x twins). n is the number of rows of Sigma; Sigma must
// hold n·n elements, mu and s at least n (further columns and elements are not read).

#include <cstdint>

#include "core/moment_problem.hpp"
#include "mex.h"

namespace mvnmoments::mex {

struct NormalArguments {
    const double* mu;     // n values, or nullptr without a mean
    const double* sigma;  // n·n values, column-major
    const double* s;      // n exponents as passed
    std::int64_t n;
    EvaluationOptions options;
};

NormalArguments zero_mean_arguments(int nlhs, int nrhs, const mxArray* prhs[]);
NormalArguments with_mean_arguments(int nlhs, int nrhs, const mxArray* prhs[]);

}  // namespace mvnmoments::mex
