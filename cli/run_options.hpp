#pragma once
// The command line of mvnmoments-run.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/contract/error.hpp"

namespace mvnmoments::cli {

// A wrong command line, as Error(nargin): the wrong arguments of a call.
class UsageError : public Error {
public:
    explicit UsageError(const std::string& message) : Error(ErrorKind::nargin, message) {}
};

struct BlockRange {
    std::int64_t first = 0, last = 0;
};

struct RunOptions {
    bool help = false;
    bool version = false;               // --version: print the library version only
    bool schedule = false;              // --schedule: print the schedule only
    std::string problem;                // the problem file; "-": the standard input
    std::optional<int> threads;         // --threads k: the blocked schedule (0: every core)
    std::optional<BlockRange> blocks;   // --blocks a:b
    std::string out;                    // --out FILE, with --blocks
    bool combine = false;               // --combine FILE...
    bool info = false;                  // --info: the error bound, cancellation and method too
    std::vector<std::string> partials;  // the files after --combine
};

extern const char* const usage;

RunOptions parse_run_options(const std::vector<std::string>& arguments);

}  // namespace mvnmoments::cli
