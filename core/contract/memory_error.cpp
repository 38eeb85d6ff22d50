#include "core/contract/memory_error.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace mvnmoments {

double physical_memory_bytes() noexcept {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page <= 0) return HUGE_VAL;
    return static_cast<double>(pages) * static_cast<double>(page);
}

std::string gibibytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", bytes / 0x1p30);
    return std::string(text) + " GiB";
}

void require_storage(double bytes, std::string_view what) {
    const double memory = physical_memory_bytes();
    if (!(bytes <= memory))
        throw Error(ErrorKind::memory, std::string(what) + " would take " + gibibytes(bytes) +
                                           ", more than the physical memory (" + gibibytes(memory) + ")");
}

}  // namespace mvnmoments
