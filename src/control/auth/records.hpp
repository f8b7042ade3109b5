#pragma once
// The small JSON records of sign-in: the service's sign-in configuration, the e-mail
// code challenge and tokens, the identity provider's discovery document and token
// answer, and the login kept in the system credential store. The readers judge form
// only (keys, kinds, repeats); the operations that use a record judge its values.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/codec.hpp"

namespace control::auth {

// A text that reads as empty when its key is missing; null is still refused.
struct TextOrEmpty {
    std::string value;
    bool operator==(const TextOrEmpty&) const = default;
};

}  // namespace control::auth

namespace core::json {
// Counted as optional for the "missing key" rule only; the value itself is a text.
template <>
struct is_optional<control::auth::TextOrEmpty> : std::true_type {};

template <>
struct Codec<control::auth::TextOrEmpty> {
    static bool read(Reader& r, control::auth::TextOrEmpty& out) { return Codec<std::string>::read(r, out.value); }
};
}  // namespace core::json

namespace control::auth {

struct Configuration {
    TextOrEmpty method;  // compared with "email" by its users
    std::string issuer;
    std::string client_id;
    std::string audience;
    bool development_only = false;

    static constexpr auto json_fields() {
        using core::json::defaulted_field;
        using core::json::field;
        // A short array form fails after "method": it cannot be left out there.
        return core::json::record<Configuration>(
            "struct Configuration", defaulted_field("method", &Configuration::method), field("issuer", &Configuration::issuer),
            field("clientId", &Configuration::client_id), field("audience", &Configuration::audience),
            field("developmentOnly", &Configuration::development_only));
    }
    CORE_JSON_BYTE_RECORD(Configuration)
    bool operator==(const Configuration&) const = default;
};

struct Challenge {
    std::string challenge;
    std::uint64_t expires_in = 0;
    std::uint64_t retry_after = 0;

    static constexpr auto json_fields() {
        using core::json::field;
        return core::json::record<Challenge>("struct Challenge", field("challenge", &Challenge::challenge),
                                             field("expiresIn", &Challenge::expires_in),
                                             field("retryAfter", &Challenge::retry_after));
    }
    CORE_JSON_BYTE_RECORD(Challenge)
    bool operator==(const Challenge&) const = default;
};

struct Tokens {
    std::string access_token;
    std::string refresh_token;
    std::uint64_t expires_in = 0;

    static constexpr auto json_fields() {
        using core::json::field;
        return core::json::record<Tokens>("struct Tokens", field("accessToken", &Tokens::access_token),
                                          field("refreshToken", &Tokens::refresh_token),
                                          field("expiresIn", &Tokens::expires_in));
    }
    CORE_JSON_BYTE_RECORD(Tokens)
    bool operator==(const Tokens&) const = default;
};

struct Discovery {
    std::string issuer;
    std::string authorization_endpoint;
    std::string token_endpoint;

    static constexpr auto json_fields() {
        using core::json::field;
        return core::json::record<Discovery>("struct Discovery", field("issuer", &Discovery::issuer),
                                             field("authorization_endpoint", &Discovery::authorization_endpoint),
                                             field("token_endpoint", &Discovery::token_endpoint));
    }
    CORE_JSON_BYTE_RECORD(Discovery)
    bool operator==(const Discovery&) const = default;
};

struct Token {
    std::string access_token;
    std::string token_type;
    std::optional<std::uint64_t> expires_in;
    std::optional<std::string> refresh_token;

    static constexpr auto json_fields() {
        using core::json::field;
        return core::json::record<Token>("struct Token", field("access_token", &Token::access_token),
                                         field("token_type", &Token::token_type),
                                         field("expires_in", &Token::expires_in),
                                         field("refresh_token", &Token::refresh_token));
    }
    CORE_JSON_BYTE_RECORD(Token)
    bool operator==(const Token&) const = default;
};

struct Saved {
    std::string issuer;
    std::string client;
    std::string refresh;

    static constexpr auto json_fields() {
        using core::json::field;
        return core::json::record<Saved>("struct Saved", field("issuer", &Saved::issuer),
                                         field("client", &Saved::client), field("refresh", &Saved::refresh));
    }
    CORE_JSON_BYTE_RECORD(Saved)
    bool operator==(const Saved&) const = default;

    // Compact JSON, the three members in this order, appended to `out`; fails (and
    // appends nothing) only for a text that is not valid UTF-8.
    core::Status to_json(std::string& out) const;
};

// Whole documents: one record, then white space only. The records are read from
// bytes alone (answer bodies, the stored login), never from a parsed value, which
// could no longer show a repeated key.
template <class T>
core::Result<T> from_bytes(std::string_view bytes) {
    return core::json::from_slice<T>(bytes);
}
// The saved login comes from the credential store as one buffer, never as a stream.
template <class T>
    requires(!std::same_as<T, Saved>)
core::Result<T> from_stream(core::json::ByteSource& source) {
    return core::json::from_stream<T>(source);
}

}  // namespace control::auth
