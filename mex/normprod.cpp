// normprod(Sigma, s): E[x_1^s_1 ··· x_n^s_n] for x ~ N(0, Sigma), summed in binary64.

#include "mex/gateway.hpp"
#include "mex/normal_arguments.hpp"
#include "normal/product_moment_zero_mean.hpp"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    namespace mex = mvnmoments::mex;
    mex::run_gateway(plhs, [&] {
        const mex::NormalArguments a = mex::zero_mean_arguments(nlhs, nrhs, prhs);
        return mvnmoments::product_moment_zero_mean(a.sigma, a.s, a.n, a.options);
    });
}
