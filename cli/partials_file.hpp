#pragma once
// Partial sums in a file, so that the jobs of a batch system can each evaluate a range of
// blocks and one more job can combine them. A JSON object whose "partials" are the hexadecimal
// digits of the library's encoding of block partials (core/partials_encoding.hpp, with its
// digest); the other fields say what the file is for a reader:
//     {"format": "mvnmoments-partials", "version": 2, "library": "0.1.0",
//      "function": "normprodx", "fingerprint": "9c1f...", "first": 0, "last": 512,
//      "partials": "4d564e4d50415254..."}

#include <string>
#include <vector>

#include "core/block_partials.hpp"

namespace mvnmoments::cli {

// Written as write_output_file writes (cli/output_file.hpp): under path + ".partial", renamed
// to path once complete, refusing a path that is not a regular file or is one of the inputs.
void write_partials(const std::string& path, const std::string& function, const BlockPartials& partials,
                    const std::vector<std::string>& inputs);
// Throws InputError for a file that cannot be read or is not a partials file, and
// Error(partials) for one whose encoded partials were changed or cut.
BlockPartials read_partials(const std::string& path);

}  // namespace mvnmoments::cli
