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
//
// Every failure throws mvnmoments::api::Error, whose identifier() is the one every host reports
// ("mvnmoments:size", ...). Arrays are read, never copied, for as long as a Problem lives.
#ifndef MVNMOMENTS_HPP
#define MVNMOMENTS_HPP

#include <cstddef>
#include <cstdint>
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

// What is known of a result's accuracy (mvnmoments_accuracy).
using Accuracy = mvnmoments_accuracy;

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
        detail::checked([&](mvnmoments_error* e) { return mvnmoments_problem_schedule(problem_, &s, e); });
        return s;
    }
    // The encoded partial sums of blocks [first, last) on `threads` threads (0: every core).
    std::vector<unsigned char> evaluate_blocks(std::int64_t first, std::int64_t last, int threads = 1) const {
        unsigned char* bytes = nullptr;
        std::size_t size = 0;
        detail::checked([&](mvnmoments_error* e) {
            return mvnmoments_evaluate_blocks(problem_, first, last, threads, &bytes, &size, e);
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
