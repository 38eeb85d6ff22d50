#pragma once
// The files mvnmoments-run reads (the problem, the partials): regular files of a bounded size,
// read with a bounded read, so that a directory, a device or a FIFO given by mistake is
// refused at once instead of read until an end that never comes. The problem may also come
// from the standard input ("-"), read to its end or to the cap.

#include <cstddef>
#include <string>
#include <sys/types.h>

#include "core/contract/error.hpp"

namespace mvnmoments::cli {

// A file that cannot be read or written, or does not hold what it should, as Error(file);
// the message names the file and what is wrong.
class InputError : public Error {
public:
    explicit InputError(const std::string& message) : Error(ErrorKind::file, message) {}
};

// The largest input file read: a problem of three 2000 x 2000 matrices at 17 digits, or the
// partials of every block of the largest schedule, fit well within it.
inline constexpr std::size_t max_input_file_bytes = std::size_t{256} << 20;

// "a directory", "a FIFO", ... for the st_mode of a file that is not a regular file.
const char* file_type_name(mode_t mode);

// Whether a file name stands for the standard input: "-".
bool is_standard_input(const std::string& path);
// What messages call the standard input.
inline constexpr const char* standard_input_name = "standard input";

// The bytes of the regular file at `path` (symbolic links followed), at most
// max_input_file_bytes of them; InputError naming the file otherwise.
std::string read_input_file(const std::string& path);
// The standard input up to its end (a pipe, a terminal, a file; not a directory), at most
// max_input_file_bytes of it; InputError naming it otherwise.
std::string read_standard_input();

}  // namespace mvnmoments::cli
