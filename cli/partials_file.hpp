#pragma once
// Partial sums in a file, so that the jobs of a batch system can each evaluate a range of
// blocks and one more job can combine them. A JSON object whose "partials" are the hexadecimal
// digits of the library's encoding of block partials (core/schedule/partials_encoding.hpp, with its
// digest); the other fields say what the file is for a reader, and "digest" (FNV-1a, as the
// fingerprints) is of all of them, so that a file changed anywhere is refused:
//     {"format": "mvnmoments-partials", "version": 3, "library": "0.1.0",
//      "function": "normprodx", "fingerprint": "9c1f...", "first": 0, "last": 512,
//      "partials": "4d564e4d50415254...", "digest": "5e0b..."}

#include <string>
#include <vector>

#include "core/schedule/block_partials.hpp"

namespace mvnmoments::cli {

// Written as write_output_file writes (cli/output_file.hpp): under path + ".partial", renamed
// to path once complete, refusing a path that is not a regular file or is one of the inputs.
void write_partials(const std::string& path, const std::string& function, const BlockPartials& partials,
                    const std::vector<std::string>& inputs);
// The partials of a file written for `function` ("-": the standard input). Throws InputError for a file that cannot be
// read or is not a partials file of this format version, and Error(partials) for one whose
// fields or encoded partials were changed or cut, that another library version wrote, or that
// holds the sums of another function; a field that is none of the format's is InputError too.
BlockPartials read_partials(const std::string& path, const std::string& function);

}  // namespace mvnmoments::cli
