/*
 * Turns the raw MATLAB arguments of the zero-mean and with-mean functions into one
 * NormalArguments, with the checks delegated to shared helpers and the order n taken from Sigma.
 */
#include "mex/normal_arguments.hpp"

#include "mex/gateway.hpp"

namespace mvnmoments::mex {
namespace {

const double* exponents(const mxArray* array, std::int64_t n) {
    const double* s = real_double_data(array, "s");
    require_elements(array, "s", n, "one exponent for each row of Sigma");
    return s;
}

}  // namespace

NormalArguments zero_mean_arguments(int nlhs, int nrhs, const mxArray* prhs[]) {
    // The count comes first, since prhs[0] and prhs[1] are read right after.
    check_arity(nlhs, nrhs, 2, "Sigma, s");
    const SquareArgument sigma = square_by_rows(prhs[0], "Sigma");
    return {nullptr, sigma.data, exponents(prhs[1], sigma.n), sigma.n, read_options(nrhs, prhs, 2)};
}

NormalArguments with_mean_arguments(int nlhs, int nrhs, const mxArray* prhs[]) {
    check_arity(nlhs, nrhs, 3, "mu, Sigma, s");
    const double* mu = real_double_data(prhs[0], "mu");
    const SquareArgument sigma = square_by_rows(prhs[1], "Sigma");
    // mu precedes Sigma in the call, but its length can be judged only once Sigma has given n.
    require_elements(prhs[0], "mu", sigma.n, "one mean for each row of Sigma");
    return {mu, sigma.data, exponents(prhs[2], sigma.n), sigma.n, read_options(nrhs, prhs, 3)};
}

}  // namespace mvnmoments::mex
