/*
 * Turns address text into URLs the client may use, or into a message for the user. The checks
 * parse first and then test the parsed parts, so scheme and host are compared as the parser wrote
 * them. Plain http passes only where loopback hosts are involved.
 */
#include "control/address.hpp"

#include "core/text.hpp"

namespace control {

bool is_loopback_host(const Url& url) {
    if (!url.host) return false;
    const std::string& host = *url.host;
    return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

core::Result<Url> parse_service_address(std::string_view text) {
    auto url = core::url::parse(core::trim_white_space(text));
    if (!url) return core::fail("请输入有效服务地址");
    if (!url->host || !url->username.empty() || !url->password.empty() || url->query || url->fragment)
        return core::fail("服务地址格式无效");
    if (url->scheme == "https") return *url;
    // http with host localhost passes; http with another host, or a scheme such as ftp, falls to
    // the error below.
    if (url->scheme == "http" && is_loopback_host(*url)) return *url;
    return core::fail("远程服务必须使用 HTTPS");
}

core::Result<std::string> validate_web_url(std::string_view text) {
    auto url = core::url::parse(text);
    if (!url) return core::fail(std::string(WEB_ADDRESS_INCOMPLETE));
    // The size is that of the text as given, not of the serialisation returned.
    if (text.size() > 8192 || url->scheme != "https" || !url->host || url->host->empty() || !url->username.empty() ||
        !url->password.empty())
        return core::fail(std::string(WEB_ADDRESS_REFUSED));
    return url->href();
}

namespace materials {

core::Result<Url> check_file_url(const Url& service, std::string_view text) {
    auto url = core::url::parse(text);
    if (!url || !url->host || !url->username.empty() || !url->password.empty() || url->fragment)
        return core::fail("文件链接无效");
    if (url->scheme == "https") return *url;
    // Both ends must be loopback, and a file host written "localhost" is refused although the
    // service may use it.
    if (url->scheme == "http" && is_loopback_host(service) && (*url->host == "127.0.0.1" || *url->host == "[::1]" || *url->host == "::1"))
        return *url;
    return core::fail("文件传输必须使用 HTTPS");
}

}  // namespace materials

}  // namespace control
