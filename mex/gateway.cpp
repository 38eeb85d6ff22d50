#include "mex/gateway.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <strings.h>
#include <type_traits>
#include <vector>

#include "core/accuracy.hpp"
#include "core/error.hpp"
#include "core/failure.hpp"
#include "api/function_table.hpp"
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

// An input as the shared shape rules see it; Error(type) for anything but a real, full double
// array.
ArrayView view_of(const mxArray* array, std::string_view name) {
    if (!mxIsDouble(array) || mxIsComplex(array) || mxIsSparse(array))
        fail(ErrorKind::type, std::string(name) + " must be a real, full double array; got " + describe(array));
    const auto dimensions = static_cast<int>(mxGetNumberOfDimensions(array));
    const mwSize* extent = mxGetDimensions(array);
    ArrayView view;
    view.data = mxGetPr(array);
    view.elements = static_cast<std::int64_t>(mxGetNumberOfElements(array));
    view.dimensions = dimensions;
    view.extent = {static_cast<std::int64_t>(extent[0]), static_cast<std::int64_t>(extent[1]),
                   dimensions >= 3 ? static_cast<std::int64_t>(extent[2]) : 1};
    return view;
}

// The names of the options a row takes, as MATLAB writes them.
std::vector<std::string> option_names(const FunctionRow& row) {
    std::vector<std::string> names;
    for (const OptionRule& rule : row.options) names.emplace_back(rule.matlab_name);
    return names;
}

struct CallOptions {
    EvaluationOptions evaluation;
    std::optional<Precision> precision;
};

std::string signature(const FunctionRow& row) {
    std::string out;
    for (const InputRule& rule : row.inputs) out += (out.empty() ? "" : ", ") + std::string(rule.name);
    return out;
}

std::string quoted_list(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "'" : ", '") + name + "'";
    return out;
}

// The whole text of an option name: a character row vector without NUL characters.
std::string option_text(const mxArray* name) {
    if (!mxIsChar(name) || mxGetM(name) > 1)
        fail(ErrorKind::type, "an option name must be a character vector; got " + describe(name));
    const auto length = static_cast<std::size_t>(mxGetNumberOfElements(name));
    std::string text(length + 1, '\0');
    if (mxGetString(name, text.data(), text.size()) != 0) fail(ErrorKind::type, "an option name could not be read");
    text.resize(length);
    if (text.find('\0') != std::string::npos) fail(ErrorKind::nargin, "an option name holds a NUL character");
    return text;
}

// The name-value pairs after the inputs; 'Sigma' goes into the arguments.
CallOptions read_options(const FunctionRow& row, int nrhs, const mxArray* prhs[], MomentArguments& arguments) {
    CallOptions options;
    // Ctrl-C in the host stops a long call with mvnmoments:interrupted.
    options.evaluation.check = [](std::int64_t, std::int64_t) { return host_interrupt_pending(); };
    const std::vector<std::string> names = option_names(row);
    for (int i = static_cast<int>(row.inputs.size()); i + 1 < nrhs; i += 2) {
        const std::string name = option_text(prhs[i]);
        const mxArray* value = prhs[i + 1];
        const OptionRule* rule = nullptr;  // names in any case
        for (const OptionRule& r : row.options)
            if (strcasecmp(name.c_str(), std::string(r.name).c_str()) == 0) rule = &r;
        if (!rule) fail(ErrorKind::nargin, "unknown option '" + name + "'; the options are " + quoted_list(names));
        if (rule->option == threads_option) {
            const bool scalar = mxIsNumeric(value) && !mxIsComplex(value) && !mxIsSparse(value) &&
                                mxGetNumberOfElements(value) == 1;
            if (!scalar) fail(ErrorKind::type, "'Threads' must be a numeric scalar; got " + describe(value));
            options.evaluation.threads = checked_threads(mxGetScalar(value));
        } else if (rule->option == precision_option) {
            if (!mxIsChar(value) || mxGetM(value) > 1)
                fail(ErrorKind::type, "'Precision' must be 'double', 'quad' or 'exact'; got " + describe(value));
            options.precision = precision_named(option_text(value));
        } else if (rule->option == sigma_option) {
            bind_form_covariance(view_of(value, "'Sigma'"), arguments);
        }
    }
    return options;
}

struct Result {
    double moment = 0;
    Accuracy accuracy;
    bool exact_asked = false;
};
static_assert(std::is_trivially_destructible_v<Result>, "a result outlives the host's error path");

Result evaluate(const FunctionRow& row, int nlhs, int nrhs, const mxArray* prhs[]) {
    const int inputs = static_cast<int>(row.inputs.size());
    const int most = inputs + 2 * static_cast<int>(option_names(row).size());
    if (nrhs < inputs || nrhs > most || (nrhs - inputs) % 2 != 0)
        fail(ErrorKind::nargin, "expected " + std::to_string(inputs) + " inputs (" + signature(row) +
                                    "), optionally followed by name-value pairs (" + quoted_list(option_names(row)) +
                                    "); got " + std::to_string(nrhs));
    if (nlhs > 2)
        fail(ErrorKind::nargin, "returns two outputs (m, info), but " + std::to_string(nlhs) + " were requested");
    std::vector<ArrayView> views;
    for (int i = 0; i < inputs; ++i) views.push_back(view_of(prhs[i], row.inputs[static_cast<std::size_t>(i)].name));
    MomentArguments arguments = bind_arguments(row.inputs, views, Conformance::leading);
    const CallOptions options = read_options(row, nrhs, prhs, arguments);
    Result result;
    result.moment = evaluate_function(row, arguments, options.evaluation, options.precision, &result.accuracy);
    result.exact_asked = options.precision == Precision::exact;
    return result;
}

// A failure in plain storage, which outlives the handler that caught it.
struct RaisedFailure {
    char identifier[64];
    char message[1024];
};

// info: a struct with the fields error_bound, cancellation_bits and method.
mxArray* info_struct(const Accuracy& accuracy) {
    const char* fields[] = {"error_bound", "cancellation_bits", "method"};
    mxArray* info = mxCreateStructMatrix(1, 1, 3, fields);
    mxSetField(info, 0, "error_bound", mxCreateDoubleScalar(accuracy.error_bound));
    mxSetField(info, 0, "cancellation_bits", mxCreateDoubleScalar(accuracy.cancellation_bits));
    mxSetField(info, 0, "method", mxCreateString(accuracy.method));
    return info;
}

[[noreturn]] void raise(const RaisedFailure& failure) {
    mexErrMsgIdAndTxt(failure.identifier, "%s", failure.message);
    // mexErrMsgIdAndTxt does not return; this keeps the promise of [[noreturn]] regardless.
    std::abort();
}

}  // namespace

void run_function(const char* function, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    RaisedFailure raised;
    bool failed = false;
    Result result;  // plain data: nothing of it needs destroying when the host's error path jumps
    char warning[1024] = "";
    try {
        result = evaluate(function_named(function), nlhs, nrhs, prhs);
        if (!result.exact_asked && inaccurate(result.moment, result.accuracy))
            std::snprintf(warning, sizeof warning, "%s",
                          inaccurate_message(result.moment, result.accuracy, "'Precision', 'exact'").c_str());
    } catch (...) {
        // The message does not name the function: both hosts put its name before the text.
        const Failure failure = current_failure();
        std::snprintf(raised.identifier, sizeof raised.identifier, "%s", error_identifier(failure.kind));
        std::snprintf(raised.message, sizeof raised.message, "%s", failure.message.c_str());
        failed = true;
    }
    end_session_if_asked();
    if (failed) raise(raised);
    // A warning the user made an error (warning('error', ...)) leaves here like an error.
    if (warning[0]) mexWarnMsgIdAndTxt(inaccurate_identifier, "%s", warning);
    plhs[0] = mxCreateDoubleScalar(result.moment);
    if (nlhs > 1) plhs[1] = info_struct(result.accuracy);
}

}  // namespace mvnmoments::mex
