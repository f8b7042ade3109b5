#include "control/address.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <idn2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <vector>

#include "core/text.hpp"

namespace control {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// One part of a WHATWG IPv4 host: decimal, 0x hexadecimal or 0-led octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : part) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (radix == 16 && std::isxdigit(static_cast<unsigned char>(c))) digit = std::tolower(c) - 'a' + 10;
        else return std::nullopt;
        if (digit >= radix) return std::nullopt;
        value = value * radix + digit;
        if (value > 0xFFFFFFFFull) return std::uint64_t{1} << 40;  // too large, refused below
    }
    return value;
}

// A domain host that ends in a number is read as IPv4 (so "127.1" is 127.0.0.1);
// one that ends in a number but is no IPv4 address is no valid host.
std::optional<std::string> normalise_domain(std::string host, bool& invalid) {
    invalid = false;
    std::vector<std::string_view> parts;
    std::string_view rest = host;
    while (true) {
        auto dot = rest.find('.');
        parts.push_back(rest.substr(0, dot));
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    std::string_view last = parts.back();
    bool numeric_last = !last.empty() && (std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
                                          ((last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) &&
                                           std::all_of(last.begin() + 2, last.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })));
    if (!numeric_last) return host;
    if (parts.size() > 4) {
        invalid = true;
        return std::nullopt;
    }
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = ipv4_number(part);
        if (!n) {
            invalid = true;
            return std::nullopt;
        }
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) {
            invalid = true;
            return std::nullopt;
        }
    }
    std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) {
        invalid = true;
        return std::nullopt;
    }
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// The text with a domain written in Unicode replaced by its ASCII form, as the URL
// rules write it ("例子.测试" becomes "xn--fsqu00a.xn--0zwm56d"); none when that
// domain has no ASCII form.
std::optional<std::string> with_ascii_host(std::string_view text) {
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return std::string(text);
    std::size_t start = scheme_end + 3;
    std::size_t end = text.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = text.size();
    const auto at = text.substr(start, end - start).rfind('@');
    if (at != std::string_view::npos) start += at + 1;
    std::string_view host = text.substr(start, end - start);
    if (!host.starts_with('[')) host = host.substr(0, host.rfind(':'));
    if (std::all_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(text);
    char* ascii = nullptr;
    if (idn2_to_ascii_8z(std::string(host).c_str(), &ascii, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) != IDN2_OK)
        return std::nullopt;
    std::string out = std::string(text.substr(0, start)) + ascii + std::string(text.substr(start + host.size()));
    idn2_free(ascii);
    return out;
}

}  // namespace

std::string Url::origin() const {
    std::string out = scheme + "://" + host;
    if (port) out += ":" + std::to_string(*port);
    return out;
}

std::string Url::text() const {
    std::string out = origin() + path;
    if (query) out += "?" + *query;
    return out;
}

std::optional<ParsedUrl> parse_url(std::string_view text) {
    auto ascii = with_ascii_host(text);
    if (!ascii) return std::nullopt;
    auto parsed = boost::urls::parse_uri(*ascii);
    if (!parsed) return std::nullopt;
    const boost::urls::url_view& u = *parsed;
    ParsedUrl out;
    out.has_fragment = u.has_fragment();
    out.url.scheme = lower(u.scheme());
    out.has_host = u.has_authority() && !u.encoded_host().empty();
    if (u.has_userinfo()) {
        out.has_user = !u.encoded_user().empty();
        out.has_password = u.has_password();
    }
    if (out.has_host) {
        switch (u.host_type()) {
            case boost::urls::host_type::ipv6:
                out.url.host = "[" + u.host_ipv6_address().to_string() + "]";
                break;
            case boost::urls::host_type::ipv4:
                out.url.host = u.host_ipv4_address().to_string();
                break;
            case boost::urls::host_type::name: {
                std::string name = lower(u.host());
                for (char c : name) {
                    if (static_cast<unsigned char>(c) < 0x21 || c == '%' || c == '/' || c == '\\' || c == '@')
                        return std::nullopt;
                }
                bool invalid = false;
                auto host = normalise_domain(std::move(name), invalid);
                if (invalid || !host) return std::nullopt;
                out.url.host = *host;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    if (u.has_port()) {
        if (u.port().empty()) {
            // "host:" with no digits: no port.
        } else {
            unsigned long port = 0;
            for (char c : u.port()) {
                port = port * 10 + static_cast<unsigned long>(c - '0');
                if (port > 65535) return std::nullopt;
            }
            bool is_default = (out.url.scheme == "https" && port == 443) || (out.url.scheme == "http" && port == 80);
            if (!is_default) out.url.port = static_cast<std::uint16_t>(port);
        }
    }
    out.url.path = std::string(u.encoded_path());
    if (out.url.path.empty() && (out.url.scheme == "http" || out.url.scheme == "https")) out.url.path = "/";
    if (u.has_query()) out.url.query = std::string(u.encoded_query());
    return out;
}

bool is_loopback_host(std::string_view host) {
    return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

bool is_loopback_host(const Url& url) { return !url.host.empty() && is_loopback_host(url.host); }

core::Result<Url> parse_service_address(std::string_view text) {
    auto parsed = parse_url(core::trim_white_space(text));
    if (!parsed) return core::fail("请输入有效服务地址");
    if (!parsed->has_host || parsed->has_user || parsed->has_password || parsed->url.query ||
        parsed->has_fragment)
        return core::fail("服务地址格式无效");
    if (parsed->url.scheme == "https") return parsed->url;
    if (parsed->url.scheme == "http" && is_loopback_host(parsed->url)) return parsed->url;
    return core::fail("远程服务必须使用 HTTPS");
}

namespace materials {

core::Result<Url> check_file_url(const Url& service, std::string_view text) {
    // The URL rules ignore leading and trailing C0 controls and spaces.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    auto parsed = parse_url(text);
    if (!parsed || !parsed->has_host || parsed->has_user || parsed->has_password || parsed->has_fragment)
        return core::fail("文件链接无效");
    const Url& url = parsed->url;
    if (url.scheme == "https") return url;
    if (url.scheme == "http" && is_loopback_host(service) &&
        (url.host == "127.0.0.1" || url.host == "[::1]" || url.host == "::1"))
        return url;
    return core::fail("文件传输必须使用 HTTPS");
}

}  // namespace materials

}  // namespace control
