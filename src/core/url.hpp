#pragma once
// Absolute URLs read the way browsers read them (the WHATWG URL Standard's basic URL
// parser, without a base URL): every address rule of the client stands on this one
// reading, so that what a rule checks is what the HTTP layer and the browser then use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core::url {

struct Url {
    std::string scheme;    // lower case, without the ':'
    std::string username;  // percent-encoded; empty when none
    std::string password;  // percent-encoded; empty when none
    // Serialised host: a lower-case ASCII domain, dotted-decimal IPv4, "[…]" IPv6, an
    // opaque host (other schemes) or "" (file, or an empty host of another scheme).
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;  // none when absent or the scheme's default
    std::string path;                   // serialised: "/a/b" or an opaque path
    bool opaque_path = false;
    std::optional<std::string> query;     // without '?'; "" for a bare "?"
    std::optional<std::string> fragment;  // without '#'; "" for a bare "#"

    bool special() const;                  // http, https, ws, wss, ftp or file
    std::string host_text() const;         // host, or "" when absent
    std::string origin() const;            // "scheme://host[:port]", or "null" when opaque
    std::string href() const;              // the whole URL, fragment included
    std::string href_without_fragment() const;
    std::string search() const;            // "" or "?" query
    std::string hash() const;              // "" or "#" fragment
    bool operator==(const Url&) const = default;
};

// Bytes read as UTF-8 the way the Encoding Standard's decoder reads them: every maximal
// ill-formed part becomes one U+FFFD; a byte order mark stays.
std::string decode_utf8(std::string_view bytes);

// The default port of a special scheme; none for others.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Parses `input` as an absolute URL. Leading and trailing C0 controls and spaces are
// ignored and tabs and newlines removed, as the Standard does; malformed UTF-8 reads as
// U+FFFD. None when the text is no URL.
std::optional<Url> parse(std::string_view input);

}  // namespace core::url
