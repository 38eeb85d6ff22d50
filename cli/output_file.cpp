#include "cli/output_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/input_file.hpp"

namespace mvnmoments::cli {
namespace {

std::string reason(int error) { return std::string(" (") + std::strerror(error) + ")"; }

// Whether something has the name `path` (not following a symbolic link); InputError when it
// is something the output may not replace.
bool check_replaceable(const std::string& path, const std::vector<std::string>& inputs) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return false;
        throw InputError(path + ": cannot be written" + reason(errno));
    }
    if (!S_ISREG(status.st_mode))
        throw InputError(path + ": " + file_type_name(status.st_mode) +
                         ", not a regular file; the output does not replace it");
    for (const std::string& input : inputs) {
        struct stat in;
        const bool standard = is_standard_input(input);
        if ((standard ? fstat(STDIN_FILENO, &in) : stat(input.c_str(), &in)) == 0 && in.st_dev == status.st_dev &&
            in.st_ino == status.st_ino)
            throw InputError(path + ": the same file as " + (standard ? "the standard input" : "the input " + input) +
                             "; the output does not replace it");
    }
    return true;
}

bool write_all(int fd, const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t put = write(fd, text.data() + at, text.size() - at);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        at += static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

void check_output_file(const std::string& path, const std::vector<std::string>& inputs) {
    if (is_standard_output(path)) return;
    check_replaceable(path, inputs);
    check_replaceable(path + ".partial", inputs);
}

void write_output_file(const std::string& path, const std::string& text, const std::vector<std::string>& inputs) {
    if (is_standard_output(path)) {
        std::fflush(stdout);
        if (!write_all(STDOUT_FILENO, text)) throw InputError("the standard output cannot be written" + reason(errno));
        return;
    }
    const std::string partial = path + ".partial";
    check_replaceable(path, inputs);
    // A FILE.partial left by a killed job is removed; O_EXCL and O_NOFOLLOW then make sure
    // that the file written is a new one, not another file reached through a link.
    if (check_replaceable(partial, inputs) && unlink(partial.c_str()) != 0 && errno != ENOENT)
        throw InputError(partial + ": cannot be replaced" + reason(errno));
    const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) throw InputError(partial + ": cannot be created" + reason(errno));
    bool written = write_all(fd, text) && fsync(fd) == 0;
    int error = errno;
    if (close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    try {
        if (!written) throw InputError(partial + ": cannot be written" + reason(error));
        check_replaceable(path, inputs);  // again: the work may have taken hours
        if (rename(partial.c_str(), path.c_str()) != 0) throw InputError(path + ": cannot be written" + reason(errno));
    } catch (...) {
        unlink(partial.c_str());
        throw;
    }
}

}  // namespace mvnmoments::cli
