#pragma once
// Partial sums in a file, so that the jobs of a batch system can each evaluate a range of
// blocks and one more job can combine them. A JSON object:
//     {"format": "mvnmoments-partials", "version": 1, "library": "0.1.0",
//      "function": "normprodx", "fingerprint": "9c1f...", "first": 0, "last": 512,
//      "bytes_per_block": 16, "sums": "<hexadecimal digits of the bytes>"}

#include <string>

#include "core/block_partials.hpp"

namespace mvnmoments::cli {

// Written to path + ".partial" and renamed to path once complete, so that a job killed while
// writing leaves no file that looks whole.
void write_partials(const std::string& path, const std::string& function, const BlockPartials& partials);
// Throws InputError for a file that cannot be read or is not a partials file.
BlockPartials read_partials(const std::string& path);

}  // namespace mvnmoments::cli
