/*
 * Moves a login between the provider, the saved credential entry and the client's session slot. A
 * restore builds its session as a local value, renews it over the network and fills the slot last,
 * so a failed step leaves the slot as it was. Renewal picks its route by the session's issuer.
 * Sign-out goes the other way, taking the slot and journal locks one after the other in separate
 * blocks.
 */
#include "control/auth/lifecycle.hpp"

#include <mutex>

#include "control/auth/oidc.hpp"
#include "control/auth/requests.hpp"
#include "control/auth/saved_login.hpp"
#include "control/email_auth/email_auth.hpp"

namespace control::auth {

void install_session_refresher() {
    static std::once_flag once;
    std::call_once(once, [] { set_default_session_refresher(&refresh_session); });
}

core::Status store_session(const ControlClient& client, LoginSession session) {
    install_session_refresher();
    return client.start_session(std::move(session));
}

core::Status refresh_session(const ControlClient& client, LoginSession& session) {
    // This test comes first because a restored e-mail session is given no token endpoint and no
    // client id.
    if (session.issuer == EMAIL_ISSUER) return email_auth::refresh(client, session);
    if (!session.refresh_token) return core::fail("登录已过期，请重新登录");
    auto token = token_request(client, session.token_endpoint,
                               {{"grant_type", "refresh_token"},
                                {"client_id", session.client_id},
                                {"refresh_token", *session.refresh_token}});
    if (!token) return core::fail(std::move(token.error()));
    // A refused answer leaves the session's tokens as they were.
    auto applied = apply_token_response(session, *token);
    if (!applied) return applied;
    // The provider may have replaced the refresh token, so the saved copy must follow or the next
    // start would present the old one.
    return save_login(client.base_text(), session);
}

core::Result<Restore> restore_saved_login(const ControlClient& client) {
    auto bytes = credential_read(CREDENTIAL_TARGET, credential_account(client.base_text()));
    if (!bytes) {
        // No store on this desktop: nothing can have been kept.
        if (bytes.error() == CREDENTIAL_NOT_FOUND || bytes.error() == CREDENTIAL_NO_STORE) return Restore::NotRestored;
        return core::fail("无法读取系统凭证库，请重新登录");
    }
    // The size is tested before decoding, so an oversized entry is never parsed and ends in the
    // same error as an unreadable one. An entry of exactly the limit is still decoded.
    auto saved = bytes->size() > CREDENTIAL_READ_LIMIT ? core::Result<Saved>(core::fail("too long"))
                                                       : from_bytes<Saved>(*bytes);
    if (!saved) return core::fail("保存的登录数据无效，请重新登录");
    // Asked only once a saved login exists, so a start without one makes no request here.
    auto config = fetch_config(client);
    if (!config) return core::fail(std::move(config.error()));

    LoginSession session;
    if (config->method.value == "email") {
        // A login saved under another sign-in method is no error: the user just has to sign in
        // again, and the entry stays in place.
        if (saved->issuer != EMAIL_ISSUER) return Restore::NotRestored;
        session = LoginSession::from_access_token("");
        session.issuer = std::string(EMAIL_ISSUER);
        session.refresh_token = saved->refresh;
        session.persist = true;
        auto refreshed = email_auth::refresh(client, session);
        if (!refreshed) return core::fail(std::move(refreshed.error()));
    } else {
        if (config->development_only) return Restore::NotRestored;
        // A refresh token belongs to the issuer and client it was given to. If either differs now,
        // the token is not sent anywhere.
        if (saved->issuer != config->issuer || saved->client != config->client_id) return Restore::NotRestored;
        auto discovery = discover(client, *config);
        if (!discovery) return core::fail(std::move(discovery.error()));
        session.issuer = config->issuer;
        session.client_id = config->client_id;
        session.token_endpoint = discovery->token_endpoint;
        session.refresh_token = saved->refresh;
        // The epoch counts as long expired; the refresh below sets the real time.
        session.expires_at = std::chrono::system_clock::time_point{};
        session.persist = true;
        // Besides fetching the access token this saves the entry again, before the session reaches
        // the slot.
        auto refreshed = refresh_session(client, session);
        if (!refreshed) return core::fail(std::move(refreshed.error()));
    }
    install_session_refresher();
    auto slot = client.session().lock();
    if (!slot) return core::fail("登录状态不可用");
    *slot = std::move(session);
    return Restore::Restored;
}

core::Status sign_out(const ControlClient& client) {
    {
        // An e-mail login is revoked at the service first, under the slot's lock; if
        // that fails the user stays signed in, so the refresh token is not left valid
        // at the service with nobody here holding it.
        auto slot = client.session().lock();
        if (!slot) return core::fail("登录状态不可用");
        // Other logins, and e-mail logins without a refresh token, skip this request and end only
        // on this machine.
        if (slot->has_value() && (*slot)->issuer == EMAIL_ISSUER && (*slot)->refresh_token) {
            auto revoked = email_auth::revoke(client, *(*slot)->refresh_token);
            if (!revoked) return revoked;
        }
    }
    {
        auto journal = client.pending_writes().lock();
        if (!journal) return core::fail("请求状态不可用");
        journal->clear();
    }
    {
        auto slot = client.session().lock();
        if (!slot) return core::fail("登录状态不可用");
        slot->reset();
    }
    // A missing entry or a missing store counts as deleted, since no saved login is left to
    // restore. Other failures are reported, but by now the journal and the slot are already empty.
    auto deleted = credential_delete(CREDENTIAL_TARGET, credential_account(client.base_text()));
    if (!deleted && deleted.error() != CREDENTIAL_NOT_FOUND && deleted.error() != CREDENTIAL_NO_STORE)
        return core::fail("本次登录已退出，但无法删除系统凭证库凭证，请在系统凭证库访问中删除 Yalo 登录项");
    return core::ok();
}

}  // namespace control::auth
