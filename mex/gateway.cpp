#include "mex/gateway.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <strings.h>
#include <type_traits>
#include <vector>

#include "core/contract/accuracy.hpp"
#include "core/contract/error.hpp"
#include "core/contract/failure.hpp"
#include "api/function_table.hpp"
#include "api/moment_box.hpp"
#include "core/contract/exponents.hpp"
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

// The identifiers of the gateways' own failures and warnings: an option name that is unknown,
// ambiguous, repeated or without a value; input elements that the leading reading leaves unread.
constexpr const char* option_identifier = "mvnmoments:option";
constexpr const char* ignored_input_identifier = "mvnmoments:ignoredInput";

// A name-value option that cannot be read, raised as mvnmoments:option.
class OptionError : public Error {
public:
    explicit OptionError(const std::string& message) : Error(ErrorKind::nargin, message) {}
};

struct CallOptions {
    EvaluationOptions evaluation;
    std::optional<Precision> precision;
    bool all = false;  // 'All', true: the box of every moment below s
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

bool is_text(const mxArray* array) { return mxIsChar(array) && mxGetM(array) <= 1; }

// The whole text of a character row vector (`what` names it in the message otherwise), NUL
// characters included.
std::string text_of(const mxArray* array, const std::string& what) {
    if (!is_text(array)) fail(ErrorKind::type, what + " must be a character vector; got " + describe(array));
    const auto length = static_cast<std::size_t>(mxGetNumberOfElements(array));
    std::string text(length + 1, '\0');
    if (mxGetString(array, text.data(), text.size()) != 0) fail(ErrorKind::type, what + " could not be read");
    text.resize(length);
    return text;
}

// The option a name stands for: the whole name of one, or the beginning of exactly one, in any
// case ('prec' for 'Precision'), as MATLAB reads name-value arguments.
const OptionRule& option_named(const FunctionRow& row, const std::string& name) {
    if (name.find('\0') != std::string::npos) throw OptionError("an option name holds a NUL character");
    std::vector<const OptionRule*> beginning;
    for (const OptionRule& rule : row.options) {
        const std::string_view whole = rule.matlab_name;
        if (name.size() > whole.size() || strncasecmp(name.c_str(), whole.data(), name.size()) != 0) continue;
        if (name.size() == whole.size()) return rule;
        beginning.push_back(&rule);
    }
    if (beginning.size() == 1) return *beginning.front();
    if (beginning.empty())
        throw OptionError("unknown option '" + name + "'; the options are " + quoted_list(option_names(row)));
    std::vector<std::string> candidates;
    for (const OptionRule* rule : beginning) candidates.emplace_back(rule->matlab_name);
    throw OptionError("option '" + name + "' is ambiguous: it may stand for " + quoted_list(candidates));
}

// The name-value pairs after the inputs; 'Sigma' goes into the arguments. Each option once; a
// name without a value after it is refused by its name.
CallOptions read_options(const FunctionRow& row, int nrhs, const mxArray* prhs[], MomentArguments& arguments) {
    CallOptions options;
    // Ctrl-C in the host stops a long call with mvnmoments:interrupted.
    options.evaluation.check = [](std::int64_t, std::int64_t) { return host_interrupt_pending(); };
    unsigned given = 0;  // the FunctionOption bits read so far
    for (int i = static_cast<int>(row.inputs.size()); i < nrhs; i += 2) {
        const OptionRule& rule = option_named(row, text_of(prhs[i], "an option name"));
        const std::string name(rule.matlab_name);
        if (given & rule.option) throw OptionError("option '" + name + "' is given more than once");
        given |= rule.option;
        if (i + 1 >= nrhs) throw OptionError("option '" + name + "' has no value");
        const mxArray* value = prhs[i + 1];
        if (rule.option == threads_option) {
            const bool scalar = mxIsNumeric(value) && !mxIsComplex(value) && !mxIsSparse(value) &&
                                mxGetNumberOfElements(value) == 1;
            if (!scalar) fail(ErrorKind::type, "'Threads' must be a numeric scalar; got " + describe(value));
            options.evaluation.threads = checked_threads(mxGetScalar(value));
        } else if (rule.option == precision_option) {
            const std::string choices = "'Precision' must be 'double', 'quad' or 'exact'";
            if (!is_text(value)) fail(ErrorKind::type, choices + "; got " + describe(value));
            const std::string precision = text_of(value, "'Precision'");
            if (precision.find('\0') != std::string::npos)
                fail(ErrorKind::type, choices + "; got a text holding a NUL character");
            options.precision = precision_named(precision);
        } else if (rule.option == sigma_option) {
            bind_form_covariance(view_of(value, "'Sigma'"), arguments);
        } else if (rule.option == all_option) {
            const bool scalar = (mxIsLogical(value) ||
                                 (mxIsNumeric(value) && !mxIsComplex(value) && !mxIsSparse(value))) &&
                                mxGetNumberOfElements(value) == 1;
            if (!scalar) fail(ErrorKind::type, "'All' must be true or false; got " + describe(value));
            const double flag = mxGetScalar(value);
            if (!(flag == 0 || flag == 1))
                fail(ErrorKind::type, "'All' must be true or false; got " + format_double(flag));
            options.all = flag == 1;
        }
    }
    return options;
}

// Every dimension of an array: "2-by-3-by-2".
std::string shape_of(const mxArray* array) {
    const mwSize* extent = mxGetDimensions(array);
    std::string shape;
    for (mwSize k = 0; k < mxGetNumberOfDimensions(array); ++k) shape += (k ? "-by-" : "") + std::to_string(extent[k]);
    return shape;
}

std::string counted(std::int64_t k, const char* one, const char* many) {
    return std::to_string(k) + " " + (k == 1 ? one : many);
}

// What the leading reading of the inputs leaves unread, one sentence for each input holding
// more elements than are read (the matrix first, as it sets what the others need), or "".
std::string unread_inputs(const FunctionRow& row, const mxArray* prhs[], const std::vector<ArrayView>& views,
                          const MomentArguments& arguments) {
    const std::int64_t n = arguments.n, p = arguments.p;
    const std::string block = std::to_string(n) + "-by-" + std::to_string(n);
    std::string matrix_name;  // the input that sets n (and p): Sigma or A
    bool forms = false;
    for (const InputRule& rule : row.inputs)
        if (rule.role == InputRole::covariance || rule.role == InputRole::matrices) {
            matrix_name = rule.name;
            forms = rule.role == InputRole::matrices;
        }
    std::string matrix, vectors;
    for (std::size_t i = 0; i < row.inputs.size(); ++i) {
        const InputRule& rule = row.inputs[i];
        const ArrayView& view = views[i];
        const std::string name(rule.name);
        if (rule.role == InputRole::covariance && view.elements > n * n) {
            matrix = name + " is " + shape_of(prhs[i]) + "; ";
            matrix += view.extent[1] >= n
                          ? "its leading " + block + " block is read"
                          : "its first " + std::to_string(n * n) + " elements are read, as a " + block + " matrix";
        } else if (rule.role == InputRole::matrices && view.elements > n * n * p) {
            const bool wider = view.extent[1] > n;                        // columns beyond n
            const bool further = view.elements > n * view.extent[1] * p;  // pages beyond the third dimension
            matrix = name + " is " + shape_of(prhs[i]) + "; ";
            if (!wider)
                matrix += p == 1 ? "its first matrix is read" : "its first " + std::to_string(p) + " matrices are read";
            else if (p == 1)
                matrix += further ? "the leading " + block + " block of its first matrix is read"
                                  : "its leading " + block + " block is read";
            else
                matrix += "the leading " + block + " block of each of its " + (further ? "first " : "") +
                          std::to_string(p) + " matrices is read";
        } else if (rule.role == InputRole::mean || rule.role == InputRole::exponents) {
            const bool per_matrix = rule.role == InputRole::exponents && forms;
            const std::int64_t read = per_matrix ? p : n;
            if (view.elements <= read) continue;
            vectors += ". " + name + " has " + counted(view.elements, "element", "elements") + "; " +
                       (read == 0 ? std::string("none is read")
                                  : "the first " + std::to_string(read) + (read == 1 ? " is read" : " are read"));
            vectors += " (" + matrix_name + " has " +
                       (per_matrix ? counted(p, "matrix", "matrices") : counted(n, "row", "rows")) + ")";
        }
    }
    if (matrix.empty() && !vectors.empty()) return vectors.substr(2);
    return matrix + vectors;
}

struct Result {
    double moment = 0;
    Accuracy accuracy;
    bool exact_asked = false;
    bool all = false;
    // With 'All': the box's dimensions (at least 2, as MATLAB's arrays have), malloc'd so
    // that a Result stays plain data.
    mwSize* extent = nullptr;
    mwSize dimensions = 0;
};
static_assert(std::is_trivially_destructible_v<Result>, "a result outlives the host's error path");

// The call's row, arguments and options, read from the gateway's arguments, and what the
// leading reading leaves unread of the inputs ("" for nothing).
struct Call {
    const FunctionRow& row;
    MomentArguments arguments;
    CallOptions options;
    std::string unread;
};

Call read_call(const FunctionRow& row, int nlhs, int nrhs, const mxArray* prhs[]) {
    const int inputs = static_cast<int>(row.inputs.size());
    const int most = inputs + 2 * static_cast<int>(option_names(row).size());
    // Past the inputs, text in every name's place is read as options, which names a missing
    // value, an unknown name or a repeated one; anything else miscounted is a count error.
    bool names_are_text = true;
    for (int i = inputs; i < nrhs; i += 2) names_are_text = names_are_text && is_text(prhs[i]);
    if (nrhs < inputs || (!names_are_text && (nrhs > most || (nrhs - inputs) % 2 != 0)))
        fail(ErrorKind::nargin, "expected " + std::to_string(inputs) + " inputs (" + signature(row) +
                                    "), optionally followed by name-value pairs (" + quoted_list(option_names(row)) +
                                    "); got " + std::to_string(nrhs));
    if (nlhs > 2)
        fail(ErrorKind::nargin, "returns two outputs (m, info), but " + std::to_string(nlhs) + " were requested");
    std::vector<ArrayView> views;
    for (int i = 0; i < inputs; ++i) views.push_back(view_of(prhs[i], row.inputs[static_cast<std::size_t>(i)].name));
    MomentArguments arguments = bind_arguments(row.inputs, views, Conformance::leading);
    CallOptions options = read_options(row, nrhs, prhs, arguments);
    return {row, arguments, std::move(options), unread_inputs(row, prhs, views, arguments)};
}

// What the gateway holds for each entry of a box at once: the array of the moments, the
// accuracies the box is summed into, and with info the arrays of the bounds and cancelled bits.
double box_entry_bytes(bool info) { return sizeof(double) + sizeof(Accuracy) + (info ? 2 * sizeof(double) : 0); }

// The single moment, or with 'All' the box's dimensions only: its arrays are made by the host
// before the box is summed into them.
Result evaluate(const FunctionRow& row, int nlhs, int nrhs, const mxArray* prhs[]) {
    const Call call = read_call(row, nlhs, nrhs, prhs);
    Result result;
    result.exact_asked = call.options.precision == Precision::exact;
    if (call.options.all) {
        const MomentBox box = moment_box(row, call.arguments, call.options.precision, box_entry_bytes(nlhs > 1));
        result.all = true;
        const std::size_t dimensions = std::max<std::size_t>(2, box.extent.size());
        result.dimensions = static_cast<mwSize>(dimensions);
        result.extent = static_cast<mwSize*>(std::malloc(dimensions * sizeof(mwSize)));
        if (!result.extent) throw std::bad_alloc();
        for (std::size_t k = 0; k < dimensions; ++k)
            result.extent[k] = k < box.extent.size() ? static_cast<mwSize>(box.extent[k]) : 1;
        return result;
    }
    result.moment = evaluate_function(row, call.arguments, call.options.evaluation, call.options.precision,
                                      &result.accuracy);
    return result;
}

// The box into the host's arrays (error_bound and cancellation_bits unless null); the method
// of every entry into `method`, and the warning, if any entry earns one, into `warning`.
void evaluate_into(const FunctionRow& row, int nlhs, int nrhs, const mxArray* prhs[], mxArray* moments,
                   mxArray* error_bounds, mxArray* cancellation, char (&method)[16], char (&warning)[1024]) {
    const Call call = read_call(row, nlhs, nrhs, prhs);
    const MomentBox box = moment_box(row, call.arguments, call.options.precision,
                                     box_entry_bytes(error_bounds != nullptr));
    const auto count = static_cast<std::size_t>(box.count);
    std::vector<Accuracy> accuracies(count);
    std::span<double> m(mxGetPr(moments), count);
    evaluate_box(row, call.arguments, box, call.options.evaluation, call.options.precision, m, accuracies);
    for (std::size_t i = 0; i < count; ++i) {
        if (error_bounds) mxGetPr(error_bounds)[i] = accuracies[i].error_bound;
        if (cancellation) mxGetPr(cancellation)[i] = accuracies[i].cancellation_bits;
    }
    std::snprintf(method, sizeof method, "%s", count > 0 && accuracies[0].method ? accuracies[0].method : "");
    std::snprintf(warning, sizeof warning, "%s",
                  box_inaccuracy_message(box, m, accuracies, "'Precision', 'exact'").c_str());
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
    auto caught = [&] {
        // The message does not name the function: both hosts put its name before the text.
        const Failure failure = current_failure();
        const char* identifier = error_identifier(failure.kind);
        try {
            throw;
        } catch (const OptionError&) {
            identifier = option_identifier;
        } catch (...) {
        }
        std::snprintf(raised.identifier, sizeof raised.identifier, "%s", identifier);
        std::snprintf(raised.message, sizeof raised.message, "%s", failure.message.c_str());
        failed = true;
    };
    // The call read first, so that the warning of unread input elements comes before any sum,
    // and before the sum's own failures (a warning made an error leaves here like an error).
    try {
        const Call call = read_call(function_named(function), nlhs, nrhs, prhs);
        std::snprintf(warning, sizeof warning, "%s", call.unread.c_str());
    } catch (...) {
        caught();
    }
    if (failed) raise(raised);
    if (warning[0]) mexWarnMsgIdAndTxt(ignored_input_identifier, "%s", warning);
    warning[0] = '\0';
    try {
        result = evaluate(function_named(function), nlhs, nrhs, prhs);
        if (!result.all && !result.exact_asked && inaccurate(result.moment, result.accuracy))
            std::snprintf(warning, sizeof warning, "%s",
                          inaccurate_message(result.moment, result.accuracy, "'Precision', 'exact'").c_str());
    } catch (...) {
        caught();
    }
    if (failed) {
        end_session_if_asked();
        raise(raised);
    }
    if (!result.all) {
        end_session_if_asked();
        // A warning the user made an error (warning('error', ...)) leaves here like an error.
        if (warning[0]) mexWarnMsgIdAndTxt(inaccurate_identifier, "%s", warning);
        plhs[0] = mxCreateDoubleScalar(result.moment);
        if (nlhs > 1) plhs[1] = info_struct(result.accuracy);
        return;
    }
    // The box: its arrays made by the host first (which frees them should anything below
    // fail), then summed into inside a try of their own.
    mxArray* moments = mxCreateNumericArray(result.dimensions, result.extent, mxDOUBLE_CLASS, mxREAL);
    mxArray* error_bounds = nullptr;
    mxArray* cancellation = nullptr;
    if (nlhs > 1) {
        error_bounds = mxCreateNumericArray(result.dimensions, result.extent, mxDOUBLE_CLASS, mxREAL);
        cancellation = mxCreateNumericArray(result.dimensions, result.extent, mxDOUBLE_CLASS, mxREAL);
    }
    std::free(result.extent);
    char method[16] = "";
    try {
        evaluate_into(function_named(function), nlhs, nrhs, prhs, moments, error_bounds, cancellation, method, warning);
    } catch (...) {
        caught();
    }
    end_session_if_asked();
    if (failed) raise(raised);
    if (warning[0]) mexWarnMsgIdAndTxt(inaccurate_identifier, "%s", warning);
    plhs[0] = moments;
    if (nlhs > 1) {
        const char* fields[] = {"error_bound", "cancellation_bits", "method"};
        mxArray* info = mxCreateStructMatrix(1, 1, 3, fields);
        mxSetField(info, 0, "error_bound", error_bounds);
        mxSetField(info, 0, "cancellation_bits", cancellation);
        mxSetField(info, 0, "method", mxCreateString(method));
        plhs[1] = info;
    }
}

}  // namespace mvnmoments::mex
