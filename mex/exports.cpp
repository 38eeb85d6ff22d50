// The entry points every plug-in exports besides its mexFunction (the C form, which Octave
// and MATLAB on Linux load): the by-reference form of the gateway, and the record of the
// release (0x2023A, R2023a) and matrix API (0x7300000, the 64-bit API 730) it was built for.

#include "mex.h"

extern "C" {

void MEXFUNCTION(const int* nlhs, mxArray* plhs[], const int* nrhs, const mxArray* prhs[]) {
    mexFunction(*nlhs, plhs, *nrhs, prhs);
}

void MEXFILEREQUIREDAPIVERSION(unsigned int* built_by_release, unsigned int* target_api_version) {
    *built_by_release = 131642;
    *target_api_version = 120586240;
}

void mexfilerequiredapiversion(unsigned int* built_by_release, unsigned int* target_api_version) {
    MEXFILEREQUIREDAPIVERSION(built_by_release, target_api_version);
}

}  // extern "C"
