// E-mail sign-in against the stand-in service, with the code read from its test mailbox.
#include <gtest/gtest.h>

#include "control/auth/lifecycle.hpp"
#include "control/auth/requests.hpp"
#include "control/email_auth/email_auth.hpp"
#include "control/records/account.hpp"
#include "signin/support.hpp"
#include "support/stand_in.hpp"

namespace {

using namespace signin_test;
using namespace control;
using Json = nlohmann::ordered_json;

class EmailSignIn : public ::testing::Test {
protected:
    static void SetUpTestSuite() { service_ = new yalo::test::StandIn({"--auth", "email"}); }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    void SetUp() override {
        MemoryStore::install();
        service_->call("DELETE", "_test/faults");
    }
    static yalo::test::StandIn& service() { return *service_; }

    // Signs in with a fresh code; the address decides the account.
    static core::Status code_sign_in(const ControlClient& client, const std::string& address, bool persist) {
        auto challenge = email_auth::send_code(client, address);
        if (!challenge) return core::fail(challenge.error());
        auto mailbox = client.get_public("_test/email-code");
        if (!mailbox) return core::fail(mailbox.error());
        return email_auth::sign_in(client, address, challenge->challenge, (*mailbox)["code"].get<std::string>(),
                                   std::nullopt, persist);
    }
    static std::string user_of(const ControlClient& client) {
        auto account = client.request<Account>("GET", "v1/account");
        EXPECT_TRUE(account) << error_of(account);
        return account ? account->user.id : std::string();
    }
    static std::string token_of(const ControlClient& client) {
        auto slot = client.session().lock();
        return (*slot)->access_token;
    }

private:
    static inline yalo::test::StandIn* service_ = nullptr;
};

TEST_F(EmailSignIn, CodeSignInSavesTheLoginWhenAsked) {
    auto client = client_of(service().url());
    {
        auto journal = client.pending_writes().lock();
        journal->key_for("POST:v1/x:old");
    }
    ASSERT_TRUE(code_sign_in(client, "saved@example.com", true));
    EXPECT_EQ(client.pending_writes().lock()->size(), 0u);
    std::string refresh;
    {
        auto slot = client.session().lock();
        ASSERT_TRUE(slot->has_value());
        EXPECT_EQ((*slot)->issuer, "urn:ravelot:email");
        EXPECT_EQ((*slot)->access_token.size(), 43u);
        refresh = *(*slot)->refresh_token;
    }
    ASSERT_EQ(MemoryStore::entries.count(MemoryStore::name_for(client)), 1u);
    EXPECT_EQ(MemoryStore::entries[MemoryStore::name_for(client)],
              R"({"issuer":"urn:ravelot:email","client":"","refresh":")" + refresh + "\"}");
    EXPECT_FALSE(user_of(client).empty());

    auto other = client_of(service().url());
    ASSERT_TRUE(code_sign_in(other, "unsaved@example.com", false));
    EXPECT_EQ(MemoryStore::entries.size(), 1u) << "a login not to be kept writes nothing";
}

TEST_F(EmailSignIn, WrongCodeAndUnknownPasswordAreRefused) {
    auto client = client_of(service().url());
    auto challenge = email_auth::send_code(client, "wrong@example.com");
    ASSERT_TRUE(challenge);
    auto wrong = email_auth::sign_in(client, "wrong@example.com", challenge->challenge, "not-the-code",
                                     std::nullopt, false);
    EXPECT_EQ(error_of(wrong), "验证码不正确");
    // Full-width digits, as a Chinese input method may type them, are a wrong code too.
    wrong = email_auth::sign_in(client, "wrong@example.com", challenge->challenge, "１２３４５６", std::nullopt, false);
    EXPECT_EQ(error_of(wrong), "验证码不正确");
    auto password = email_auth::sign_in(client, "wrong@example.com", "", "", std::string_view("whatever-1"), false);
    EXPECT_EQ(error_of(password), "邮箱或密码不正确");
    EXPECT_FALSE(client.session().lock()->has_value());
    EXPECT_EQ(error_of(email_auth::set_password(client, "new-password")), "请先登录");
}

TEST_F(EmailSignIn, RefreshWhenThirtySecondsOrLessRemain) {
    auto client = client_of(service().url());
    ASSERT_TRUE(code_sign_in(client, "refresh@example.com", false));
    const std::string user = user_of(client);
    const std::string first = token_of(client);
    client.session().lock()->value().expires_at = std::chrono::system_clock::now() + std::chrono::seconds(40);
    EXPECT_EQ(user_of(client), user);
    EXPECT_EQ(token_of(client), first) << "40 s left: no refresh";
    client.session().lock()->value().expires_at = std::chrono::system_clock::now() + std::chrono::seconds(30);
    EXPECT_EQ(user_of(client), user);
    EXPECT_NE(token_of(client), first) << "30 s left: refreshed first";
    // The refreshed login was not to be kept: nothing written.
    EXPECT_TRUE(MemoryStore::entries.empty());
}

// A sign-in that cannot be saved changes nothing: the session in use, its journal and
// its saved login all stay.
TEST_F(EmailSignIn, LoginThatCannotBeSavedLeavesTheEarlierOne) {
    auto client = client_of(service().url());
    ASSERT_TRUE(code_sign_in(client, "first@example.com", true));
    const std::string first_user = user_of(client);
    ASSERT_EQ(MemoryStore::entries.size(), 1u);
    const auto saved = MemoryStore::entries;
    {
        auto journal = client.pending_writes().lock();
        journal->key_for("POST:v1/x:pending");
    }
    MemoryStore::refuse_writes = true;
    auto second = code_sign_in(client, "second@example.com", true);
    EXPECT_EQ(error_of(second), "无法保存到系统凭证库；请允许 Yalo 访问系统凭证库");
    EXPECT_EQ(MemoryStore::entries, saved) << "the saved login stays";
    EXPECT_EQ(user_of(client), first_user) << "the session in use stays";
    EXPECT_EQ(client.pending_writes().lock()->size(), 1u) << "the journal stays";
}

// A desktop without a credential store: the login holds for this run, is said once not
// to be kept, and sign-out has nothing to report. A store that refuses still fails.
TEST_F(EmailSignIn, WithoutAStoreTheLoginLastsThisRunOnly) {
    MemoryStore::no_store = true;
    auto client = client_of(service().url());
    ASSERT_TRUE(code_sign_in(client, "nostore@example.com", true));
    EXPECT_FALSE(user_of(client).empty());
    EXPECT_TRUE(auth::take_not_kept_notice());
    EXPECT_FALSE(auth::take_not_kept_notice()) << "said once";
    ASSERT_TRUE(code_sign_in(client, "nostore2@example.com", true));
    EXPECT_FALSE(auth::take_not_kept_notice()) << "once per run";
    // A refresh saves again: nothing to say, nothing failed.
    client.session().lock()->value().expires_at = std::chrono::system_clock::now();
    EXPECT_FALSE(user_of(client).empty());

    const auto requests = service().requests().size();
    auto restored = auth::restore_saved_login(client_of(service().url()));
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(*restored, auth::Restore::NotRestored);
    EXPECT_EQ(service().requests().size(), requests) << "nothing to restore, nothing asked";
    EXPECT_TRUE(auth::sign_out(client)) << "no store and no entry: nothing to report";
    EXPECT_FALSE(client.session().lock()->has_value());

    MemoryStore::no_store = false;
    MemoryStore::refuse_writes = true;
    EXPECT_EQ(error_of(code_sign_in(client, "refused@example.com", true)), std::string(auth::texts::STORE_REFUSED));
    MemoryStore::refuse_deletes = true;
    ASSERT_TRUE(code_sign_in(client, "unkept@example.com", false));
    EXPECT_EQ(error_of(auth::sign_out(client)),
              "本次登录已退出，但无法删除系统凭证库凭证，请在系统凭证库访问中删除 Yalo 登录项");
}

// Revocation first: while it fails the user stays signed in, so the refresh token is
// never left valid at the service with nobody here holding it.
TEST_F(EmailSignIn, SignOutKeepsTheLoginWhileRevokingFails) {
    auto client = client_of(service().url());
    ASSERT_TRUE(code_sign_in(client, "leaving@example.com", true));
    const std::string user = user_of(client);
    std::string refresh = *client.session().lock()->value().refresh_token;
    client.pending_writes().lock()->key_for("POST:v1/x:pending");
    const auto saved = MemoryStore::entries;
    // A few, since a request on a reused connection that closes is sent once more.
    service().call("POST", "_test/faults", {{"match", "auth/email/logout"}, {"mode", "drop"}, {"times", 5}});
    EXPECT_EQ(error_of(auth::sign_out(client)), "登录服务暂时无法连接");
    ASSERT_TRUE(client.session().lock()->has_value());
    EXPECT_EQ(*client.session().lock()->value().refresh_token, refresh);
    EXPECT_EQ(client.pending_writes().lock()->size(), 1u) << "the journal stays";
    EXPECT_EQ(MemoryStore::entries, saved) << "the saved entry stays";

    // Down altogether: still signed in.
    auto gone = client_of("http://127.0.0.1:1");
    *gone.session().lock() = LoginSession::from_access_token("x");
    gone.session().lock()->value().issuer = "urn:ravelot:email";
    gone.session().lock()->value().refresh_token = refresh;
    EXPECT_EQ(error_of(auth::sign_out(gone)), "登录服务暂时无法连接");
    EXPECT_TRUE(gone.session().lock()->has_value());

    // Once the service answers, the same sign-out ends everything.
    service().call("DELETE", "_test/faults", {});
    ASSERT_TRUE(auth::sign_out(client));
    EXPECT_FALSE(client.session().lock()->has_value());
    EXPECT_EQ(client.pending_writes().lock()->size(), 0u);
    EXPECT_TRUE(MemoryStore::entries.empty());
    // An empty slot and no saved entry: fine.
    EXPECT_TRUE(auth::sign_out(client));
}

TEST_F(EmailSignIn, RestoreAtStart) {
    auto first = client_of(service().url());
    ASSERT_TRUE(code_sign_in(first, "restored@example.com", true));
    const std::string user = user_of(first);
    const std::string saved = MemoryStore::entries[MemoryStore::name_for(first)];

    // A new client of the same service, as after a restart.
    auto second = client_of(service().url());
    auto restored = auth::restore_saved_login(second);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(*restored, auth::Restore::Restored);
    EXPECT_EQ(user_of(second), user);
    EXPECT_NE(MemoryStore::entries[MemoryStore::name_for(second)], saved) << "the rotated token is saved again";

    // A provider login saved for a service that now signs in by e-mail: not restored,
    // and the entry stays.
    MemoryStore::entries[MemoryStore::name_for(second)] =
        R"({"issuer":"https://id.example","client":"yalo-desktop","refresh":"r"})";
    auto third = client_of(service().url());
    restored = auth::restore_saved_login(third);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(*restored, auth::Restore::NotRestored);
    EXPECT_FALSE(third.session().lock()->has_value());
    EXPECT_EQ(MemoryStore::entries.size(), 1u);

    struct Case {
        const char* name;
        std::optional<std::string> entry;
        std::string expected;
    } cases[] = {
        {"nothing saved", std::nullopt, "<not restored>"},
        {"empty entry", std::string(), "保存的登录数据无效，请重新登录"},
        {"not JSON", std::string("{"), "保存的登录数据无效，请重新登录"},
        {"revoked token", std::string(R"({"issuer":"urn:ravelot:email","client":"","refresh":")") +
                              std::string(43, 'x') + "\"}",
         "登录已失效，请重新登录"},
    };
    for (const auto& c : cases) {
        MemoryStore::entries.clear();
        if (c.entry) MemoryStore::entries[MemoryStore::name_for(third)] = *c.entry;
        service().clear_requests();
        auto outcome = auth::restore_saved_login(third);
        std::string got = outcome ? (*outcome == auth::Restore::Restored ? "<restored>" : "<not restored>")
                                  : outcome.error();
        EXPECT_EQ(got, c.expected) << c.name;
        if (c.expected != "登录已失效，请重新登录") {
            EXPECT_TRUE(service().requests().empty()) << c.name;
        }
    }
}

}  // namespace
