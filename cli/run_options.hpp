#pragma once
// The command line of mvnmoments-run.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mvnmoments::cli {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct BlockRange {
    std::int64_t first = 0, last = 0;
};

struct RunOptions {
    bool help = false;
    bool schedule = false;              // --schedule: print the schedule only
    std::string problem;                // the problem file
    int threads = 1;                    // --threads k (0: every core)
    std::optional<BlockRange> blocks;   // --blocks a:b
    std::string out;                    // --out FILE, with --blocks
    bool combine = false;               // --combine FILE...
    std::vector<std::string> partials;  // the files after --combine
};

extern const char* const usage;

RunOptions parse_run_options(const std::vector<std::string>& arguments);

}  // namespace mvnmoments::cli
