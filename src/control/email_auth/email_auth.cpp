/*
 * Signs in by email code or password and renews the resulting token pair. send_code obtains the
 * challenge that sign_in returns together with the code; sign_in then builds a session, has it
 * kept, and stores it in the client. refresh updates a session in place, while revoke and
 * set_password send one request and report only whether it succeeded. New tokens from sign_in and
 * refresh both pass through apply_tokens, which holds the rules for their form.
 */
#include "control/email_auth/email_auth.hpp"

#include "control/auth/lifecycle.hpp"
#include "control/auth/requests.hpp"
#include "control/auth/saved_login.hpp"

namespace control::email_auth {
namespace {

const std::string UNREACHABLE = "登录服务暂时无法连接";
const std::string BAD_TOKENS = "登录凭证格式无效";

// A sign-in request whose answer may be any JSON value (discarded).
core::Status post_any(const ControlClient& client, std::string_view path, const Json& body,
                      const std::string& unreachable, const std::string* bearer = nullptr) {
    auto url = auth::sign_in_url(client, path);
    if (!url) return core::fail("登录地址无效");
    auto answer = client.send_unauthenticated(url->href_without_fragment(), &body, bearer);
    if (!answer.head) return core::fail(unreachable);
    // The value is dropped, but reading it is what turns a refusal by the service into an error.
    auto value = read_response<Json>(answer);
    if (!value) return core::fail(std::move(value.error()));
    return core::ok();
}

}  // namespace

core::Result<auth::Challenge> send_code(const ControlClient& client, std::string_view address) {
    auto url = auth::sign_in_url(client, "v1/auth/email/code");
    if (!url) return core::fail("登录地址无效");
    Json body = Json::object();
    body["email"] = std::string(address);
    auto answer = client.send_unauthenticated(url->href_without_fragment(), &body);
    if (!answer.head) return core::fail(UNREACHABLE);
    return read_response<auth::Challenge>(answer);
}

// All limits are tested before the first assignment, so rejected tokens leave the session
// unchanged. A lifetime of 1 to 900 s is accepted; 0 and 901 are not.
core::Status apply_tokens(LoginSession& session, auth::Tokens tokens) {
    if (tokens.access_token.size() != 43 || tokens.refresh_token.size() != 43 || tokens.expires_in < 1 ||
        tokens.expires_in > 900)
        return core::fail(BAD_TOKENS);
    session.access_token = std::move(tokens.access_token);
    session.refresh_token = std::move(tokens.refresh_token);
    // The lifetime counts from the local clock on receipt: 900 s received at 10:00:00 ends at
    // 10:15:00, and access_token renews from 10:14:30.
    session.expires_at = std::chrono::system_clock::now() + std::chrono::seconds(tokens.expires_in);
    return core::ok();
}

core::Status sign_in(const ControlClient& client, std::string_view address, std::string_view challenge,
                     std::string_view code, std::optional<std::string_view> password, bool persist) {
    Json body = Json::object();
    body["email"] = std::string(address);
    std::string_view path;
    // The presence of a password decides, not its content: an empty one still takes the password
    // route, and challenge and code are then ignored.
    if (password) {
        body["password"] = std::string(*password);
        path = "v1/auth/email/password";
    } else {
        body["challenge"] = std::string(challenge);
        body["code"] = std::string(code);
        path = "v1/auth/email/verify";
    }
    auto tokens = auth::post_json(client, path, body);
    if (!tokens) return core::fail(std::move(tokens.error()));
    // The empty token is only a start; apply_tokens sets both tokens and the expiry before the
    // session is used.
    LoginSession session = LoginSession::from_access_token("");
    session.issuer = std::string(auth::EMAIL_ISSUER);
    session.persist = persist;
    auto applied = apply_tokens(session, std::move(*tokens));
    if (!applied) return applied;
    // Keeping comes before storing, so a failure here returns before the new session reaches the
    // client.
    auto kept = auth::keep_login_after_sign_in(client.base_text(), session);
    if (!kept) return kept;
    return auth::store_session(client, std::move(session));
}

// The signature fits SessionRefresher, which runs with the session slot locked, so this function
// must use the `session` it is given and not call client.access_token().
core::Status refresh(const ControlClient& client, LoginSession& session) {
    if (!session.refresh_token) return core::fail("请重新登录");
    Json body = Json::object();
    body["refreshToken"] = *session.refresh_token;
    auto tokens = auth::post_json(client, "v1/auth/email/refresh", body);
    if (!tokens) return core::fail(std::move(tokens.error()));
    auto applied = apply_tokens(session, std::move(*tokens));
    if (!applied) return applied;
    // The session already holds the new pair at this point, so a failed save is reported while the
    // fresh tokens remain in memory.
    return auth::save_login(client.base_text(), session);
}

core::Status revoke(const ControlClient& client, std::string_view refresh_token) {
    Json body = Json::object();
    body["refreshToken"] = std::string(refresh_token);
    return post_any(client, "v1/auth/email/logout", body, UNREACHABLE);
}

core::Status set_password(const ControlClient& client, std::string_view password) {
    // This may refresh the session first. The token is a local copy, and post_any borrows it by
    // pointer for the length of the call.
    auto token = client.access_token();
    if (!token) return core::fail(std::move(token.error()));
    Json body = Json::object();
    body["password"] = std::string(password);
    return post_any(client, "v1/auth/email/password/set", body, "无法设置密码", &*token);
}

}  // namespace control::email_auth
