/*
 * Sets body size limits by status, turns a failed answer into a message to show, and reads a body
 * as free JSON.
 */
#include "control/response.hpp"

#include "core/text.hpp"

namespace control {

// Only 200 to 299 gets the success limits; a 304 is held to the error limits.
http::BodyLimit response_limit(long status) {
    if (status >= 200 && status <= 299) return {SUCCESS_BODY_LIMIT, SUCCESS_BODY_LIMIT * 16, true};
    return {ERROR_BODY_LIMIT, ERROR_BODY_LIMIT * 64, true};
}

std::string error_text(const http::Answer& answer) {
    std::string text;
    bool have = false;
    // A cut-off or oversized body is not parsed; the status then picks the text.
    if (answer.complete && !answer.over_limit && !answer.body.empty()) {
        auto value = core::json::parse(answer.body);
        if (value && value->is_object()) {
            auto found = value->find("message");
            // An empty or blank message would read as no failure at all.
            if (found != value->end() && found->is_string() &&
                found->get_ref<const std::string&>().find_first_not_of(" \t\r\n\f\v") != std::string::npos) {
                text = found->get<std::string>();
                have = true;
            }
        }
    }
    if (!have) {
        switch (answer.status) {
            case 401: text = texts::UNAUTHORISED; break;
            case 403: text = texts::FORBIDDEN; break;
            case 409: text = texts::CONFLICT; break;
            default: text = texts::UNAVAILABLE; break;
        }
    }
    // Applies to the service's message and the fixed texts alike.
    return core::truncate_chars(text, MESSAGE_LIMIT);
}

core::Result<Json> BodyReader<Json>::read(std::string_view bytes) {
    auto value = core::json::parse(bytes);
    // The parser's own error is replaced by one fixed text.
    if (!value) return core::fail(std::string(texts::BAD_FORMAT));
    return std::move(*value);
}

}  // namespace control
