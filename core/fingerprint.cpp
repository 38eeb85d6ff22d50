#include "core/fingerprint.hpp"

#include <charconv>
#include <cstdio>

namespace mvnmoments {

std::string fingerprint_text(std::uint64_t fingerprint) {
    // Sixteen digits plus the terminating null.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(fingerprint));
    return text;
}

bool parse_fingerprint(std::string_view text, std::uint64_t& fingerprint) {
    if (text.size() != 16) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return std::from_chars(text.data(), text.data() + text.size(), fingerprint, 16).ec == std::errc{};
}

}  // namespace mvnmoments
