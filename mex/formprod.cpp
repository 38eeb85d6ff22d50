// formprod(A, s): E[(x'A_1x)^s_1 ··· (x'A_px)^s_p] for x ~ N(0, I), summed in binary128.

#include "mex/form_arguments.hpp"
#include "mex/gateway.hpp"
#include "quadform/form_product_moment.hpp"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    namespace mex = mvnmoments::mex;
    mex::run_gateway(plhs, [&] {
        const mex::FormArguments a = mex::zero_mean_form_arguments(nlhs, nrhs, prhs);
        double result = 0.0;
        mvnmoments::form_product_moment(result, a.a, a.s, a.n, a.p, a.options);
        return result;
    });
}
