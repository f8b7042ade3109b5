/*
 * Parses absolute URLs by the state machine of the WHATWG URL Standard and writes them back as
 * text. parse cleans the input, then walks it with an index and a state; a state takes the
 * character, steps the index back so that the next state reads it again, or fails. A shared buffer
 * gathers the part in progress and is emptied before the next part, except for a drive letter
 * passed from file_host to path. Hosts go through parse_host, which tells IPv6, opaque, IPv4 and
 * domain hosts apart. Parts are stored already encoded, so href merely joins them.
 */
#include "core/url.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "core/idna.hpp"

namespace core::url {

// Replaces a malformed stretch by one U+FFFD, where a stretch is the longest beginning of a valid
// sequence or else a single byte. Text that is already valid comes out unchanged.
std::string decode_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        std::size_t need = 0;
        // Bounds for the next byte. The narrower ones set below apply to the second byte alone:
        // they shut out overlong forms after E0 and F0, surrogates after ED and values past
        // U+10FFFF after F4.
        unsigned char low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) need = 1;
        else if (b == 0xE0) need = 2, low = 0xA0;
        else if (b == 0xED) need = 2, high = 0x9F;
        else if (b >= 0xE1 && b <= 0xEF) need = 2;
        else if (b == 0xF0) need = 3, low = 0x90;
        else if (b == 0xF4) need = 3, high = 0x8F;
        else if (b >= 0xF1 && b <= 0xF3) need = 3;
        std::size_t got = 1;
        while (need > 0 && got <= need && i + got < text.size()) {
            const auto c = static_cast<unsigned char>(text[i + got]);
            if (c < low || c > high) break;
            low = 0x80, high = 0xBF;
            ++got;
        }
        if (need > 0 && got == need + 1) out.append(text.substr(i, got));
        else out += "\xEF\xBF\xBD";
        // got leaves out the byte that broke the sequence, so that byte is read afresh: E2 82 41
        // gives one U+FFFD and then "A".
        i += got;
    }
    return out;
}

namespace {

// Percent-encode sets over ASCII; every byte above 0x7E is always encoded.
using ByteSet = std::array<bool, 128>;

// Every set holds the C0 controls and DEL besides the characters in extra.
constexpr ByteSet make_set(std::string_view extra) {
    ByteSet set{};
    for (int c = 0; c < 0x20; ++c) set[c] = true;
    set[0x7F] = true;
    for (char c : extra) set[static_cast<unsigned char>(c)] = true;
    return set;
}

// None of the sets contains '%', so escapes already present in a URL pass through as they are and
// are not encoded a second time.
constexpr ByteSet C0_SET = make_set("");
constexpr ByteSet FRAGMENT_SET = make_set(" \"<>`");
constexpr ByteSet QUERY_SET = make_set(" \"#<>");
constexpr ByteSet SPECIAL_QUERY_SET = make_set(" \"#<>'");
constexpr ByteSet PATH_SET = make_set(" \"#<>?^`{}");
constexpr ByteSet USERINFO_SET = make_set(" \"#<>?^`{}/:;=@[\\]|");

constexpr char HEX[] = "0123456789ABCDEF";

void encode_byte(std::string& out, unsigned char c, const ByteSet& set) {
    // The range test must come first, because the set has just 128 entries. A byte such as 0xE4
    // becomes "%E4".
    if (c >= 0x80 || set[c]) {
        out += '%';
        out += HEX[c >> 4];
        out += HEX[c & 15];
    } else {
        out += static_cast<char>(c);
    }
}

bool needs_encoding(char c, const ByteSet& set) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || set[b];
}

// Runs that need no encoding are copied whole.
void encode_into(std::string& out, std::string_view text, const ByteSet& set) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t j = i;
        while (j < text.size() && !needs_encoding(text[j], set)) ++j;
        out.append(text.substr(i, j - i));
        if (j < text.size()) encode_byte(out, static_cast<unsigned char>(text[j]), set);
        // j is on the byte just encoded or at the end of the text; in the second case i ends up
        // past the size and the loop stops.
        i = j + 1;
    }
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Setting bit 0x20 lowers a letter, so 'F' becomes 'f' and gives 5 + 10 = 15. The argument must
// have passed is_hex, since other characters give meaningless numbers.
int hex_value(char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool forbidden_host(unsigned char c) {
    switch (c) {
        case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<':
        case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// Applied once escapes have been decoded, so a '%' still present is refused here. forbidden_host
// lets it through, because opaque hosts keep their escapes.
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// --- IPv4 ------------------------------------------------------------------------

// One part of an IPv4 host: decimal, "0x" hexadecimal or "0"-led octal; values
// beyond 32 bits are held at 2^32 (too large for any position).
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    // A lone "0" is too short for either prefix and stays decimal. "0x" with nothing after it
    // yields 0, since the loop then has no digits to read.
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
        int digit = -1;
        if (radix == 16 && is_hex(c)) digit = hex_value(c);
        else if (is_digit(c) && c - '0' < radix) digit = c - '0';
        if (digit < 0) return std::nullopt;
        // Clamping at every digit keeps the next product small, at most 2^32 * 16 + 15, so a long
        // run of digits cannot wrap around to a small value.
        value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 32);
    }
    return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto dot = text.find('.');
        // When no dot is left, this takes the rest of the text. "1.2." gives "1", "2" and an empty
        // part, and empty text gives one empty part, so callers may use back() without a check.
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

bool ends_in_number(std::string_view domain) {
    if (domain.ends_with('.')) domain.remove_suffix(1);
    const auto dot = domain.rfind('.');
    const auto last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
    // Digits alone are enough, even where ipv4_number refuses them: "08" is no octal number, but a
    // host ending in it must still be treated as a bad IPv4 address and not as a domain.
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::array<std::uint64_t, 4> numbers{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto n = ipv4_number(parts[i]);
        if (!n) return std::nullopt;
        if (i + 1 < parts.size() && *n > 255) return std::nullopt;
        numbers[i] = *n;
    }
    const std::size_t count = parts.size();
    // The last part fills all the bytes the earlier parts leave open. With two parts its limit is
    // 2^24, so "127.1" becomes 127 * 2^24 + 1, written 127.0.0.1. A lone part must stay below
    // 2^32, which is also where ipv4_number clamps, so clamped values fail here.
    if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
    std::uint64_t address = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (shift != 24) out += '.';
        out += std::to_string((address >> shift) & 255);
    }
    return out;
}

// --- IPv6 ------------------------------------------------------------------------

std::optional<std::string> parse_ipv6(std::string_view in) {
    // piece is the next slot to fill. A "::" takes up one zero slot, and compress holds the index
    // just after it; the pieces from there on are moved to the end once the whole text is read.
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    const auto end = in.size();
    if (end > 0 && in[0] == ':') {
        if (end < 2 || in[1] != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (p < end) {
        if (piece == 8) return std::nullopt;
        // The colon that ended the previous piece is already consumed, so one at the start of a
        // piece completes a "::". A second "::" would be ambiguous and is refused.
        if (in[p] == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && p < end && is_hex(in[p])) {
            value = value * 16 + hex_value(in[p]);
            ++p;
            ++length;
        }
        // A dot shows that the digits just read as hexadecimal were the first decimal part of an
        // IPv4 tail, so p goes back to read them again. The tail fills two pieces, hence at most
        // six may stand before it.
        if (p < end && in[p] == '.') {
            if (length == 0) return std::nullopt;
            p -= length;
            if (piece > 6) return std::nullopt;
            int seen = 0;
            while (p < end) {
                std::optional<unsigned> v4;
                if (seen > 0) {
                    if (in[p] == '.' && seen < 4) ++p;
                    else return std::nullopt;
                }
                if (p >= end || !is_digit(in[p])) return std::nullopt;
                while (p < end && is_digit(in[p])) {
                    const unsigned number = in[p] - '0';
                    if (!v4) v4 = number;
                    else if (*v4 == 0) return std::nullopt;
                    else v4 = *v4 * 10 + number;
                    if (*v4 > 255) return std::nullopt;
                    ++p;
                }
                // Two decimal parts share one piece: 192 and then 0 give 192 * 0x100 + 0 = 0xC000.
                // piece therefore moves on after the second and the fourth part.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return std::nullopt;
            break;
        } else if (p < end && in[p] == ':') {
            ++p;
            // A single colon at the end, as in "1:2:", is refused. "1::" passes, because its
            // second colon is still to come at this point and is handled at the top of the loop.
            if (p >= end) return std::nullopt;
        } else if (p < end) {
            return std::nullopt;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        // The pieces after "::" are swapped to the end, last one first, leaving zeros in the gap.
        // "1::2" was read as 1, 0, 2 with piece 3 and compress 2, so one swap takes the 2 from
        // index 2 to index 7.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    // The first longest run of two or more zero pieces is written as "::".
    std::optional<std::size_t> zeros;
    // Starting at 1 leaves a lone zero piece written out as "0", and the strict comparison below
    // keeps the earlier of two equally long runs.
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best) best = j - i, zeros = i;
        i = j == i ? i + 1 : j;
    }
    std::string out = "[";
    bool skipping = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (skipping && address[i] == 0) continue;
        skipping = false;
        if (zeros == i) {
            // A piece before the run has already written its own colon, so one more makes "::". At
            // index 0 nothing has been written yet and both are needed.
            out += i == 0 ? "::" : ":";
            skipping = true;
            continue;
        }
        char buffer[8];
        int n = 0;
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const int digit = (address[i] >> shift) & 15;
            // Leading zeros are dropped, but the last digit is written in any case: 0x0DB8 gives
            // "db8" and 0 gives "0".
            if (digit || started || shift == 0) buffer[n++] = "0123456789abcdef"[digit], started = true;
        }
        out.append(buffer, n);
        if (i != 7) out += ':';
    }
    return out + "]";
}

// --- Hosts -----------------------------------------------------------------------

std::string percent_decode(std::string_view text) {
    if (text.find('%') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' without two hexadecimal digits after it stays as it is. Decoded output is not
        // looked at again, so "%2541" becomes "%41" and not "A".
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Domain to ASCII with the Standard's UTS #46 options. An ASCII domain none of whose
// labels begins with "xn--" is only lower-cased, as the Standard allows.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
    bool plain = is_ascii(domain);
    for (std::size_t start = 0; plain && start <= domain.size();) {
        std::size_t dot = domain.find('.', start);
        if (dot == std::string::npos) dot = domain.size();
        // One such label sends the whole domain through idna::to_ascii, even when all of it is
        // ASCII. The search goes label by label, since "xn--" elsewhere in a label has no meaning.
        if (dot - start >= 4 && iequals(std::string_view(domain).substr(start, 4), "xn--")) plain = false;
        start = dot + 1;
    }
    std::optional<std::string> out;
    if (plain) {
        out.emplace();
        out->reserve(domain.size());
        for (char c : domain) *out += lower(c);
    } else {
        out = idna::to_ascii(domain);
    }
    // The result is checked rather than the input, because decoding can bring in characters the
    // raw host could not contain: "a%2Fb" arrives here as "a/b" and is refused. A domain that maps
    // to nothing fails too.
    if (!out || out->empty()) return std::nullopt;
    for (char c : *out)
        if (forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
    return out;
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    // Hosts of other schemes are opaque: they are checked and encoded, but neither percent-decoded
    // nor lower-cased. An empty one is accepted and stays distinct from having no host.
    if (!special) {
        for (char c : input)
            if (forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
        std::string out;
        encode_into(out, input, C0_SET);
        return out;
    }
    std::string decoded = percent_decode(input);
    // Escapes are decoded before the bytes are read as UTF-8, so a letter written as "%C3%BC" and
    // the same letter written directly lead to the same host.
    auto ascii = domain_to_ascii(is_ascii(decoded) ? decoded : decode_utf8(decoded));
    if (!ascii) return std::nullopt;
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// --- The parser ------------------------------------------------------------------

bool special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Also accepts the old '|' spelling, which the path state rewrites to ':' when it stores the
// segment. The normalized form below is thus the one to look for in a stored path.
bool drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
bool normalized_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }

bool single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
// An encoded dot counts as a dot in either letter case, so "%2E." climbs a level just as ".."
// does.
bool double_dot(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

enum class State {
    scheme_start,
    scheme,
    special_authority_slashes,
    special_authority_ignore_slashes,
    path_or_authority,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

constexpr std::size_t NONE = std::string_view::npos;

// Tabs and newlines anywhere, and C0 controls and spaces at either end, are dropped.
std::string clean_input(std::string_view input) {
    auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!input.empty() && c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && c0_or_space(input.back())) input.remove_suffix(1);
    std::string out;
    out.reserve(input.size());
    bool ascii = true;
    for (char c : input) {
        if (c == '\t' || c == '\n' || c == '\r') continue;
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        out += c;
    }
    // Pure ASCII needs no decoding. Otherwise malformed bytes become U+FFFD here, so the states in
    // parse work on well-formed UTF-8.
    return ascii ? out : decode_utf8(out);
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool Url::special() const { return special_scheme(scheme); }

std::string Url::host_text() const { return host.value_or(std::string()); }

std::string Url::origin() const {
    if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss" && scheme != "ftp") return "null";
    std::string out = scheme + "://" + host_text();
    if (port) out += ":" + std::to_string(*port);
    return out;
}

// An empty query or fragment gives empty text here, whereas href still writes the bare '?' or '#'.
std::string Url::search() const { return query && !query->empty() ? "?" + *query : std::string(); }
std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : std::string(); }

std::string Url::href_without_fragment() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    } else if (!opaque_path && path.starts_with("//")) {
        // Without a host, a path beginning with "//" would be taken for an authority when read
        // again. The "/." prevents that: "web+x:/.//p" has the path "//p", and parsing drops the
        // dot segment again.
        out += "/.";
    }
    out += path;
    if (query) out += "?" + *query;
    return out;
}

std::string Url::href() const {
    std::string out = href_without_fragment();
    if (fragment) out += "#" + *fragment;
    return out;
}

std::optional<Url> parse(std::string_view raw) {
    const std::string input = clean_input(raw);
    const std::size_t size = input.size();
    Url url;
    // Where each path segment starts in url.path (at its '/'), for "..".
    std::vector<std::size_t> segments;
    auto push_segment = [&](std::string_view segment) {
        // The offset is noted before the '/' goes in, so cutting the path back to it removes the
        // slash together with the segment.
        segments.push_back(url.path.size());
        url.path += '/';
        url.path += segment;
    };
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false, special = false;
    State state = State::scheme_start;
    auto remaining_starts = [&](std::size_t p, char c) { return p + 1 < size && input[p + 1] == c; };

    // `p` may step one before 0 ("pointer - 1" in the state machine), so it wraps and
    // the loop increment brings it back; `size` stands for the end of the input.
    for (std::size_t p = 0;; ++p) {
        const bool eof = p >= size;
        const char c = eof ? '\0' : input[p];
        switch (state) {
            case State::scheme_start:
                if (!eof && is_alpha(c)) {
                    buffer += lower(c);
                    state = State::scheme;
                } else {
                    return std::nullopt;  // no scheme, and there is no base to resolve against
                }
                break;
            case State::scheme:
                if (!eof && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
                    buffer += lower(c);
                } else if (c == ':' && !eof) {
                    url.scheme = std::move(buffer);
                    buffer.clear();
                    special = url.special();
                    if (url.scheme == "file") {
                        state = State::file;
                    } else if (url.special()) {
                        state = State::special_authority_slashes;
                    } else if (remaining_starts(p, '/')) {
                        state = State::path_or_authority;
                        ++p;
                    } else {
                        // With no slash after the colon, as in "mailto:a@b", everything up to '?'
                        // or '#' is one string that is not split into segments, so dots in it have
                        // no special effect.
                        url.opaque_path = true;
                        state = State::opaque_path;
                    }
                } else {
                    return std::nullopt;
                }
                break;
            case State::special_authority_slashes:
                state = State::special_authority_ignore_slashes;
                if (c == '/' && remaining_starts(p, '/')) ++p;
                else --p;
                break;
            case State::special_authority_ignore_slashes:
                if (eof || (c != '/' && c != '\\')) {
                    state = State::authority;
                    --p;
                }
                break;
            case State::path_or_authority:
                if (c == '/' && !eof) {
                    state = State::authority;
                } else {
                    state = State::path;
                    --p;
                }
                break;
            case State::authority:
                if (c == '@' && !eof) {
                    // Another '@' shows that the previous one was part of the credentials, so it
                    // is put back in encoded form. "a@b@h" gives the username "a%40b" and the host
                    // "h".
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (char b : buffer) {
                        // Only the first ':' divides username and password; later ones belong to
                        // the password and are stored as "%3A".
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        encode_byte(password_token_seen ? url.password : url.username, static_cast<unsigned char>(b),
                                    USERINFO_SET);
                    }
                    buffer.clear();
                } else if (eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return std::nullopt;
                    // The buffer was gathered just to look for an '@'. p returns to its first
                    // character, less one for the loop's increment, so that the host state reads
                    // the same text again.
                    p -= buffer.size() + 1;
                    buffer.clear();
                    state = State::host;
                } else {
                    // Copies a whole run up to the next delimiter and leaves p on its last
                    // character; the loop's increment then lands on the delimiter. The path and
                    // query states do the same. A backslash is a delimiter for special schemes
                    // only.
                    const auto end = input.find_first_of(special ? "@/?#\\" : "@/?#", p);
                    const auto stop = end == std::string::npos ? size : end;
                    buffer.append(input, p, stop - p);
                    p = stop - 1;
                }
                break;
            case State::host:
                if (c == ':' && !eof && !inside_brackets) {
                    if (buffer.empty()) return std::nullopt;
                    url.host = parse_host(buffer, special);
                    if (!url.host) return std::nullopt;
                    buffer.clear();
                    state = State::port;
                } else if (eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    --p;
                    if (special && buffer.empty()) return std::nullopt;
                    url.host = parse_host(buffer, special);
                    if (!url.host) return std::nullopt;
                    buffer.clear();
                    state = State::path_start;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += c;
                }
                break;
            case State::port:
                if (!eof && is_digit(c)) {
                    buffer += c;
                } else if (eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (char d : buffer) {
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            // Testing after each digit also keeps the sum from overflowing, since
                            // the next value is at most 65535 * 10 + 9.
                            if (port > 65535) return std::nullopt;
                        }
                        // The comparison is by number, so both ":443" and ":0443" vanish for
                        // https. A scheme without a default compares as an empty optional, which
                        // equals no number, so its port is kept.
                        if (default_port(url.scheme) == port) url.port.reset();
                        else url.port = static_cast<std::uint16_t>(port);
                        buffer.clear();
                    }
                    state = State::path_start;
                    --p;
                } else {
                    return std::nullopt;
                }
                break;
            case State::file:
                url.host = "";
                if (!eof && (c == '/' || c == '\\')) {
                    state = State::file_slash;
                } else {
                    state = State::path;
                    --p;
                }
                break;
            case State::file_slash:
                if (!eof && (c == '/' || c == '\\')) {
                    state = State::file_host;
                } else {
                    state = State::path;
                    --p;
                }
                break;
            case State::file_host:
                if (eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    if (drive_letter(buffer)) {
                        state = State::path;  // the buffer starts the path
                    } else if (buffer.empty()) {
                        url.host = "";
                        state = State::path_start;
                    } else {
                        auto host = parse_host(buffer, true);
                        if (!host) return std::nullopt;
                        url.host = *host == "localhost" ? std::string() : std::move(*host);
                        buffer.clear();
                        state = State::path_start;
                    }
                } else {
                    buffer += c;
                }
                break;
            case State::path_start:
                if (special) {
                    state = State::path;
                    if (eof || (c != '/' && c != '\\')) --p;
                } else if (!eof && c == '?') {
                    url.query = "";
                    state = State::query;
                } else if (!eof && c == '#') {
                    url.fragment = "";
                    state = State::fragment;
                } else if (!eof) {
                    state = State::path;
                    if (c != '/') --p;
                }
                break;
            case State::path:
                if (eof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                    const bool slash = !eof && (c == '/' || (special && c == '\\'));
                    if (double_dot(buffer)) {
                        if (!segments.empty() &&
                            !(url.scheme == "file" && segments.size() == 1 && normalized_drive_letter(url.path.substr(1)))) {
                            url.path.resize(segments.back());
                            segments.pop_back();
                        }
                        // A dot segment at the end of the path still leaves a trailing slash, so
                        // "/a/b/.." becomes "/a/". When a slash follows, the next segment writes
                        // its own.
                        if (!slash) push_segment("");
                    } else if (single_dot(buffer)) {
                        if (!slash) push_segment("");
                    } else {
                        if (url.scheme == "file" && segments.empty() && drive_letter(buffer)) buffer[1] = ':';
                        push_segment(buffer);
                    }
                    buffer.clear();
                    if (!eof && c == '?') {
                        url.query = "";
                        state = State::query;
                    } else if (!eof && c == '#') {
                        url.fragment = "";
                        state = State::fragment;
                    }
                } else {
                    const auto end = input.find_first_of(special ? "/?#\\" : "/?#", p);
                    const auto stop = end == std::string::npos ? size : end;
                    encode_into(buffer, std::string_view(input).substr(p, stop - p), PATH_SET);
                    p = stop - 1;
                }
                break;
            case State::opaque_path:
                if (eof) break;
                if (c == '?') {
                    url.query = "";
                    state = State::query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::fragment;
                } else if (c == ' ') {
                    // A space directly before '?' or '#' is encoded, since it would end the path,
                    // and clean_input would strip it if the URL were read again without the query
                    // or fragment. Other spaces stay.
                    url.path += (remaining_starts(p, '?') || remaining_starts(p, '#')) ? "%20" : " ";
                } else {
                    encode_byte(url.path, static_cast<unsigned char>(c), C0_SET);
                }
                break;
            case State::query:
                if (eof || c == '#') {
                    // The sets differ in the apostrophe, which is encoded for special schemes
                    // only.
                    encode_into(*url.query, buffer, special ? SPECIAL_QUERY_SET : QUERY_SET);
                    buffer.clear();
                    if (!eof) {
                        url.fragment = "";
                        state = State::fragment;
                    }
                } else {
                    const auto end = input.find('#', p);
                    const auto stop = end == std::string::npos ? size : end;
                    buffer.append(input, p, stop - p);
                    p = stop - 1;
                }
                break;
            case State::fragment:
                if (!eof) {
                    // The fragment takes all that is left, further '#' characters included, and p
                    // moves to the last character so that the next turn meets the end.
                    encode_into(*url.fragment, std::string_view(input).substr(p), FRAGMENT_SET);
                    p = size - 1;
                }
                break;
        }
        // A state that stepped back at the end of the input has left p below size, so the loop
        // goes on and the new state gets its turn at the end. An index that wrapped below 0 equals
        // NONE and does not count as the end either.
        if (eof && p >= size && p != NONE) break;
    }
    return url;
}

}  // namespace core::url
