/*
 * Holds the untemplated part of the JSON codecs: naming a value for failure texts, compact output
 * and parsing. Both parse functions share one template that scans the raw bytes for nesting depth,
 * then lets nlohmann build the value and turns its exceptions into failed results. The free-value
 * codec works from a Reader instead, taking just the value at its position.
 */
#include "core/json/codec.hpp"

namespace core::json {

std::string describe_value(const Json& value) {
    switch (value.type()) {
    case Json::value_t::string: return text::describe_string(value.get_ref<const std::string&>());
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + text::format_double(value.get<double>()) + "`";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::null: return "null";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
    }
}

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Counts brackets outside strings; the parse afterwards checks the rest.
bool within_depth(std::string_view bytes) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : bytes) {
        if (in_string) {
            // The character after a backslash is passed over, so in `"a\"["` the inner quote does
            // not end the string and the bracket is not counted.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Tested after the increment: exactly MAX_DEPTH open brackets pass, one more fails.
            if (++depth > MAX_DEPTH) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Bracket kinds are not matched, and a closer at depth zero is ignored, since the
            // unsigned count would wrap.
            --depth;
        }
    }
    return true;
}

template <class J>
Result<J> parse_within_depth(std::string_view bytes) {
    // Must come before the parse, so that no value nested too deeply is ever built.
    if (!within_depth(bytes)) return fail("recursion limit exceeded");
    try {
        return J::parse(bytes);
    } catch (const typename J::exception& e) {
        return fail(e.what());
    }
}

}  // namespace

Result<Json> parse(std::string_view bytes) { return parse_within_depth<Json>(bytes); }

Result<nlohmann::json> parse_unordered(std::string_view bytes) { return parse_within_depth<nlohmann::json>(bytes); }

bool Codec<Json>::read(Reader& r, Json& out) {
    // A text needs no second parse: the reader has already decoded it.
    if (r.peek_token() == '"') {
        std::string_view s;
        if (!r.read_string(s)) return false;
        out = std::string(s);
        return true;
    }
    std::string bytes;
    if (!r.capture_value(bytes)) return false;
    // With exceptions off, bad text yields a discarded value, which is replaced by null before
    // failing.
    out = Json::parse(bytes, nullptr, false);
    if (out.is_discarded()) {
        out = nullptr;
        return r.fail("invalid JSON value");
    }
    return true;
}

namespace detail {
std::string array_description(std::string_view description, std::size_t fields) {
    std::string t(description);
    t += " with ";
    t += std::to_string(fields);
    // One field gives "struct X with 1 element"; zero or two take the plural.
    t += fields == 1 ? " element" : " elements";
    return t;
}
}  // namespace detail

}  // namespace core::json
