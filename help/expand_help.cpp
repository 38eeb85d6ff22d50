// The help of every function of the table, written once in help/<function>.txt (and the
// options paragraph in help/options.txt), expanded at build time into what each host shows:
//     expand_help SOURCE_DIR MATLAB_DIR DOCSTRINGS_FILE
// writes MATLAB_DIR/<function>.m (help comments, then the %!test and %!error blocks that
// Octave's `test <function>` runs), MATLAB_DIR/Contents.m (the overview of them all, `help
// mvnmoments`) and DOCSTRINGS_FILE, a C++ table of the Python docstrings; with R_DIR also
// R_DIR/man/<function>.Rd, R_DIR/man/mvnmoments-package.Rd, R_DIR/functions.R and
// R_DIR/NAMESPACE, the R package's pages, functions and exports.
//
// A function's one-line summary is its row's (core/contract/function_rows.hpp): the first line of its
// help in every host, and its line in the overviews.
// A help file is a list of sections, each opened by a line "key:" (or "key: text") and
// running to the next: returns, formula, text, arguments, notes, matlab example,
// python example, see also, tests, and for Python alone, where its reading differs, python
// returns (in place of returns) and python arguments (in place of the arguments they name);
// the exponents' description is followed by help/options.txt's python batch, {N} there
// being n, or p for the forms.
// Arguments are "name: description" with indented continuation lines, one per input of the
// function, named as in the table.
//
// The docstrings are numpydoc's: the summary, the extended summary (returns, formula, text),
// then the sections Parameters, Returns, Raises, Warns (their text common to every function,
// in help/options.txt), See Also (each function with its summary), Notes and Examples, whose
// example starts by importing the function.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/contract/function_rows.hpp"

namespace {

using Lines = std::vector<std::string>;
using Sections = std::map<std::string, Lines>;

// The precision's paragraphs are named by the precisions a row offers.
const char* const keys[] = {"returns",
                            "option threads",
                            "option precision double quad exact",
                            "option precision quad exact",
                            "option sigma",
                            "option all",
                            "formula",
                            "text",
                            "arguments",
                            "notes",
                            "matlab example",
                            "python example",
                            "python returns",
                            "python arguments",
                            "see also",
                            "tests",
                            "matlab common",
                            "python common",
                            "python batch",
                            "python return value",
                            "python raises",
                            "python warns",
                            "r example",
                            "r arguments",
                            "r common",
                            "r value",
                            "r conditions",
                            "r package",
                            "r precisions",
                            "matlab contents",
                            "matlab contents normal",
                            "matlab contents forms",
                            "matlab contents end"};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "expand_help: %s\n", message.c_str());
    std::exit(1);
}

Sections read_sections(const std::string& path) {
    std::ifstream in(path);
    if (!in) fail(path + ": cannot be read");
    Sections sections;
    std::string line, key;
    while (std::getline(in, line)) {
        bool opened = false;
        for (const char* k : keys) {
            const std::string head = std::string(k) + ":";
            if (line.rfind(head, 0) == 0) {
                key = k;
                sections[key];
                std::string rest = line.substr(head.size());
                if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
                if (!rest.empty()) sections[key].push_back(rest);
                opened = true;
                break;
            }
        }
        if (opened) continue;
        if (key.empty()) fail(path + ": text before the first section: " + line);
        sections[key].push_back(line);
    }
    return sections;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

std::vector<std::string> words(const Lines& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        for (std::string w; in >> w;) out.push_back(w);
    }
    return out;
}

// "name: description" entries with their continuation lines, in order.
std::vector<std::pair<std::string, Lines>> arguments(const Lines& lines, const std::string& path) {
    std::vector<std::pair<std::string, Lines>> out;
    for (const std::string& line : lines) {
        if (line.empty()) continue;
        if (line[0] == ' ') {
            if (out.empty()) fail(path + ": a continuation line before the first argument");
            std::size_t first = line.find_first_not_of(' ');
            out.back().second.push_back(line.substr(first));
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos) fail(path + ": an argument line without \"name:\": " + line);
        std::string text = line.substr(colon + 1);
        if (!text.empty() && text[0] == ' ') text.erase(0, 1);
        out.push_back({line.substr(0, colon), {text}});
    }
    return out;
}

std::string python_shape(mvnmoments::InputRole role, bool forms) {
    switch (role) {
        case mvnmoments::InputRole::mean: return "(n,) array_like";
        case mvnmoments::InputRole::covariance: return "(n, n) array_like";
        case mvnmoments::InputRole::matrices: return "(p, n, n) or (n, n) array_like";
        case mvnmoments::InputRole::exponents:
            return forms ? "scalar, (p,) or (..., p) array_like" : "scalar, (n,) or (..., n) array_like";
    }
    return "array_like";
}

// The option paragraphs of a row for one host: those of the options it takes (the precision's
// for the precisions the row offers, "precision quad exact"), then the common one.
std::vector<std::string> option_sections(const mvnmoments::FunctionInfo& row, const std::string& host) {
    std::vector<std::string> keys;
    for (const mvnmoments::OptionRule& rule : row.options) {
        std::string key = host + " " + std::string(rule.name);
        if (rule.option == mvnmoments::precision_option)
            for (const auto p :
                 {mvnmoments::Precision::binary64, mvnmoments::Precision::binary128, mvnmoments::Precision::exact})
                if (row.precisions & mvnmoments::precision_bit(p))
                    key += std::string(" ") + mvnmoments::precision_name(p);
        keys.push_back(key);
    }
    keys.push_back(host + " common");
    return keys;
}

// An option's paragraph, written once in help/options.txt ("option <name>:") for every host:
// a line "<host> head: ..." for each, the host's spelling of the option, then the text, in
// which {matlab|python|r} gives each host its own words, `word` is a string as the host
// quotes it, and {k}, {S}, ... are the host's spellings below. The host's paragraph is its head
// and the text, filled to its width: MATLAB's lines under "%   ", Python's under its head
// and indented as numpydoc's, R's "name: text" with continuation lines, as help/options.txt
// writes the rest.
const char* const hosts[] = {"matlab", "python", "r"};
std::size_t host_index(const std::string& host) {
    for (std::size_t i = 0; i < std::size(hosts); ++i)
        if (host == hosts[i]) return i;
    fail("no host \"" + host + "\"");
}
struct Spelling {
    const char* name;
    const char* words[3];
};
const Spelling spellings[] = {
    {"k", {"K", "k", "k"}},
    {"S", {"S", "sigma", "sigma"}},
    {"S'", {"S'", "sigma.T", "t(sigma)"}},
    {"none", {"without the option", "None", "NULL"}},
    {"double", {"double", "float64", "double"}},
    {"doubles", {"doubles", "float64 inputs", "doubles"}},
    {"error size",
     {"the error mvnmoments:size", "a ValueError (mvnmoments:size)", "the error of class mvnmoments_size"}},
    {"error covariance",
     {"the error mvnmoments:covariance", "a ValueError (mvnmoments:covariance)",
      "the error of class mvnmoments_covariance"}},
};

std::string host_words(const std::string& text, const std::string& host, const std::string& key) {
    const std::size_t h = host_index(host);
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (c == '`') {
            const std::size_t end = text.find('`', at + 1);
            if (end == std::string::npos) fail("options.txt " + key + ": an unclosed `");
            const char quote = host == "r" ? '"' : '\'';
            out += quote + text.substr(at + 1, end - at - 1) + quote;
            at = end + 1;
        } else if (c == '{') {
            const std::size_t end = text.find('}', at + 1);
            if (end == std::string::npos) fail("options.txt " + key + ": an unclosed {");
            const std::string inside = text.substr(at + 1, end - at - 1);
            if (inside.find('{') != std::string::npos) fail("options.txt " + key + ": { inside {}");
            if (inside.find('|') != std::string::npos) {
                std::vector<std::string> parts;
                for (std::size_t from = 0;;) {
                    const std::size_t bar = inside.find('|', from);
                    parts.push_back(inside.substr(from, bar - from));
                    if (bar == std::string::npos) break;
                    from = bar + 1;
                }
                if (parts.size() != std::size(hosts))
                    fail("options.txt " + key + ": {" + inside + "} does not give the words of every host");
                out += parts[h];
            } else {
                const Spelling* found = nullptr;
                for (const Spelling& spelling : spellings)
                    if (inside == spelling.name) found = &spelling;
                if (!found) fail("options.txt " + key + ": {" + inside + "} is no host's spelling");
                out += found->words[h];
            }
            at = end + 1;
        } else {
            out += c;
            ++at;
        }
    }
    return out;
}

// Words filled into lines of at most `width` characters: the first begun with `first`, the
// others with `rest`.
Lines filled(const std::string& text, const std::string& first, const std::string& rest, std::size_t width) {
    Lines out;
    std::string line = first;
    bool empty = true;
    std::istringstream in(text);
    for (std::string w; in >> w;) {
        if (!empty && line.size() + 1 + w.size() > width) {
            out.push_back(line);
            line = rest;
            empty = true;
        }
        line += (empty ? "" : " ") + w;
        empty = false;
    }
    if (!empty) out.push_back(line);
    return out;
}

// The paragraph of `key` ("matlab threads", "python precision quad exact", "r common") as the
// host's help writes it: a host's own section as it is, an option's from its one text.
Lines paragraph(const Sections& options, const std::string& key, const std::string& call = "") {
    const auto own = options.find(key);
    if (own != options.end()) return own->second;
    const std::size_t space = key.find(' ');
    const std::string host = key.substr(0, space), name = "option " + key.substr(space + 1);
    const auto it = options.find(name);
    if (it == options.end()) fail("options.txt: no \"" + key + ":\" or \"" + name + ":\" section");
    std::string head, text;
    bool headed = false;
    for (const std::string& line : it->second) {
        const auto colon = line.find(" head:");
        if (colon != std::string::npos && line.find(' ') == colon) {
            host_index(line.substr(0, colon));
            if (line.substr(0, colon) == host) {
                head = line.substr(colon + 7);
                if (!head.empty() && head[0] == ' ') head.erase(0, 1);
                headed = true;
            }
        } else {
            text += (text.empty() ? "" : " ") + line;
        }
    }
    if (!headed) fail("options.txt " + name + ": no \"" + host + " head:\"");
    text = host_words(text, host, name);
    if (host == "matlab") return filled(replace_all(head, "{CALL}", call) + " " + text, "", "", 84);
    if (host == "python") {
        Lines lines = filled(text, "    ", "    ", 92);
        lines.insert(lines.begin(), head);
        return lines;
    }
    return filled(head + " " + text, "", "   ", 94);
}

struct Help {
    std::string function;
    Sections sections;
    std::string path;

    const Lines& section(const std::string& key) const {
        static const Lines none;
        const auto it = sections.find(key);
        return it == sections.end() ? none : it->second;
    }
    const Lines& required(const std::string& key) const {
        const auto it = sections.find(key);
        if (it == sections.end() || it->second.empty()) fail(path + ": no \"" + key + ":\" section");
        return it->second;
    }
};

void write_matlab(const Help& help, const mvnmoments::FunctionInfo& row, const Sections& options,
                  const std::string& dir) {
    const std::string F = upper(help.function);
    std::string call = F + "(";
    for (std::size_t i = 0; i < row.inputs.size(); ++i) call += (i ? ", " : "") + std::string(row.inputs[i].name);
    std::ostringstream m;
    m << "%" << F << "  " << row.summary << "\n";
    const Lines& returns = help.required("returns");
    m << "%   M = " << call << ") returns\n";
    for (const std::string& line : returns) m << "%   " << line << "\n";
    m << "%\n";
    for (const std::string& line : help.required("formula")) m << "%     " << line << "\n";
    for (const std::string& line : help.section("text")) m << "%   " << line << "\n";
    m << "%\n";
    for (const auto& [name, text] : arguments(help.required("arguments"), help.path)) {
        const std::string pad(name.size() < 6 ? 6 - name.size() : 1, ' ');
        m << "%   " << name << pad << text.front() << "\n";
        for (std::size_t i = 1; i < text.size(); ++i)
            m << "%   " << std::string(name.size() + pad.size(), ' ') << text[i] << "\n";
    }
    if (!help.section("notes").empty()) {
        m << "%\n";
        for (const std::string& line : help.section("notes")) m << "%   " << line << "\n";
    }
    for (const std::string& key : option_sections(row, "matlab")) {
        m << "%\n";
        for (const std::string& line : paragraph(options, key, call))
            m << "%   " << replace_all(line, "{CALL}", call) << "\n";
    }
    m << "%\n%   Example:\n";
    for (const std::string& line : help.required("matlab example")) m << "%     " << line << "\n";
    std::string see;
    for (const std::string& w : words(help.section("see also"))) see += (see.empty() ? "" : ", ") + upper(w);
    if (!see.empty()) m << "%\n%   See also " << see << ".\n";
    m << "\n";
    for (const std::string& line : help.section("tests")) m << line << "\n";
    std::ofstream out(dir + "/" + help.function + ".m");
    out << m.str();
    if (!out) fail(dir + "/" + help.function + ".m: cannot be written");
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return out;
}

// Rows named together: "formprod and formprodmu", or, for three or more that all begin with
// the first one's name, "the four normprod functions".
std::string named_rows(const std::vector<const mvnmoments::FunctionInfo*>& rows) {
    static const char* const counts[] = {"", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
    std::vector<std::string> names;
    bool family = rows.size() > 2 && rows.size() < std::size(counts);
    for (const mvnmoments::FunctionInfo* row : rows) {
        names.emplace_back(row->name);
        family = family && row->name.rfind(rows.front()->name, 0) == 0;
    }
    if (family) return "the " + std::string(counts[rows.size()]) + " " + names.front() + " functions";
    return listed(names);
}

// Contents.m: the package's line and version, every row under its kind of moment (help/options.txt
// "matlab contents normal" and "forms") with its summary, the options the rows take and the
// precisions they offer, from the rows, then "matlab contents end".
void write_contents(const Sections& options, const std::string& dir) {
    std::ostringstream m;
    for (const std::string& line : options.at("matlab contents"))
        m << (line.empty() ? "%" : "% " + replace_all(line, "{VERSION}", MVNMOMENTS_VERSION)) << "\n";
    std::size_t width = 0;
    for (const mvnmoments::FunctionInfo& row : mvnmoments::function_rows) width = std::max(width, row.name.size());
    bool first = true;
    for (const bool forms : {false, true}) {
        bool heading = false;
        for (const mvnmoments::FunctionInfo& row : mvnmoments::function_rows) {
            if (row.has_input(mvnmoments::InputRole::matrices) != forms) continue;
            if (!heading) {
                if (!first) m << "%\n";
                for (const std::string& line : options.at(forms ? "matlab contents forms" : "matlab contents normal"))
                    m << "% " << line << "\n";
                heading = true;
                first = false;
            }
            m << "%   " << row.name << std::string(width + 1 - row.name.size(), ' ') << "- " << row.summary << "\n";
        }
    }
    // The options: those every row takes ('Precision' first), then those of some rows.
    const auto quoted = [](std::string_view name) { return "'" + std::string(name) + "'"; };
    const mvnmoments::FunctionInfo& head = mvnmoments::function_rows.front();
    std::vector<std::string> common;
    unsigned every = ~0u;
    for (const mvnmoments::FunctionInfo& row : mvnmoments::function_rows) every &= row.option_bits();
    if (every & mvnmoments::precision_option) common.push_back(quoted(mvnmoments::precision_rule.matlab_name));
    for (const mvnmoments::OptionRule& rule : head.options)
        if ((every & rule.option) && rule.option != mvnmoments::precision_option)
            common.push_back(quoted(rule.matlab_name));
    std::string text = "Each takes the name-value options " + listed(common);
    std::vector<std::pair<unsigned, std::vector<const mvnmoments::FunctionInfo*>>> extras;
    for (const mvnmoments::FunctionInfo& row : mvnmoments::function_rows) {
        const unsigned more = row.option_bits() & ~every;
        if (!more) continue;
        auto it = std::find_if(extras.begin(), extras.end(), [&](const auto& e) { return e.first == more; });
        if (it == extras.end())
            extras.push_back({more, {&row}});
        else
            it->second.push_back(&row);
    }
    for (const auto& [more, rows] : extras) {
        std::vector<std::string> names;
        for (const mvnmoments::OptionRule& rule : rows.front()->options)
            if (more & rule.option) names.push_back(quoted(rule.matlab_name));
        text += ", and " + named_rows(rows) + " also " + listed(names);
    }
    text += "; a name may be shortened while it stays unambiguous ('Prec') and written in any case.";
    // The precisions: the rows grouped by those they offer, the default named where they share it.
    std::vector<std::pair<unsigned, std::vector<const mvnmoments::FunctionInfo*>>> offers;
    for (const mvnmoments::FunctionInfo& row : mvnmoments::function_rows) {
        auto it = std::find_if(offers.begin(), offers.end(), [&](const auto& e) { return e.first == row.precisions; });
        if (it == offers.end())
            offers.push_back({row.precisions, {&row}});
        else
            it->second.push_back(&row);
    }
    text += " 'Precision' is";
    for (std::size_t g = 0; g < offers.size(); ++g) {
        const auto& rows = offers[g].second;
        bool shared = true;
        for (const mvnmoments::FunctionInfo* row : rows) shared = shared && row->precision == rows.front()->precision;
        std::vector<std::string> choices;
        for (const auto p :
             {mvnmoments::Precision::binary64, mvnmoments::Precision::binary128, mvnmoments::Precision::exact})
            if (offers[g].first & mvnmoments::precision_bit(p))
                choices.push_back(quoted(mvnmoments::precision_name(p)) +
                                  (shared && p == rows.front()->precision ? " (the default)" : ""));
        std::string one;
        for (std::size_t i = 0; i < choices.size(); ++i)
            one += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
        text += std::string(g == 0 ? " " : g + 1 == offers.size() ? ", and " : ", ") + one + " for " + named_rows(rows);
    }
    text += ".";
    m << "%\n";
    for (const std::string& line : filled(text, "% ", "% ", 84)) m << line << "\n";
    for (const std::string& line : options.at("matlab contents end")) m << "% " << line << "\n";
    std::ofstream out(dir + "/Contents.m");
    out << m.str();
    if (!out) fail(dir + "/Contents.m: cannot be written");
}

// The R package's NAMESPACE: its compiled code, every row's function, the results' print method.
void write_namespace(const std::string& dir) {
    std::vector<std::string> names;
    for (const mvnmoments::FunctionInfo& row : mvnmoments::function_rows) names.emplace_back(row.name);
    std::string exports;
    for (std::size_t i = 0; i < names.size(); ++i) exports += (i ? ", " : "") + names[i];
    std::ofstream out(dir + "/NAMESPACE");
    out << "useDynLib(mvnmoments, .registration = TRUE, .fixes = \"\")\nexport(" << exports
        << ")\nS3method(print, mvnmoments_result)\n";
    if (!out) fail(dir + "/NAMESPACE: cannot be written");
}

// The sections of help/options.txt that every Python docstring has.
const char* const python_sections[] = {"python batch", "python return value", "python raises", "python warns"};

// A description as numpydoc has them, starting with a capital: one that starts with a symbol
// of the formula ("n exponents") gets "The " before it.
Lines python_description(Lines text) {
    if (!text.empty() && !text[0].empty() && std::islower(static_cast<unsigned char>(text[0][0])))
        text[0] = "The " + text[0];
    return text;
}

std::string python_docstring(const Help& help, const mvnmoments::FunctionInfo& row, const Sections& options,
                             const std::map<std::string, Help>& all) {
    bool forms = false;
    for (const auto& rule : row.inputs) forms = forms || rule.role == mvnmoments::InputRole::matrices;
    std::ostringstream d;
    d << "\n" << row.summary << "\n\nReturns ";
    const Lines& returns = help.section("python returns").empty() ? help.required("returns")
                                                                  : help.section("python returns");
    for (std::size_t i = 0; i < returns.size(); ++i) d << (i ? "\n" : "") << returns[i];
    d << "\n\n";
    for (const std::string& line : help.required("formula")) d << "    " << line << "\n";
    d << "\n";
    for (const std::string& line : help.section("text")) d << line << "\n";
    d << "\nParameters\n----------\n";
    const auto args = arguments(help.required("arguments"), help.path);
    std::map<std::string, Lines> python_args;
    for (auto& [name, text] : arguments(help.section("python arguments"), help.path)) python_args[name] = text;
    if (args.size() != row.inputs.size()) fail(help.path + ": the arguments do not match the table's inputs");
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].first != row.inputs[i].name)
            fail(help.path + ": argument \"" + args[i].first + "\" where the table has \"" +
                 std::string(row.inputs[i].name) + "\"");
        d << lower(args[i].first) << " : " << python_shape(row.inputs[i].role, forms) << "\n";
        const auto own = python_args.find(args[i].first);
        for (const std::string& line : python_description(own == python_args.end() ? args[i].second : own->second))
            d << "    " << line << "\n";
        // The exponents' leading axes, a batch of moments, the same for every function.
        if (row.inputs[i].role == mvnmoments::InputRole::exponents)
            for (const std::string& line : options.at("python batch"))
                d << "    " << replace_all(line, "{N}", forms ? "p" : "n") << "\n";
        if (own != python_args.end()) python_args.erase(own);
    }
    if (!python_args.empty())
        fail(help.path + ": python arguments: \"" + python_args.begin()->first + "\" is no argument of the function");
    for (const std::string& key : option_sections(row, "python"))
        for (const std::string& line : paragraph(options, key)) d << line << "\n";
    d << "\nReturns\n-------\n";
    for (const std::string& line : options.at("python return value")) d << line << "\n";
    d << "\nRaises\n------\n";
    for (const std::string& line : options.at("python raises")) d << line << "\n";
    d << "\nWarns\n-----\n";
    for (const std::string& line : options.at("python warns")) d << line << "\n";
    const std::vector<std::string> see = words(help.section("see also"));
    if (!see.empty()) {
        d << "\nSee Also\n--------\n";
        for (const std::string& name : see) {
            const auto other = all.find(name);
            if (other == all.end()) fail(help.path + ": see also: \"" + name + "\" is no function of the table");
            d << name << " : " << mvnmoments::find_function_row(name)->summary << "\n";
        }
    }
    if (!help.section("notes").empty()) {
        d << "\nNotes\n-----\n";
        for (const std::string& line : help.section("notes")) d << line << "\n";
    }
    d << "\nExamples\n--------\n>>> from mvnmoments import " << help.function << "\n";
    for (const std::string& line : help.required("python example")) d << line << "\n";
    return d.str();
}

// The R package's Rd pages and its functions, from the same help and the table.

// R calls the covariance sigma in every function, as the forms' option is called: the table's
// "Sigma" (MATLAB's name) in an input's name and in the help's words.
std::string r_name(std::string_view name) { return name == "Sigma" ? "sigma" : std::string(name); }
bool word_character(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
std::string r_words(const std::string& line) {
    std::string out = line;
    for (std::size_t at = 0; (at = out.find("Sigma", at)) != std::string::npos; at += 5)
        if ((at == 0 || !word_character(out[at - 1])) && (at + 5 == out.size() || !word_character(out[at + 5])))
            out[at] = 's';
    return out;
}

// Text as Rd reads it, in R's words: its special characters escaped.
std::string rd_text(const std::string& line) {
    const std::string s = r_words(line);
    std::string out;
    for (const char c : s) {
        if (c == '\\' || c == '%' || c == '{' || c == '}') out += '\\';
        out += c;
    }
    return out;
}

bool has_covariance_input(const mvnmoments::FunctionInfo& row) {
    for (const auto& rule : row.inputs)
        if (rule.role == mvnmoments::InputRole::covariance) return true;
    return false;
}

// The R formals of a row: its inputs, then its options (the precision's choices with the
// row's own first), then info, and for a covariance input its former name, Sigma, last.
struct RFormals {
    std::string inputs, options, precisions;
};
RFormals r_formals(const mvnmoments::FunctionInfo& row) {
    RFormals f;
    for (std::size_t i = 0; i < row.inputs.size(); ++i) f.inputs += (i ? ", " : "") + r_name(row.inputs[i].name);
    std::vector<mvnmoments::Precision> order{row.precision};
    for (const auto p :
         {mvnmoments::Precision::binary64, mvnmoments::Precision::binary128, mvnmoments::Precision::exact})
        if (p != row.precision && (row.precisions & mvnmoments::precision_bit(p))) order.push_back(p);
    f.precisions = "c(";
    for (std::size_t i = 0; i < order.size(); ++i)
        f.precisions += std::string(i ? ", " : "") + "\"" + mvnmoments::precision_name(order[i]) + "\"";
    f.precisions += ")";
    for (const mvnmoments::OptionRule& rule : row.options) {
        const std::string name(rule.name);
        if (rule.option == mvnmoments::precision_option)
            f.options += ", precision = " + f.precisions;
        else if (rule.option == mvnmoments::all_option)
            f.options += ", all = FALSE";
        else
            f.options += ", " + name + " = NULL";
    }
    f.options += ", info = FALSE";
    if (has_covariance_input(row)) f.options += ", Sigma";
    return f;
}

// "name: text" paragraphs of help/options.txt, as (name, lines).
std::pair<std::string, Lines> r_argument(const Lines& lines, const std::string& key) {
    const auto parsed = arguments(lines, "options.txt " + key);
    if (parsed.size() != 1) fail("options.txt: \"" + key + ":\" is not one argument");
    return parsed.front();
}

// One \item of an Rd page's arguments.
void rd_item(std::ostringstream& d, const std::string& name, const Lines& lines) {
    d << "\\item{" << name << "}{";
    for (std::size_t i = 0; i < lines.size(); ++i) d << (i ? "\n" : "") << rd_text(lines[i]);
    d << "}\n";
}

void write_rd(const Help& help, const mvnmoments::FunctionInfo& row, const Sections& options, const std::string& dir) {
    const RFormals f = r_formals(row);
    std::ostringstream d;
    d << "% Generated by help/expand_help from help/*.txt; do not edit.\n";
    d << "\\name{" << help.function << "}\n\\alias{" << help.function << "}\n";
    std::string title(row.summary);
    if (!title.empty() && title.back() == '.') title.pop_back();
    d << "\\title{" << rd_text(title) << "}\n";
    d << "\\description{\nReturns\n";
    for (const std::string& line : help.required("returns")) d << rd_text(line) << "\n";
    d << "\\preformatted{";
    const Lines& formula = help.required("formula");
    for (std::size_t i = 0; i < formula.size(); ++i) d << (i ? "\n" : "") << "    " << rd_text(formula[i]);
    d << "}\n";
    for (const std::string& line : help.section("text")) d << rd_text(line) << "\n";
    d << "}\n\\usage{\n" << help.function << "(" << f.inputs << f.options << ")\n}\n\\arguments{\n";
    std::map<std::string, Lines> own;
    for (auto& [name, text] : arguments(help.section("r arguments"), help.path)) own[name] = text;
    for (const auto& [name, text] : arguments(help.required("arguments"), help.path)) {
        const auto it = own.find(name);
        rd_item(d, r_name(name), it == own.end() ? text : it->second);
    }
    for (const std::string& key : option_sections(row, "r")) {
        const auto [name, text] = r_argument(paragraph(options, key), key);
        rd_item(d, name, text);
    }
    if (has_covariance_input(row))
        d << "\\item{Sigma}{The former name of sigma: a call that gives \\code{Sigma =} and no sigma takes it as\n"
             "sigma, with a warning of class mvnmoments_deprecated.}\n";
    d << "}\n\\value{\n";
    for (const std::string& line : options.at("r value")) d << rd_text(line) << "\n";
    d << "}\n\\details{\n";
    for (const std::string& line : help.section("notes")) d << rd_text(line) << "\n";
    d << "\n";
    for (const std::string& line : options.at("r conditions")) d << rd_text(line) << "\n";
    d << "}\n";
    const std::vector<std::string> see = words(help.section("see also"));
    if (!see.empty()) {
        d << "\\seealso{";
        for (std::size_t i = 0; i < see.size(); ++i) d << (i ? ", " : "") << "\\code{\\link{" << see[i] << "}}";
        d << "}\n";
    }
    d << "\\examples{\n";
    for (const std::string& line : help.required("r example")) d << rd_text(line) << "\n";
    d << "}\n";
    std::ofstream out(dir + "/man/" + help.function + ".Rd");
    out << d.str();
    if (!out) fail(dir + "/man/" + help.function + ".Rd: cannot be written");
}

// The package's page, ?mvnmoments: the package's text (help/options.txt "r package", its first
// line the title), each function of the table with its usage, summary and precisions (its own
// first), the precisions' text, the conditions, and the vignette.
void write_rd_package(const std::map<std::string, Help>& helps, const Sections& options, const std::string& dir) {
    const Lines& package = options.at("r package");
    std::ostringstream d;
    d << "% Generated by help/expand_help from help/*.txt and the library's table; do not edit.\n";
    d << "\\name{mvnmoments-package}\n\\alias{mvnmoments-package}\n\\alias{mvnmoments}\n\\docType{package}\n";
    d << "\\title{" << rd_text(package.front()) << "}\n\\description{\n";
    for (std::size_t i = 1; i < package.size(); ++i) d << rd_text(package[i]) << "\n";
    d << "}\n\\section{Functions}{\n\\describe{\n";
    for (const mvnmoments::FunctionInfo& row : mvnmoments::function_rows) {
        const RFormals f = r_formals(row);
        const std::string name(row.name);
        d << "\\item{\\code{\\link{" << name << "}(" << f.inputs << ", ...)}}{" << rd_text(std::string(row.summary))
          << " Precisions \\code{" << rd_text(f.precisions) << "}, the first its own.}\n";
    }
    d << "}\n}\n\\section{Precisions}{\n";
    for (const std::string& line : options.at("r precisions")) d << rd_text(line) << "\n";
    d << "}\n\\section{Conditions}{\n";
    for (const std::string& line : options.at("r conditions")) d << rd_text(line) << "\n";
    d << "}\n\\seealso{\n\\code{vignette(\"mvnmoments\", package = \"mvnmoments\")}, the calls of other packages for "
         "these\n"
         "moments written with these functions; the functions' own pages, such as \\code{\\link{normprod}}.\n}\n";
    d << "\\examples{\n";
    for (const mvnmoments::FunctionInfo& row : mvnmoments::function_rows)
        d << rd_text(helps.at(std::string(row.name)).required("r example").front()) << "\n";
    d << "}\n";
    std::ofstream out(dir + "/man/mvnmoments-package.Rd");
    out << d.str();
    if (!out) fail(dir + "/man/mvnmoments-package.Rd: cannot be written");
}

// The R function of a row: its inputs by name (a list of forms stacked), its options, one call
// of the library; a plain moment comes back as it is, anything else through finished_call.
// The precision's default, the choices with the function's own first, stands for its own; a
// given one is matched as match.arg() matches, against the row's choices.
std::string r_function(const mvnmoments::FunctionInfo& row) {
    const RFormals f = r_formals(row);
    std::ostringstream r;
    r << row.name << " <- function(" << f.inputs << f.options << ") {\n";
    if (has_covariance_input(row))
        r << "  if (!missing(Sigma)) sigma <- former_sigma(missing(sigma), Sigma, sys.call())\n";
    r << "  r <- .Call(mvnmoments_r_call, \"" << row.name << "\", list(";
    for (std::size_t i = 0; i < row.inputs.size(); ++i) {
        const std::string name = r_name(row.inputs[i].name);
        r << (i ? ", " : "") << name << " = ";
        if (row.inputs[i].role == mvnmoments::InputRole::matrices)
            r << "if (is.list(" << name << ")) stacked_forms(" << name << ", sys.call()) else " << name;
        else
            r << name;
    }
    const bool sigma = row.takes(mvnmoments::sigma_option), all = row.takes(mvnmoments::all_option);
    r << "),\n             if (missing(precision)) NULL else matched_precision(precision, " << f.precisions << ", \""
      << row.name << "\", sys.call()),\n             threads, " << (sigma ? "sigma" : "NULL") << ", "
      << (all ? "all" : "FALSE") << ", info)\n";
    r << "  if (is.double(r)) r else finished_call(r, " << (all ? "all" : "FALSE") << ", info, sys.call())\n}\n";
    return r.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) fail("usage: expand_help SOURCE_DIR MATLAB_DIR DOCSTRINGS_FILE [R_DIR]");
    const std::string source = argv[1], matlab_dir = argv[2], docstrings = argv[3], r_dir = argc == 5 ? argv[4] : "";
    const Sections options = read_sections(source + "/options.txt");
    // Every paragraph a row asks for is there.
    for (const mvnmoments::FunctionInfo& row : mvnmoments::function_rows)
        for (const char* host : {"matlab", "python", "r"})
            for (const std::string& key : option_sections(row, host)) paragraph(options, key);
    for (const char* key : python_sections)
        if (!options.count(key)) fail(source + "/options.txt: no \"" + std::string(key) + ":\" section");
    for (const char* key : {"r value", "r conditions", "r package", "r precisions", "matlab contents",
                            "matlab contents normal", "matlab contents forms", "matlab contents end"})
        if (!options.count(key)) fail(source + "/options.txt: no \"" + std::string(key) + ":\" section");
    // Every function's help, read before any is written: the See Also of one names the others.
    std::map<std::string, Help> helps;
    for (const mvnmoments::FunctionInfo& row : mvnmoments::function_rows) {
        Help help{std::string(row.name), {}, source + "/" + std::string(row.name) + ".txt"};
        help.sections = read_sections(help.path);
        helps.emplace(help.function, std::move(help));
    }
    std::ostringstream table;
    table << "// Generated by help/expand_help from help/*.txt; do not edit.\n";
    for (const mvnmoments::FunctionInfo& row : mvnmoments::function_rows) {
        const Help& help = helps.at(std::string(row.name));
        write_matlab(help, row, options, matlab_dir);
        table << "{\"" << row.name << "\", R\"mvnmoments_help(" << python_docstring(help, row, options, helps)
              << ")mvnmoments_help\"},\n";
    }
    write_contents(options, matlab_dir);
    std::ofstream out(docstrings);
    out << table.str();
    if (!out) fail(docstrings + ": cannot be written");
    if (!r_dir.empty()) {
        std::ostringstream functions;
        functions << "# Generated by help/expand_help from the library's table; do not edit.\n";
        for (const mvnmoments::FunctionInfo& row : mvnmoments::function_rows) {
            write_rd(helps.at(std::string(row.name)), row, options, r_dir);
            functions << "\n" << r_function(row);
        }
        write_rd_package(helps, options, r_dir);
        write_namespace(r_dir);
        std::ofstream r(r_dir + "/functions.R");
        r << functions.str();
        if (!r) fail(r_dir + "/functions.R: cannot be written");
    }
    return 0;
}
