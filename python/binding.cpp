// The Python module _mvnmoments: every function of the table over NumPy arrays that the
// package's __init__.py has already converted (float64, Fortran order; a (p, n, n) stack of
// matrices moved to the library's n-by-n-by-p; a batch of exponent vectors a column each);
// their shapes are checked here by the library's shared rules, exactly (square matrices,
// vectors of the right length). The GIL is released while a moment is computed; a failure
// becomes the Python exception of its kind carrying the identifier MATLAB and Octave
// report, as the attribute `identifier`. Ctrl-C stops a long call with KeyboardInterrupt.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/contract/accuracy.hpp"
#include "core/schedule/block_partials.hpp"
#include "core/contract/error.hpp"
#include "core/contract/exponents.hpp"
#include "core/contract/failure.hpp"
#include "api/function_table.hpp"
#include "api/moment_box.hpp"
#include "core/schedule/partials_encoding.hpp"

namespace py = pybind11;
using Array = py::array_t<double, py::array::f_style | py::array::forcecast>;

namespace mvnmoments {
namespace {

// The docstrings of the functions, generated from help/ at build time.
struct Docstring {
    std::string_view function, text;
};
constexpr Docstring docstrings[] = {
#include "docstrings.inc"
};

std::string_view docstring(std::string_view function) {
    for (const Docstring& d : docstrings)
        if (d.function == function) return d.text;
    return {};
}

PyObject* exception_type(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::nargin:
        case ErrorKind::type: return PyExc_TypeError;
        case ErrorKind::size:
        case ErrorKind::exponent:
        case ErrorKind::partials:
        case ErrorKind::covariance:
        case ErrorKind::file: return PyExc_ValueError;
        case ErrorKind::overflow: return PyExc_OverflowError;
        case ErrorKind::memory: return PyExc_MemoryError;
        case ErrorKind::interrupted: return PyExc_KeyboardInterrupt;
        case ErrorKind::eig:
        case ErrorKind::internal: break;
    }
    return PyExc_RuntimeError;
}

// Sets the Python error: an instance of `type` carrying `identifier`.
void set_error(PyObject* type, const std::string& identifier, const std::string& message) {
    PyObject* error = PyObject_CallFunction(type, "s", message.c_str());
    if (!error) return;  // the failure to build it is the error now
    PyObject* id = PyUnicode_FromString(identifier.c_str());
    if (id) {
        PyObject_SetAttrString(error, "identifier", id);
        Py_DECREF(id);
    }
    PyErr_SetObject(type, error);
    Py_DECREF(error);
}

void set_error(const Failure& failure) {
    set_error(exception_type(failure.kind), error_identifier(failure.kind), failure.message);
}

void translate(std::exception_ptr thrown) {
    try {
        if (thrown) std::rethrow_exception(thrown);
    } catch (const Error&) {
        set_error(current_failure());
    } catch (const std::bad_alloc&) {
        set_error(current_failure());
    } catch (const std::length_error&) {
        set_error(current_failure());
    }
}

// Ctrl-C and progress for one call: the evaluators' check runs on this (the calling) thread
// with the GIL taken back, runs Python's signal handlers and the progress callback, and
// keeps the exception either raises for the moment the evaluation has unwound. A batch of
// moments reports its progress in moments instead: progress(moments done, as a float that
// counts the one under way by its terms done, moments).
class Watching {
public:
    explicit Watching(py::object progress) : progress_(std::move(progress)) {}
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;
    ~Watching() {
        Py_XDECREF(type_);
        Py_XDECREF(value_);
        Py_XDECREF(trace_);
    }

    InterruptCheck check() {
        return [this](std::int64_t done, std::int64_t total) {
            return poll([&](PyObject* progress) {
                return PyObject_CallFunction(progress, "LL", static_cast<long long>(done),
                                             static_cast<long long>(total));
            });
        };
    }

    // The check of moment `index` of a batch of `count`.
    InterruptCheck check(std::int64_t index, std::int64_t count) {
        return [this, index, count](std::int64_t done, std::int64_t total) {
            const double part = total > 0 && done < total ? static_cast<double>(done) / static_cast<double>(total) : 0;
            return between(static_cast<double>(index) + part, count);
        };
    }

    // Whether the last poll is a millisecond of work ago: between two moments of a batch, as
    // often as inside one.
    bool due() const { return std::chrono::steady_clock::now() - last_ >= std::chrono::milliseconds(1); }

    // The check between two moments of a batch, `done` of `count` finished.
    bool between(double done, std::int64_t count) {
        return poll([&](PyObject* progress) {
            return PyObject_CallFunction(progress, "dL", done, static_cast<long long>(count));
        });
    }

    // After Error(interrupted): the Python exception that stopped the call, if there is one,
    // with the identifier; then it is raised.
    void raise_pending() {
        if (!type_) return;
        PyErr_NormalizeException(&type_, &value_, &trace_);
        if (value_) {
            PyObject* id = PyUnicode_FromString(error_identifier(ErrorKind::interrupted));
            if (id) {
                PyObject_SetAttrString(value_, "identifier", id);
                Py_DECREF(id);
            }
        }
        PyErr_Restore(type_, value_, trace_);
        type_ = value_ = trace_ = nullptr;
        throw py::error_already_set();
    }

private:
    // Python's signal handlers, then (unless they raised) report(progress); true, with the
    // exception kept, when either raised.
    template <class Report>
    bool poll(Report report) {
        py::gil_scoped_acquire gil;
        last_ = std::chrono::steady_clock::now();
        if (PyErr_CheckSignals() == 0 && !progress_.is_none()) {
            PyObject* result = report(progress_.ptr());
            Py_XDECREF(result);
        }
        if (!PyErr_Occurred()) return false;
        PyErr_Fetch(&type_, &value_, &trace_);
        return true;
    }

    py::object progress_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* trace_ = nullptr;
};

// An int as Python writes it, or for one of more digits than a message shows (or than str
// gives), its length in bits.
std::string int_text(const py::int_& k) {
    const auto bits = k.attr("bit_length")().cast<std::size_t>();
    if (bits <= 128) return py::str(static_cast<const py::handle&>(k)).cast<std::string>();
    const bool negative = PyObject_RichCompareBool(k.ptr(), py::int_(0).ptr(), Py_LT) == 1;
    return std::string(negative ? "a negative" : "an") + " int of " + std::to_string(bits) + " bits";
}

// The thread count of the library's one rule: None is the sequential order. A count that is
// no int is a TypeError, a count out of range a ValueError, both with mvnmoments:type.
std::optional<int> thread_count(const py::object& threads) {
    if (threads.is_none()) return std::nullopt;
    if (PyBool_Check(threads.ptr()) || !PyIndex_Check(threads.ptr())) {
        set_error(PyExc_TypeError, error_identifier(ErrorKind::type),
                  "threads must be None or an int; got " + std::string(Py_TYPE(threads.ptr())->tp_name));
        throw py::error_already_set();
    }
    const py::int_ k = py::reinterpret_steal<py::int_>(PyNumber_Index(threads.ptr()));
    double value = PyLong_AsDouble(k.ptr());
    if (value == -1.0 && PyErr_Occurred()) {  // beyond any double: out of range all the same
        PyErr_Clear();
        value = HUGE_VAL;
    }
    try {
        return checked_threads(value, int_text(k));
    } catch (const Error& e) {
        set_error(PyExc_ValueError, e.identifier(), e.what());
        throw py::error_already_set();
    }
}

// An array as the shared shape rules see it: a scalar is 1-by-1, a vector k-by-1.
ArrayView view_of(const Array& array) {
    ArrayView view;
    view.data = array.data();
    view.elements = static_cast<std::int64_t>(array.size());
    const auto ndim = static_cast<int>(array.ndim());
    view.dimensions = std::max(2, ndim);
    view.extent = {ndim >= 1 ? static_cast<std::int64_t>(array.shape(0)) : 1,
                   ndim >= 2 ? static_cast<std::int64_t>(array.shape(1)) : 1,
                   ndim >= 3 ? static_cast<std::int64_t>(array.shape(2)) : 1};
    return view;
}

// The arrays of a call, and the covariance of the quadratic forms when one is given.
MomentArguments bound(const FunctionRow& row, const std::vector<Array>& arrays, const std::optional<Array>& sigma) {
    std::vector<ArrayView> views;
    for (const Array& array : arrays) views.push_back(view_of(array));
    MomentArguments arguments = bind_arguments(row.inputs, views, Conformance::exact);
    if (sigma) {
        if (!row.takes(sigma_option)) throw Error(ErrorKind::nargin, std::string(row.name) + " takes no sigma");
        bind_form_covariance(view_of(*sigma), arguments);
    }
    return arguments;
}

// The precision a caller names, or the row's default for None. A name that is none of the
// row's precisions is a bad value: ValueError, with MATLAB's and Octave's mvnmoments:type
// (a precision that is no str is refused before, as TypeError).
std::optional<Precision> precision_of(const FunctionRow& row, const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    try {
        const Precision p = precision_named(*name);
        if (!(row.precisions & precision_bit(p))) {
            std::string offered;
            for (const Precision q : {Precision::binary64, Precision::binary128, Precision::exact})
                if (row.precisions & precision_bit(q))
                    offered += (offered.empty() ? "'" : ", '") + std::string(precision_name(q)) + "'";
            throw Error(ErrorKind::type, std::string(row.name) + " does not offer the precision '" + precision_name(p) +
                                             "'; it offers " + offered);
        }
        return p;
    } catch (const Error& e) {
        set_error(PyExc_ValueError, e.identifier(), e.what());
        throw py::error_already_set();
    }
}

// (moment, error bound, cancelled bits, method, warning or None), with the GIL released while the moment is
// computed: the arrays stay alive and unchanged meanwhile, held by the caller's references.
py::tuple moment(const FunctionRow& row, const std::vector<Array>& arrays, const std::optional<Array>& sigma,
                 const py::object& threads, py::object progress, const std::optional<std::string>& precision) {
    const MomentArguments arguments = bound(row, arrays, sigma);
    const std::optional<Precision> chosen = precision_of(row, precision);
    Watching watching(std::move(progress));
    const EvaluationOptions options{thread_count(threads), watching.check()};
    Accuracy accuracy;
    double m = 0;
    try {
        py::gil_scoped_release release;
        m = evaluate_function(row, arguments, options, chosen, &accuracy);
    } catch (const Error& e) {
        if (e.kind() == ErrorKind::interrupted) watching.raise_pending();
        throw;
    }
    const bool warns = std::string_view(accuracy.method) != "exact" && inaccurate(m, accuracy);
    return py::make_tuple(
        m, accuracy.error_bound, accuracy.cancellation_bits, accuracy.method,
        warns ? py::object(py::str(inaccurate_message(m, accuracy, "precision='exact'"))) : py::none());
}

// The box of every moment below s as (moments, error bounds, cancelled bits, method, warning
// or None), the arrays of shape (s_1 + 1, ..., s_k + 1) in Fortran order, the GIL released as
// for one moment.
py::tuple moment_box_of(const FunctionRow& row, const std::vector<Array>& arrays, const std::optional<Array>& sigma,
                        const py::object& threads, py::object progress, const std::optional<std::string>& precision) {
    const MomentArguments arguments = bound(row, arrays, sigma);
    const std::optional<Precision> chosen = precision_of(row, precision);
    // Held for each entry at once: the three arrays and the accuracies the box is summed into.
    constexpr double entry_bytes = 3 * sizeof(double) + sizeof(Accuracy);
    const MomentBox box = moment_box(row, arguments, chosen, entry_bytes);
    const std::vector<py::ssize_t> shape(box.extent.begin(), box.extent.end());
    py::array_t<double, py::array::f_style> moments(shape), bounds(shape), bits(shape);
    const auto count = static_cast<std::size_t>(box.count);
    std::vector<Accuracy> accuracies(count);
    Watching watching(std::move(progress));
    const EvaluationOptions options{thread_count(threads), watching.check()};
    try {
        py::gil_scoped_release release;
        evaluate_box(row, arguments, box, options, chosen, std::span<double>(moments.mutable_data(), count),
                     accuracies);
    } catch (const Error& e) {
        if (e.kind() == ErrorKind::interrupted) watching.raise_pending();
        throw;
    }
    double* b = bounds.mutable_data();
    double* c = bits.mutable_data();
    for (std::size_t i = 0; i < count; ++i) {
        b[i] = accuracies[i].error_bound;
        c[i] = accuracies[i].cancellation_bits;
    }
    const std::string warning = box_inaccuracy_message(box, std::span<const double>(moments.data(), count), accuracies,
                                                       "precision='exact'");
    return py::make_tuple(moments, bounds, bits, count > 0 ? accuracies[0].method : "",
                          warning.empty() ? py::object(py::none()) : py::object(py::str(warning)));
}

// The input of the exponents among a row's inputs.
std::size_t exponents_input(const FunctionRow& row) {
    for (std::size_t i = 0; i < row.inputs.size(); ++i)
        if (row.inputs[i].role == InputRole::exponents) return i;
    throw Error(ErrorKind::internal, std::string(row.name) + " has no exponents");
}

// Row `index` of exponents whose leading (batch) axes are `shape`, as NumPy indexes it:
// "s[1, 2]", the last axis varying fastest.
std::string row_name(const InputRule& input, const std::vector<std::int64_t>& shape, std::int64_t index) {
    std::vector<std::int64_t> at(shape.size());
    for (std::size_t k = shape.size(); k-- > 0;) {
        at[k] = index % shape[k];
        index /= shape[k];
    }
    std::string name(input.name);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string where;
    for (const std::int64_t a : at) where += (where.empty() ? "" : ", ") + std::to_string(a);
    return name + "[" + where + "]";
}

// The failure of one row of a batch: an exponent's (its value, the order it makes, the
// storage it needs) names the row; any other is the other inputs' and stays as it is.
Error of_row(const Error& e, const std::string& row) {
    if (e.kind() == ErrorKind::exponent || e.kind() == ErrorKind::overflow || e.kind() == ErrorKind::memory)
        return Error(e.kind(), row + ": " + e.what());
    return e;
}

// A batch of moments: the exponents n-by-count (p-by-count for the forms), a column per
// moment, each the exponent vector of one call, the other arrays shared, and `shape` the
// batch axes (count their product). Returns (moments, error bounds, cancelled bits, methods,
// warning or None), each moment with exactly the bits of its single call. The shapes are
// checked once and every row's exponents before any moment is computed; then the rows are
// evaluated in order, with the GIL released, Ctrl-C and progress watched between rows as
// within one.
py::tuple moment_rows(const FunctionRow& row, const std::vector<Array>& arrays, const std::vector<std::int64_t>& shape,
                      const std::optional<Array>& sigma, const py::object& threads, py::object progress,
                      const std::optional<std::string>& precision) {
    const std::size_t e = exponents_input(row);
    const Array& exponents = arrays[e];
    std::int64_t count = 1;
    for (const std::int64_t k : shape) count *= k;
    if (exponents.ndim() != 2 || exponents.shape(1) != count)
        throw Error(ErrorKind::internal, "the exponents of a batch are no column per moment");
    const auto length = static_cast<std::int64_t>(exponents.shape(0));
    const std::vector<double> zeros(static_cast<std::size_t>(length), 0.0);
    const double* s = count > 0 ? exponents.data() : zeros.data();
    // The shapes, as the single call with the first row (or a row of zeros) checks them.
    std::vector<ArrayView> views;
    for (const Array& array : arrays) views.push_back(view_of(array));
    views[e] = ArrayView{s, length, {length, 1, 1}, 2};
    MomentArguments arguments = bind_arguments(row.inputs, views, Conformance::exact);
    if (sigma) {
        if (!row.takes(sigma_option)) throw Error(ErrorKind::nargin, std::string(row.name) + " takes no sigma");
        bind_form_covariance(view_of(*sigma), arguments);
    }
    const std::optional<Precision> chosen = precision_of(row, precision);
    const std::optional<int> k = thread_count(threads);
    for (std::int64_t i = 0; i < count; ++i) {
        try {
            round_exponents(s + i * length, length);
        } catch (const Error& error) {
            throw of_row(error, row_name(row.inputs[e], shape, i));
        }
    }
    const auto n = static_cast<std::size_t>(count);
    py::array_t<double> moments(static_cast<py::ssize_t>(count)), bounds(moments.size()), bits(moments.size());
    std::vector<Accuracy> accuracies(n);
    double* m = moments.mutable_data();
    Watching watching(std::move(progress));
    try {
        py::gil_scoped_release release;
        for (std::int64_t i = 0; i < count; ++i) {
            if (i > 0 && watching.due() && watching.between(static_cast<double>(i), count))
                throw Error(ErrorKind::interrupted, "interrupted");
            arguments.s = s + i * length;
            const EvaluationOptions options{k, watching.check(i, count)};
            try {
                m[i] = evaluate_function(row, arguments, options, chosen, &accuracies[static_cast<std::size_t>(i)]);
            } catch (const Error& error) {
                if (error.kind() == ErrorKind::interrupted) throw;
                throw of_row(error, row_name(row.inputs[e], shape, i));
            }
        }
    } catch (const Error& error) {
        if (error.kind() == ErrorKind::interrupted) watching.raise_pending();
        throw;
    }
    double* b = bounds.mutable_data();
    double* c = bits.mutable_data();
    py::list methods;
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = accuracies[i].error_bound;
        c[i] = accuracies[i].cancellation_bits;
        methods.append(accuracies[i].method);
    }
    const auto [warned, worst] = inaccurate_entries(std::span<const double>(m, n), accuracies);
    py::object warning = py::none();
    if (warned > 0)
        warning = py::str(std::to_string(warned) + " of " + std::to_string(count) + " moments (the worst at " +
                          row_name(row.inputs[e], shape, static_cast<std::int64_t>(worst)) +
                          "): " + inaccurate_message(m[worst], accuracies[worst], "precision='exact'"));
    return py::make_tuple(moments, bounds, bits, methods, warning);
}

// One moment as a problem whose blocks can be evaluated apart, for mvnmoments.distributed:
// made from the function's name and its arrays, which it holds for as long as it lives.
class Problem {
public:
    Problem(const std::string& function, std::vector<Array> arrays, const std::optional<std::string>& precision,
            std::optional<Array> sigma)
        : arrays_(std::move(arrays)), sigma_(std::move(sigma)) {
        const FunctionRow& row = function_named(function);
        problem_ = row.problem(bound(row, arrays_, sigma_), precision_of(row, precision));
    }

    py::dict schedule() const {
        const BlockSchedule s = problem_->schedule();
        py::dict d;
        d["term_count"] = s.term_count;
        d["block_size"] = s.block_size;
        d["block_count"] = s.block_count;
        d["fingerprint"] = s.fingerprint;
        d["format"] = sum_format_name(s.format);
        d["seconds_per_block"] = static_cast<double>(s.block_size) * problem_->nanoseconds_per_term() * 1e-9;
        return d;
    }

    // The partials of blocks [first, last), in the library's encoding.
    py::bytes evaluate_blocks(std::int64_t first, std::int64_t last, const py::object& threads) const {
        const int k = thread_count(threads).value_or(1);
        std::vector<std::byte> bytes;
        {
            py::gil_scoped_release release;
            bytes = encode_partials(mvnmoments::evaluate_blocks(*problem_, first, last, k));
        }
        return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

    double combine(const std::vector<py::bytes>& encoded) const {
        std::vector<BlockPartials> partials;
        for (const py::bytes& b : encoded) {
            const std::string_view view(b);
            partials.push_back(decode_partials(std::as_bytes(std::span(view.data(), view.size()))));
        }
        return mvnmoments::combine(*problem_, partials);
    }

private:
    std::vector<Array> arrays_;
    std::optional<Array> sigma_;
    std::unique_ptr<MomentProblem> problem_;
};

// What an input is to the package, which reads the stacks of matrices ("matrices") and the
// exponents ("exponents") by NumPy's conventions before they come here.
const char* role_name(InputRole role) {
    switch (role) {
        case InputRole::mean: return "mean";
        case InputRole::covariance: return "covariance";
        case InputRole::matrices: return "matrices";
        case InputRole::exponents: return "exponents";
    }
    return "";
}

py::list functions() {
    py::list out;
    for (const FunctionRow& row : function_table()) {
        py::dict d;
        d["name"] = std::string(row.name);
        d["summary"] = std::string(row.summary);
        py::list inputs, roles;
        for (const InputRule& rule : row.inputs) {
            std::string name(rule.name);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            inputs.append(name);
            roles.append(role_name(rule.role));
        }
        d["inputs"] = inputs;
        d["roles"] = roles;
        py::list options;
        for (const OptionRule& rule : row.options) options.append(std::string(rule.name));
        d["options"] = options;
        d["precision"] = precision_name(row.precision);
        d["doc"] = std::string(docstring(row.name));
        out.append(d);
    }
    return out;
}

}  // namespace
}  // namespace mvnmoments

PYBIND11_MODULE(_mvnmoments, m) {
    using namespace mvnmoments;
    using py::arg;
    m.doc() = "The evaluators of mvnmoments; use the functions of the package mvnmoments.";
    py::register_exception_translator(translate);
    m.def("functions", &functions, "The rows of the library's function table.");
    m.attr("version") = library_version();
    m.attr("inaccurate_identifier") = inaccurate_identifier;
    m.attr("warned_digits") = warned_digits;
    // Each function takes its arrays as a list; progress: None, or a callable(done, total)
    // called about every millisecond of work. rows: None for one moment, or the batch axes of
    // exponents handed over as a column per moment (see moment_rows).
    for (const FunctionRow& row : function_table()) {
        const FunctionRow* r = &row;
        m.def(
            std::string(row.name).c_str(),
            [r](const std::vector<Array>& arrays, const py::object& threads, py::object progress,
                const std::optional<std::string>& precision, const std::optional<Array>& sigma, bool all,
                const std::optional<std::vector<std::int64_t>>& rows) {
                if (rows) {
                    if (all) throw Error(ErrorKind::size, "all=True takes one exponent vector, not a batch of them");
                    return moment_rows(*r, arrays, *rows, sigma, threads, std::move(progress), precision);
                }
                if (all) return moment_box_of(*r, arrays, sigma, threads, std::move(progress), precision);
                return moment(*r, arrays, sigma, threads, std::move(progress), precision);
            },
            arg("arrays"), arg("threads") = py::none(), arg("progress") = py::none(), arg("precision") = py::none(),
            arg("sigma") = py::none(), arg("all") = false, arg("rows") = py::none());
    }
    py::class_<Problem>(m, "Problem")
        .def(
            py::init<const std::string&, std::vector<Array>, const std::optional<std::string>&, std::optional<Array>>(),
            arg("function"), arg("arrays"), arg("precision") = py::none(), arg("sigma") = py::none())
        .def("schedule", &Problem::schedule)
        .def("evaluate_blocks", &Problem::evaluate_blocks, arg("first"), arg("last"), arg("threads") = 1)
        .def("combine", &Problem::combine, arg("partials"));
}
