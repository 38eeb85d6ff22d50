#pragma once
// What every gateway shares: argument checks that throw the core's Error, and the one place
// where a core error becomes the host's error. The host's error path (mexErrMsgIdAndTxt)
// leaves the gateway by a longjmp in MATLAB and by an exception in Octave, so it is taken
// only after every C++ object of the call has been destroyed.

#include <cstdint>

#include "core/moment_problem.hpp"
#include "mex.h"

namespace mvnmoments::mex {

// Throws Error(nargin) unless there are `inputs` inputs, or `inputs` and one name-value
// pair, and at most one output. `signature` names the inputs for the message ("Sigma, s").
void check_arity(int nlhs, int nrhs, int inputs, const char* signature);

// The options after the first `inputs` arguments: nothing, or 'Threads', k (k >= 1 threads of
// the blocked schedule, 0 for every core; the name in any case). Throws Error(nargin) for an
// unknown name and Error(type) for a name that is no text or a k that is no count.
EvaluationOptions read_options(int nrhs, const mxArray* prhs[], int inputs);

// The data of a real, full double array; throws Error(type) for anything else.
const double* real_double_data(const mxArray* array, const char* name);

// The number of rows (the first dimension) of an array.
std::int64_t rows(const mxArray* array);

// Throws Error(size) unless the array holds at least `required` elements; `why` says where
// the requirement comes from ("n-by-n for the 3 rows of Sigma").
void require_elements(const mxArray* array, const char* name, std::int64_t required, const char* why);

// A checked n-by-n matrix argument whose n is its number of rows: at least n·n elements.
struct SquareArgument {
    const double* data;
    std::int64_t n;
};
SquareArgument square_by_rows(const mxArray* array, const char* name);

// A failure captured inside a gateway's try block, in plain storage.
struct Failure {
    char identifier[64];
    char message[1024];
};

// Fills `failure` from the exception in flight; call only from a catch block. The message
// does not name the function: both hosts put its name before the text themselves.
void capture_current_exception(Failure& failure) noexcept;

// Raises the host's error; does not return.
[[noreturn]] void raise(const Failure& failure);

// Runs `evaluate` (which checks the arguments and returns the moment) and stores its value
// as the single output, or raises the host's error once nothing of the call is alive.
template <class Evaluate>
void run_gateway(mxArray* plhs[], Evaluate&& evaluate) {
    Failure failure;
    bool failed = false;
    double value = 0.0;
    try {
        value = evaluate();
    } catch (...) {
        capture_current_exception(failure);
        failed = true;
    }
    if (failed) raise(failure);
    plhs[0] = mxCreateDoubleScalar(value);
}

}  // namespace mvnmoments::mex
