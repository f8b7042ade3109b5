#pragma once
// Which addresses the client talks to: the service address, the loopback test, the
// file addresses that the service hands out for transfers and the web-material
// addresses. Every rule reads the address with the one URL parser (core::url).
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/url.hpp"

namespace control {

using Url = core::url::Url;

// The URL's host is this machine: "localhost", "127.0.0.1", "::1" or "[::1]" as the
// parser writes them. A URL without a host is not.
bool is_loopback_host(const Url& url);

core::Result<Url> parse_service_address(std::string_view text);

// The one rule for web-material addresses (library, board and the embedded web view):
// https with a host, without user name or password, at most 8192 bytes. The result is
// the parser's serialisation, fragment included.
inline constexpr std::string_view WEB_ADDRESS_INCOMPLETE = "请输入完整 HTTPS 地址";
inline constexpr std::string_view WEB_ADDRESS_REFUSED = "网页仅支持不含账号密码的 HTTPS 地址";
core::Result<std::string> validate_web_url(std::string_view text);

namespace materials {
// A file address the service returned for an upload or a download.
core::Result<Url> check_file_url(const Url& service, std::string_view text);
}  // namespace materials

}  // namespace control
