#pragma once
// A JSON document as mvnmoments-run reads its files: stricter than nlohmann's parse, which
// keeps the last of two equal keys, stops at a NUL byte and names no element of a number
// beyond binary64, and with a memory of a few times the text's size whatever the text: the
// lists are allocated at their final lengths, found by a first pass over the text, and the
// shapes that no problem or partials file has and that cost most memory per byte (objects
// and strings in lists, nested objects, many lists or members) are refused by that first
// pass. The document then takes some 16 bytes per number, about 8 times the shortest text.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace mvnmoments::cli {

// Lists nest at most this deep (a problem file needs three levels, in "a"), a document holds
// at most this many lists (each costs some fifty bytes for its three of text; a matrix
// of n rows is n + 1 lists) and its object at most this many members.
inline constexpr std::size_t max_json_depth = 32, max_json_lists = std::size_t{1} << 20, max_json_members = 64;

// A parsed document. Its destructor empties the innermost lists first: nlohmann's own moves
// the elements of a list it destroys onto a stack, a second copy of the longest list.
class JsonDocument {
public:
    explicit JsonDocument(nlohmann::json value) : value_(std::move(value)) {}
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;
    ~JsonDocument();

    const nlohmann::json& value() const { return value_; }

private:
    nlohmann::json value_;
};

// The document `text` holds, which must be all of it (white space may follow); InputError
// whose message begins with `source` and names the element otherwise: a key given twice, a
// number whose magnitude rounds beyond the largest double, an object anywhere but as the
// document, a string in a list, nesting deeper than max_json_depth, more lists than
// max_json_lists or members than max_json_members, anything but white space after it.
JsonDocument parse_json_document(const std::string& text, const std::string& source);

}  // namespace mvnmoments::cli
