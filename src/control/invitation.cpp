#include "control/invitation.hpp"

#include "control/address.hpp"
#include "core/json/codec.hpp"
#include "core/uuid.hpp"

namespace control {
namespace {

constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += ALPHABET[v >> 18];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += ALPHABET[v >> 18];
        out += ALPHABET[(v >> 12) & 63];
    } else if (rest == 2) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += ALPHABET[v >> 18];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
    }
    return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v = sextet(c);
        if (v < 0) return std::nullopt;
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

std::string invitation_code(const Invitation& invitation) {
    return std::string(INVITATION_PREFIX) + base64url_encode(core::json::dump(invitation.to_json()));
}

core::Result<Invitation> parse_invitation_code(std::string_view text) {
    if (text.size() > INVITATION_LIMIT) return core::fail("邀请码过长");
    std::string_view code = trim_unicode_space(text);
    if (!code.starts_with(INVITATION_PREFIX)) return core::fail("邀请码格式无效");
    auto bytes = base64url_decode(code.substr(INVITATION_PREFIX.size()));
    if (!bytes) return core::fail("邀请码格式无效");
    auto invitation = core::json::from_slice<Invitation>(*bytes);
    if (!invitation) return core::fail("邀请码格式无效");
    if (!core::Uuid::parse(invitation->tenant)) return core::fail("邀请码机构无效");
    if (invitation->token.empty() || invitation->token.size() > 200) return core::fail("邀请码无效");
    return std::move(*invitation);
}

}  // namespace control
