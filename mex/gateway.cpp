#include "mex/gateway.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <strings.h>

#include "core/error.hpp"
#include "mex/host_interrupt.hpp"

namespace mvnmoments::mex {
namespace {

[[noreturn]] void fail(ErrorKind kind, const std::string& message) { throw Error(kind, message); }

// "a complex double array", "a sparse double array", "a single array", "a cell array".
std::string describe(const mxArray* array) {
    std::string kind;
    if (mxIsSparse(array)) kind += "sparse ";
    if (mxIsComplex(array)) kind += "complex ";
    kind += mxGetClassName(array);
    const char first = kind.empty() ? ' ' : kind[0];
    const bool vowel = first == 'a' || first == 'e' || first == 'i' || first == 'o' || first == 'u';
    return std::string(vowel ? "an " : "a ") + kind + " array";
}

}  // namespace

void check_arity(int nlhs, int nrhs, int inputs, const char* signature) {
    if (nrhs != inputs && nrhs != inputs + 2) {
        fail(ErrorKind::nargin, "expected " + std::to_string(inputs) + " inputs (" + signature +
                                    "), optionally followed by 'Threads', k; got " + std::to_string(nrhs));
    }
    if (nlhs > 1) {
        fail(ErrorKind::nargin, "returns one output, but " + std::to_string(nlhs) + " were requested");
    }
}

const double* real_double_data(const mxArray* array, const char* name) {
    if (!mxIsDouble(array) || mxIsComplex(array) || mxIsSparse(array)) {
        fail(ErrorKind::type,
             std::string(name) + " must be a real, full double array; got " + describe(array));
    }
    return mxGetPr(array);
}

EvaluationOptions read_options(int nrhs, const mxArray* prhs[], int inputs) {
    EvaluationOptions options;
    // Ctrl-C in the host stops a long call with mvnmoments:interrupted.
    options.check = [](std::int64_t, std::int64_t) { return host_interrupt_pending(); };
    if (nrhs < inputs + 2) return options;
    const mxArray* name = prhs[inputs];
    if (!mxIsChar(name) || mxGetM(name) > 1) {
        fail(ErrorKind::type, "an option name must be a character vector; got " + describe(name));
    }
    char text[64] = {};
    if (mxGetString(name, text, sizeof text) != 0 || strcasecmp(text, "threads") != 0) {
        fail(ErrorKind::nargin, "unknown option '" + std::string(text) + "'; the only option is 'Threads'");
    }
    const mxArray* value = prhs[inputs + 1];
    const bool scalar = mxIsNumeric(value) && !mxIsComplex(value) && !mxIsSparse(value) &&
                        mxGetNumberOfElements(value) == 1;
    const double k = scalar ? mxGetScalar(value) : -1;
    if (!(k >= 0 && k <= 4096 && k == std::floor(k))) {
        fail(ErrorKind::type, "'Threads' must be a whole number of threads from 1 to 4096, or 0 for every core");
    }
    options.threads = static_cast<int>(k);
    return options;
}

std::int64_t rows(const mxArray* array) { return static_cast<std::int64_t>(mxGetM(array)); }

void require_elements(const mxArray* array, const char* name, std::int64_t required,
                      const char* why) {
    const auto given = static_cast<std::int64_t>(mxGetNumberOfElements(array));
    if (given < required) {
        fail(ErrorKind::size,
             std::string(name) + " needs at least " + std::to_string(required) + " elements (" + why + "); got " +
                 std::to_string(given));
    }
}

SquareArgument square_by_rows(const mxArray* array, const char* name) {
    const double* data = real_double_data(array, name);
    const std::int64_t n = rows(array);
    const auto given = static_cast<std::int64_t>(mxGetNumberOfElements(array));
    // n·n > given, tested without forming n·n (which could overflow).
    if (n > 0 && n > given / n) {
        fail(ErrorKind::size,
             std::string(name) + " has " + std::to_string(n) + " rows, so it needs at least " + std::to_string(n * n) +
                 " elements (" + std::to_string(n) + "-by-" + std::to_string(n) + "); got " + std::to_string(given));
    }
    return {data, n};
}

void capture_current_exception(Failure& failure) noexcept {
    // The exception object dies with its handler, so its text is copied inside the handler.
    auto record = [&](const char* identifier, const char* message) {
        std::snprintf(failure.identifier, sizeof failure.identifier, "%s", identifier);
        std::snprintf(failure.message, sizeof failure.message, "%s", message);
    };
    try {
        throw;
    } catch (const Error& e) {
        record(e.identifier(), e.what());
    } catch (const std::bad_alloc&) {
        record(error_identifier(ErrorKind::memory), "not enough memory for the working storage of this moment");
    } catch (const std::exception& e) {
        record(error_identifier(ErrorKind::internal), e.what());
    } catch (...) {
        record(error_identifier(ErrorKind::internal), "unexpected failure");
    }
}

void raise(const Failure& failure) {
    mexErrMsgIdAndTxt(failure.identifier, "%s", failure.message);
    // mexErrMsgIdAndTxt does not return; this keeps the promise of [[noreturn]] regardless.
    std::abort();
}

}  // namespace mvnmoments::mex
