#include "core/contract/moment_arguments.hpp"

#include <cctype>
#include <cmath>
#include <string>

#include "core/contract/error.hpp"
#include "core/contract/exponents.hpp"

namespace mvnmoments {
namespace {

std::string text(std::int64_t k) { return std::to_string(k); }

// a·b as decimal text, also where it leaves int64.
std::string product_text(std::int64_t a, std::int64_t b) {
    std::int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) return "more than 2^63";
    return text(product);
}

// a·b·c, or -1 where it leaves int64: more than any array holds.
std::int64_t checked_product(std::int64_t a, std::int64_t b, std::int64_t c = 1) {
    std::int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product) || __builtin_mul_overflow(product, c, &product)) return -1;
    return product;
}

std::string shape_text(const ArrayView& array) {
    std::string shape = text(array.extent[0]) + "-by-" + text(array.extent[1]);
    if (array.dimensions >= 3) shape += "-by-" + text(array.extent[2]);
    if (array.dimensions > 3) shape += "-by-...";
    return shape;
}

[[noreturn]] void size_error(const std::string& message) { throw Error(ErrorKind::size, message); }

// For exact conformance: an array holds exactly the elements its dimensions say.
void require_whole(const std::string& name, const ArrayView& array) {
    const std::int64_t needed = checked_product(array.extent[0], array.extent[1], array.extent[2]);
    if (needed != array.elements)
        size_error(name + " holds " + text(array.elements) + " elements, not the " + shape_text(array) +
                   " its dimensions say");
}

class Binder {
public:
    Binder(std::span<const InputRule> rules, Conformance conformance)
        : rules_(rules), exact_(conformance == Conformance::exact) {}

    std::string name(std::string_view rule_name) const {
        std::string out(rule_name);
        if (exact_)
            for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    }
    // The name of the input that sets n: "Sigma" or "A".
    std::string matrix_name() const {
        for (const InputRule& rule : rules_)
            if (rule.role == InputRole::covariance || rule.role == InputRole::matrices) return name(rule.name);
        return "the matrix";
    }
    bool forms() const {
        for (const InputRule& rule : rules_)
            if (rule.role == InputRole::matrices) return true;
        return false;
    }

    void covariance(const InputRule& rule, const ArrayView& array, MomentArguments& out) const {
        const std::string what = name(rule.name);
        const std::int64_t n = array.extent[0];
        if (exact_) {
            if (array.dimensions != 2 || array.extent[0] != array.extent[1])
                size_error(what + " must be a square matrix; got " + shape_text(array));
            require_whole(what, array);
        } else if (n > 0 && n > array.elements / n) {  // n·n > elements, without forming n·n
            size_error(what + " has " + text(n) + " rows, so it needs at least " + product_text(n, n) + " elements (" +
                       text(n) + "-by-" + text(n) + "); got " + text(array.elements));
        }
        out.sigma = array.data;
        out.n = n;
    }

    void matrices(const InputRule& rule, const ArrayView& array, MomentArguments& out) const {
        const std::string what = name(rule.name);
        const std::int64_t n = array.extent[0], columns = array.extent[1];
        const std::int64_t p = array.dimensions >= 3 ? array.extent[2] : 1;
        if (exact_) {
            if (array.dimensions > 3 || n != columns)
                size_error(what + " must be an n-by-n-by-p (or n-by-n) array of p square matrices; got " +
                           shape_text(array));
            require_whole(what, array);
        } else {
            if (columns < n)
                size_error(what + " is " + text(n) + "-by-" + text(columns) +
                           "; its matrices must be square, with at least as many columns as rows");
            const std::int64_t required = checked_product(n, n, p);
            if (required < 0 || array.elements < required)
                size_error(what + " needs " + text(n) + "*" + text(n) + "*" + text(p) + " elements for its " + text(p) +
                           " matrices; got " + text(array.elements));
        }
        out.a = array.data;
        out.a_page = exact_ ? 0 : n * columns;  // each page's leading n-by-n block
        out.n = n;
        out.p = p;
    }

    // A vector of `length` elements, as many or, leading, at least as many.
    const double* vector(const InputRule& rule, const ArrayView& array, std::int64_t length, const char* one,
                         const char* each) const {
        const bool fits = exact_ ? array.elements == length : array.elements >= length;
        if (!fits)
            size_error(name(rule.name) + (exact_ ? " must hold " : " needs at least ") + text(length) +
                       " elements (one " + one + (exact_ ? " per " : " for each ") + each + matrix_name() + "); got " +
                       text(array.elements));
        return array.data;
    }

private:
    std::span<const InputRule> rules_;
    bool exact_;
};

std::string signature(std::span<const InputRule> rules) {
    std::string out;
    for (const InputRule& rule : rules) out += (out.empty() ? "" : ", ") + std::string(rule.name);
    return out;
}

}  // namespace

MomentArguments bind_arguments(std::span<const InputRule> rules, std::span<const ArrayView> inputs,
                               Conformance conformance) {
    if (inputs.size() != rules.size())
        throw Error(ErrorKind::nargin, "expected " + text(static_cast<std::int64_t>(rules.size())) + " inputs (" +
                                           signature(rules) + "); got " +
                                           text(static_cast<std::int64_t>(inputs.size())));
    const Binder binder(rules, conformance);
    MomentArguments out;
    // The matrix first: it sets n (and p), which the vectors must fit.
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (rules[i].role == InputRole::covariance) binder.covariance(rules[i], inputs[i], out);
        if (rules[i].role == InputRole::matrices) binder.matrices(rules[i], inputs[i], out);
    }
    const bool forms = binder.forms();
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (rules[i].role == InputRole::mean) out.mu = binder.vector(rules[i], inputs[i], out.n, "mean", "row of ");
        if (rules[i].role == InputRole::exponents)
            out.s = binder.vector(rules[i], inputs[i], forms ? out.p : out.n, "exponent",
                                  forms ? "matrix of " : "row of ");
    }
    return out;
}

void bind_form_covariance(const ArrayView& sigma, MomentArguments& arguments, std::string_view name) {
    const std::int64_t n = arguments.n;
    const std::string what(name);
    if (sigma.dimensions != 2 || sigma.extent[0] != n || sigma.extent[1] != n)
        size_error(what + " must be " + text(n) + "-by-" + text(n) + ", the order of A; got " + shape_text(sigma));
    require_whole(what, sigma);
    arguments.form_sigma = sigma.data;
}

int checked_threads(double k, std::string_view written) {
    if (!(k >= 0 && k <= most_threads && k == std::floor(k)))
        throw Error(ErrorKind::type, "the number of threads must be a whole number from 1 to " +
                                         std::to_string(most_threads) + ", or 0 for every core; got " +
                                         (written.empty() ? format_double(k) : std::string(written)));
    return static_cast<int>(k);
}

}  // namespace mvnmoments
