/*
 * Turns UUID text into 16 bytes and back, and makes random ones. Parsing picks the accepted form
 * by text length alone, strips braces or prefix, and leaves every remaining character to one digit
 * reader. Malformed text comes back as a failed result, while a failing random source throws. Text
 * written here is always the 36-character form, which parsing accepts again.
 */
#include "core/uuid.hpp"

#if defined(__linux__)
#include <sys/random.h>

#include <cerrno>
#else
#include <openssl/rand.h>

#include "core/openssl.hpp"
#endif

#include <stdexcept>

namespace core {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Reads 32 hex digits; with `hyphenated`, hyphens must stand after digit 8, 12, 16, 20.
Result<Uuid> read_digits(std::string_view text, bool hyphenated) {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t digit = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Indexes into the text, so each counts the hyphens before it: digit 12 is preceded by one
        // hyphen and the next hyphen stands at 13.
        if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (c != '-') return fail("invalid group separator at position " + std::to_string(i + 1));
            continue;
        }
        int v = hex_value(c);
        if (v < 0) return fail("invalid character at position " + std::to_string(i + 1));
        // The first digit of a pair fills the high half: "4f" gives 0x40, then 0x4f. Callers must
        // pass exactly 32 or 36 characters, which keeps digit / 2 at 15 or below.
        bytes[digit / 2] = static_cast<std::uint8_t>(bytes[digit / 2] | (digit % 2 == 0 ? v << 4 : v));
        ++digit;
    }
    return Uuid(bytes);
}

}  // namespace

Result<Uuid> Uuid::parse(std::string_view text) {
    switch (text.size()) {
    case 32:
        return read_digits(text, false);
    case 36:
        return read_digits(text, true);
    case 38:
        if (text.front() != '{' || text.back() != '}') return fail("invalid UUID braces");
        // Error positions count within the text handed on, so here from after the brace.
        return read_digits(text.substr(1, 36), true);
    case 45:
        if (!iequals_ascii(text.substr(0, 9), "urn:uuid:")) return fail("invalid UUID prefix");
        return read_digits(text.substr(9), true);
    default:
        return fail("invalid UUID length: expected 32, 36, 38 or 45 characters, found " +
                    std::to_string(text.size()));
    }
}

Uuid Uuid::random() {
    std::array<std::uint8_t, 16> bytes{};
#if defined(__linux__)
    // The kernel's generator: OpenSSL's would be set up (its configuration read, its
    // generator seeded) for the first identifier, which the workbench makes at start.
    for (std::size_t done = 0; done < bytes.size();) {
        // May deliver fewer bytes than asked, so each call continues after those already filled.
        const ssize_t n = getrandom(bytes.data() + done, bytes.size() - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("random source unavailable");
        done += static_cast<std::size_t>(n);
    }
#else
    keep_openssl_until_exit();
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("random source unavailable");
    }
#endif
    // The high half becomes version 4: 0xab turns into 0x4b.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    // The top two bits become the variant 10: 0xff turns into 0xbf.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    return Uuid(bytes);
}

std::string Uuid::to_string() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        // Two digits per byte put these hyphens after digits 8, 12, 16 and 20.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[bytes_[i] >> 4]);
        out.push_back(digits[bytes_[i] & 0x0f]);
    }
    return out;
}

bool Uuid::is_nil() const {
    for (auto b : bytes_)
        if (b != 0) return false;
    return true;
}

}  // namespace core
