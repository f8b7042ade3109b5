// Parsing 100,000 typical service and file addresses with core::url, beside the
// client's former hand-written reading over Boost.URL (kept here only to compare).
// The goal: core::url at most twice the former time.
#include <benchmark/benchmark.h>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <idn2.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/url.hpp"

namespace {

// --- The former reading, as it was -----------------------------------------------
namespace former {

struct Url {
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path;
    // An address ending in a bare ? gives an empty string here, while one without ? gives nullopt.
    std::optional<std::string> query;
};
// The flags record what Url has no field for: a user name, password or fragment is noticed, but
// its text is not kept.
struct ParsedUrl {
    Url url;
    bool has_user = false;
    bool has_password = false;
    bool has_fragment = false;
    bool has_host = false;
};

std::string lower(std::string_view text) {
    std::string out(text);
    // tolower is undefined for negative values, which a plain char can hold for bytes from 0x80
    // up, hence the cast to unsigned char first.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Reads one dotted part as decimal, octal (leading 0) or hexadecimal (leading 0x): 10 gives 10,
// 010 gives 8, 0x10 gives 16. A bare 0x has no digits left after the prefix and gives 0; an empty
// part gives nullopt.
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
        // Catches 8 and 9 in an octal part, so 09 is refused rather than read as decimal.
        if (digit >= radix) return std::nullopt;
        value = value * radix + digit;
        // Anything beyond 32 bits becomes 2^40, which exceeds both range checks in
        // normalise_domain. Leaving at once also keeps the 64-bit value from overflowing on a long
        // run of digits.
        if (value > 0xFFFFFFFFull) return std::uint64_t{1} << 40;
    }
    return value;
}

// Returns the host unchanged unless its last part looks like a number; then the whole host must be
// an IPv4 address and comes back as four decimal bytes. A refusal sets invalid and returns nullopt
// together.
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
    // One trailing dot is ignored for the number test, so 127.0.0.1. is still read as an address.
    // A name that is not numeric keeps its dot, since host itself is returned.
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    std::string_view last = parts.back();
    // The last part alone decides: 1.example stays a name, while example.1 must be an address and
    // fails on its first part.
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
    // Each part but the last stands for exactly one byte.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) {
            invalid = true;
            return std::nullopt;
        }
    }
    // The last part fills all the bytes the others leave. With 1 to 4 parts the limit runs from
    // 2^32 down to 2^8; for 127.1 it is 2^24.
    std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) {
        invalid = true;
        return std::nullopt;
    }
    std::uint64_t address = numbers.back();
    // For 127.1 the sum is 1 + (127 << 24), which prints as 127.0.0.1.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// Converts a host with non-ASCII characters to its IDNA form and leaves the rest of the text
// alone. Text without :// or with an ASCII host is returned as it is; a failed conversion gives
// nullopt, which parse_url passes on.
std::optional<std::string> with_ascii_host(std::string_view text) {
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return std::string(text);
    std::size_t start = scheme_end + 3;
    std::size_t end = text.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = text.size();
    // The last @ before the path, query or fragment ends the user information, so an @ inside a
    // password does not cut the host short.
    const auto at = text.substr(start, end - start).rfind('@');
    if (at != std::string_view::npos) start += at + 1;
    std::string_view host = text.substr(start, end - start);
    // A bracketed IPv6 host contains colons itself, so cutting at the last one would damage it.
    // For other hosts without a port rfind gives npos and substr keeps the whole host.
    if (!host.starts_with('[')) host = host.substr(0, host.rfind(':'));
    if (std::all_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(text);
    char* ascii = nullptr;
    if (idn2_to_ascii_8z(std::string(host).c_str(), &ascii, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) != IDN2_OK)
        return std::nullopt;
    // Everything before the host and everything after it, port included, is copied from the input
    // around the converted name. The library allocated ascii, so it is released with idn2_free
    // once copied.
    std::string out = std::string(text.substr(0, start)) + ascii + std::string(text.substr(start + host.size()));
    idn2_free(ascii);
    return out;
}

std::optional<ParsedUrl> parse_url(std::string_view text) {
    // parse_uri follows the URI grammar, which is ASCII only, so the host has to be converted
    // before it.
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
                // host() is percent-decoded, so the check below sees the real characters: a%2Fb
                // arrives as a/b and is refused.
                std::string name = lower(u.host());
                for (char c : name) {
                    if (static_cast<unsigned char>(c) < 0x21 || c == '%' || c == '/' || c == '\\' || c == '@')
                        return std::nullopt;
                }
                bool invalid = false;
                // Short, octal and hexadecimal IPv4 spellings such as 127.1 reach this case,
                // because Boost's ipv4 type covers just the plain four-part decimal form.
                auto host = normalise_domain(std::move(name), invalid);
                if (invalid || !host) return std::nullopt;
                out.url.host = *host;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    if (u.has_port() && !u.port().empty()) {
        unsigned long port = 0;
        for (char c : u.port()) {
            port = port * 10 + static_cast<unsigned long>(c - '0');
            // Checked after each digit, so a long port cannot overflow before it is refused.
            if (port > 65535) return std::nullopt;
        }
        bool is_default = (out.url.scheme == "https" && port == 443) || (out.url.scheme == "http" && port == 80);
        if (!is_default) out.url.port = static_cast<std::uint16_t>(port);
    }
    out.url.path = std::string(u.encoded_path());
    if (out.url.path.empty() && (out.url.scheme == "http" || out.url.scheme == "https")) out.url.path = "/";
    if (u.has_query()) out.url.query = std::string(u.encoded_query());
    return out;
}

}  // namespace former

// --- The addresses ---------------------------------------------------------------

// Service addresses as typed (a fifth of them) and file addresses as the service
// hands them out for transfers: signed object-store URLs, loopback stand-in URLs.
const std::vector<std::string>& addresses() {
    // Built on the first call and shared by both benchmarks, which fetch it before their timed
    // loops, so the building is not measured.
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        out.reserve(100'000);
        const char* services[] = {"https://classroom.example.com", "http://127.0.0.1:8080", "http://localhost:8080/",
                                  "HTTPS://Classroom.Example.COM:443/", "https://school.example.edu.cn"};
        for (int i = 0; i < 100'000; ++i) {
            // The id depends on i alone, so each run parses the same texts. For i = 1 it is
            // 9e3779b1-0001-4001-8007-000000009e37: 36 characters and the terminator, which fit
            // the 40 bytes.
            char id[40];
            std::snprintf(id, sizeof id, "%08x-%04x-4%03x-8%03x-%012x", i * 2654435761u, i & 0xffff, i & 0xfff,
                          (i * 7) & 0xfff, i * 40503u);
            // Out of every five addresses one is a service address, two are signed URLs, one is a
            // loopback URL and one is an upload. Each of the five service spellings therefore
            // occurs 4,000 times.
            switch (i % 5) {
                case 0:
                    out.emplace_back(services[(i / 5) % 5]);
                    break;
                case 1:
                case 2:
                    out.push_back("https://yalo-materials.oss-cn-hangzhou.aliyuncs.com/tenants/" + std::string(id) +
                                  "/assets/" + std::string(id) + "/original.pdf?x-oss-expires=" +
                                  std::to_string(1798000000 + i) +
                                  "&x-oss-signature=Zm9vYmFyYmF6cXV4%2Bx%2Fy&x-oss-credential=LTAI5tExample");
                    break;
                case 3:
                    out.push_back("http://127.0.0.1:9000/files/" + std::string(id) + "?sig=" + std::to_string(i));
                    break;
                default:
                    out.push_back("https://files.example.com/uploads/" + std::string(id) + "/lesson%20notes.png");
            }
        }
        return out;
    }();
    return all;
}

void parse_core_url(benchmark::State& state) {
    const auto& all = addresses();
    for (auto _ : state) {
        // DoNotOptimize keeps the compiler from dropping a parse whose result nobody reads.
        for (const auto& text : all) benchmark::DoNotOptimize(core::url::parse(text));
    }
    // The rate counter multiplies the 100,000 addresses by the iterations and divides by the time;
    // kInvert turns that into seconds per address. An iteration of 50 ms gives 500 ns, which the
    // console prints with an n suffix.
    state.counters["ns_per_address"] =
        benchmark::Counter(static_cast<double>(all.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                                benchmark::Counter::kInvert);
}

void parse_former(benchmark::State& state) {
    const auto& all = addresses();
    for (auto _ : state) {
        // Same list and same loop as parse_core_url, so the two counters can be divided directly.
        for (const auto& text : all) benchmark::DoNotOptimize(former::parse_url(text));
    }
    state.counters["ns_per_address"] =
        benchmark::Counter(static_cast<double>(all.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                                benchmark::Counter::kInvert);
}

BENCHMARK(parse_core_url)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_former)->Unit(benchmark::kMillisecond);

}  // namespace
