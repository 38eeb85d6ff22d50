// The partials of block sums from arbitrary bytes, as mvnmoments-run's --combine reads a
// partials file (read_partials) and as every host decodes the library's encoding
// (decode_partials); whatever decodes is combined with the problems the seed files were
// written for. Each step gives a value or throws the library's Error; anything else (another
// exception, a crash, a sanitizer's report, a leak) is a fault.
//
// The encoding ends in a digest of its content, which a changed byte almost never matches;
// so that changed sums reach the combination too, the encoded bytes (the input itself, or the
// hexadecimal digits of a partials file's "partials") are also decoded with the digest made
// to match, once as they are and once with the fingerprint of each problem of their format.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cli/partials_file.hpp"
#include "cli/problem_file.hpp"
#include "core/schedule/block_partials.hpp"
#include "core/contract/error.hpp"
#include "core/schedule/fingerprint.hpp"
#include "core/schedule/partials_encoding.hpp"

namespace {

using namespace mvnmoments;

// The problems of the seed partials (tests/fuzz/corpus/problem_file/blocks_*.json, whose
// partials tests/fuzz/corpus/partials holds): each arithmetic of the block sums, the normal
// vector and the quadratic forms.
constexpr const char* problem_texts[] = {
    R"({"function": "normprod", "sigma": [[3, 1, 0, -1], [1, 2, 1, 0], [0, 1, 4, 2], [-1, 0, 2, 5]],)"
    R"( "exponents": [9, 9, 9, 9]})",
    R"({"function": "normprodmux", "mu": [0.5, -1, 0.25, 1],)"
    R"( "sigma": [[3, 1, 0, -1], [1, 2, 1, 0], [0, 1, 4, 2], [-1, 0, 2, 5]], "exponents": [9, 9, 9, 9]})",
    R"({"function": "normprodmux", "mu": [0.5, -1, 0.25, 1],)"
    R"( "sigma": [[3, 1, 0, -1], [1, 2, 1, 0], [0, 1, 4, 2], [-1, 0, 2, 5]], "exponents": [9, 9, 9, 9],)"
    R"( "precision": "exact"})",
    R"({"function": "formprodmu", "mu": [1, -0.5, 0.25],)"
    R"( "a": [[[2, 1, 0], [1, 3, 1], [0, 1, 4]], [[1, 0, 0.5], [0, -1, 0], [0.5, 0, 2]], [[1, 1, 1], [1, 1, 2], [1, 2, 0]]],)"
    R"( "exponents": [3, 5, 3], "sigma": [[2, 0.5, 0], [0.5, 1, 0.25], [0, 0.25, 3]]})",
    R"({"function": "formprod", "a": [[[2, 1], [1, 3]], [[1, 0.5], [0.5, -1]]], "exponents": [6, 5],)"
    R"( "precision": "exact"})",
};

struct Known {
    cli::ProblemInput input;  // read by the problem for as long as it lives
    std::unique_ptr<MomentProblem> problem;
    BlockSchedule schedule;
};

const std::vector<std::unique_ptr<Known>>& known_problems() {
    static const auto problems = [] {
        std::vector<std::unique_ptr<Known>> out;
        for (const char* text : problem_texts) {
            auto k = std::make_unique<Known>();
            k->input = cli::parse_problem(text, "problem.json");
            k->problem = k->input.problem();
            k->schedule = k->problem->schedule();
            out.push_back(std::move(k));
        }
        return out;
    }();
    return problems;
}

void combine_with_known(const BlockPartials& part) {
    for (const auto& k : known_problems()) {
        try {
            Accuracy accuracy;
            combine(*k->problem, std::span<const BlockPartials>(&part, 1), &accuracy);
        } catch (const Error&) {
        }
    }
}

void decode_and_combine(std::span<const std::byte> bytes) {
    try {
        combine_with_known(decode_partials(bytes));
    } catch (const Error&) {
    }
}

// The layout of core/schedule/partials_encoding.hpp.
constexpr std::size_t format_at = 12, fingerprint_at = 16, header_size = 40, digest_size = 8;

// The bytes with `fingerprint` (unless null) and the digest of their content.
void decode_with_matching_digest(std::vector<std::byte> bytes, const std::uint64_t* fingerprint) {
    if (fingerprint) std::memcpy(bytes.data() + fingerprint_at, fingerprint, sizeof *fingerprint);
    const std::size_t content = bytes.size() - digest_size;
    const std::uint64_t digest = Fingerprint().add_bytes(bytes.data(), content).value();
    std::memcpy(bytes.data() + content, &digest, sizeof digest);
    decode_and_combine(bytes);
}

void decode_encoding(std::span<const std::byte> bytes) {
    decode_and_combine(bytes);
    if (bytes.size() < header_size + digest_size) return;
    const std::vector<std::byte> copy(bytes.begin(), bytes.end());
    decode_with_matching_digest(copy, nullptr);
    for (const auto& k : known_problems())
        if (std::to_integer<unsigned>(bytes[format_at]) == static_cast<unsigned>(k->schedule.format))
            decode_with_matching_digest(copy, &k->schedule.fingerprint);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The bytes of the hexadecimal digits after the text's first "partials" key, if it has one.
bool partials_digits(const std::string& text, std::vector<std::byte>& out) {
    const std::string key = "\"partials\"";
    const auto at = text.find(key);
    if (at == std::string::npos) return false;
    auto begin = text.find('"', at + key.size());
    if (begin == std::string::npos) return false;
    ++begin;
    for (std::size_t i = begin; i + 1 < text.size(); i += 2) {
        const int high = hex_digit(text[i]), low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0) break;
        out.push_back(static_cast<std::byte>(high * 16 + low));
    }
    return true;
}

// The input as a file that read_partials can open: a memory file, at its /proc/self/fd path.
const std::string& file_holding(const std::uint8_t* data, std::size_t size) {
    static const int fd = memfd_create("partials", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) {
        std::perror("the memory file of the input");
        std::abort();
    }
    return path;
}

// read_partials(path, function), or read_partials(path) of the tools that did not check the
// function a partials file was written for.
template <class Path>
BlockPartials read_partials_file(const Path& path, const std::string& function) {
    if constexpr (requires { cli::read_partials(path, function); }) {
        return cli::read_partials(path, function);
    } else {
        return cli::read_partials(path);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = file_holding(data, size);
    for (const auto& k : known_problems()) {
        try {
            combine_with_known(read_partials_file(path, k->input.function));
        } catch (const Error&) {
            // A file that is not a partials file (mvnmoments:file), or whose sums do not
            // belong to the problem (mvnmoments:partials).
        }
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::byte> encoded;
    if (partials_digits(text, encoded)) {
        decode_encoding(encoded);
    } else {
        decode_encoding(std::span(reinterpret_cast<const std::byte*>(data), size));
    }
    return 0;
}
