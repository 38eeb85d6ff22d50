#pragma once
// What every gateway shares: the function's row of the table, its arguments read and checked
// by the shared rules, its options read from name-value pairs, and the one place where a
// failure becomes the host's error. The host's error path (mexErrMsgIdAndTxt) leaves the
// gateway by a longjmp in MATLAB and by an exception in Octave, so it is taken only after
// every C++ object of the call has been destroyed.

#include "mex.h"

namespace mvnmoments::mex {

// m = function(inputs..., name, value, ...) for the function of the table with this name:
// the inputs read as MATLAB does (leading blocks, further elements unread, which the warning
// mvnmoments:ignoredInput names), the options in any order, each once, by their names or an
// unambiguous beginning of them in any case (mvnmoments:option otherwise), the moment stored
// as the single output.
void run_function(const char* function, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

}  // namespace mvnmoments::mex
