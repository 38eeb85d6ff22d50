#include "core/schedule/partials_encoding.hpp"

#include <cstring>
#include <string>

#include "core/contract/error.hpp"
#include "core/schedule/fingerprint.hpp"

namespace mvnmoments {
namespace {

constexpr char magic[8] = {'M', 'V', 'N', 'M', 'P', 'A', 'R', 'T'};
constexpr std::size_t header_size = 40, digest_size = 8;

template <class T>
void put(std::vector<std::byte>& out, T value) {  // little-endian, as the machine holds it
    const auto at = out.size();
    out.resize(at + sizeof value);
    std::memcpy(out.data() + at, &value, sizeof value);
}

template <class T>
T get(std::span<const std::byte> bytes, std::size_t at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

std::uint64_t digest_of(std::span<const std::byte> bytes) {
    return Fingerprint().add_bytes(bytes.data(), bytes.size()).value();
}

[[noreturn]] void refuse(const std::string& what) {
    throw Error(ErrorKind::partials, "not an encoding of block partials: " + what);
}

}  // namespace

std::vector<std::byte> encode_partials(const BlockPartials& partials) {
    std::vector<std::byte> out;
    std::size_t size = header_size + digest_size;
    for (const BlockSum& sum : partials.sums) size += 4 + sum.size();
    out.reserve(size);
    out.resize(sizeof magic);
    std::memcpy(out.data(), magic, sizeof magic);
    put(out, partials_encoding_version);
    put(out, static_cast<std::uint32_t>(partials.format));  // the format byte and three zeros
    put(out, partials.fingerprint);
    put(out, partials.first);
    put(out, partials.last);
    for (const BlockSum& sum : partials.sums) {
        put(out, static_cast<std::uint32_t>(sum.size()));
        out.insert(out.end(), sum.begin(), sum.end());
    }
    put(out, digest_of(out));
    return out;
}

BlockPartials decode_partials(std::span<const std::byte> bytes) {
    if (bytes.size() < header_size + digest_size || std::memcmp(bytes.data(), magic, sizeof magic) != 0)
        refuse("it does not begin with the partials header");
    const auto version = get<std::uint32_t>(bytes, 8);
    if (version != partials_encoding_version)
        refuse("encoding version " + std::to_string(version) + "; this library reads version " +
               std::to_string(partials_encoding_version));
    const std::span<const std::byte> content = bytes.first(bytes.size() - digest_size);
    if (get<std::uint64_t>(bytes, content.size()) != digest_of(content))
        refuse("its digest does not match its content (the bytes were changed or cut)");
    BlockPartials out;
    const auto format = get<std::uint32_t>(bytes, 12);
    out.format = static_cast<SumFormat>(format & 0xff);
    if (format > 0xff || !sum_format_name(out.format)) refuse("an unknown sum format " + std::to_string(format));
    out.fingerprint = get<std::uint64_t>(bytes, 16);
    out.first = get<std::int64_t>(bytes, 24);
    out.last = get<std::int64_t>(bytes, 32);
    if (out.first < 0 || out.last < out.first) refuse("a block range that is no range");
    std::size_t at = header_size;
    while (at < content.size()) {
        if (content.size() - at < 4) refuse("a block sum whose length runs past the end");
        const auto length = get<std::uint32_t>(bytes, at);
        at += 4;
        if (content.size() - at < length) refuse("a block sum that runs past the end");
        out.sums.emplace_back(content.begin() + static_cast<std::ptrdiff_t>(at),
                              content.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    if (out.sums.size() != static_cast<std::uint64_t>(out.last - out.first))
        refuse(std::to_string(out.sums.size()) + " block sums for the " + std::to_string(out.last - out.first) +
               " blocks of its range");
    return out;
}

}  // namespace mvnmoments
