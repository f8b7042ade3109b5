#pragma once
// The one response rule: a success answer is read as the caller's record, anything
// else becomes one user-facing text.
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "control/http.hpp"
#include "core/json/codec.hpp"
#include "core/result.hpp"

namespace control {

using Json = nlohmann::ordered_json;

inline constexpr std::uint64_t SUCCESS_BODY_LIMIT = 4'194'304;
inline constexpr std::uint64_t ERROR_BODY_LIMIT = 16'384;
inline constexpr std::size_t MESSAGE_LIMIT = 200;

namespace texts {
inline constexpr std::string_view BAD_FORMAT = "服务返回的数据格式不正确";
inline constexpr std::string_view UNFINISHED = "网络请求未完成，请刷新后核对结果";
inline constexpr std::string_view UNAUTHORISED = "登录已过期，请重新登录";
inline constexpr std::string_view FORBIDDEN = "没有此操作权限";
inline constexpr std::string_view CONFLICT = "数据已改变，请刷新后重试";
inline constexpr std::string_view UNAVAILABLE = "服务暂时无法完成请求";
}  // namespace texts

// The body limits of the rule, by status: decoded bytes are bounded too, so that a
// compressed answer cannot grow without end in memory.
http::BodyLimit response_limit(long status);

// The failure text of an answer outside 200..299: the body's "message" when it is a
// JSON object with a string "message" (16 KiB at most), else the status text; cut to
// 200 characters.
std::string error_text(const http::Answer& answer);

// How a success body is read as T: a record by its byte-slice reader, a free JSON
// value as a whole document.
template <class T>
struct BodyReader {
    static core::Result<T> read(std::string_view bytes) {
        auto value = core::json::from_slice<T>(bytes);
        if (!value) return core::fail(std::string(texts::BAD_FORMAT));
        return std::move(*value);
    }
};

template <>
struct BodyReader<Json> {
    static core::Result<Json> read(std::string_view bytes);
};

template <class T>
core::Result<T> read_response(const http::Answer& answer) {
    if (answer.status >= 200 && answer.status <= 299) {
        if (!answer.complete || answer.over_limit) return core::fail(std::string(texts::BAD_FORMAT));
        return BodyReader<T>::read(answer.body);
    }
    return core::fail(error_text(answer));
}

}  // namespace control
