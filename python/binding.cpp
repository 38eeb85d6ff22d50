// The Python module _mvnmoments: the six evaluators over NumPy arrays that the package's
// __init__.py has already shaped (float64, Fortran order) and checked. The sizes are checked
// again here, so that no call reads outside its arrays. The GIL is released while a moment
// is computed; a core error becomes the Python exception of its kind with the same
// identifier as in MATLAB and Octave, as the attribute `identifier`. Ctrl-C stops a long call
// with KeyboardInterrupt.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <tuple>
#include <vector>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "core/block_partials.hpp"
#include "core/error.hpp"
#include "core/moment_problem.hpp"
#include "normal/product_moment_with_mean.hpp"
#include "normal/product_moment_zero_mean.hpp"
#include "quadform/form_product_moment.hpp"

namespace py = pybind11;
using Array = py::array_t<double, py::array::f_style | py::array::forcecast>;

namespace mvnmoments {
namespace {

PyObject* exception_type(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::nargin:
        case ErrorKind::type: return PyExc_TypeError;
        case ErrorKind::size:
        case ErrorKind::exponent:
        case ErrorKind::partials: return PyExc_ValueError;
        case ErrorKind::overflow: return PyExc_OverflowError;
        case ErrorKind::memory: return PyExc_MemoryError;
        case ErrorKind::interrupted: return PyExc_KeyboardInterrupt;
        case ErrorKind::eig:
        case ErrorKind::internal: break;
    }
    return PyExc_RuntimeError;
}

// Sets the Python error: an instance of the kind's type carrying `identifier`.
void set_error(PyObject* type, const char* identifier, const char* message) {
    PyObject* error = PyObject_CallFunction(type, "s", message);
    if (!error) return;  // the failure to build it is the error now
    PyObject* id = PyUnicode_FromString(identifier);
    if (id) {
        PyObject_SetAttrString(error, "identifier", id);
        Py_DECREF(id);
    }
    PyErr_SetObject(type, error);
    Py_DECREF(error);
}

void translate(std::exception_ptr failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const Error& e) {
        set_error(exception_type(e.kind()), e.identifier(), e.what());
    } catch (const std::bad_alloc&) {
        set_error(PyExc_MemoryError, error_identifier(ErrorKind::memory),
                  "not enough memory for the working storage of this moment");
    }
}

void require(bool condition, const std::string& message) {
    if (!condition) throw Error(ErrorKind::size, message);
}

// Ctrl-C and progress for one call: the evaluators' check runs on this (the calling) thread
// with the GIL taken back, runs Python's signal handlers and the progress callback, and
// keeps the exception either raises for the moment the evaluation has unwound.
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
            py::gil_scoped_acquire gil;
            if (PyErr_CheckSignals() == 0 && !progress_.is_none()) {
                PyObject* result = PyObject_CallFunction(progress_.ptr(), "LL", static_cast<long long>(done),
                                                         static_cast<long long>(total));
                Py_XDECREF(result);
            }
            if (!PyErr_Occurred()) return false;
            PyErr_Fetch(&type_, &value_, &trace_);
            return true;
        };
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
    py::object progress_;
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* trace_ = nullptr;
};

EvaluationOptions options(std::optional<int> threads, Watching& watching) {
    if (threads && *threads < 0) throw Error(ErrorKind::type, "threads must be None or a count >= 0");
    return EvaluationOptions{threads, watching.check()};
}

std::int64_t order(const Array& square) {
    require(square.ndim() == 2 && square.shape(0) == square.shape(1), "expected a square matrix");
    return square.shape(0);
}

// The sizes of each function's arrays, checked so that no evaluation reads outside them.
std::int64_t zero_mean_order(const Array& sigma, const Array& s) {
    const std::int64_t n = order(sigma);
    require(s.size() == n, "s must hold one exponent per row of sigma");
    return n;
}

std::int64_t with_mean_order(const Array& mu, const Array& sigma, const Array& s) {
    const std::int64_t n = order(sigma);
    require(mu.size() == n && s.size() == n, "mu and s must hold one element per row of sigma");
    return n;
}

struct FormSizes {
    std::int64_t n, p;
};
// mu, if given, is the mean of formprodmu.
FormSizes form_sizes(const Array* mu, const Array& a, const Array& s) {
    require(a.ndim() == 3 && a.shape(0) == a.shape(1), "a must be an (n, n, p) array");
    const FormSizes sizes{a.shape(0), a.shape(2)};
    require(s.size() == sizes.p, "s must hold one exponent per matrix of a");
    require(!mu || mu->size() == sizes.n, "mu must hold one element per row of a");
    return sizes;
}

// formprodmu's mean; an empty one may come without storage and still means a mean of length 0.
const double* mean_data(const Array& mu) {
    static constexpr double no_elements[1] = {0.0};
    return mu.size() ? mu.data() : no_elements;
}

// The moment with the GIL released: the arrays stay alive and unchanged meanwhile, held by
// the caller's references.
template <class Evaluate>
double released(Watching& watching, Evaluate&& evaluate) {
    try {
        py::gil_scoped_release release;
        return evaluate();
    } catch (const Error& e) {
        if (e.kind() == ErrorKind::interrupted) watching.raise_pending();
        throw;
    }
}

double normprod(const Array& sigma, const Array& s, std::optional<int> threads, py::object progress, bool quad) {
    const std::int64_t n = zero_mean_order(sigma, s);
    Watching watching(std::move(progress));
    const EvaluationOptions o = options(threads, watching);
    return released(watching, [&] {
        return quad ? product_moment_zero_mean_quad(sigma.data(), s.data(), n, o)
                    : product_moment_zero_mean(sigma.data(), s.data(), n, o);
    });
}

double normprodmu(const Array& mu, const Array& sigma, const Array& s, std::optional<int> threads,
                  py::object progress, bool quad) {
    const std::int64_t n = with_mean_order(mu, sigma, s);
    Watching watching(std::move(progress));
    const EvaluationOptions o = options(threads, watching);
    return released(watching, [&] {
        return quad ? product_moment_with_mean_quad(mu.data(), sigma.data(), s.data(), n, o)
                    : product_moment_with_mean(mu.data(), sigma.data(), s.data(), n, o);
    });
}

double formprod(const Array* mu, const Array& a, const Array& s, std::optional<int> threads, py::object progress) {
    const auto [n, p] = form_sizes(mu, a, s);
    Watching watching(std::move(progress));
    const EvaluationOptions o = options(threads, watching);
    return released(watching, [&] {
        double result = 0.0;
        if (mu) {
            form_product_moment_with_mean(result, mean_data(*mu), a.data(), s.data(), n, p, o);
        } else {
            form_product_moment(result, a.data(), s.data(), n, p, o);
        }
        return result;
    });
}

// One moment as a problem whose blocks can be evaluated apart, for mvnmoments.distributed:
// made from the function's name and its arrays (already checked by the package), which it
// holds for as long as it lives.
class Problem {
public:
    Problem(const std::string& function, std::vector<Array> arrays) : arrays_(std::move(arrays)) {
        auto arity = [&](std::size_t count) {
            if (arrays_.size() != count) throw Error(ErrorKind::nargin, function + " takes " + std::to_string(count) + " arrays");
        };
        if (function == "normprod" || function == "normprodx") {
            arity(2);
            const Array &sigma = arrays_[0], &s = arrays_[1];
            const std::int64_t n = zero_mean_order(sigma, s);
            problem_ = function == "normprod" ? product_moment_zero_mean_problem(sigma.data(), s.data(), n)
                                              : product_moment_zero_mean_quad_problem(sigma.data(), s.data(), n);
        } else if (function == "normprodmu" || function == "normprodmux") {
            arity(3);
            const Array &mu = arrays_[0], &sigma = arrays_[1], &s = arrays_[2];
            const std::int64_t n = with_mean_order(mu, sigma, s);
            problem_ = function == "normprodmu" ? product_moment_with_mean_problem(mu.data(), sigma.data(), s.data(), n)
                                                : product_moment_with_mean_quad_problem(mu.data(), sigma.data(), s.data(), n);
        } else if (function == "formprod") {
            arity(2);
            const Array &a = arrays_[0], &s = arrays_[1];
            const auto [n, p] = form_sizes(nullptr, a, s);
            problem_ = form_product_moment_problem(a.data(), s.data(), n, p);
        } else if (function == "formprodmu") {
            arity(3);
            const Array &mu = arrays_[0], &a = arrays_[1], &s = arrays_[2];
            const auto [n, p] = form_sizes(&mu, a, s);
            problem_ = form_product_moment_with_mean_problem(mean_data(mu), a.data(), s.data(), n, p);
        } else {
            throw Error(ErrorKind::type, "unknown function " + function);
        }
    }

    py::dict schedule() const {
        const BlockSchedule s = problem_->schedule();
        py::dict d;
        d["term_count"] = s.term_count;
        d["block_size"] = s.block_size;
        d["block_count"] = s.block_count;
        d["fingerprint"] = s.fingerprint;
        d["bytes_per_block"] = s.bytes_per_block;
        d["seconds_per_block"] = static_cast<double>(s.block_size) * problem_->nanoseconds_per_term() * 1e-9;
        return d;
    }

    // (fingerprint, first, last, bytes_per_block, bytes) of blocks [first, last).
    py::tuple evaluate_blocks(std::int64_t first, std::int64_t last, int threads) const {
        if (threads < 0) throw Error(ErrorKind::type, "threads must be a count >= 0");
        BlockPartials part;
        {
            py::gil_scoped_release release;
            part = mvnmoments::evaluate_blocks(*problem_, first, last, threads);
        }
        return py::make_tuple(part.fingerprint, part.first, part.last, part.bytes_per_block,
                              py::bytes(reinterpret_cast<const char*>(part.bytes.data()), part.bytes.size()));
    }

    double combine(const std::vector<std::tuple<std::uint64_t, std::int64_t, std::int64_t, int, py::bytes>>& parts) const {
        std::vector<BlockPartials> partials;
        for (const auto& [fingerprint, first, last, bytes_per_block, bytes] : parts) {
            const std::string_view view(bytes);
            BlockPartials& part = partials.emplace_back();
            part.fingerprint = fingerprint;
            part.first = first;
            part.last = last;
            part.bytes_per_block = bytes_per_block;
            part.bytes.resize(view.size());
            std::memcpy(part.bytes.data(), view.data(), view.size());
        }
        return mvnmoments::combine(*problem_, partials);
    }

private:
    std::vector<Array> arrays_;
    std::unique_ptr<MomentProblem> problem_;
};

}  // namespace
}  // namespace mvnmoments

PYBIND11_MODULE(_mvnmoments, m) {
    using namespace mvnmoments;
    using py::arg;
    m.doc() = "The evaluators of mvnmoments; use the functions of the package mvnmoments.";
    py::register_exception_translator(translate);
    // progress: None, or a callable(done, total) called about every millisecond of work.
    m.def("normprod",
          [](const Array& sigma, const Array& s, std::optional<int> t, py::object progress) {
              return normprod(sigma, s, t, std::move(progress), false);
          },
          arg("sigma"), arg("s"), arg("threads") = py::none(), arg("progress") = py::none());
    m.def("normprodx",
          [](const Array& sigma, const Array& s, std::optional<int> t, py::object progress) {
              return normprod(sigma, s, t, std::move(progress), true);
          },
          arg("sigma"), arg("s"), arg("threads") = py::none(), arg("progress") = py::none());
    m.def("normprodmu",
          [](const Array& mu, const Array& sigma, const Array& s, std::optional<int> t, py::object progress) {
              return normprodmu(mu, sigma, s, t, std::move(progress), false);
          },
          arg("mu"), arg("sigma"), arg("s"), arg("threads") = py::none(), arg("progress") = py::none());
    m.def("normprodmux",
          [](const Array& mu, const Array& sigma, const Array& s, std::optional<int> t, py::object progress) {
              return normprodmu(mu, sigma, s, t, std::move(progress), true);
          },
          arg("mu"), arg("sigma"), arg("s"), arg("threads") = py::none(), arg("progress") = py::none());
    m.def("formprod",
          [](const Array& a, const Array& s, std::optional<int> t, py::object progress) {
              return formprod(nullptr, a, s, t, std::move(progress));
          },
          arg("a"), arg("s"), arg("threads") = py::none(), arg("progress") = py::none());
    m.def("formprodmu",
          [](const Array& mu, const Array& a, const Array& s, std::optional<int> t, py::object progress) {
              return formprod(&mu, a, s, t, std::move(progress));
          },
          arg("mu"), arg("a"), arg("s"), arg("threads") = py::none(), arg("progress") = py::none());
    py::class_<Problem>(m, "Problem")
        .def(py::init<const std::string&, std::vector<Array>>(), arg("function"), arg("arrays"))
        .def("schedule", &Problem::schedule)
        .def("evaluate_blocks", &Problem::evaluate_blocks, arg("first"), arg("last"), arg("threads") = 1)
        .def("combine", &Problem::combine, arg("partials"));
}
