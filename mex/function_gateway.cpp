// The gateway of one plug-in: the function of the table whose name the build passes as
// MVNMOMENTS_FUNCTION ("normprodx", ...), checked and evaluated by the shared gateway.

#include "mex/gateway.hpp"

#ifndef MVNMOMENTS_FUNCTION
#error "each plug-in is built with MVNMOMENTS_FUNCTION, the name of its function"
#endif

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    mvnmoments::mex::run_function(MVNMOMENTS_FUNCTION, nlhs, plhs, nrhs, prhs);
}
