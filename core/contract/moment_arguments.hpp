#pragma once
// The arrays of one moment and the rules their shapes follow, checked in one place for every
// host. A host hands over each input as an ArrayView (its data, element count and first three
// dimensions) and gets back the checked MomentArguments or an Error(size) that names the
// input, what its shape requires and what was given.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace mvnmoments {

// What an input is to a moment, and so how its shape is read.
enum class InputRole {
    mean,        // mu: n values, n from the matrix input
    covariance,  // Sigma: n-by-n; n is its number of rows
    matrices,    // A: n-by-n-by-p (n-by-n for p = 1); n its first dimension, p its third
    exponents,   // s: one per row of Sigma (n) or per matrix of A (p)
};

struct InputRule {
    InputRole role;
    std::string_view name;  // as MATLAB's help writes it: "mu", "Sigma", "A", "s"
};

// The checked arrays of one call (column-major binary64), as the evaluators take them.
struct MomentArguments {
    const double* mu = nullptr;     // n values (functions with a mean), else nullptr
    const double* sigma = nullptr;  // n·n values: the covariance of the normal-vector functions
    // n·n values: the optional covariance of the quadratic forms ('Sigma'; nullptr: the identity).
    const double* form_sigma = nullptr;
    const double* a = nullptr;  // p matrices of n·n values (quadratic forms)
    std::int64_t a_page = 0;    // elements from one matrix of a to the next; 0: n·n
    const double* s = nullptr;  // the exponents as passed: n or p values
    std::int64_t n = 0;
    std::int64_t p = 0;  // number of matrices (quadratic forms)
};

// One input as a host holds it. A host that has scalars and vectors without dimensions
// passes a scalar as 1-by-1 and a vector of length k as k-by-1.
struct ArrayView {
    const double* data = nullptr;
    std::int64_t elements = 0;
    std::array<std::int64_t, 3> extent{0, 0, 1};  // dimensions 1 to 3; 1 beyond the array's own
    int dimensions = 2;                           // how many the array has (>= 2)
};

// How strictly a host's arrays must fit:
//   leading  MATLAB's and Octave's reading: Sigma is the leading n-by-n block of an array with
//            n rows and at least n·n elements, A has at least n columns, and vectors have at
//            least the elements needed; further elements are not read.
//   exact    Python's, the command line's and the C API's: matrices are square, A is
//            n-by-n-by-p with nothing beyond, and vectors hold exactly the elements needed.
enum class Conformance { leading, exact };

// The arguments of a function with these input rules, or Error(nargin) for the wrong number
// of inputs and Error(size) for shapes that do not fit. Names in messages are the rules'
// names, lower-cased for exact conformance ("sigma must be a square matrix; got 2-by-3").
MomentArguments bind_arguments(std::span<const InputRule> rules, std::span<const ArrayView> inputs,
                               Conformance conformance);

// The covariance option of the quadratic forms ('Sigma') on arguments already bound: an
// n-by-n matrix, n the order of A, and nothing beyond it, in every host, bound into
// MomentArguments::form_sigma; Error(size) naming the shape required and the shape given
// otherwise, the option called by its host's name.
void bind_form_covariance(const ArrayView& sigma, MomentArguments& arguments, std::string_view name = "Sigma");

// The thread count of the blocked schedule, the same rule in every host: a whole number from
// 1 to most_threads, or 0 for every core. Error(type) for anything else (NaN, fractions,
// negative counts, more than most_threads), naming the value: as the host's user wrote it
// where `written` is given (a Python int beyond any double, a command line's digits), and
// otherwise as MATLAB writes a double (Inf, NaN, 2.5).
inline constexpr int most_threads = 4096;
int checked_threads(double k, std::string_view written = {});

}  // namespace mvnmoments
