#pragma once
// Which addresses the client talks to: the service address, the loopback test and
// the file addresses that the service hands out for transfers.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace control {

// An absolute http(s) address in the form the client sends it: scheme and host in
// lower case, IPv4 shorthand written out, IPv6 in brackets, a default port dropped.
struct Url {
    std::string scheme;
    std::string host;  // as written: "example.com", "127.0.0.1", "[::1]"
    std::optional<std::uint16_t> port;
    std::string path;  // "/" at least
    std::optional<std::string> query;

    std::string origin() const;  // scheme "://" host [":" port]
    std::string text() const;    // origin, path and "?" query
};

// Parses an absolute http(s) URL with a host and normalises it as above. None when
// it does not parse, has no host, or uses another scheme; `userinfo` and `fragment`
// tell the caller what the structure rules need to see.
struct ParsedUrl {
    Url url;
    bool has_user = false;      // a non-empty user name
    bool has_password = false;
    bool has_fragment = false;
    bool has_host = false;
};
std::optional<ParsedUrl> parse_url(std::string_view text);

bool is_loopback_host(const Url& url);
bool is_loopback_host(std::string_view host);

core::Result<Url> parse_service_address(std::string_view text);

namespace materials {
// A file address the service returned for an upload or a download.
core::Result<Url> check_file_url(const Url& service, std::string_view text);
inline core::Result<Url> check_transfer_url(const Url& service, std::string_view text) {
    return check_file_url(service, text);
}
}  // namespace materials

}  // namespace control
