#include "cli/partials_file.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "cli/problem_file.hpp"
#include "core/fingerprint.hpp"

namespace mvnmoments::cli {
namespace {

using Json = nlohmann::json;
constexpr const char* format_name = "mvnmoments-partials";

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

void write_partials(const std::string& path, const std::string& function, const BlockPartials& partials) {
    const Json json = {
        {"format", format_name},
        {"version", 1},
        {"library", library_version()},
        {"function", function},
        {"fingerprint", fingerprint_text(partials.fingerprint)},
        {"first", partials.first},
        {"last", partials.last},
        {"bytes_per_block", partials.bytes_per_block},
        {"sums", hex(partials.bytes)},
    };
    const std::string partial = path + ".partial";
    {
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        file << json.dump() << '\n';
        file.close();
        if (!file) throw InputError(partial + ": cannot be written");
    }
    if (std::rename(partial.c_str(), path.c_str()) != 0) throw InputError(path + ": cannot be written");
}

BlockPartials read_partials(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw InputError(path + ": cannot be opened");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto fail = [&](const std::string& what) -> BlockPartials { throw InputError(path + ": " + what); };
    Json json;
    try {
        json = Json::parse(text);
    } catch (const Json::parse_error& e) {
        return fail(std::string("not a partials file (not valid JSON: ") + e.what() + ")");
    }
    if (!json.is_object() || json.value("format", "") != format_name) return fail("not a partials file of mvnmoments-run");
    if (json.value("version", 0) != 1) return fail("a partials file of another format version");
    BlockPartials out;
    try {
        if (!parse_fingerprint(json.at("fingerprint").get<std::string>(), out.fingerprint)) return fail("a malformed fingerprint");
        out.first = json.at("first").get<std::int64_t>();
        out.last = json.at("last").get<std::int64_t>();
        out.bytes_per_block = json.at("bytes_per_block").get<int>();
        const std::string sums = json.at("sums").get<std::string>();
        if (sums.size() % 2) return fail("\"sums\" has an odd number of digits");
        out.bytes.resize(sums.size() / 2);
        for (std::size_t i = 0; i < out.bytes.size(); ++i) {
            const int high = digit(sums[2 * i]), low = digit(sums[2 * i + 1]);
            if (high < 0 || low < 0) return fail("\"sums\" holds a character that is not a hexadecimal digit");
            out.bytes[i] = static_cast<std::byte>(high * 16 + low);
        }
    } catch (const Json::exception& e) {
        return fail(std::string("a field is missing or of the wrong type (") + e.what() + ")");
    }
    return out;
}

}  // namespace mvnmoments::cli
