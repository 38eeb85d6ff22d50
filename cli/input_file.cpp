#include "cli/input_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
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

}  // namespace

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
        // One byte more than the cap is asked for, so that a file that grew past the cap
        // since fstat is refused rather than cut.
        text.resize(static_cast<std::size_t>(status.st_size) + 1);
        std::size_t size = 0;
        for (;;) {
            if (size == text.size()) text.resize(std::min(2 * text.size(), max_input_file_bytes + 1));
            if (size == text.size())
                refuse(path, "grew past the " + std::to_string(max_input_file_bytes >> 20) +
                                 " MiB an input file may have while it was read");
            const ssize_t got = read(fd, text.data() + size, text.size() - size);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) refuse(path, "cannot be read" + reason());
            if (got == 0) break;
            size += static_cast<std::size_t>(got);
        }
        text.resize(size);
    } catch (...) {
        close(fd);
        throw;
    }
    close(fd);
    return text;
}

}  // namespace mvnmoments::cli
