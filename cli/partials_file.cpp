#include "cli/partials_file.hpp"

#include <nlohmann/json.hpp>

#include "cli/input_file.hpp"
#include "cli/json_document.hpp"
#include "cli/output_file.hpp"
#include "core/schedule/fingerprint.hpp"
#include "core/schedule/partials_encoding.hpp"

namespace mvnmoments::cli {
namespace {

using Json = nlohmann::json;
constexpr const char* format_name = "mvnmoments-partials";
// 1 held the sums of one fixed width; 2 had no digest of the fields around the encoding.
constexpr int file_version = 3;

// Two lower-case digits per byte, the high half first, which is the order read_partials puts them
// together in: the byte 77 becomes "4d".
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

// The value of one digit as hex writes it, or -1 for any other character, upper-case A to F
// included; the caller must test for -1 before it combines two digits.
int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The digest of a file's fields, "digest" aside; the encoding within "partials" has its own.
// It is of the values, not of the text, so that a file reformatted keeps it.
std::string digest_of(const std::string& library, const std::string& function, const std::string& fingerprint,
                      std::int64_t first, std::int64_t last, const std::string& partials) {
    // The order of the fields is part of the format: adding, dropping or moving one changes the
    // digest, and files already written are then refused. Name and version come from the
    // constants, since read_partials has compared the file's own with them by then.
    return fingerprint_text(Fingerprint()
                                .add(std::string_view(format_name))
                                .add(std::int64_t{file_version})
                                .add(library)
                                .add(function)
                                .add(fingerprint)
                                .add(first)
                                .add(last)
                                .add(partials)
                                .value());
}

}  // namespace

void write_partials(const std::string& path, const std::string& function, const BlockPartials& partials,
                    const std::vector<std::string>& inputs) {
    // Both texts are made once and used twice, in the object and in its digest, so that the two
    // cannot differ.
    const std::string fingerprint = fingerprint_text(partials.fingerprint), sums = hex(encode_partials(partials));
    const Json json = {
        {"format", format_name},
        {"version", file_version},
        {"library", library_version()},
        {"function", function},
        {"fingerprint", fingerprint},
        {"first", partials.first},
        {"last", partials.last},
        {"partials", sums},
        {"digest", digest_of(library_version(), function, fingerprint, partials.first, partials.last, sums)},
    };
    write_output_file(path, json.dump() + '\n', inputs);
}

BlockPartials read_partials(const std::string& file, const std::string& function) {
    // "-" is the standard input, named so in the messages.
    const bool standard = is_standard_input(file);
    const std::string path = standard ? std::string(standard_input_name) : file;
    auto fail = [&](const std::string& what) -> BlockPartials { throw InputError(path + ": " + what); };
    auto refuse = [&](const std::string& what) -> BlockPartials {
        throw Error(ErrorKind::partials, path + ": " + what);
    };
    const JsonDocument document = parse_json_document(standard ? read_standard_input() : read_input_file(path),
                                                      path + ": not a partials file");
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
                    std::to_string(file_version) + "; evaluate its blocks again)");
    // Every field of the file is one of these: one added would be trusted unread.
    for (const auto& [key, value] : json.items())
        if (key != "format" && key != "version" && key != "library" && key != "function" && key != "fingerprint" &&
            key != "first" && key != "last" && key != "partials" && key != "digest")
            return fail("unknown field \"" + key + "\"");
    auto text = [&](const char* key) -> const std::string& {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_string()) fail(std::string("no \"") + key + "\" string");
        return it->get_ref<const std::string&>();
    };
    auto block = [&](const char* key) {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_number_integer()) fail(std::string("no \"") + key + "\" block number");
        return it->get<std::int64_t>();
    };
    const std::string &library = text("library"), &written_for = text("function"), &fingerprint = text("fingerprint"),
                      &sums = text("partials"), &digest = text("digest");
    const std::int64_t first = block("first"), last = block("last");
    // Every field enters the digest, so that a field changed by hand is refused rather than
    // trusted: the sums' encoding carries the fingerprint and the range, but not the rest.
    if (digest != digest_of(library, written_for, fingerprint, first, last, sums))
        return refuse("its digest does not match its fields (the file was changed)");
    if (library != library_version())
        return refuse("written by library version " + library + "; this is " + library_version() +
                      ", which may sum otherwise");
    if (written_for != function) return refuse("partial sums of " + written_for + ", not of " + function);
    if (sums.size() % 2) return fail("\"partials\" has an odd number of digits");
    std::vector<std::byte> bytes(sums.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = digit(sums[2 * i]), low = digit(sums[2 * i + 1]);
        if (high < 0 || low < 0) return fail("\"partials\" holds a character that is not a hexadecimal digit");
        bytes[i] = static_cast<std::byte>(high * 16 + low);
    }
    BlockPartials partials;
    try {
        partials = decode_partials(bytes);
    } catch (const Error& e) {
        throw Error(e.kind(), path + ": " + e.what());
    }
    if (fingerprint != fingerprint_text(partials.fingerprint) || first != partials.first || last != partials.last)
        return refuse("its fingerprint or block range is not that of its encoded partials");
    return partials;
}

}  // namespace mvnmoments::cli
