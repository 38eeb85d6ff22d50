#pragma once
// The file --out names: written under FILE.partial and renamed to FILE once complete, so
// that a job killed while writing leaves no file that looks whole. The rename replaces
// whatever has the name, so what may have it is checked first: nothing, or a regular file
// that is none of the run's inputs (compared as files, by device and inode, not by name).
// FILE "-" is the standard output, written as it is.

#include <string>
#include <vector>

namespace mvnmoments::cli {

inline bool is_standard_output(const std::string& path) { return path == "-"; }

// InputError naming the path when FILE or FILE.partial exists and is not a regular file (a
// symbolic link, a FIFO, a device, a directory) or is one of the `inputs` ("-": the file the
// standard input reads). Called before the
// work, so that a wrong --out is refused at once rather than after it.
void check_output_file(const std::string& path, const std::vector<std::string>& inputs);

// `text` into the file at `path`, after check_output_file; whatever fails, no FILE.partial
// is left behind.
void write_output_file(const std::string& path, const std::string& text, const std::vector<std::string>& inputs);

}  // namespace mvnmoments::cli
