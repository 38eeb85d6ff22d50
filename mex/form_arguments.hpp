#pragma once
// The inputs of the quadratic-form functions, checked: formprod(A, s) and formprodmu(mu, A, s).
// A is n-by-n-by-p: n is its first dimension, p its third (1 for a matrix; dimensions beyond
// the third are not read). A must hold n·n·p elements and have at least n columns; s holds
// at least p exponents and mu at least n elements (further elements are not read).

#include <cstdint>

#include "core/moment_problem.hpp"
#include "mex.h"

namespace mvnmoments::mex {

struct FormArguments {
    const double* mu;  // n values, or nullptr without a mean
    const double* a;   // p matrices of n·n values, column-major
    const double* s;   // p exponents as passed
    std::int64_t n;
    std::int64_t p;
    EvaluationOptions options;
};

FormArguments zero_mean_form_arguments(int nlhs, int nrhs, const mxArray* prhs[]);
FormArguments with_mean_form_arguments(int nlhs, int nrhs, const mxArray* prhs[]);

}  // namespace mvnmoments::mex
