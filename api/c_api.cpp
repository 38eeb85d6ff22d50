// The C API (include/mvnmoments/mvnmoments.h) over the function table. Each entry point runs
// its body inside one try; whatever the core throws becomes a Failure there and leaves as a
// status and the caller's error text, so no exception crosses into C.

#include "mvnmoments/mvnmoments.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "core/contract/accuracy.hpp"
#include "core/schedule/block_partials.hpp"
#include "core/contract/function_rows.hpp"
#include "core/contract/error.hpp"
#include "core/contract/failure.hpp"
#include "api/function_table.hpp"
#include "api/moment_box.hpp"
#include "core/contract/moment_arguments.hpp"
#include "core/schedule/moment_problem.hpp"
#include "core/schedule/partials_encoding.hpp"

// The problem, which reads the caller's arrays: nothing copied.
struct mvnmoments_problem {
    // Owned by the handle, so deleting the handle deletes the problem too. The arrays the problem
    // reads must outlive it.
    std::unique_ptr<mvnmoments::MomentProblem> problem;
};

namespace mvnmoments {
namespace {

// The header's bits are the table's.
static_assert(MVNMOMENTS_OPTION_THREADS == threads_option && MVNMOMENTS_OPTION_PRECISION == precision_option &&
              MVNMOMENTS_OPTION_SIGMA == sigma_option && MVNMOMENTS_OPTION_ALL == all_option);
static_assert(MVNMOMENTS_PRECISION_DOUBLE == precision_bit(Precision::binary64) &&
              MVNMOMENTS_PRECISION_QUAD == precision_bit(Precision::binary128) &&
              MVNMOMENTS_PRECISION_EXACT == precision_bit(Precision::exact));
// The statuses' values are the ABI's: written in the header, never renumbered.
static_assert(MVNMOMENTS_OK == 0 && MVNMOMENTS_NARGIN == 1 && MVNMOMENTS_TYPE == 2 && MVNMOMENTS_SIZE == 3 &&
              MVNMOMENTS_EXPONENT == 4 && MVNMOMENTS_OVERFLOW == 5 && MVNMOMENTS_EIG == 6 && MVNMOMENTS_MEMORY == 7 &&
              MVNMOMENTS_INTERRUPTED == 8 && MVNMOMENTS_PARTIALS == 9 && MVNMOMENTS_INTERNAL == 10 &&
              MVNMOMENTS_FILE == 11 && MVNMOMENTS_COVARIANCE == 12);
static_assert(MVNMOMENTS_MAX_BOX_EXTENTS == most_box_exponents);
// Every struct that grows at its end begins with its size.
static_assert(offsetof(mvnmoments_options, size) == 0 && offsetof(mvnmoments_accuracy, size) == 0 &&
              offsetof(mvnmoments_schedule, size) == 0 && offsetof(mvnmoments_function_info, size) == 0);
static_assert(std::ranges::all_of(function_rows,
                                  [](const FunctionInfo& row) { return row.inputs.size() <= MVNMOMENTS_MAX_INPUTS; }),
              "MVNMOMENTS_MAX_INPUTS is too small for a row");

// The one mapping from error kinds to C statuses. mvnmoments_status_string searches it backwards,
// so two kinds that shared a status would also share the description of whichever comes first in
// its list.
mvnmoments_status status_of(ErrorKind kind) noexcept {
    switch (kind) {
        case ErrorKind::nargin: return MVNMOMENTS_NARGIN;
        case ErrorKind::type: return MVNMOMENTS_TYPE;
        case ErrorKind::size: return MVNMOMENTS_SIZE;
        case ErrorKind::exponent: return MVNMOMENTS_EXPONENT;
        case ErrorKind::overflow: return MVNMOMENTS_OVERFLOW;
        case ErrorKind::eig: return MVNMOMENTS_EIG;
        case ErrorKind::memory: return MVNMOMENTS_MEMORY;
        case ErrorKind::interrupted: return MVNMOMENTS_INTERRUPTED;
        case ErrorKind::partials: return MVNMOMENTS_PARTIALS;
        case ErrorKind::file: return MVNMOMENTS_FILE;
        case ErrorKind::covariance: return MVNMOMENTS_COVARIANCE;
        // Shares the return after the switch with a value that matches no case. Having no default
        // lets a compiler warn when a new kind is left out.
        case ErrorKind::internal: break;
    }
    return MVNMOMENTS_INTERNAL;
}

// text into a buffer of `capacity` bytes, NUL-terminated; a cut falls before a UTF-8
// continuation byte, so the text stays whole characters.
template <std::size_t capacity>
void copy_text(char (&to)[capacity], const char* text) noexcept {
    std::size_t length = std::strlen(text);
    // Equality already counts as too long, because the NUL needs a byte of its own.
    if (length >= capacity) {
        // text[length] is the first byte dropped. If it continues a character, the loop walks back
        // to that character's first byte and drops it whole. With a capacity of 8 and a two-byte
        // character at bytes 6 and 7, length starts at 7, steps back to 6, and 6 bytes are kept.
        length = capacity - 1;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xc0) == 0x80) --length;
    }
    std::memcpy(to, text, length);
    to[length] = '\0';
}

// The status of the body; on failure the caller's error (if any) says what went wrong.
template <class Body>
mvnmoments_status guarded(mvnmoments_error* error, Body&& body) noexcept {
    // The caller's error struct is left untouched on success, so its text means something only
    // after a status other than MVNMOMENTS_OK.
    try {
        body();
        return MVNMOMENTS_OK;
    } catch (...) {
        // Taken inside the handler, while the exception is still the current one.
        const Failure failure = current_failure();
        // A null error is allowed: the caller then gets the status without the texts.
        if (error) {
            // The identifier from the kind: the Failure's strings are empty when there was no
            // memory left for them.
            copy_text(error->identifier, error_identifier(failure.kind));
            copy_text(error->message, failure.message.empty() ? "no memory for the message" : failure.message.c_str());
        }
        // Status and identifier both come from the same kind, so they cannot disagree.
        return status_of(failure.kind);
    }
}

// The pointer, which must not be null.
template <class T>
T* required(T* pointer, const char* what) {
    // Ends in MVNMOMENTS_TYPE through guarded. The pointer is returned so that a caller can test
    // and use it in one expression.
    if (!pointer) throw Error(ErrorKind::type, std::string(what) + " must not be a null pointer");
    return pointer;
}

// The null test has to come first: function_named takes a string_view, and building one from a
// null pointer is undefined.
const FunctionRow& row_named(const char* function) { return function_named(required(function, "the function name")); }

// Data for arrays without elements, which are never read: a null pointer would stand for an
// absent input (a form without a mean) to the evaluators.
constexpr double no_elements[1] = {0.0};

// A caller's array as the shared checker reads it, once it is a well-formed array: counts that
// are no counts would reach the evaluators as sizes.
ArrayView view_of(const mvnmoments_array& in, const std::string& which) {
    if (in.elements < 0 || in.extent[0] < 0 || in.extent[1] < 0 || in.extent[2] < 0)
        throw Error(ErrorKind::type, which + " has a negative element count or dimension");
    if (in.dimensions < 2)
        throw Error(ErrorKind::type, which + " has " + std::to_string(in.dimensions) +
                                         " dimensions; an array has at least 2 (a vector is k-by-1)");
    if (in.dimensions > 3)
        throw Error(ErrorKind::type,
                    which + " has " + std::to_string(in.dimensions) + " dimensions; the inputs have at most 3");
    if (in.dimensions == 2 && in.extent[2] != 1)
        throw Error(ErrorKind::size, which + " has 2 dimensions and a third extent of " + std::to_string(in.extent[2]) +
                                         "; it must be 1");
    // The extents must account for the elements, so that no array is read beyond its end or
    // taken for a larger one (a 99-by-99 matrix of 2 elements).
    const std::string shape = std::to_string(in.extent[0]) + "-by-" + std::to_string(in.extent[1]) +
                              (in.dimensions == 3 ? "-by-" + std::to_string(in.extent[2]) : "");
    __int128 product = static_cast<__int128>(in.extent[0]) * in.extent[1];
    if (product <= in.elements || in.extent[2] == 0) product *= in.extent[2];  // no overflow
    if (product != in.elements)
        throw Error(ErrorKind::size, which + " is " + shape + " but has " + std::to_string(in.elements) + " elements");
    if (!in.data && in.elements > 0)
        throw Error(ErrorKind::type, which + " has " + std::to_string(in.elements) + " elements at a null pointer");
    return {in.data ? in.data : no_elements, in.elements, {in.extent[0], in.extent[1], in.extent[2]}, in.dimensions};
}

MomentArguments bound_arguments(const FunctionRow& row, const mvnmoments_array* inputs, int input_count) {
    if (input_count < 0)
        throw Error(ErrorKind::nargin,
                    std::string(row.name) + " got a negative number of inputs (" + std::to_string(input_count) + ")");
    if (input_count > 0) required(inputs, "inputs");
    std::vector<ArrayView> views;
    for (int i = 0; i < input_count; ++i)
        views.push_back(view_of(inputs[i], "input " + std::to_string(i + 1) + " of " + std::string(row.name)));
    return bind_arguments(row.inputs, views, Conformance::exact);
}

// The arguments with the options' covariance of the quadratic forms: sigma, n·n values by
// contract, or sigma_array, whose shape the shared checker holds against A's order.
MomentArguments with_covariance(const FunctionRow& row, MomentArguments arguments, const mvnmoments_options& options) {
    if (!options.sigma && !options.sigma_array) return arguments;
    if (!row.takes(sigma_option))
        throw Error(ErrorKind::nargin, std::string(row.name) + " takes no sigma in its options");
    if (options.sigma && options.sigma_array)
        throw Error(ErrorKind::nargin, "the options give the covariance twice, as sigma and as sigma_array");
    const std::int64_t n = arguments.n;
    if (options.sigma_array)
        bind_form_covariance(view_of(*options.sigma_array, "sigma"), arguments, "sigma");
    else
        bind_form_covariance({options.sigma, n * n, {n, n, 1}, 2}, arguments, "sigma");
    return arguments;
}

// The options as this library reads them: a caller's of an older header has fewer fields,
// and those it lacks take their defaults; a newer one's fields this library does not know
// would be ignored silently, so such options are refused.
mvnmoments_options read_options(const mvnmoments_options* options) {
    mvnmoments_options read;
    mvnmoments_options_init(&read);
    if (!options) return read;
    if (options->size == 0 || options->size > sizeof(mvnmoments_options))
        throw Error(ErrorKind::type, "the options' size is " + std::to_string(options->size) + ", this library's " +
                                         std::to_string(sizeof(mvnmoments_options)) +
                                         "; fill the options after mvnmoments_options_init");
    const auto has = [&](std::size_t offset, std::size_t size) { return options->size >= offset + size; };
    if (has(offsetof(mvnmoments_options, threads), sizeof options->threads)) read.threads = options->threads;
    if (has(offsetof(mvnmoments_options, precision), sizeof options->precision)) read.precision = options->precision;
    if (has(offsetof(mvnmoments_options, sigma), sizeof options->sigma)) read.sigma = options->sigma;
    if (has(offsetof(mvnmoments_options, interrupt_context), sizeof options->interrupt_context)) {
        read.interrupt = options->interrupt;
        read.interrupt_context = options->interrupt_context;
    }
    if (has(offsetof(mvnmoments_options, sigma_array), sizeof options->sigma_array))
        read.sigma_array = options->sigma_array;
    if (has(offsetof(mvnmoments_options, box_entry_bytes), sizeof options->box_entry_bytes))
        read.box_entry_bytes = options->box_entry_bytes;
    return read;
}

// Carries over only the threads and the interrupt hook. The precision and sigma belong to building
// the problem and are read by precision_of and with_covariance.
EvaluationOptions evaluation_options(const mvnmoments_options& options) {
    EvaluationOptions evaluation;
    // A negative count leaves the default of EvaluationOptions in place; 0 and above go through
    // checked_threads.
    if (options.threads >= 0) evaluation.threads = checked_threads(options.threads);
    if (const mvnmoments_interrupt_hook hook = options.interrupt) {
        void* const context = options.interrupt_context;
        // Hook and context are captured by value. mvnmoments_evaluate passes a temporary as the
        // options, which is gone before the evaluation starts, so a captured reference would
        // dangle.
        evaluation.check = [hook, context](std::int64_t done, std::int64_t total) {
            return hook(context, done, total) != 0;
        };
    }
    return evaluation;
}

// A null name becomes an unset precision, which FunctionRow::problem replaces with the row's
// default.
std::optional<Precision> precision_of(const mvnmoments_options& options) {
    if (!options.precision) return std::nullopt;
    return precision_named(options.precision);
}

// A call as the entry points take it: the function's row, the options as this library reads
// them, and the checked arguments with the options' covariance, in that order of checks.
struct Call {
    // Refers into the static function table, so it stays valid after read_call returns.
    const FunctionRow& row;
    mvnmoments_options options;
    MomentArguments arguments;
};
Call read_call(const char* function, const mvnmoments_array* inputs, int input_count,
               const mvnmoments_options* options) {
    const FunctionRow& row = row_named(function);
    // Read before the inputs, so options of a wrong size are reported even when the inputs are
    // wrong too.
    const mvnmoments_options o = read_options(options);
    // The inputs have to be bound before the covariance, which takes its n from them.
    return {row, o, with_covariance(row, bound_arguments(row, inputs, input_count), o)};
}

// The size of a caller's struct that grows at its end, checked: 0 is a struct nobody set, and
// one larger than this library's has fields it could neither fill nor leave meaningful.
template <class Struct>
std::size_t checked_size(std::size_t size, const char* what, const char* init) {
    if (size == 0 || size > sizeof(Struct))
        throw Error(ErrorKind::type, std::string("the ") + what + "'s size is " + std::to_string(size) +
                                         ", this library's " + std::to_string(sizeof(Struct)) + "; set it with " +
                                         init);
    return size;
}

// The fields of `full` that lie within the first `size` bytes into the caller's struct at
// `out`, whose size field then holds `size`: a caller of an older header has fewer fields,
// and nothing beyond them is written.
template <class Struct>
void store_within(void* out, Struct full, std::size_t size) {
    full.size = size;
    std::memcpy(out, &full, size);
}

// The caller's accuracies: the first one's size, checked, is every entry's and the array's
// stride (null: none asked for).
struct AccuracyOut {
    unsigned char* data = nullptr;
    std::size_t size = 0;
};
AccuracyOut accuracy_out(mvnmoments_accuracy* accuracy) {
    if (!accuracy) return {};
    return {reinterpret_cast<unsigned char*>(accuracy),
            checked_size<mvnmoments_accuracy>(accuracy->size, "accuracy", "mvnmoments_accuracy_init")};
}

void store(const AccuracyOut& out, std::size_t index, const Accuracy& accuracy) {
    if (!out.data) return;
    store_within(out.data + index * out.size,
                 mvnmoments_accuracy{0, accuracy.error_bound, accuracy.cancellation_bits, accuracy.method,
                                     accuracy.correctly_rounded},
                 out.size);
}

// The box of a call, checked for memory with what the caller holds for each entry: its
// buffers (a moment, and an accuracy of `accuracy_bytes` when it asks for them) or all it says
// it holds, and the library's own copy of the accuracies.
MomentBox planned_box(const Call& call, std::size_t accuracy_bytes) {
    const double caller = std::max(static_cast<double>(call.options.box_entry_bytes),
                                   static_cast<double>(sizeof(double) + accuracy_bytes));
    return moment_box(call.row, call.arguments, precision_of(call.options),
                      caller + (accuracy_bytes > 0 ? sizeof(Accuracy) : 0));
}

// The names of the row's inputs in call order, an array that lives as long as the library.
const char* const* input_names(const FunctionRow& row) {
    static const std::vector<std::vector<const char*>> names = [] {
        std::vector<std::vector<const char*>> all;
        for (const FunctionRow& r : function_table()) {
            std::vector<const char*> inputs;
            for (const auto& input : r.inputs) inputs.push_back(input.name.data());
            all.push_back(std::move(inputs));
        }
        return all;
    }();
    const std::span<const FunctionRow> table = function_table();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (&table[i] == &row) return names[i].data();
    throw Error(ErrorKind::internal, std::string(row.name) + " is not a row of the table");
}

// The reference is good only while the caller keeps the handle; mvnmoments_problem_free ends both.
const MomentProblem& problem_of(const mvnmoments_problem* problem) {
    return *required(problem, "the problem")->problem;
}

}  // namespace
}  // namespace mvnmoments

using namespace mvnmoments;

extern "C" MVNMOMENTS_API const char* mvnmoments_version(void) { return library_version(); }

// Finds the kind whose status this is and returns its description, so the texts live with the
// error kinds and are not repeated here.
extern "C" MVNMOMENTS_API const char* mvnmoments_status_string(mvnmoments_status status) {
    if (status == MVNMOMENTS_OK) return "no error";
    // Has to list each kind that status_of maps; one left out would be described as an unknown
    // status.
    for (const ErrorKind kind : {ErrorKind::nargin, ErrorKind::type, ErrorKind::size, ErrorKind::exponent,
                                 ErrorKind::overflow, ErrorKind::eig, ErrorKind::memory, ErrorKind::interrupted,
                                 ErrorKind::partials, ErrorKind::file, ErrorKind::covariance, ErrorKind::internal})
        if (status_of(kind) == status) return error_description(kind);
    return "unknown status";
}

extern "C" MVNMOMENTS_API void mvnmoments_options_init(mvnmoments_options* options) {
    if (options)
        *options = {sizeof(mvnmoments_options), MVNMOMENTS_SEQUENTIAL, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
}

extern "C" MVNMOMENTS_API void mvnmoments_accuracy_init(mvnmoments_accuracy* accuracy) {
    if (accuracy) *accuracy = {sizeof(mvnmoments_accuracy), std::numeric_limits<double>::quiet_NaN(), 0, "", 0};
}

extern "C" MVNMOMENTS_API void mvnmoments_schedule_init(mvnmoments_schedule* schedule) {
    if (schedule) *schedule = {sizeof(mvnmoments_schedule), 0, 0, 0, 0};
}

extern "C" MVNMOMENTS_API int mvnmoments_function_count(void) { return static_cast<int>(function_table().size()); }

// The rows' names are string literals, so their views end in a NUL.
extern "C" MVNMOMENTS_API const char* mvnmoments_function_name(int index) {
    // Valid indices run from 0 to the count less 1. An index outside gives null, so a caller can
    // also loop until the first null.
    if (index < 0 || index >= mvnmoments_function_count()) return nullptr;
    return function_table()[static_cast<std::size_t>(index)].name.data();
}

// The rows' strings are literals, so their views end in a NUL; the arrays of their inputs'
// names are made once, on the first query (a failed allocation leaves them to the next).
extern "C" MVNMOMENTS_API mvnmoments_status mvnmoments_function_query(const char* function,
                                                                      mvnmoments_function_info* info,
                                                                      mvnmoments_error* error) {
    return guarded(error, [&] {
        const FunctionRow& row = row_named(function);
        mvnmoments_function_info& out = *required(info, "info");
        if (out.size == 0)
            throw Error(ErrorKind::type, "the info's size is 0; set it to sizeof(mvnmoments_function_info)");
        mvnmoments_function_info full{};
        full.size = std::min(out.size, sizeof full);
        full.name = row.name.data();
        full.summary = row.summary.data();
        full.input_count = static_cast<int>(row.inputs.size());
        full.inputs = input_names(row);
        full.options = row.option_bits();
        full.precision = precision_name(row.precision);
        full.precisions = row.precisions;
        // The fields that fit in the caller's struct, which may be an older header's.
        std::memcpy(&out, &full, full.size);
    });
}

extern "C" MVNMOMENTS_API mvnmoments_status mvnmoments_moment(const char* function, const mvnmoments_array* inputs,
                                                              int input_count, const mvnmoments_options* options,
                                                              double* moment, mvnmoments_accuracy* accuracy,
                                                              mvnmoments_error* error) {
    return guarded(error, [&] {
        const Call call = read_call(function, inputs, input_count, options);
        const FunctionRow& row = call.row;
        const mvnmoments_options& o = call.options;
        const MomentArguments& arguments = call.arguments;
        const EvaluationOptions evaluation = evaluation_options(o);
        const AccuracyOut out = accuracy_out(accuracy);
        Accuracy a;
        *required(moment, "moment") = evaluate_function(row, arguments, evaluation, precision_of(o), &a);
        store(out, 0, a);
    });
}

extern "C" MVNMOMENTS_API mvnmoments_status mvnmoments_moment_box(const char* function, const mvnmoments_array* inputs,
                                                                  int input_count, const mvnmoments_options* options,
                                                                  double* moments, size_t length,
                                                                  mvnmoments_accuracy* accuracies, size_t* count,
                                                                  mvnmoments_error* error) {
    if (count) *count = 0;
    return guarded(error, [&] {
        const Call call = read_call(function, inputs, input_count, options);
        const FunctionRow& row = call.row;
        const mvnmoments_options& o = call.options;
        const MomentArguments& arguments = call.arguments;
        const AccuracyOut out = accuracy_out(accuracies);
        const MomentBox box = planned_box(call, out.data ? out.size : 0);
        const auto entries = static_cast<std::size_t>(box.count);
        if (count) *count = entries;
        if (length < entries)
            throw Error(ErrorKind::size, "the box of " + std::string(row.name) + " has " + std::to_string(entries) +
                                             " moments; the buffer holds " + std::to_string(length));
        if (entries > 0) required(moments, "moments");
        std::vector<Accuracy> a(accuracies ? entries : 0);
        evaluate_box(row, arguments, box, evaluation_options(o), precision_of(o), std::span<double>(moments, entries),
                     a);
        for (std::size_t i = 0; i < a.size(); ++i) store(out, i, a[i]);
    });
}

extern "C" MVNMOMENTS_API mvnmoments_status mvnmoments_moment_box_shape(const char* function,
                                                                        const mvnmoments_array* inputs, int input_count,
                                                                        const mvnmoments_options* options,
                                                                        int64_t* extent, size_t length, size_t* extents,
                                                                        size_t* count, mvnmoments_error* error) {
    if (extents) *extents = 0;
    if (count) *count = 0;
    return guarded(error, [&] {
        const Call call = read_call(function, inputs, input_count, options);
        // Checked as the box with accuracies, the larger of its two memory checks.
        const MomentBox box = planned_box(call, sizeof(mvnmoments_accuracy));
        if (extents) *extents = box.extent.size();
        if (count) *count = static_cast<std::size_t>(box.count);
        if (length < box.extent.size())
            throw Error(ErrorKind::size, "the box of " + std::string(call.row.name) + " has " +
                                             std::to_string(box.extent.size()) + " extents; the buffer holds " +
                                             std::to_string(length));
        if (!box.extent.empty()) std::copy(box.extent.begin(), box.extent.end(), required(extent, "extent"));
    });
}

extern "C" MVNMOMENTS_API int mvnmoments_inaccuracy(const double* moments, const mvnmoments_accuracy* accuracies,
                                                    const int64_t* extent, int extents, const char* ask_exact,
                                                    char* message, size_t size) {
    if (message && size > 0) message[0] = '\0';
    if (!moments || !accuracies || extents < 0 || (extents > 0 && !extent)) return 0;
    if (accuracies->size == 0 || accuracies->size > sizeof(mvnmoments_accuracy)) return 0;
    try {
        MomentBox box;
        box.count = 1;
        for (int k = 0; k < extents; ++k) {
            // No buffer holds a box whose count leaves int64.
            if (extent[k] < 1 || __builtin_mul_overflow(box.count, extent[k], &box.count)) return 0;
            box.extent.push_back(extent[k]);
        }
        const auto count = static_cast<std::size_t>(box.count);
        // Entries of the first one's size, their fields beyond it at their defaults.
        const std::size_t stride = accuracies->size;
        const auto* data = reinterpret_cast<const unsigned char*>(accuracies);
        std::vector<Accuracy> a(count);
        for (std::size_t i = 0; i < count; ++i) {
            mvnmoments_accuracy entry;
            mvnmoments_accuracy_init(&entry);
            std::memcpy(&entry, data + i * stride, stride);
            a[i] = {entry.error_bound, entry.cancellation_bits, entry.method ? entry.method : "",
                    entry.correctly_rounded != 0};
        }
        const std::string_view ask = ask_exact ? ask_exact : "the precision 'exact'";
        std::string text;
        if (extents > 0) {
            text = box_inaccuracy_message(box, std::span<const double>(moments, count), a, ask);
        } else if (std::string_view(a[0].method) != "exact" && inaccurate(moments[0], a[0])) {
            text = inaccurate_message(moments[0], a[0], ask);
        }
        if (text.empty()) return 0;
        if (message && size > 0) {
            const std::size_t length = std::min(text.size(), size - 1);
            std::memcpy(message, text.data(), length);
            message[length] = '\0';
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

extern "C" MVNMOMENTS_API mvnmoments_status mvnmoments_problem_create(const char* function,
                                                                      const mvnmoments_array* inputs, int input_count,
                                                                      const mvnmoments_options* options,
                                                                      mvnmoments_problem** problem,
                                                                      mvnmoments_error* error) {
    // Cleared first, so a failed call leaves a null handle, which mvnmoments_problem_free accepts.
    if (problem) *problem = nullptr;
    return guarded(error, [&] {
        const Call call = read_call(function, inputs, input_count, options);
        const FunctionRow& row = call.row;
        // Only the precision and sigma matter here and are fixed in the problem. The threads and
        // interrupt hook are taken from the options given to mvnmoments_evaluate.
        const mvnmoments_options& o = call.options;
        const MomentArguments& arguments = call.arguments;
        mvnmoments_problem*& out = *required(problem, "problem");
        // The handle is assigned only once the problem exists; if the factory throws, the caller
        // keeps the null from above.
        out = new mvnmoments_problem{row.problem(arguments, precision_of(o))};
    });
}

// Deleting a null pointer does nothing, so a handle that was never created may be passed.
extern "C" MVNMOMENTS_API void mvnmoments_problem_free(mvnmoments_problem* problem) { delete problem; }

extern "C" MVNMOMENTS_API mvnmoments_status mvnmoments_evaluate(const mvnmoments_problem* problem,
                                                                const mvnmoments_options* options, double* moment,
                                                                mvnmoments_accuracy* accuracy,
                                                                mvnmoments_error* error) {
    return guarded(error, [&] {
        const MomentProblem& p = problem_of(problem);
        const EvaluationOptions evaluation = evaluation_options(read_options(options));
        const AccuracyOut out = accuracy_out(accuracy);
        Accuracy a;
        *required(moment, "moment") = evaluate(p, evaluation, &a);
        store(out, 0, a);
    });
}

extern "C" MVNMOMENTS_API mvnmoments_status mvnmoments_problem_schedule(const mvnmoments_problem* problem,
                                                                        mvnmoments_schedule* schedule,
                                                                        mvnmoments_error* error) {
    return guarded(error, [&] {
        const MomentProblem& p = problem_of(problem);
        mvnmoments_schedule& out = *required(schedule, "schedule");
        const std::size_t size = checked_size<mvnmoments_schedule>(out.size, "schedule", "mvnmoments_schedule_init");
        const BlockSchedule s = p.schedule();
        store_within(&out, mvnmoments_schedule{0, s.term_count, s.block_size, s.block_count, s.fingerprint}, size);
    });
}

extern "C" MVNMOMENTS_API mvnmoments_status mvnmoments_evaluate_blocks(const mvnmoments_problem* problem, int64_t first,
                                                                       int64_t last, int workers, unsigned char** bytes,
                                                                       size_t* size, mvnmoments_error* error) {
    if (bytes) *bytes = nullptr;
    if (size) *size = 0;
    return guarded(error, [&] {
        const MomentProblem& p = problem_of(problem);
        unsigned char*& out = *required(bytes, "bytes");
        std::size_t& out_size = *required(size, "size");
        const std::vector<std::byte> encoded = encode_partials(
            evaluate_blocks(p, first, last, checked_threads(workers)));
        void* buffer = std::malloc(encoded.size());
        if (!buffer) throw std::bad_alloc();
        std::memcpy(buffer, encoded.data(), encoded.size());
        out = static_cast<unsigned char*>(buffer);
        out_size = encoded.size();
    });
}

// Keeps malloc and free in the same library, which matters where the caller uses another C
// runtime. Null is accepted.
extern "C" MVNMOMENTS_API void mvnmoments_bytes_free(unsigned char* bytes) { std::free(bytes); }

extern "C" MVNMOMENTS_API mvnmoments_status mvnmoments_combine(const mvnmoments_problem* problem,
                                                               const unsigned char* const* partials,
                                                               const size_t* sizes, size_t count, double* moment,
                                                               mvnmoments_accuracy* accuracy, mvnmoments_error* error) {
    return guarded(error, [&] {
        const MomentProblem& p = problem_of(problem);
        const AccuracyOut out = accuracy_out(accuracy);
        if (count > 0) {
            required(partials, "partials");
            required(sizes, "sizes");
        }
        std::vector<BlockPartials> decoded;
        decoded.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::string which = "partials[" + std::to_string(i) + "]";
            const auto* data = reinterpret_cast<const std::byte*>(required(partials[i], which.c_str()));
            try {
                decoded.push_back(decode_partials({data, sizes[i]}));
            } catch (const Error& e) {  // the message says which of the caller's buffers it is
                throw Error(e.kind(), which + ": " + e.what());
            }
        }
        Accuracy a;
        *required(moment, "moment") = combine(p, decoded, &a);
        store(out, 0, a);
    });
}
