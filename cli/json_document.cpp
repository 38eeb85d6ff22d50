#include "cli/json_document.hpp"

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "cli/input_file.hpp"

namespace mvnmoments::cli {
namespace {

using Json = nlohmann::json;

// The first pass: refuses what parse_json_document refuses, naming the element as a path
// such as sigma[1][0], and records the length of every list in the order the lists begin.
class DocumentCheck : public Json::json_sax_t {
public:
    explicit DocumentCheck(std::string source) : source_(std::move(source)) {}

    std::vector<std::uint32_t>& lengths() { return lengths_; }

    bool null() override { return element(); }
    bool boolean(bool) override { return element(); }
    bool number_integer(number_integer_t) override { return element(); }
    bool number_unsigned(number_unsigned_t) override { return element(); }
    bool number_float(number_float_t, const string_t&) override { return element(); }
    bool string(string_t&) override {
        element();
        if (in_list()) refuse(path() + " is not a number or a list (string)");
        return true;
    }
    bool binary(binary_t&) override { refuse("not valid JSON: binary data"); }  // not in JSON text

    bool start_object(std::size_t) override {
        element();
        if (!levels_.empty()) refuse(path() + " is an object; these files hold no object but the document itself");
        levels_.push_back({true, 0});
        return true;
    }
    bool start_array(std::size_t) override {
        element();
        if (levels_.size() == max_json_depth + (!levels_.empty() && levels_.front().object))
            refuse(path() + " nests lists deeper than " + std::to_string(max_json_depth) + " levels");
        if (lengths_.size() == max_json_lists)
            refuse(path() + " is one list more than the " + std::to_string(max_json_lists) + " a document may hold");
        levels_.push_back({false, lengths_.size()});
        lengths_.push_back(0);
        return true;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& key) override {
        if (!keys_.insert(key).second) refuse("\"" + key + "\" is given twice");
        if (keys_.size() > max_json_members)
            refuse("more than " + std::to_string(max_json_members) + " members in the document's object");
        key_ = std::move(key);
        return true;
    }

    bool parse_error(std::size_t, const std::string& token, const nlohmann::detail::exception& e) override {
        // nlohmann raises 406 for a number that rounds to an infinity.
        if (e.id == 406) {
            element();
            refuse(path() + " is " + token + ", a number beyond the range of binary64");
        }
        refuse(std::string("not valid JSON: ") + e.what());
    }

private:
    struct Level {
        bool object;       // the document's object, or else a list
        std::size_t list;  // a list's place in lengths_
    };

    [[noreturn]] void refuse(const std::string& what) const { throw InputError(source_ + ": " + what); }

    bool in_list() const { return !levels_.empty() && !levels_.back().object; }

    // One more element of the open list, if a list is open.
    bool element() {
        if (in_list() && ++lengths_[levels_.back().list] == 0) refuse("a list of 2^32 elements or more");
        return true;
    }

    bool close() {
        levels_.pop_back();
        return true;
    }

    // The element just begun: a member's key, then an index in each list around it.
    std::string path() const {
        std::string out;
        for (const Level& level : levels_)
            out += level.object ? key_ : "[" + std::to_string(lengths_[level.list] - 1) + "]";
        return out.empty() ? "the document" : out;
    }

    std::string source_;
    std::vector<Level> levels_;
    std::vector<std::uint32_t> lengths_;
    std::set<std::string> keys_;  // of the document's object
    std::string key_;             // the key of the member being read
};

// The second pass: the document, each list allocated at its length from the first pass.
class DocumentBuilder : public Json::json_sax_t {
public:
    explicit DocumentBuilder(std::vector<std::uint32_t> lengths) : lengths_(std::move(lengths)) {}

    Json& document() { return root_; }

    bool null() override { return add(nullptr); }
    bool boolean(bool value) override { return add(value); }
    bool number_integer(number_integer_t value) override { return add(value); }
    bool number_unsigned(number_unsigned_t value) override { return add(value); }
    bool number_float(number_float_t value, const string_t&) override { return add(value); }
    bool string(string_t& value) override { return add(std::move(value)); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override {
        levels_.push_back(place(Json::object()));
        return true;
    }
    bool start_array(std::size_t) override {
        Json* list = place(Json::array());
        list->get_ref<Json::array_t&>().reserve(lengths_[next_list_++]);
        levels_.push_back(list);
        return true;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& key) override {
        key_ = std::move(key);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // The new value as the document, the next element of the open list, or the member of
    // the open object; a pointer to where it now is. The pointers to the open containers
    // stay valid: nothing is added to the containers around one until it is closed.
    template <class Value>
    Json* place(Value&& value) {
        if (levels_.empty()) {
            root_ = Json(std::forward<Value>(value));
            return &root_;
        }
        Json& open = *levels_.back();
        if (open.is_array()) {
            auto& list = open.get_ref<Json::array_t&>();
            list.emplace_back(std::forward<Value>(value));
            return &list.back();
        }
        return &(open[key_] = Json(std::forward<Value>(value)));
    }

    template <class Value>
    bool add(Value&& value) {
        place(std::forward<Value>(value));
        return true;
    }

    bool close() {
        levels_.pop_back();
        return true;
    }

    std::vector<std::uint32_t> lengths_;
    std::size_t next_list_ = 0;
    Json root_;
    std::vector<Json*> levels_;
    std::string key_;
};

// Empties `value` from its innermost lists out (the depth is bounded, by max_json_depth),
// so that no list is destroyed while it still holds lists or objects.
void release(Json& value) {
    if (!value.is_structured()) return;
    for (Json& element : value) release(element);
    if (value.is_array()) Json::array_t().swap(value.get_ref<Json::array_t&>());
    if (value.is_object()) Json::object_t().swap(value.get_ref<Json::object_t&>());
}

}  // namespace

JsonDocument::~JsonDocument() { release(value_); }

JsonDocument parse_json_document(const std::string& text, const std::string& source) {
    // nlohmann's lexer takes a NUL byte for the end of the input and would ignore what
    // follows it; JSON text has none (a string writes it as \u0000).
    if (const auto at = text.find('\0'); at != std::string::npos)
        throw InputError(source + ": not valid JSON: a NUL byte at byte " + std::to_string(at));
    DocumentCheck check(source);
    Json::sax_parse(text, &check, Json::input_format_t::json, true);
    DocumentBuilder builder(std::move(check.lengths()));
    if (!Json::sax_parse(text, &builder, Json::input_format_t::json, true))
        throw InputError(source + ": not valid JSON");  // not reached: the first pass read the same text
    return JsonDocument(std::move(builder.document()));
}

}  // namespace mvnmoments::cli
