#pragma once
// A 64-bit digest (FNV-1a) of the values that determine a computation, to tell apart the
// partial results of different moments. It guards against mixing up files and runs, not
// against deliberate forgery.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mvnmoments {

class Fingerprint {
public:
    Fingerprint& add_bytes(const void* data, std::size_t count) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < count; ++i) {
            hash_ ^= p[i];
            hash_ *= 0x100000001b3u;
        }
        return *this;
    }
    Fingerprint& add(std::int64_t k) { return add_bytes(&k, sizeof k); }
    // Each sequence with its length first, so that no two different lists digest alike by
    // moving a boundary.
    Fingerprint& add(std::string_view text) {
        return add(static_cast<std::int64_t>(text.size())).add_bytes(text.data(), text.size());
    }
    Fingerprint& add(std::span<const double> values) {
        add(static_cast<std::int64_t>(values.size()));
        return values.empty() ? *this : add_bytes(values.data(), values.size_bytes());
    }
    Fingerprint& add(std::span<const std::int64_t> values) {
        add(static_cast<std::int64_t>(values.size()));
        return values.empty() ? *this : add_bytes(values.data(), values.size_bytes());
    }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325u;
};

// 16 lower-case hexadecimal digits.
std::string fingerprint_text(std::uint64_t fingerprint);

}  // namespace mvnmoments
