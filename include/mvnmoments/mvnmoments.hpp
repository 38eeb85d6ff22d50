// mvnmoments: a thin C++ layer over the C API (mvnmoments.h), header-only: the same calls
// with exceptions instead of statuses and a problem that frees itself.
//
//     #include <mvnmoments/mvnmoments.hpp>
//
//     const double sigma[] = {2, 1, 1, 3}, s[] = {2, 2};
//     double m = mvnmoments::api::moment("normprod", {mvnmoments::api::matrix(sigma, 2, 2),
//                                                     mvnmoments::api::vector(s, 2)});  // 8
//     mvnmoments::api::Options exact;
//     exact.precision("exact");
//     mvnmoments::api::Problem p("normprod", {mvnmoments::api::matrix(sigma, 2, 2),
//                                             mvnmoments::api::vector(s, 2)}, exact);
//     double same = p.evaluate();
//     mvnmoments::api::Box box = mvnmoments::api::moment_box("normprod", {mvnmoments::api::matrix(sigma, 2, 2),
//                                                                         mvnmoments::api::vector(s, 2)});
//     // box.extent {3, 3}, box.moments[8] == 8
//
// Every failure throws mvnmoments::api::Error, whose identifier() is the one every host reports
// ("mvnmoments:size", ...). Arrays are read, never copied, for as long as a Problem lives. The
// structs that carry a size (Accuracy, the schedule, the function's row) come with it set.
#ifndef MVNMOMENTS_HPP
#define MVNMOMENTS_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "mvnmoments/mvnmoments.h"

namespace mvnmoments::api {

// A failed call: its status, the identifier and the message of the C API's error.
class Error : public std::runtime_error {
public:
    Error(mvnmoments_status status, const mvnmoments_error& error)
        : std::runtime_error(error.message), status_(status), identifier_(error.identifier) {}
    mvnmoments_status status() const noexcept { return status_; }
    const std::string& identifier() const noexcept { return identifier_; }

private:
    mvnmoments_status status_;
    std::string identifier_;
};

namespace detail {
// Calls f(&error) and throws its failure.
template <class F>
void checked(F&& f) {
    mvnmoments_error error;
    const mvnmoments_status status = f(&error);
    if (status != MVNMOMENTS_OK) throw Error(status, error);
}
}  // namespace detail

// A rows-by-columns(-by-pages) column-major array, and a vector of k values (k-by-1).
inline mvnmoments_array matrix(const double* data, std::int64_t rows, std::int64_t columns, std::int64_t pages = 1) {
    return {data, rows * columns * pages, {rows, columns, pages}, pages == 1 ? 2 : 3};
}
inline mvnmoments_array vector(const double* data, std::int64_t k) { return matrix(data, k, 1); }

// The options, from the library's defaults.
class Options {
public:
    Options() noexcept { mvnmoments_options_init(&options_); }
    // k >= 1 threads over fixed blocks (the same bits for every k), 0 every core.
    Options& threads(int k) noexcept {
        options_.threads = k;
        return *this;
    }
    // "double", "quad" or "exact"; the string must outlive the calls that read it.
    Options& precision(const char* name) noexcept {
        options_.precision = name;
        return *this;
    }
    // The covariance of the quadratic forms' normal vector, n·n values column-major.
    Options& sigma(const double* covariance) noexcept {
        options_.sigma = covariance;
        return *this;
    }
    // Asked about every millisecond of work on the calling thread; nonzero stops the call
    // (mvnmoments::Error with MVNMOMENTS_INTERRUPTED). The hook must return, not throw.
    Options& interrupt(mvnmoments_interrupt_hook hook, void* context) noexcept {
        options_.interrupt = hook;
        options_.interrupt_context = context;
        return *this;
    }
    const mvnmoments_options* get() const noexcept { return &options_; }

private:
    mvnmoments_options options_;
};

// What is known of a result's accuracy (mvnmoments_accuracy), with its size set and nothing
// known yet; an array of them is an array of mvnmoments_accuracy.
struct Accuracy : mvnmoments_accuracy {
    Accuracy() noexcept : mvnmoments_accuracy() { mvnmoments_accuracy_init(this); }
};
static_assert(sizeof(Accuracy) == sizeof(mvnmoments_accuracy), "an Accuracy is an mvnmoments_accuracy");

// The names of the functions there are, in the library's order.
inline std::vector<std::string> function_names() {
    std::vector<std::string> names;
    for (int i = 0; i < mvnmoments_function_count(); ++i) names.emplace_back(mvnmoments_function_name(i));
    return names;
}

// What a function takes (mvnmoments_function_query): its inputs, options and precisions.
inline mvnmoments_function_info function_info(const char* function) {
    mvnmoments_function_info info{};
    info.size = sizeof info;
    detail::checked([&](mvnmoments_error* e) { return mvnmoments_function_query(function, &info, e); });
    return info;
}

// The moment function(inputs).
inline double moment(const char* function, std::initializer_list<mvnmoments_array> inputs, const Options& options = {},
                     Accuracy* accuracy = nullptr) {
    double m = 0;
    detail::checked([&](mvnmoments_error* e) {
        return mvnmoments_moment(function, inputs.begin(), static_cast<int>(inputs.size()), options.get(), &m, accuracy,
                                 e);
    });
    return m;
}

// Every moment below s (mvnmoments_moment_box): the moments in column-major order, the first
// exponent fastest, their accuracies, and the box's extents s_i + 1.
struct Box {
    std::vector<double> moments;
    std::vector<Accuracy> accuracies;
    std::vector<std::int64_t> extent;
};
inline Box moment_box(const char* function, std::initializer_list<mvnmoments_array> inputs,
                      const Options& options = {}) {
    const int count = static_cast<int>(inputs.size());
    std::size_t extents = 0, entries = 0;
    Box box;
    // The shape first, then the box itself.
    box.extent.resize(MVNMOMENTS_MAX_BOX_EXTENTS);
    detail::checked([&](mvnmoments_error* e) {
        return mvnmoments_moment_box_shape(function, inputs.begin(), count, options.get(), box.extent.data(),
                                           box.extent.size(), &extents, &entries, e);
    });
    box.extent.resize(extents);
    box.moments.resize(entries);
    box.accuracies.resize(entries);
    detail::checked([&](mvnmoments_error* e) {
        return mvnmoments_moment_box(function, inputs.begin(), count, options.get(), box.moments.data(), entries,
                                     box.accuracies.data(), nullptr, e);
    });
    return box;
}

namespace detail {
// The text of mvnmoments_inaccuracy, in a buffer that grows until the text fits; "" for none.
inline std::string inaccuracy(const double* moments, const Accuracy* accuracies, const std::int64_t* extent,
                              int extents, const char* ask_exact) {
    for (std::size_t size = 1024;; size *= 4) {
        std::string text(size, '\0');
        if (!mvnmoments_inaccuracy(moments, accuracies, extent, extents, ask_exact, text.data(), size)) return {};
        const std::size_t length = std::strlen(text.c_str());
        if (length + 1 < size) return text.substr(0, length);
    }
}
}  // namespace detail

// The warning a result earns (mvnmoments:inaccurate, fewer than 8 certain digits), or "" for
// none; ask_exact is how the caller's program asks for the correctly rounded moment.
inline std::string inaccuracy(double moment, const Accuracy& accuracy,
                              const char* ask_exact = "Options::precision(\"exact\")") {
    return detail::inaccuracy(&moment, &accuracy, nullptr, 0, ask_exact);
}
// The one warning of a box: how many entries earn it, and the worst.
inline std::string inaccuracy(const Box& box, const char* ask_exact = "Options::precision(\"exact\")") {
    if (box.moments.empty()) return {};
    return detail::inaccuracy(box.moments.data(), box.accuracies.data(), box.extent.data(),
                              static_cast<int>(box.extent.size()), ask_exact);
}

// A problem that can be evaluated whole or in blocks; it frees itself.
class Problem {
public:
    Problem(const char* function, std::initializer_list<mvnmoments_array> inputs, const Options& options = {}) {
        detail::checked([&](mvnmoments_error* e) {
            return mvnmoments_problem_create(function, inputs.begin(), static_cast<int>(inputs.size()), options.get(),
                                             &problem_, e);
        });
    }
    Problem(const Problem&) = delete;
    Problem& operator=(const Problem&) = delete;
    Problem(Problem&& other) noexcept : problem_(std::exchange(other.problem_, nullptr)) {}
    Problem& operator=(Problem&& other) noexcept {
        std::swap(problem_, other.problem_);
        return *this;
    }
    ~Problem() { mvnmoments_problem_free(problem_); }

    // The moment, on the options' threads (their precision is the problem's).
    double evaluate(const Options& options = {}, Accuracy* accuracy = nullptr) const {
        double m = 0;
        detail::checked(
            [&](mvnmoments_error* e) { return mvnmoments_evaluate(problem_, options.get(), &m, accuracy, e); });
        return m;
    }
    mvnmoments_schedule schedule() const {
        mvnmoments_schedule s;
        mvnmoments_schedule_init(&s);
        detail::checked([&](mvnmoments_error* e) { return mvnmoments_problem_schedule(problem_, &s, e); });
        return s;
    }
    // The encoded partial sums of blocks [first, last), shared among `workers` threads (0: one
    // per core; the same bytes for every count).
    std::vector<unsigned char> evaluate_blocks(std::int64_t first, std::int64_t last, int workers = 1) const {
        unsigned char* bytes = nullptr;
        std::size_t size = 0;
        detail::checked([&](mvnmoments_error* e) {
            return mvnmoments_evaluate_blocks(problem_, first, last, workers, &bytes, &size, e);
        });
        std::vector<unsigned char> out(bytes, bytes + size);
        mvnmoments_bytes_free(bytes);
        return out;
    }
    // The moment from partials that cover every block once, in any order.
    double combine(const std::vector<std::vector<unsigned char>>& partials, Accuracy* accuracy = nullptr) const {
        std::vector<const unsigned char*> data;
        std::vector<std::size_t> sizes;
        for (const std::vector<unsigned char>& p : partials) {
            data.push_back(p.data());
            sizes.push_back(p.size());
        }
        double m = 0;
        detail::checked([&](mvnmoments_error* e) {
            return mvnmoments_combine(problem_, data.data(), sizes.data(), data.size(), &m, accuracy, e);
        });
        return m;
    }
    const mvnmoments_problem* get() const noexcept { return problem_; }

private:
    mvnmoments_problem* problem_ = nullptr;
};

}  // namespace mvnmoments::api

#endif  // MVNMOMENTS_HPP
