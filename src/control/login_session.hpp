#pragma once
// The signed-in state held in a client's session slot. The request core reads the
// access token and the expiry; the other members belong to the sign-in services.
#include <chrono>
#include <optional>
#include <string>

namespace control {

struct LoginSession {
    std::string access_token;
    std::string issuer;
    std::string client_id;
    std::string token_endpoint;
    std::optional<std::string> refresh_token;
    std::chrono::system_clock::time_point expires_at{};
    bool persist = false;

    // A session of a bare access token: nothing to refresh it with, valid 7 hours,
    // never saved.
    static LoginSession from_access_token(std::string token) {
        LoginSession session;
        session.access_token = std::move(token);
        session.expires_at = std::chrono::system_clock::now() + std::chrono::seconds(25200);
        return session;
    }
};

}  // namespace control
