/*
 * Signs a user in through the system browser with an authorization code and PKCE. The service's
 * configuration leads to the provider's discovery document, whose endpoints serve the browser page
 * and the exchange of the code for tokens. The new token must then read the account from the
 * service before the client's journal, saved login or session slot is touched. The token request
 * and the step that applies its answer also serve later refreshes, so their checks hold for both.
 */
#include "control/auth/oidc.hpp"


#include "control/auth/lifecycle.hpp"
#include "control/auth/pkce.hpp"
#include "control/auth/platform.hpp"
#include "control/auth/requests.hpp"
#include "control/auth/saved_login.hpp"
#include "control/paging.hpp"
#include "control/records/account.hpp"
#include "core/url.hpp"

namespace control::auth {
namespace {

// Bounds the whole token answer in bytes, while TOKEN_LIMIT bounds each token inside it.
constexpr std::uint64_t TOKEN_BODY_LIMIT = 65536;
constexpr std::size_t TOKEN_LIMIT = 16384;

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The casts matter: std::tolower is undefined for negative char values other than EOF.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

std::string form_encode(const FormPairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Each pair adds at least "=", so this test is false only for the first pair: (a, 1) and
        // (b, 2) give "a=1&b=2".
        if (!out.empty()) out.push_back('&');
        out += control::form_encode(name);
        out.push_back('=');
        out += control::form_encode(value);
    }
    return out;
}

core::Result<std::string> authorization_url(std::string_view endpoint, std::string_view client_id,
                                            std::string_view redirect_uri, std::string_view state,
                                            std::string_view challenge) {
    auto parsed = core::url::parse(endpoint);
    if (!parsed) return core::fail("登录地址无效");
    // Parameters must stand before the "#", so the fragment is set aside here and put back at the
    // end.
    std::string fragment = parsed->fragment ? "#" + *parsed->fragment : std::string();
    std::string url = parsed->href_without_fragment();
    // "/auth" gains "?", "/auth?x=1" gains "&", and "/auth?" has an empty query whose "?" is
    // already there, so it gains nothing.
    if (!parsed->query) url += "?";
    else if (!parsed->query->empty()) url += "&";
    url += form_encode({{"response_type", "code"},
                        {"client_id", std::string(client_id)},
                        {"redirect_uri", std::string(redirect_uri)},
                        {"scope", "openid profile offline_access"},
                        {"state", std::string(state)},
                        {"code_challenge", std::string(challenge)},
                        {"code_challenge_method", "S256"}});
    return url + fragment;
}

core::Result<Discovery> discover(const ControlClient& client, const Configuration& config) {
    if (config.development_only || config.client_id.empty() || config.client_id == config.audience)
        return core::fail("身份服务配置无效");
    auto issuer = parse_service_address(config.issuer);
    if (!issuer) return core::fail(std::move(issuer.error()));
    // parse_service_address lets http through for a loopback issuer; this also requires the
    // service itself to be loopback, so a remote service cannot direct a sign-in to plain http.
    if (issuer->scheme == "http" && !is_loopback_host(client.base_url()))
        return core::fail("远程身份服务必须使用 HTTPS");
    // Trailing slashes go so that the joined path has just one: "/realm/" becomes
    // "/realm/.well-known/openid-configuration".
    std::string_view trimmed = config.issuer;
    while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    auto answer = client.send_unauthenticated(std::string(trimmed) + "/.well-known/openid-configuration");
    if (!answer.head) return core::fail("无法连接登录服务");
    auto document = read_response<Discovery>(answer);
    if (!document) return document;
    // Compared with the configured text, not the trimmed one, so a difference of one trailing
    // slash is a mismatch.
    if (document->issuer != config.issuer) return core::fail("登录服务的身份不匹配");
    // The login code and refresh tokens are sent to the token endpoint, so both endpoints must
    // share the issuer's scheme, host and port. The parse also refuses endpoints with a query or
    // fragment.
    for (const std::string* endpoint : {&document->authorization_endpoint, &document->token_endpoint}) {
        auto parsed = parse_service_address(*endpoint);
        if (!parsed) return core::fail(std::move(parsed.error()));
        if (parsed->origin() != issuer->origin()) return core::fail("登录服务端点来源不匹配");
    }
    return document;
}

core::Result<Token> token_request(const ControlClient& client, std::string_view endpoint, const FormPairs& pairs) {
    http::Request request;
    request.method = "POST";
    request.url = std::string(endpoint);
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.body = form_encode(pairs);
    auto answer = client.agent().exchange(request, [](long status) {
        // A body of exactly 64 KiB is still read: only the byte after it fails.
        if (status >= 200 && status <= 299) return http::BodyLimit{TOKEN_BODY_LIMIT + 1, TOKEN_BODY_LIMIT, true};
        // A refusal is judged by its status alone, so its body is not needed.
        return http::BodyLimit{0, 0, false};
    });
    if (!answer.head) return core::fail("登录服务暂时无法连接");
    if (answer.status < 200 || answer.status > 299) return core::fail("登录已失效或被撤销，请重新登录");
    // A body that was cut short must not reach the decoder.
    if (!answer.complete || answer.over_limit || answer.body.size() > TOKEN_BODY_LIMIT)
        return core::fail("登录服务响应无效");
    auto token = from_bytes<Token>(answer.body);
    if (!token) return core::fail("登录服务响应无效");
    return token;
}

core::Status apply_token_response(LoginSession& session, const Token& token) {
    // Without expires_in the token counts as valid for 300 seconds. Lifetimes from 1 to 86400
    // seconds pass; 0 and 86401 are refused, which also keeps the sum with the current time in
    // range.
    std::uint64_t lifetime = token.expires_in.value_or(300);
    if (!ascii_equal_ignoring_case(token.token_type, "bearer") || token.access_token.empty() ||
        token.access_token.size() > TOKEN_LIMIT || lifetime < 1 || lifetime > 86400)
        return core::fail("登录凭证格式无效");
    // This last check stands before the first assignment, so a refused answer never leaves a
    // half-changed session.
    if (token.refresh_token && (token.refresh_token->empty() || token.refresh_token->size() > TOKEN_LIMIT))
        return core::fail("刷新凭证格式无效");
    session.access_token = token.access_token;
    session.expires_at = std::chrono::system_clock::now() + std::chrono::seconds(lifetime);
    // A provider may leave out the refresh token when it keeps the old one valid, so the session's
    // own is then kept.
    if (token.refresh_token) session.refresh_token = token.refresh_token;
    return core::ok();
}

core::Status open_in_browser(const std::string& url) {
    // The platform call takes a C string, which would end at the first NUL and open a different
    // address from the one built.
    if (url.find('\0') != std::string::npos) return core::fail("登录地址无效");
    auto open = platform().open_url;
    if (!open || open(url.c_str()) == 0) return core::fail("无法打开系统浏览器");
    return core::ok();
}

core::Status oidc_sign_in(const ControlClient& client, const std::atomic<bool>& cancel, const Opener& opener,
                          bool persist, const SignInOptions& options) {
    auto config = fetch_config(client);
    if (!config) return core::fail(std::move(config.error()));
    auto discovery = discover(client, *config);
    if (!discovery) return core::fail(std::move(discovery.error()));
    // Opened before the URL is built, because the system-chosen port is part of the redirect
    // address, and before the browser starts, so the callback finds a listening socket.
    auto listener = CallbackListener::open();
    if (!listener) return core::fail(std::move(listener.error()));
    const std::string redirect = listener->redirect_uri();
    // The verifier stays here until the token request; the browser sees only its challenge. The
    // state comes back in the callback, where the listener compares it.
    const std::string verifier = random_url_token();
    const std::string state = random_url_token();
    auto url = authorization_url(discovery->authorization_endpoint, config->client_id, redirect, state,
                                 code_challenge(verifier));
    if (!url) return core::fail(std::move(url.error()));
    auto opened = opener(*url);
    if (!opened) return opened;
    auto code = listener->wait(state, config->issuer, cancel, options.listener);
    if (!code) return core::fail(std::move(code.error()));

    // The redirect address must equal the one in the authorization URL, so the same string serves
    // both.
    auto token = token_request(client, discovery->token_endpoint,
                               {{"grant_type", "authorization_code"},
                                {"client_id", config->client_id},
                                {"code", *code},
                                {"redirect_uri", redirect},
                                {"code_verifier", verifier}});
    if (!token) return core::fail(std::move(token.error()));
    // The listener watches the flag only while it waits, so it is read again after each later
    // stretch of requests.
    if (cancel.load()) return core::fail("已取消登录");

    LoginSession session;
    session.issuer = config->issuer;
    session.client_id = config->client_id;
    session.token_endpoint = discovery->token_endpoint;
    session.expires_at = std::chrono::system_clock::time_point{};
    session.persist = persist;
    // Fills in both tokens and replaces the epoch expiry set above.
    auto applied = apply_token_response(session, *token);
    if (!applied) return applied;

    auto account_url = sign_in_url(client, "v1/account");
    if (!account_url) return core::fail("地址无效");
    // The new login is not stored yet: its token goes along by hand.
    auto answer = client.send_unauthenticated(account_url->href_without_fragment(), nullptr, &session.access_token);
    if (!answer.head) return core::fail("登录后无法连接课堂服务");
    // The account's content is not used: reading it shows that the service accepts the token.
    auto account = read_response<Account>(answer);
    if (!account) return core::fail(std::move(account.error()));
    // The last look at the flag: after this the sign-in runs to its end, as the client's own state
    // starts to change.
    if (cancel.load()) return core::fail("登录已取消");

    // From here on the previous login's journal is gone, even if keeping the new one fails.
    {
        auto journal = client.pending_writes().lock();
        if (!journal) return core::fail("请求状态不可用");
        journal->clear();
    }
    // Saved before the slot is filled, so a failure here returns with the client's earlier session
    // still in place.
    auto kept = keep_login_after_sign_in(client.base_text(), session);
    if (!kept) return kept;
    return store_session(client, std::move(session));
}

core::Status sign_in_with_browser(const ControlClient& client, const std::atomic<bool>& cancel) {
    return oidc_sign_in(client, cancel, open_in_browser, true);
}

}  // namespace control::auth
