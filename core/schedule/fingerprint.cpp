#include "core/schedule/fingerprint.hpp"

#include <cstdio>

namespace mvnmoments {

std::string fingerprint_text(std::uint64_t fingerprint) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(fingerprint));
    return text;
}

}  // namespace mvnmoments
