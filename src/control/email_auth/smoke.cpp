// The headless e-mail sign-in self-test: code sign-in (which registers the account),
// a password, sign-out, password sign-in, a refresh that keeps the identity, sign-out.
#include <cstdio>
#include <cstdlib>

#include "control/auth/requests.hpp"
#include "control/email_auth/email_auth.hpp"
#include "control/records/account.hpp"
#include "core/text.hpp"

namespace control::email_auth {
namespace {

constexpr std::string_view TEST_ADDRESS = "email-smoke@example.com";
// The password the run sets and signs in with; a setting so that no password is
// fixed in the program.
constexpr const char* PASSWORD_VARIABLE = "YALO_EMAIL_TEST_PASSWORD";
constexpr std::string_view DEFAULT_PASSWORD = "cobalt-river-sprig";


// An unset, empty or non-UTF-8 variable gives the default, so the run works without it. The null
// test comes first because the other two look inside the value.
std::string test_password() {
    auto value = core::env(PASSWORD_VARIABLE);
    if (!value || value->empty() || !core::is_valid_utf8(*value)) return std::string(DEFAULT_PASSWORD);
    return *value;
}

// Takes the login out of the slot (signed out on this client) and revokes it.
core::Status take_and_revoke(const ControlClient& client) {
    // The session is moved out so that its refresh token outlives the lock. The inner block frees
    // the slot's mutex before revoke runs; the mutex is not recursive, so nothing called while it
    // is held may lock the slot again on this thread.
    std::optional<LoginSession> taken;
    {
        auto slot = client.session().lock();
        if (!slot) core::fatal("email sign-in self-test: the login slot is poisoned");
        taken = std::move(*slot);
        // Moving from the optional leaves it engaged with an emptied session, so the reset is what
        // makes the slot read as signed out.
        slot->reset();
    }
    if (!taken) core::fatal("email sign-in self-test: no login to sign out");
    if (!taken->refresh_token) core::fatal("email sign-in self-test: the login has no refresh token");
    return revoke(client, *taken->refresh_token);
}

}  // namespace

core::Status run_email_auth_smoke() {
    auto address = core::env("YALO_CLASSROOM_URL");
    if (!address || !core::is_valid_utf8(*address)) return core::fail("缺少测试地址");
    auto created = ControlClient::create(*address);
    if (!created) return core::fail(std::move(created.error()));
    const ControlClient& client = *created;
    // The run registers an account and changes its password, so it goes no further unless the
    // service is on this machine. This check has to stay ahead of the first request.
    if (!is_loopback_host(client.base_url())) return core::fail("邮箱测试仅允许隔离本机服务");

    auto config = auth::fetch_config(client);
    if (!config) return core::fail(std::move(config.error()));
    if (config->method.value != "email") return core::fail("未启用邮箱模式");

    auto challenge = send_code(client, TEST_ADDRESS);
    if (!challenge) return core::fail(std::move(challenge.error()));
    // The code is read back from the service's test endpoint, which stands in for opening the
    // mail, so it must follow send_code.
    auto mailbox = client.get_public("_test/email-code");
    if (!mailbox) return core::fail(std::move(mailbox.error()));
    // An answer that is no object becomes end() too, so one comparison covers it and a missing
    // member before the iterator is dereferenced.
    auto code = mailbox->is_object() ? mailbox->find("code") : mailbox->end();
    if (code == mailbox->end() || !code->is_string()) return core::fail("missing test code");

    auto signed_in = sign_in(client, TEST_ADDRESS, challenge->challenge, code->get<std::string>(), std::nullopt, false);
    if (!signed_in) return signed_in;
    auto first = client.request<Account>("GET", "v1/account");
    if (!first) return core::fail(std::move(first.error()));

    const std::string password = test_password();
    auto set = set_password(client, password);
    if (!set) return set;
    // Signing out first empties the slot, so the login found after the password sign-in cannot be
    // a leftover of the code sign-in.
    auto out = take_and_revoke(client);
    if (!out) return out;

    signed_in = sign_in(client, TEST_ADDRESS, "", "", std::string_view(password), false);
    if (!signed_in) return signed_in;
    {
        // Setting the expiry to the clock's epoch makes the fresh login look long expired, so the
        // account request that follows has to cope with an expired token. The block ends the lock
        // before that request.
        auto slot = client.session().lock();
        if (!slot || !slot->has_value()) core::fatal("email sign-in self-test: no login after the password sign-in");
        (*slot)->expires_at = std::chrono::system_clock::time_point{};
    }
    auto second = client.request<Account>("GET", "v1/account");
    if (!second) return core::fail(std::move(second.error()));
    // The first id came from the code sign-in, this one from the password sign-in with a forced
    // expiry; equal ids show that both reach one account.
    if (second->user.id != first->user.id) return core::fail("identity changed");

    out = take_and_revoke(client);
    if (!out) return out;
    std::fputs("EMAIL_AUTH_SMOKE_OK registration=true code_login=true password_login=true refresh=true logout=true "
               "keychain_tested=false\n",
               stdout);
    std::fflush(stdout);
    return core::ok();
}

}  // namespace control::email_auth
