// The e-mail sign-in requests as they go on the wire: each one's path, its body text
// (members in their order, values as the caller gave them, two-space indent), its
// content type, and a bearer token only where one belongs.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "control/client.hpp"
#include "control/email_auth/email_auth.hpp"
#include "support/recording_peer.hpp"

namespace {

using control::LoginSession;
using yalo::test::RecordingPeer;
namespace email_auth = control::email_auth;

// Whether one header line of a request head (in lower case) is exactly `line`.
bool has_line(const std::string& head, const std::string& line) {
    std::istringstream lines(head);
    for (std::string l; std::getline(lines, l);) {
        // getline splits at the line feed and leaves the carriage return of an HTTP line end,
        // which would make the exact comparison fail.
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l == line) return true;
    }
    return false;
}

// Sends each request to a peer that records it and gives a prepared answer. The cases share one
// client and their order matters: set password needs the session left by the sign-ins before it,
// and the refresh and logout after it show that a signed-in client still sends them without a
// token.
TEST(EmailSignInWire, EachRequestSendsItsMembersInOrderAndNothingElse) {
    RecordingPeer peer;
    auto client = control::ControlClient::create(peer.url());
    ASSERT_TRUE(client) << client.error();
    // Has the 43 bytes that the sign-in accepts, as does the refresh token below, so these answers
    // count as successful.
    const std::string access(43, 'a');
    const std::string tokens = R"({"accessToken":")" + access + R"(","refreshToken":")" + std::string(43, 'r') +
                               R"(","expiresIn":900})";
    // The spaces and capitals show that the address is sent as given, neither trimmed nor put in
    // lower case.
    const std::string address = " Ann@Example.com ";
    const std::string sent_address = R"("email": " Ann@Example.com ")";
    struct Case {
        const char* name;
        std::string answer;
        std::function<core::Status()> send;
        std::string path;
        std::string body;
        bool bearer;
    } cases[] = {
        {"code", R"({"challenge":"c-1","expiresIn":600,"retryAfter":60})",
         [&]() -> core::Status {
             // Turns a result with a value into a plain status, so that it fits the same column as
             // the other calls.
             auto challenge = email_auth::send_code(*client, address);
             if (!challenge) return core::fail(std::move(challenge.error()));
             return core::ok();
         },
         "v1/auth/email/code", "{\n  " + sent_address + "\n}", false},
        {"code sign-in", tokens,
         [&] { return email_auth::sign_in(*client, address, "c-1", " 123456", std::nullopt, false); },
         "v1/auth/email/verify", "{\n  " + sent_address + ",\n  \"challenge\": \"c-1\",\n  \"code\": \" 123456\"\n}",
         false},
        {"password sign-in with a challenge and code passed too", tokens,
         [&] { return email_auth::sign_in(*client, address, "c-1", "123456", std::string_view("Pass word"), false); },
         "v1/auth/email/password", "{\n  " + sent_address + ",\n  \"password\": \"Pass word\"\n}", false},
        {"set password", "{}", [&] { return email_auth::set_password(*client, " new "); }, "v1/auth/email/password/set",
         "{\n  \"password\": \" new \"\n}", true},
        {"refresh", tokens,
         [&] {
             // A session of its own, so the refresh leaves the client's slot as it was.
             LoginSession session = LoginSession::from_access_token("old");
             session.issuer = "urn:ravelot:email";
             session.refresh_token = "r-1";
             return email_auth::refresh(*client, session);
         },
         "v1/auth/email/refresh", "{\n  \"refreshToken\": \"r-1\"\n}", false},
        {"logout", "{}", [&] { return email_auth::revoke(*client, "r-2"); }, "v1/auth/email/logout",
         "{\n  \"refreshToken\": \"r-2\"\n}", false},
    };
    for (const auto& c : cases) {
        // The answer has to be waiting before the call, which does not return until it has one.
        peer.answer_next(c.answer);
        auto done = c.send();
        EXPECT_TRUE(done) << c.name << ": " << (done ? "" : done.error());
        const auto seen = peer.take();
        // Stops here unless exactly one request came, since the checks below index the first.
        ASSERT_EQ(seen.size(), 1u) << c.name;
        EXPECT_EQ(seen[0].method, "POST") << c.name;
        EXPECT_EQ(seen[0].path, c.path) << c.name;
        EXPECT_EQ(seen[0].body, c.body) << c.name;
        EXPECT_TRUE(has_line(seen[0].head, "content-type: application/json; charset=utf-8")) << c.name;
        // The line feed in front ties the match to the start of a header line, so the word inside
        // a value does not count.
        EXPECT_EQ(seen[0].head.find("\nauthorization:") != std::string::npos, c.bearer) << c.name;
        if (c.bearer) {
            EXPECT_TRUE(has_line(seen[0].head, "authorization: bearer " + access)) << c.name;
        }
        // A sign-in request carries no idempotency key, even when the client has a session.
        EXPECT_EQ(seen[0].head.find("\nidempotency-key:"), std::string::npos) << c.name;
    }
}

}  // namespace
