#include "cli/partials_file.hpp"

#include <nlohmann/json.hpp>

#include "cli/input_file.hpp"
#include "cli/json_document.hpp"
#include "cli/output_file.hpp"
#include "core/fingerprint.hpp"
#include "core/partials_encoding.hpp"

namespace mvnmoments::cli {
namespace {

using Json = nlohmann::json;
constexpr const char* format_name = "mvnmoments-partials";
constexpr int file_version = 2;  // 1 held the sums of one fixed width

std::string hex(const std::vector<std::byte>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    for (const std::byte b : bytes) {
        out.push_back(digits[std::to_integer<unsigned>(b) >> 4]);
        out.push_back(digits[std::to_integer<unsigned>(b) & 15]);
    }
    return out;
}

int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

void write_partials(const std::string& path, const std::string& function, const BlockPartials& partials,
                    const std::vector<std::string>& inputs) {
    const Json json = {
        {"format", format_name},
        {"version", file_version},
        {"library", library_version()},
        {"function", function},
        {"fingerprint", fingerprint_text(partials.fingerprint)},
        {"first", partials.first},
        {"last", partials.last},
        {"partials", hex(encode_partials(partials))},
    };
    write_output_file(path, json.dump() + '\n', inputs);
}

BlockPartials read_partials(const std::string& path) {
    auto fail = [&](const std::string& what) -> BlockPartials { throw InputError(path + ": " + what); };
    const JsonDocument document = parse_json_document(read_input_file(path), path + ": not a partials file");
    const Json& json = document.value();
    if (!json.is_object()) return fail("not a partials file of mvnmoments-run");
    const auto format = json.find("format");
    if (format == json.end() || !format->is_string() || *format != format_name)
        return fail("not a partials file of mvnmoments-run");
    // The version is compared as the integer it must be: not a string, nor 2.0.
    const auto version = json.find("version");
    if (version == json.end()) return fail("no \"version\"");
    if (!version->is_number_integer())
        return fail("\"version\" is " +
                    (version->is_number() ? version->dump() : "a " + std::string(version->type_name())) +
                    ", not a whole number");
    if (version->get<std::int64_t>() != file_version)
        return fail("a partials file of another format version (this mvnmoments-run reads version " +
                    std::to_string(file_version) + ")");
    const auto digits = json.find("partials");
    if (digits == json.end() || !digits->is_string()) return fail("no \"partials\" of hexadecimal digits");
    const std::string& sums = digits->get_ref<const std::string&>();
    if (sums.size() % 2) return fail("\"partials\" has an odd number of digits");
    std::vector<std::byte> bytes(sums.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = digit(sums[2 * i]), low = digit(sums[2 * i + 1]);
        if (high < 0 || low < 0) return fail("\"partials\" holds a character that is not a hexadecimal digit");
        bytes[i] = static_cast<std::byte>(high * 16 + low);
    }
    try {
        return decode_partials(bytes);
    } catch (const Error& e) {
        throw Error(e.kind(), path + ": " + e.what());
    }
}

}  // namespace mvnmoments::cli
