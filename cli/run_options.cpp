#include "cli/run_options.hpp"

#include <charconv>

#include "core/contract/moment_arguments.hpp"

namespace mvnmoments::cli {

// The adjacent literals join into one string, so each line carries its own newline. The text
// repeats rules that parse_run_options enforces, so the two have to change together.
const char* const usage =
    "usage: mvnmoments-run [--threads K] [--info] PROBLEM.json\n"
    "       mvnmoments-run [--threads K] --blocks A:B --out FILE PROBLEM.json\n"
    "       mvnmoments-run [--info] PROBLEM.json --combine FILE...\n"
    "       mvnmoments-run --schedule PROBLEM.json\n"
    "       mvnmoments-run --version\n"
    "\n"
    "Prints the moment PROBLEM.json describes with 17 significant digits, for example\n"
    "  {\"function\": \"normprodx\", \"sigma\": [[2, 1], [1, 3]], \"exponents\": [2, 2]}\n"
    "(\"mu\" for the functions with a mean; \"a\", a list of matrices, for formprod and\n"
    "formprodmu, and \"sigma\" for their x ~ N(mu, sigma), without it N(mu, I); matrices are\n"
    "lists of rows, a bare number a 1-by-1 matrix or a vector of one; \"precision\":\n"
    "\"double\", \"quad\" or \"exact\", one the function offers). PROBLEM.json \"-\" is the\n"
    "standard input. A result with fewer than 8 certain digits warns on stderr\n"
    "(mvnmoments:inaccurate).\n"
    "\n"
    "  --threads K    sum in fixed blocks on K threads in this process (1 to 4096; 0: every\n"
    "                 core); without it the terms are summed in sequence, as in Octave and\n"
    "                 Python\n"
    "  --blocks A:B   evaluate blocks A to B - 1 of the schedule only, into --out FILE\n"
    "  --combine      the moment from the partials files that follow\n"
    "  --schedule     print the term count, block size, block count and fingerprint\n"
    "  --info         print the error bound, the bits the sum cancels and the method too\n"
    "                 (with a moment: not with --schedule)\n"
    "  --version      print the version of the library\n"
    "\n"
    "Under mpirun every rank evaluates a contiguous range of the blocks and rank 0 prints the\n"
    "moment: the same bits for any number of ranks, threads (--threads) or batch jobs.\n"
    "The problem and partials files are regular files (the problem may be the standard\n"
    "input) of at most 256 MiB; --out FILE may replace a regular file only, and not the\n"
    "problem file.\n"
    "Exit status: 0 on success, 1 when the evaluation fails, 2 for a wrong command line or\n"
    "input file.\n";

namespace {

// from_chars skips no spaces and takes no plus sign, and it stops at the first character that
// doesn't fit: "12x" reads 12 but leaves end before the x, which is refused. Empty text and
// numbers beyond 64 bits come back as an error, and "-1" parses but fails the sign test.
std::int64_t whole_number(const std::string& text, const std::string& option) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < 0)
        throw UsageError(option + " takes a whole number >= 0; got \"" + text + "\"");
    return value;
}

}  // namespace

RunOptions parse_run_options(const std::vector<std::string>& arguments) {
    RunOptions o;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string option = arguments[i], value;
        if (const auto equals = option.find('='); option.starts_with("--") && equals != std::string::npos) {
            value = option.substr(equals + 1);  // --option=value
            option.resize(equals);
            if (option == "--help" || option == "--version" || option == "--schedule" || option == "--combine" ||
                option == "--info")
                throw UsageError(option + " takes no value");
        } else if (option == "--threads" || option == "--blocks" || option == "--out") {
            if (i + 1 >= arguments.size()) throw UsageError(option + " needs a value");
            value = arguments[++i];
        }
        if (option == "--help" || option == "-h") {
            o.help = true;
        } else if (option == "--version") {
            o.version = true;
        } else if (option == "--schedule") {
            o.schedule = true;
        } else if (option == "--combine") {
            o.combine = true;
        } else if (option == "--info") {
            o.info = true;
        } else if (option == "--threads") {
            const std::int64_t k = whole_number(value, option);
            try {
                o.threads = checked_threads(static_cast<double>(k), value);
            } catch (const Error& e) {
                throw UsageError("--threads: " + std::string(e.what()));
            }
        } else if (option == "--blocks") {
            const auto colon = value.find(':');
            if (colon == std::string::npos)
                throw UsageError("--blocks takes a range A:B of block numbers; got \"" + value + "\"");
            o.blocks = BlockRange{whole_number(value.substr(0, colon), option),
                                  whole_number(value.substr(colon + 1), option)};
            if (o.blocks->last < o.blocks->first) throw UsageError("--blocks " + value + ": B must not be less than A");
        } else if (option == "--out") {
            if (value.empty()) throw UsageError("--out needs a file name");
            o.out = value;
        } else if (option.starts_with("-") && option != "-") {
            throw UsageError("unknown option " + option);
        } else {
            positional.push_back(arguments[i]);
        }
    }
    if (o.help || o.version) return o;
    if (positional.empty()) throw UsageError("no problem file given");
    o.problem = positional.front();
    positional.erase(positional.begin());
    if (o.combine) {
        if (positional.empty()) throw UsageError("--combine needs the partials files to combine");
        if (o.blocks || !o.out.empty() || o.schedule)
            throw UsageError("--combine goes with no --blocks, --out or --schedule");
        o.partials = positional;
        int standard = o.problem == "-";
        for (const std::string& path : o.partials) standard += path == "-";
        if (standard > 1) throw UsageError("the standard input (-) is read once: give it to one file only");
    } else if (!positional.empty()) {
        throw UsageError("one problem file only; \"" + positional.front() + "\" is one too many");
    }
    if (o.blocks.has_value() != !o.out.empty()) throw UsageError("--blocks and --out go together");
    if (o.schedule && o.blocks) throw UsageError("--schedule goes with no --blocks");
    // The schedule is known before any sum, and --info tells of a moment's sum.
    if (o.schedule && o.info) throw UsageError("--schedule goes with no --info (it prints no moment to tell of)");
    return o;
}

}  // namespace mvnmoments::cli
