#include "cli/input_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mvnmoments::cli {
namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& what) { throw InputError(path + ": " + what); }

std::string reason() { return std::string(" (") + std::strerror(errno) + ")"; }

// Refuses what is not a regular file, or is one larger than the cap.
void check_input(const std::string& path, const struct stat& status) {
    if (!S_ISREG(status.st_mode))
        refuse(path, std::string("not a regular file (") + file_type_name(status.st_mode) + "); it is not read");
    if (static_cast<std::uintmax_t>(status.st_size) > max_input_file_bytes)
        refuse(path, std::to_string(status.st_size) + " bytes, more than the " +
                         std::to_string(max_input_file_bytes >> 20) + " MiB an input file may have");
}

// The bytes of `fd` up to its end, at most max_input_file_bytes of them; `expected` is the size
// it is thought to have. One byte more than that is asked for, so that a file that grew past
// the cap meanwhile is refused rather than cut.
std::string read_to_end(int fd, const std::string& path, std::size_t expected) {
    std::string text(std::min(expected, max_input_file_bytes) + 1, '\0');
    std::size_t size = 0;
    for (;;) {
        if (size == text.size()) text.resize(std::min(2 * text.size(), max_input_file_bytes + 1));
        if (size == text.size())
            refuse(path, "more than the " + std::to_string(max_input_file_bytes >> 20) + " MiB an input file may have");
        const ssize_t got = read(fd, text.data() + size, text.size() - size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {  // a pipe left non-blocking
            pollfd ready{fd, POLLIN, 0};
            poll(&ready, 1, -1);
            continue;
        }
        if (got < 0) refuse(path, "cannot be read" + reason());
        if (got == 0) break;
        size += static_cast<std::size_t>(got);
    }
    text.resize(size);
    return text;
}

}  // namespace

bool is_standard_input(const std::string& path) { return path == "-"; }

const char* file_type_name(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISREG(mode)) return "a regular file";
    return "a file of an unknown type";
}

std::string read_input_file(const std::string& path) {
    // stat before open, so that a device or a FIFO is not even opened (opening a FIFO waits
    // for a writer); fstat after it, in case the name was given another file meanwhile.
    struct stat status;
    if (stat(path.c_str(), &status) != 0) refuse(path, "cannot be opened" + reason());
    check_input(path, status);
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) refuse(path, "cannot be opened" + reason());
    std::string text;
    try {
        if (fstat(fd, &status) != 0) refuse(path, "cannot be opened" + reason());
        check_input(path, status);
        text = read_to_end(fd, path, static_cast<std::size_t>(status.st_size));
    } catch (...) {
        close(fd);
        throw;
    }
    close(fd);
    return text;
}

std::string read_standard_input() {
    const std::string name = standard_input_name;
    struct stat status;
    if (fstat(STDIN_FILENO, &status) != 0) refuse(name, "cannot be read" + reason());
    // A pipe, a terminal or a file: whatever it is, at most the cap is read.
    if (S_ISDIR(status.st_mode)) refuse(name, "a directory; it is not read");
    if (S_ISREG(status.st_mode)) {
        check_input(name, status);
        return read_to_end(STDIN_FILENO, name, static_cast<std::size_t>(status.st_size));
    }
    return read_to_end(STDIN_FILENO, name, std::size_t{1} << 16);
}

}  // namespace mvnmoments::cli
