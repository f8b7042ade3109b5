#pragma once
// Reading the answers of the media server and of the call service's media side: like
// every other outside answer, bounded in size and in depth (core's reader), so that a
// hostile or broken server can neither grow the client without end nor overflow its
// stack when a value is later copied or walked.
#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/codec.hpp"
#include "core/json/member.hpp"

namespace rtc::janus {

using Json = nlohmann::json;

// No answer of the media side comes near this; larger ones are refused while they arrive.
inline constexpr std::size_t MAX_ANSWER_BYTES = std::size_t{1} << 20;

// Members of an answer as the type the engine wants, else the fallback (absent, or of
// another type: nlohmann's value() throws then, which must not end a call).
inline std::string text(const Json& value, std::string_view key, std::string fallback = {}) {
    const Json& v = core::json::member(value, key);
    return v.is_string() ? v.get<std::string>() : fallback;
}
template <class T>
T integer(const Json& value, std::string_view key, T fallback) {
    const Json& v = core::json::member(value, key);
    if constexpr (std::is_unsigned_v<T>) return v.is_number_unsigned() ? v.get<T>() : fallback;
    else return v.is_number_integer() ? v.get<T>() : fallback;
}
inline bool flag(const Json& value, std::string_view key, bool fallback) {
    const Json& v = core::json::member(value, key);
    return v.is_boolean() ? v.get<bool>() : fallback;
}

// Whether the body may be parsed at all: within the size limit, and without a NUL byte,
// which no JSON text holds and at which the platform parser stops reading, ignoring
// whatever follows.
inline bool readable(std::string_view body) {
    return body.size() <= MAX_ANSWER_BYTES && body.find('\0') == std::string_view::npos;
}

// A JSON object within the limits, or nothing.
inline std::optional<Json> read_object(std::string_view body) {
    if (!readable(body)) return std::nullopt;
    auto parsed = core::json::parse_unordered(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(*parsed);
}

// The events of one long poll: one event object or an array of them (elements that are
// not objects are left out), moved out of the parsed answer; nothing when the answer is
// unreadable or beyond the limits.
inline std::optional<std::vector<Json>> read_events(std::string_view body) {
    if (!readable(body)) return std::nullopt;
    auto parsed = core::json::parse_unordered(body);
    if (!parsed) return std::nullopt;
    std::vector<Json> events;
    if (parsed->is_object()) {
        events.push_back(std::move(*parsed));
    } else if (parsed->is_array()) {
        for (Json& event : *parsed)
            if (event.is_object()) events.push_back(std::move(event));
    } else {
        return std::nullopt;
    }
    return events;
}

}  // namespace rtc::janus
