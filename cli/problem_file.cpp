/*
 * Reads a JSON problem into a ProblemInput and hands that to the library as pointers and sizes.
 * The function's name comes first, because its row in the function table decides which keys the
 * file may have; the keys are checked before any matrix is read. Sizes then come from the
 * matrices: their order n and, for a list of them, their count p fix the lengths the exponents and
 * the mean must have, so those vectors are read after the matrices they depend on.
 */
#include "cli/problem_file.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "cli/input_file.hpp"
#include "cli/json_document.hpp"

namespace mvnmoments::cli {
namespace {

using Json = nlohmann::json;

// Checked access to the parsed values: each method returns what was asked for or throws through
// fail. `where` is the element's place in the file, such as a[0][1][2], and is extended on the way
// down so that a message names the exact entry.
class Reader {
public:
    explicit Reader(std::string source) : source_(std::move(source)) {}

    // Streams the pieces one after another, so callers can mix text and numbers. That it does not
    // return is relied on: member, for one, dereferences its iterator right after the check.
    template <class... Pieces>
    [[noreturn]] void fail(const Pieces&... pieces) const {
        std::ostringstream message;
        message << source_ << ": ";
        (message << ... << pieces);
        throw InputError(message.str());
    }

    const Json& member(const Json& object, const char* key) const {
        const auto it = object.find(key);
        if (it == object.end()) fail("missing \"", key, "\"");
        return *it;
    }

    double number(const Json& value, const std::string& where) const {
        if (!value.is_number()) fail(where, " is not a number (", value.type_name(), ")");
        return value.get<double>();
    }

    const Json& list(const Json& value, const std::string& where) const {
        if (!value.is_array()) fail(where, " is not a list (", value.type_name(), ")");
        return value;
    }

    // A list of `length` numbers; a bare number for one.
    std::vector<double> vector(const Json& value, const std::string& where, std::size_t length,
                               const char* expected) const {
        if (value.is_number()) {
            // With one expected element, 3 and [3] mean the same; with two, a bare 3 is refused
            // rather than repeated.
            if (length != 1) fail(where, " is a number; expected a list of ", length, " (", expected, ")");
            return {value.get<double>()};
        }
        list(value, where);
        if (value.size() != length)
            fail(where, " has ", value.size(), " elements; expected ", length, " (", expected, ")");
        std::vector<double> out;
        for (std::size_t i = 0; i < value.size(); ++i)
            out.push_back(number(value[i], where + "[" + std::to_string(i) + "]"));
        return out;
    }

    // A square matrix given as a list of rows, or as a bare number for a 1-by-1 matrix,
    // appended in column-major order to `out`; n < 0 takes the order from the matrix itself.
    std::int64_t square(const Json& value, const std::string& where, std::int64_t n, std::vector<double>& out) const {
        if (value.is_number()) {
            if (n >= 0 && n != 1)
                fail(where, " is a number, a 1-by-1 matrix; expected ", n, " rows like the matrices before it");
            out.push_back(value.get<double>());
            return 1;
        }
        list(value, where);
        // Only the first matrix of a list arrives with n < 0. An empty list gives order 0 and
        // appends nothing.
        if (n < 0) n = static_cast<std::int64_t>(value.size());
        if (static_cast<std::int64_t>(value.size()) != n)
            fail(where, " has ", value.size(), " rows; expected ", n, " like the matrices before it");
        // `out` may already hold earlier matrices; this one starts behind them, so equal matrices
        // of order n lie back to back, n * n entries each.
        const std::size_t begin = out.size(), order = static_cast<std::size_t>(n);
        // Every row is checked before the n² entries are allocated, so that the storage is
        // that of the entries the file holds, not of the square its row count promises.
        for (std::size_t i = 0; i < order; ++i) {
            const std::string row_name = where + "[" + std::to_string(i) + "]";
            const Json& row = list(value[i], row_name);
            if (row.size() != order)
                fail(row_name, " has ", row.size(), " entries; expected ", order,
                     " (a square matrix, as a list of rows)");
        }
        out.resize(begin + order * order);
        // Row i, column j goes to begin + i + j * order: the rows [[1, 2], [3, 4]] are stored as
        // 1, 3, 2, 4.
        for (std::size_t i = 0; i < order; ++i) {
            const std::string row_name = where + "[" + std::to_string(i) + "]";
            for (std::size_t j = 0; j < order; ++j)
                out[begin + i + j * order] = number(value[i][j], row_name + "[" + std::to_string(j) + "]");
        }
        return n;
    }

private:
    std::string source_;
};

// The key of an input in a problem file.
const char* key_of(InputRole role) {
    switch (role) {
        case InputRole::mean: return "mu";
        case InputRole::covariance: return "sigma";
        case InputRole::matrices: return "a";
        case InputRole::exponents: return "exponents";
    }
    return "";
}

}  // namespace

ProblemInput parse_problem(const std::string& text, const std::string& source) {
    const Reader reader(source);
    // The references taken below point into this document; `in` gets copies of the numbers and
    // names, so it can outlive it.
    const JsonDocument document = parse_json_document(text, source);
    const Json& json = document.value();
    if (!json.is_object())
        reader.fail("expected an object such as {\"function\": \"normprod\", ...}; got a ", json.type_name());

    ProblemInput in;
    const Json& function = reader.member(json, "function");
    if (!function.is_string()) reader.fail("\"function\" is not a string (", function.type_name(), ")");
    in.function = function.get<std::string>();
    in.row = find_function(in.function);
    if (!in.row) {
        std::string names;
        for (const FunctionRow& row : function_table()) names += (names.empty() ? "" : ", ") + std::string(row.name);
        reader.fail("unknown function \"", in.function, "\"; expected one of ", names);
    }
    bool forms = false, with_mean = false;
    std::set<std::string> used = {"function"};
    // The options a row takes are keys of the file, but the threads, which the command line
    // gives (--threads).
    for (const OptionRule& rule : in.row->options)
        if (rule.option != threads_option) used.insert(std::string(rule.name));
    for (const InputRule& rule : in.row->inputs) {
        used.insert(key_of(rule.role));
        forms = forms || rule.role == InputRole::matrices;
        with_mean = with_mean || rule.role == InputRole::mean;
    }
    // Runs before the values are read, so a key that does not belong is reported ahead of a wrong
    // shape. It also means that the optional keys looked up further down are present only if the
    // function's row lists them.
    for (const auto& [key, value] : json.items()) {
        if (used.count(key)) continue;
        // These are keys of other functions, so the message says that this function does not take
        // them instead of calling them unknown.
        if (key == "sigma" || key == "mu" || key == "a" || key == "precision")
            reader.fail("\"", key, "\" is not an input of ", in.function);
        reader.fail("unknown key \"", key, "\"");
    }

    if (!forms) {
        in.n = reader.square(reader.member(json, "sigma"), "sigma", -1, in.sigma);
        in.exponents = reader.vector(reader.member(json, "exponents"), "exponents", static_cast<std::size_t>(in.n),
                                     "one per row of sigma");
    } else {
        const Json& a = reader.member(json, "a");
        if (a.is_number()) {  // one 1-by-1 matrix
            in.p = 1;
            in.n = reader.square(a, "a", -1, in.a);
        } else {
            reader.list(a, "a");
            in.p = static_cast<std::int64_t>(a.size());
            // Without matrices there is nothing to take the order from, so it is 0. Otherwise -1
            // lets the first matrix set n, and each later one must match: "a": [2, 3] is two
            // 1-by-1 matrices, p = 2 and n = 1, while a 3-by-3 matrix after a 2-by-2 one is
            // refused.
            in.n = in.p == 0 ? 0 : -1;
            for (std::size_t i = 0; i < a.size(); ++i)
                in.n = reader.square(a[i], "a[" + std::to_string(i) + "]", in.n, in.a);
        }
        in.exponents = reader.vector(reader.member(json, "exponents"), "exponents", static_cast<std::size_t>(in.p),
                                     "one per matrix of a");
        // Here sigma accompanies the matrices and must have their order. The flag records that it
        // was given, which the vector alone cannot show when the order is 0.
        if (const auto sigma = json.find("sigma"); sigma != json.end()) {
            in.form_sigma = true;
            in.n = reader.square(*sigma, "sigma", in.n, in.sigma);
        }
    }
    if (const auto precision = json.find("precision"); precision != json.end()) {
        if (!precision->is_string()) reader.fail("\"precision\" is not a string (", precision->type_name(), ")");
        try {
            // An Error thrown for the name is turned into an InputError by fail, so that its
            // message begins with the source like the others.
            in.precision = precision_named(precision->get<std::string>());
        } catch (const Error& e) {
            reader.fail("\"precision\": ", e.what());
        }
        // The row's precisions are a bit mask with one bit for each precision; the loop below
        // lists those whose bit is set.
        if (!(in.row->precisions & precision_bit(*in.precision))) {
            std::string offered;
            for (const Precision p : {Precision::binary64, Precision::binary128, Precision::exact})
                if (in.row->precisions & precision_bit(p))
                    offered += (offered.empty() ? "\"" : " or \"") + std::string(precision_name(p)) + "\"";
            reader.fail("\"precision\": ", in.function, " does not offer \"", precision_name(*in.precision),
                        "\"; it offers ", offered);
        }
    }
    if (const auto all = json.find("all"); all != json.end()) {
        if (!all->is_boolean()) reader.fail("\"all\" is not true or false (", all->type_name(), ")");
        in.all = all->get<bool>();
    }
    // Left until n is known, from sigma or from the matrices, because its length is checked
    // against it.
    if (with_mean)
        in.mu = reader.vector(reader.member(json, "mu"), "mu", static_cast<std::size_t>(in.n),
                              forms ? "one per row of the matrices" : "one per row of sigma");
    return in;
}

ProblemInput read_problem(const std::string& path) {
    if (is_standard_input(path)) return parse_problem(read_standard_input(), standard_input_name);
    return parse_problem(read_input_file(path), path);
}

// The pointers lead into this object's own vectors, so the arguments hold only while it lives and
// the vectors are not resized. Just the inputs that the row names are set; sigma is passed as
// `sigma` or as `form_sigma` depending on its part in the function.
MomentArguments ProblemInput::arguments() const {
    MomentArguments arguments;
    arguments.n = n;
    arguments.p = p;
    arguments.s = exponents.data();
    for (const InputRule& rule : row->inputs) {
        if (rule.role == InputRole::mean) arguments.mu = mu.data();
        if (rule.role == InputRole::covariance) arguments.sigma = sigma.data();
        if (rule.role == InputRole::matrices) arguments.a = a.data();
    }
    if (form_sigma) arguments.form_sigma = sigma.data();
    return arguments;
}

std::unique_ptr<MomentProblem> ProblemInput::problem() const { return row->problem(arguments(), precision); }

}  // namespace mvnmoments::cli
