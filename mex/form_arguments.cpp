/*
 * Turns the raw arguments of a quadratic-form call into one checked FormArguments. A is examined
 * before the vectors' lengths, because its shape fixes n and p, which set how many elements mu and
 * s must hold. The two entry points differ only in the leading mean, which shifts the positions of
 * A, s and the options by one.
 */
#include "mex/form_arguments.hpp"

#include <string>

#include "core/error.hpp"
#include "mex/gateway.hpp"

namespace mvnmoments::mex {
namespace {

struct Stack {
    const double* data;
    std::int64_t n, p;
};

Stack matrix_stack(const mxArray* array) {
    const double* data = real_double_data(array, "A");
    const auto dimensions = mxGetNumberOfDimensions(array);
    const mwSize* extent = mxGetDimensions(array);
    const auto n = static_cast<std::int64_t>(extent[0]);
    const auto columns = static_cast<std::int64_t>(extent[1]);
    // A single matrix has only two dimensions, so extent[2] may be read only when a third exists.
    const std::int64_t p = dimensions >= 3 ? static_cast<std::int64_t>(extent[2]) : 1;
    if (columns < n) {
        throw Error(ErrorKind::size, "A is " + std::to_string(n) + "-by-" + std::to_string(columns) +
                                         "; its matrices must be square, with at least as many columns as rows");
    }
    std::int64_t required = 0;
    // The builtin leaves a wrapped product on overflow, which could pass the size test below. A
    // 3-by-3-by-2 A gives 9, then 18.
    if (__builtin_mul_overflow(n, n, &required) || __builtin_mul_overflow(required, p, &required)) {
        required = -1;  // more than any array holds
    }
    const auto given = static_cast<std::int64_t>(mxGetNumberOfElements(array));
    if (required < 0 || given < required) {
        throw Error(ErrorKind::size, "A needs " + std::to_string(n) + "*" + std::to_string(n) + "*" +
                                         std::to_string(p) + " elements for its " + std::to_string(p) +
                                         " matrices; got " + std::to_string(given));
    }
    return {data, n, p};
}

const double* exponents(const mxArray* array, std::int64_t p) {
    const double* s = real_double_data(array, "s");
    require_elements(array, "s", p, "one exponent for each matrix of A");
    return s;
}

}  // namespace

FormArguments zero_mean_form_arguments(int nlhs, int nrhs, const mxArray* prhs[]) {
    check_arity(nlhs, nrhs, 2, "A, s");
    const Stack a = matrix_stack(prhs[0]);
    // Braced initializers run left to right, so a bad s is reported before any bad option.
    return {nullptr, a.data, exponents(prhs[1], a.p), a.n, a.p, read_options(nrhs, prhs, 2)};
}

FormArguments with_mean_form_arguments(int nlhs, int nrhs, const mxArray* prhs[]) {
    check_arity(nlhs, nrhs, 3, "mu, A, s");
    const double* mu = real_double_data(prhs[0], "mu");
    const Stack a = matrix_stack(prhs[1]);
    // This length check has to wait for A, which supplies n.
    require_elements(prhs[0], "mu", a.n, "one mean for each row of A");
    return {mu, a.data, exponents(prhs[2], a.p), a.n, a.p, read_options(nrhs, prhs, 3)};
}

}  // namespace mvnmoments::mex
