// formprodmu(mu, A, s): E[(x'A_1x)^s_1 ··· (x'A_px)^s_p] for x ~ N(mu, I), summed in binary128.

#include "mex/form_arguments.hpp"
#include "mex/gateway.hpp"
#include "quadform/form_product_moment.hpp"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    namespace mex = mvnmoments::mex;
    mex::run_gateway(plhs, [&] {
        const mex::FormArguments a = mex::with_mean_form_arguments(nlhs, nrhs, prhs);
        double result = 0.0;
        mvnmoments::form_product_moment_with_mean(result, a.mu, a.a, a.s, a.n, a.p, a.options);
        return result;
    });
}
