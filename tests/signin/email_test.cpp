// E-mail sign-in against the stand-in service, with the code read from its test mailbox.
#include <gtest/gtest.h>

#include "control/auth/lifecycle.hpp"
#include "control/auth/oidc.hpp"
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
        // Tests set no_store, refuse_writes and refuse_deletes without putting them back, and rely
        // on this call for an empty, working store.
        MemoryStore::install();
        // Faults live in the shared service, so one left by a test that stopped at an ASSERT would
        // otherwise answer requests of the next test.
        service_->call("DELETE", "_test/faults");
    }
    static yalo::test::StandIn& service() { return *service_; }

    // Signs in with a fresh code; the address decides the account.
    static core::Status code_sign_in(const ControlClient& client, const std::string& address, bool persist) {
        // The challenge returned here has to go back with the code, for the same address; a
        // failure at either request is passed on as the result of the sign-in.
        auto challenge = email_auth::send_code(client, address);
        if (!challenge) return core::fail(challenge.error());
        // The mailbox request names no address, so it must follow its own send_code with no other
        // code sent in between.
        auto mailbox = client.get_public("_test/email-code");
        if (!mailbox) return core::fail(mailbox.error());
        // An absent password makes this a code sign-in; persist decides whether the login may be
        // written to the store.
        return email_auth::sign_in(client, address, challenge->challenge, (*mailbox)["code"].get<std::string>(),
                                   std::nullopt, persist);
    }
    static std::string user_of(const ControlClient& client) {
        // Asks the service instead of reading the session, so the answer shows whose access token
        // is in use. The request also sets off a refresh when expiry is near, which the refresh
        // tests use. A failure is recorded and gives an empty id.
        auto account = client.request<Account>("GET", "v1/account");
        EXPECT_TRUE(account) << error_of(account);
        return account ? account->user.id : std::string();
    }
    static std::string token_of(const ControlClient& client) {
        // The caller must be signed in, because the optional in the slot is dereferenced directly.
        // The token is copied out while the guard is held.
        auto slot = client.session().lock();
        return (*slot)->access_token;
    }

private:
    static inline yalo::test::StandIn* service_ = nullptr;
};

TEST_F(EmailSignIn, CodeSignInSavesTheLoginWhenAsked) {
    auto client = client_of(service().url());
    {
        // The block releases the journal's guard before the sign-in, which has to empty this same
        // journal.
        auto journal = client.pending_writes().lock();
        // One pending key makes the later size of 0 a real change: a new sign-in drops the writes
        // pending from before it.
        journal->key_for("POST:v1/x:old");
    }
    ASSERT_TRUE(code_sign_in(client, "saved@example.com", true));
    EXPECT_EQ(client.pending_writes().lock()->size(), 0u);
    std::string refresh;
    {
        // The refresh token is copied out under the lock, and the guard is gone before user_of
        // sends a request that needs the session.
        auto slot = client.session().lock();
        ASSERT_TRUE(slot->has_value());
        EXPECT_EQ((*slot)->issuer, "urn:ravelot:email");
        EXPECT_EQ((*slot)->access_token.size(), 43u);
        refresh = *(*slot)->refresh_token;
    }
    // Checked before the entry is read, since indexing a map inserts a missing key and would hide
    // that nothing was saved.
    ASSERT_EQ(MemoryStore::entries.count(MemoryStore::name_for(client)), 1u);
    // Compared as exact text: issuer, client, refresh, in that order. An e-mail login has an empty
    // client, and the access token is not part of the entry.
    EXPECT_EQ(MemoryStore::entries[MemoryStore::name_for(client)],
              R"({"issuer":"urn:ravelot:email","client":"","refresh":")" + refresh + "\"}");
    EXPECT_FALSE(user_of(client).empty());

    auto other = client_of(service().url());
    ASSERT_TRUE(code_sign_in(other, "unsaved@example.com", false));
    EXPECT_EQ(MemoryStore::entries.size(), 1u) << "a login not to be kept writes nothing";
}

TEST_F(EmailSignIn, WrongCodeAndUnknownPasswordAreRefused) {
    auto client = client_of(service().url());
    // One challenge serves both wrong codes below, so the second attempt shows that a first miss
    // does not change the answer given.
    auto challenge = email_auth::send_code(client, "wrong@example.com");
    ASSERT_TRUE(challenge);
    auto wrong = email_auth::sign_in(client, "wrong@example.com", challenge->challenge, "not-the-code",
                                     std::nullopt, false);
    EXPECT_EQ(error_of(wrong), "验证码不正确");
    // Full-width digits, as a Chinese input method may type them, are a wrong code too.
    wrong = email_auth::sign_in(client, "wrong@example.com", challenge->challenge, "１２３４５６", std::nullopt, false);
    EXPECT_EQ(error_of(wrong), "验证码不正确");
    // A password that is present selects password sign-in, so the empty challenge and code play no
    // part. This address never set a password.
    auto password = email_auth::sign_in(client, "wrong@example.com", "", "", std::string_view("whatever-1"), false);
    EXPECT_EQ(error_of(password), "邮箱或密码不正确");
    // Three refused sign-ins must leave the slot empty, and this is also what the next check
    // needs: without a session, set_password fails before it can concern any account.
    EXPECT_FALSE(client.session().lock()->has_value());
    EXPECT_EQ(error_of(email_auth::set_password(client, "new-password")), "请先登录");
}

TEST_F(EmailSignIn, RefreshWhenThirtySecondsOrLessRemain) {
    auto client = client_of(service().url());
    ASSERT_TRUE(code_sign_in(client, "refresh@example.com", false));
    const std::string user = user_of(client);
    const std::string first = token_of(client);
    // Expiry is moved instead of waited for. The guard is a temporary, released at the end of the
    // statement, so user_of can take the lock next. Forty seconds leaves ten of margin over the
    // threshold on a slow run.
    client.session().lock()->value().expires_at = std::chrono::system_clock::now() + std::chrono::seconds(40);
    EXPECT_EQ(user_of(client), user);
    EXPECT_EQ(token_of(client), first) << "40 s left: no refresh";
    // By the time user_of looks at it, slightly less than 30 s remain, so the session is refreshed
    // before the account request goes out.
    client.session().lock()->value().expires_at = std::chrono::system_clock::now() + std::chrono::seconds(30);
    // The account stays the same across the refresh, while the access token differs.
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
    // A copy of the whole map, so the later comparison covers the text of the entry as well as its
    // presence.
    const auto saved = MemoryStore::entries;
    {
        auto journal = client.pending_writes().lock();
        // Gives the journal something to lose: a successful sign-in would empty it, so a size of 1
        // afterwards shows that the refused one stopped short of that.
        journal->key_for("POST:v1/x:pending");
    }
    // Set after the first login has been saved, so that just the second save is refused.
    MemoryStore::refuse_writes = true;
    // The code itself is right and the service accepts it; the failure comes from saving, which
    // therefore has to happen before the session is replaced and the journal emptied.
    auto second = code_sign_in(client, "second@example.com", true);
    EXPECT_EQ(error_of(second), "无法保存到系统凭证库；请允许 Yalo 访问系统凭证库");
    EXPECT_EQ(MemoryStore::entries, saved) << "the saved login stays";
    // The id comes from the service, so this proves that the first user's access token is still
    // the one being sent.
    EXPECT_EQ(user_of(client), first_user) << "the session in use stays";
    EXPECT_EQ(client.pending_writes().lock()->size(), 1u) << "the journal stays";
}

// A desktop without a credential store: the login holds for this run, is said once not
// to be kept, and sign-out has nothing to report. A store that refuses still fails.
TEST_F(EmailSignIn, WithoutAStoreTheLoginLastsThisRunOnly) {
    // Having no store is a different condition from a store that refuses: here persist is true and
    // the sign-in still succeeds.
    MemoryStore::no_store = true;
    auto client = client_of(service().url());
    ASSERT_TRUE(code_sign_in(client, "nostore@example.com", true));
    EXPECT_FALSE(user_of(client).empty());
    // Taking the notice also clears it, hence true and then false. The call names no client, so
    // the notice belongs to the process, and this needs to be the first sign-in in it to meet a
    // missing store.
    EXPECT_TRUE(auth::take_not_kept_notice());
    EXPECT_FALSE(auth::take_not_kept_notice()) << "said once";
    ASSERT_TRUE(code_sign_in(client, "nostore2@example.com", true));
    EXPECT_FALSE(auth::take_not_kept_notice()) << "once per run";
    // A refresh saves again: nothing to say, nothing failed.
    client.session().lock()->value().expires_at = std::chrono::system_clock::now();
    // The session has just been set to expire now, so this request refreshes first. The login was
    // asked to be kept, which means another save is tried, and the missing store must not make the
    // request fail.
    EXPECT_FALSE(user_of(client).empty());

    // The count is taken before the restore so that a single extra request would show.
    const auto requests = service().requests().size();
    auto restored = auth::restore_saved_login(client_of(service().url()));
    ASSERT_TRUE(restored) << restored.error();
    // A missing store is an ordinary result of the restore, not an error.
    EXPECT_EQ(*restored, auth::Restore::NotRestored);
    EXPECT_EQ(service().requests().size(), requests) << "nothing to restore, nothing asked";
    EXPECT_TRUE(auth::sign_out(client)) << "no store and no entry: nothing to report";
    EXPECT_FALSE(client.session().lock()->has_value());

    // The store exists again but refuses writes. no_store has to be off, or the sign-in below
    // would succeed as the first two did.
    MemoryStore::no_store = false;
    MemoryStore::refuse_writes = true;
    EXPECT_EQ(error_of(code_sign_in(client, "refused@example.com", true)), std::string(auth::texts::STORE_REFUSED));
    MemoryStore::refuse_deletes = true;
    // Writes are still refused, yet this sign-in succeeds because a login not to be kept is never
    // offered to the store.
    ASSERT_TRUE(code_sign_in(client, "unkept@example.com", false));
    // Sign-out tries to delete the entry even for a login that was not kept, since an earlier one
    // may be there. The text tells the user that this login has ended but the entry could not be
    // deleted.
    EXPECT_EQ(error_of(auth::sign_out(client)),
              "本次登录已退出，但无法删除系统凭证库凭证，请在系统凭证库访问中删除 Yalo 登录项");
}

// Revocation first: while it fails the user stays signed in, so the refresh token is
// never left valid at the service with nobody here holding it.
TEST_F(EmailSignIn, SignOutKeepsTheLoginWhileRevokingFails) {
    auto client = client_of(service().url());
    ASSERT_TRUE(code_sign_in(client, "leaving@example.com", true));
    const std::string user = user_of(client);
    // Copied now, both to compare after the failed sign-out and to give the same token to the
    // second client below.
    std::string refresh = *client.session().lock()->value().refresh_token;
    // A pending write, a session and a saved entry are now in place: the three things sign-out
    // clears once revocation has succeeded.
    client.pending_writes().lock()->key_for("POST:v1/x:pending");
    const auto saved = MemoryStore::entries;
    // A few, since a request on a reused connection that closes is sent once more.
    service().call("POST", "_test/faults", {{"match", "auth/email/logout"}, {"mode", "drop"}, {"times", 5}});
    // The failure to revoke is returned before anything local is touched, as the next four checks
    // show.
    EXPECT_EQ(error_of(auth::sign_out(client)), "登录服务暂时无法连接");
    ASSERT_TRUE(client.session().lock()->has_value());
    EXPECT_EQ(*client.session().lock()->value().refresh_token, refresh);
    EXPECT_EQ(client.pending_writes().lock()->size(), 1u) << "the journal stays";
    EXPECT_EQ(MemoryStore::entries, saved) << "the saved entry stays";

    // Down altogether: still signed in.
    auto gone = client_of("http://127.0.0.1:1");
    *gone.session().lock() = LoginSession::from_access_token("x");
    // This issuer is what makes sign-out call the service. With the empty issuer of a bare access
    // token, sign-out would not ask it and would succeed without a connection.
    gone.session().lock()->value().issuer = "urn:ravelot:email";
    // The refresh token is what gets revoked, and a session made from an access token has none of
    // its own.
    gone.session().lock()->value().refresh_token = refresh;
    EXPECT_EQ(error_of(auth::sign_out(gone)), "登录服务暂时无法连接");
    EXPECT_TRUE(gone.session().lock()->has_value());

    // Once the service answers, the same sign-out ends everything.
    service().call("DELETE", "_test/faults", {});
    // Nothing is set up again for this second try: it works because the failed one kept the
    // refresh token needed to revoke.
    ASSERT_TRUE(auth::sign_out(client));
    EXPECT_FALSE(client.session().lock()->has_value());
    EXPECT_EQ(client.pending_writes().lock()->size(), 0u);
    EXPECT_TRUE(MemoryStore::entries.empty());
    // An empty slot and no saved entry: fine.
    EXPECT_TRUE(auth::sign_out(client));
}

// Sign-out stops at the first lock it cannot take, leaving what it has not reached; with
// nobody signed in it still forgets the saved login.
TEST_F(EmailSignIn, SignOutStepsAndTheirLocks) {
    // Names the one lock that a case makes unusable before sign-out; no case poisons both.
    enum class Poisoned { None, Slot, Journal };
    struct Case {
        const char* name;
        bool signed_in;
        Poisoned poisoned;
        std::string expected;
        // Whether the saved login must survive. It does whenever a lock fails, so deleting the
        // entry has to come after both locks have been taken.
        bool entry_kept;
    } cases[] = {
        {"an empty slot", false, Poisoned::None, "<succeeded>", false},
        {"a development login", true, Poisoned::None, "<succeeded>", false},
        {"the slot's lock poisoned", true, Poisoned::Slot, "登录状态不可用", true},
        {"the journal's lock poisoned", true, Poisoned::Journal, "请求状态不可用", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store for each case, so an entry kept by one cannot be counted in another.
        MemoryStore::install();
        auto client = client_of(service().url());
        // Written straight into the store, without a sign-in, so an entry exists even in the case
        // where nobody is signed in.
        MemoryStore::entries[MemoryStore::name_for(client)] = R"({"issuer":"x","client":"y","refresh":"r"})";
        // A session from a bare access token has an empty issuer and no refresh token, so there is
        // nothing to revoke at the service.
        if (c.signed_in) *client.session().lock() = LoginSession::from_access_token("dev");
        // Poisoning comes after the slot has been filled, because filling it needs the same lock.
        if (c.poisoned == Poisoned::Slot) client.session().poison();
        if (c.poisoned == Poisoned::Journal) client.pending_writes().poison();
        service().clear_requests();
        EXPECT_EQ(error_of(auth::sign_out(client)), c.expected);
        EXPECT_EQ(MemoryStore::entries.count(MemoryStore::name_for(client)), c.entry_kept ? 1u : 0u);
        EXPECT_TRUE(service().requests().empty()) << "only an e-mail login is revoked at the service";
        // With the journal poisoned the slot can still be locked and looked at. When the slot
        // itself is poisoned it cannot, so that case is judged by its error text and the kept
        // entry alone.
        if (c.poisoned == Poisoned::Journal) {
            auto slot = client.session().lock();
            ASSERT_TRUE(slot);
            EXPECT_TRUE(slot->has_value()) << "the session stays in place";
        } else if (c.poisoned == Poisoned::None) {
            EXPECT_FALSE(client.session().lock()->has_value());
        }
    }
}

TEST_F(EmailSignIn, RestoreAtStart) {
    auto first = client_of(service().url());
    ASSERT_TRUE(code_sign_in(first, "restored@example.com", true));
    const std::string user = user_of(first);
    // The saved text is copied, because the restore below writes to the same entry: both clients
    // have the same service address and so the same entry name.
    const std::string saved = MemoryStore::entries[MemoryStore::name_for(first)];

    // A new client of the same service, as after a restart.
    auto second = client_of(service().url());
    // The restore exchanges the saved refresh token for new tokens. The entry must then hold the
    // new refresh token, or the next start would present one already replaced.
    auto restored = auth::restore_saved_login(second);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(*restored, auth::Restore::Restored);
    EXPECT_EQ(user_of(second), user);
    EXPECT_NE(MemoryStore::entries[MemoryStore::name_for(second)], saved) << "the rotated token is saved again";

    // A provider login saved for a service that now signs in by e-mail: not restored,
    // and the entry stays.
    MemoryStore::entries[MemoryStore::name_for(second)] =
        R"({"issuer":"https://id.example","client":"yalo-desktop","refresh":"r"})";
    // This client stays signed out through the rest of the test, as no later case restores a
    // login, so the table below can go on using it.
    auto third = client_of(service().url());
    restored = auth::restore_saved_login(third);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(*restored, auth::Restore::NotRestored);
    EXPECT_FALSE(third.session().lock()->has_value());
    EXPECT_EQ(MemoryStore::entries.size(), 1u);

    struct Case {
        const char* name;
        // No value means no entry at all, while an empty string is an entry without content. The
        // first is a quiet "not restored", the second an error.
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
        // Nothing is written for a case without a value, which leaves the store just cleared.
        if (c.entry) MemoryStore::entries[MemoryStore::name_for(third)] = *c.entry;
        service().clear_requests();
        auto outcome = auth::restore_saved_login(third);
        // Folds the two successes and the error into one text so that a single column can hold the
        // expected result.
        std::string got = outcome ? (*outcome == auth::Restore::Restored ? "<restored>" : "<not restored>")
                                  : outcome.error();
        EXPECT_EQ(got, c.expected) << c.name;
        // The revoked token is the one entry that parses and names the e-mail issuer, so it has to
        // be sent for the service to refuse it. The other entries must be settled without a
        // request.
        if (c.expected != "登录已失效，请重新登录") {
            EXPECT_TRUE(service().requests().empty()) << c.name;
        }
    }
}

// The sign-in answer rule as each token-less sign-in request meets it; a failed
// sign-in leaves the slot and the credential store alone.
TEST_F(EmailSignIn, SignInRequestsReadTheAnswerRule) {
    // The character repeats 250 times at three UTF-8 bytes each, 750 bytes in all. The expected
    // text is the first 200 characters, 600 bytes, so the cut counts characters and never splits
    // one.
    std::string long_message;
    for (int i = 0; i < 250; ++i) long_message += "慢";
    std::string first_200;
    for (int i = 0; i < 200; ++i) first_200 += "慢";
    // One byte short of the 43 an access token must have. The refresh token and lifetime are in
    // range, so the refusal can come from nothing else.
    const std::string tokens_42 = Json{{"accessToken", std::string(42, 'a')},
                                       {"refreshToken", std::string(43, 'r')},
                                       {"expiresIn", 900}}
                                      .dump();
    // Both tokens have the right length and the lifetime is one second past the limit of 900.
    const std::string lifetime_901 = Json{{"accessToken", std::string(43, 'a')},
                                          {"refreshToken", std::string(43, 'r')},
                                          {"expiresIn", 901}}
                                         .dump();
    // Selects both the path the fault is set on and the call that is made, so the two have to stay
    // in step.
    enum Kind { Config, Verify, Code, Logout };
    struct Case {
        const char* name;
        Kind kind;
        Json fault;
        std::string expected;
    } cases[] = {
        {"503 with a message", Config, {{"mode", "status"}, {"status", 503}, {"body", {{"message", "维护中，请稍后"}}}},
         "维护中，请稍后"},
        {"401 without a body", Config, {{"mode", "status"}, {"status", 401}}, "登录已过期，请重新登录"},
        {"404 without a message", Config, {{"mode", "status"}, {"status", 404}, {"body", {{"error", "none"}}}},
         "服务暂时无法完成请求"},
        {"message not a text", Config, {{"mode", "status"}, {"status", 403}, {"body", {{"message", 42}}}},
         "没有此操作权限"},
        {"error body past 16 KiB", Config, {{"mode", "oversize_error"}, {"status", 409}}, "数据已改变，请刷新后重试"},
        {"200 without a body", Config, {{"mode", "status"}, {"status", 200}}, "服务返回的数据格式不正确"},
        {"200 past 4 MiB", Config, {{"mode", "oversize"}}, "服务返回的数据格式不正确"},
        {"302 not followed", Config, {{"mode", "redirect"}}, "服务暂时无法完成请求"},
        {"config unreachable", Config, {{"mode", "drop"}, {"times", 5}}, "无法连接课堂服务，请检查服务地址和网络"},
        {"verify unreachable", Verify, {{"mode", "drop"}, {"times", 5}}, "登录服务暂时无法连接"},
        {"tokens missing a key", Verify, {{"mode", "status"}, {"status", 200}, {"body", {{"accessToken", "a"}}}},
         "服务返回的数据格式不正确"},
        {"access token of 42 bytes", Verify, {{"mode", "status"}, {"status", 200}, {"body", tokens_42}},
         "登录凭证格式无效"},
        {"lifetime 901", Verify, {{"mode", "status"}, {"status", 200}, {"body", lifetime_901}}, "登录凭证格式无效"},
        {"429 with a long message", Code, {{"mode", "status"}, {"status", 429}, {"body", {{"message", long_message}}}},
         first_200},
        {"logout answered without a body", Logout, {{"mode", "status"}, {"status", 200}}, "服务返回的数据格式不正确"},
        {"logout answered null", Logout, {{"mode", "status"}, {"status", 200}, {"body", "null"}}, "<succeeded>"},
    };
    auto client = client_of(service().url());
    for (const auto& c : cases) {
        // A copy, since the case is const and the path is still to be added.
        Json fault = c.fault;
        fault["match"] = c.kind == Config ? "auth/config"
                         : c.kind == Verify ? "auth/email/verify"
                         : c.kind == Code   ? "auth/email/code"
                                            : "auth/email/logout";
        service().call("POST", "_test/faults", fault);
        // Cleared after the fault is set, so the requests looked at below belong to this case.
        service().clear_requests();
        std::string got;
        switch (c.kind) {
            case Config: got = error_of(auth::fetch_config(client)); break;
            case Verify:
                // The challenge and code are made up, since the fault decides the answer. Saving
                // is asked for, so a sign-in that got too far would leave an entry for the check
                // below to find.
                got = error_of(email_auth::sign_in(client, "rule@example.com", "c", "123456", std::nullopt, true));
                break;
            case Code: got = error_of(email_auth::send_code(client, "rule@example.com")); break;
            // The answer to a logout must be JSON, though its value is not used: null is a JSON
            // value and succeeds, while an empty body is not and fails.
            case Logout: got = error_of(email_auth::revoke(client, std::string(43, 'r'))); break;
        }
        EXPECT_EQ(got, c.expected) << c.name;
        for (const auto& request : service().requests())
            EXPECT_FALSE(request["authorization"].get<bool>()) << c.name << ": sent without a token";
        EXPECT_FALSE(client.session().lock()->has_value()) << c.name;
        EXPECT_TRUE(MemoryStore::entries.empty()) << c.name;
        // A fault set for five requests may not be used up by one call, and what is left would
        // answer a later case.
        service().call("DELETE", "_test/faults");
    }

    // A refresh with nothing to refresh with asks nothing.
    service().clear_requests();
    // Neither an access token nor a refresh token. The issuer is set so that the session counts as
    // an e-mail login and lacks just the token to refresh with.
    LoginSession bare = LoginSession::from_access_token("");
    bare.issuer = std::string(auth::EMAIL_ISSUER);
    EXPECT_EQ(error_of(email_auth::refresh(client, bare)), "请重新登录");
    EXPECT_TRUE(service().requests().empty());
}

// The identity provider's token endpoint: any refusal is one text, whatever its body;
// an answer of up to 64 KiB is read.
TEST_F(EmailSignIn, TokenEndpointAnswers) {
    auto client = client_of(service().url());
    const std::string endpoint = service().url() + "/test-idp/token";
    // A token answer of exactly `size` bytes, padded inside an ignored member.
    auto token_of_size = [](std::size_t size) {
        // Everything before the padding is 49 bytes and the closing quote and brace are 2, so
        // 65536 takes 65485 padding bytes. The size must be at least 51, or the unsigned
        // subtraction would wrap round.
        std::string head = R"({"access_token":"a","token_type":"Bearer","pad":")";
        return head + std::string(size - head.size() - 2, 'x') + "\"}";
    };
    // The padded answers carry an access token and a token type and nothing else that counts, and
    // the one within the limit succeeds, so lifetime and refresh token may be absent. The answer
    // without a token type is refused.
    struct Case {
        const char* name;
        Json fault;
        std::string expected;
    } cases[] = {
        {"400 with a message", {{"mode", "status"}, {"status", 400}, {"body", {{"message", "bad grant"}}}},
         "登录已失效或被撤销，请重新登录"},
        {"302", {{"mode", "redirect"}}, "登录已失效或被撤销，请重新登录"},
        {"unreachable", {{"mode", "drop"}, {"times", 5}}, "登录服务暂时无法连接"},
        {"not a token answer", {{"mode", "status"}, {"status", 200}, {"body", {{"access_token", "a"}}}},
         "登录服务响应无效"},
        {"exactly 64 KiB", {{"mode", "status"}, {"status", 200}, {"body", token_of_size(65536)}}, "<succeeded>"},
        {"one byte more", {{"mode", "status"}, {"status", 200}, {"body", token_of_size(65537)}}, "登录服务响应无效"},
    };
    for (const auto& c : cases) {
        Json fault = c.fault;
        fault["match"] = "test-idp/token";
        service().call("POST", "_test/faults", fault);
        service().clear_requests();
        // The endpoint is given as a full address and the grant as name and value pairs; no
        // session takes part.
        auto token = auth::token_request(client, endpoint, {{"grant_type", "refresh_token"}, {"refresh_token", "r"}});
        EXPECT_EQ(error_of(token), c.expected) << c.name;
        for (const auto& request : service().requests())
            EXPECT_FALSE(request["authorization"].get<bool>()) << c.name << ": a public client";
        service().call("DELETE", "_test/faults");
    }
}

// A provider login renewed in place by the refresh-token grant, then saved again: a
// refusal leaves the session as it was; an answer without a refresh token keeps the old
// one; a save the store refuses is reported though the session holds the new tokens.
TEST_F(EmailSignIn, ProviderRefreshRenewsTheSessionInPlace) {
    auto client = client_of(service().url());
    const std::string endpoint = service().url() + "/test-idp/token";
    // Has no refresh token, as a provider may leave it out when the old one stays in use. The
    // rotated answer is the same plus a new one.
    const Json renewed = {{"access_token", "renewed"}, {"token_type", "Bearer"}, {"expires_in", 600}};
    Json rotated = renewed;
    rotated["refresh_token"] = "rotated";
    struct Case {
        const char* name;
        bool has_refresh_token;
        // No value means that no fault is set, for the case that must fail before any request.
        std::optional<Json> fault;
        bool store_refuses;
        std::string expected;
        std::string access_after;
        // Empty stands for a session without a refresh token.
        std::string refresh_after;
        // No value means that the store must stay empty, either because the refresh failed or
        // because the write was refused.
        std::optional<std::string> saved_refresh;
    } cases[] = {
        {"a development login", false, std::nullopt, false, "登录已过期，请重新登录", "before", "", std::nullopt},
        {"refused", true, Json{{"mode", "status"}, {"status", 401}}, false, "登录已失效或被撤销，请重新登录", "before",
         "old", std::nullopt},
        {"no new refresh token", true, Json{{"mode", "status"}, {"status", 200}, {"body", renewed}}, false,
         "<succeeded>", "renewed", "old", "old"},
        {"a new refresh token", true, Json{{"mode", "status"}, {"status", 200}, {"body", rotated}}, false,
         "<succeeded>", "renewed", "rotated", "rotated"},
        {"the store refuses", true, Json{{"mode", "status"}, {"status", 200}, {"body", rotated}}, true,
         "无法保存到系统凭证库；请允许 Yalo 访问系统凭证库", "renewed", "rotated", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStore::install();
        // Set after the store is renewed, so that the renewal cannot undo it.
        MemoryStore::refuse_writes = c.store_refuses;
        // Done at the start of each case as well, since the first sets no fault of its own and
        // must not meet an old one.
        service().call("DELETE", "_test/faults");
        if (c.fault) {
            Json fault = *c.fault;
            fault["match"] = "test-idp/token";
            service().call("POST", "_test/faults", fault);
        }
        service().clear_requests();
        LoginSession session = LoginSession::from_access_token("before");
        if (c.has_refresh_token) {
            // An issuer other than the e-mail one sends the refresh to the session's own token
            // endpoint. Without these members the session is a development login, which has
            // nothing to refresh with.
            session.issuer = "https://id.example";
            session.client_id = "yalo-desktop";
            session.token_endpoint = endpoint;
            session.refresh_token = "old";
            // Needed for the renewed login to be saved at all; save_login writes nothing for a
            // session not to be kept.
            session.persist = true;
        }
        // The session is a local one, changed through the reference and not through the client's
        // slot. When the store refuses, the result is an error although the tokens have already
        // been replaced.
        EXPECT_EQ(error_of(auth::refresh_session(client, session)), c.expected);
        EXPECT_EQ(session.access_token, c.access_after);
        EXPECT_EQ(session.refresh_token.value_or(""), c.refresh_after);
        EXPECT_EQ(service().requests().size(), c.has_refresh_token ? 1u : 0u);
        const std::string name = MemoryStore::name_for(client);
        if (c.saved_refresh) {
            ASSERT_EQ(MemoryStore::entries.count(name), 1u);
            // Parsed instead of compared as text, so this check does not depend on the order of
            // the members.
            auto saved = auth::from_bytes<auth::Saved>(MemoryStore::entries[name]);
            ASSERT_TRUE(saved);
            EXPECT_EQ(saved->refresh, *c.saved_refresh);
            EXPECT_EQ(saved->issuer, "https://id.example");
        } else {
            EXPECT_TRUE(MemoryStore::entries.empty());
        }
    }
    service().call("DELETE", "_test/faults");
}

// Both tokens must be exactly 43 bytes and the lifetime 1 to 900 seconds. Each refused row breaks
// one limit by one, on either side, and keeps the other values valid.
TEST(EmailTokens, LimitsTable) {
    struct Case {
        const char* name;
        std::size_t access;
        std::size_t refresh;
        std::uint64_t lifetime;
        bool ok;
    } cases[] = {
        {"43, 43, 900", 43, 43, 900, true},  {"lifetime 1", 43, 43, 1, true},
        {"access 42", 42, 43, 900, false},   {"access 44", 44, 43, 900, false},
        {"refresh 42", 43, 42, 900, false},  {"refresh 44", 43, 44, 900, false},
        {"lifetime 0", 43, 43, 0, false},    {"lifetime 901", 43, 43, 901, false},
    };
    for (const auto& c : cases) {
        LoginSession session = LoginSession::from_access_token("old");
        // Marks the old session, so that a partial update by a refused answer would show.
        session.refresh_token = "kept";
        const auto placeholder = session.expires_at;
        // The expiry depends on a clock read inside the call, so it is bracketed: for a lifetime
        // of 900 it must lie between this moment and the one after the call, each plus 900 s.
        const auto before = std::chrono::system_clock::now();
        auto applied = email_auth::apply_tokens(
            session, auth::Tokens{std::string(c.access, 'a'), std::string(c.refresh, 'r'), c.lifetime});
        // Tokens are checked before any is applied: with access 43 and refresh 42, the access
        // token must not change either.
        if (!c.ok) {
            EXPECT_EQ(error_of(applied), "登录凭证格式无效") << c.name;
            EXPECT_EQ(session.access_token, "old") << c.name;
            EXPECT_EQ(session.refresh_token, "kept") << c.name;
            EXPECT_EQ(session.expires_at, placeholder) << c.name;
            continue;
        }
        ASSERT_TRUE(applied) << c.name;
        EXPECT_EQ(session.access_token, std::string(c.access, 'a'));
        EXPECT_EQ(session.refresh_token, std::string(c.refresh, 'r'));
        const auto lifetime = std::chrono::seconds(c.lifetime);
        EXPECT_GE(session.expires_at, before + lifetime) << c.name;
        EXPECT_LE(session.expires_at, std::chrono::system_clock::now() + lifetime) << c.name;
    }
}

TEST(LoginSessionForms, BareAccessTokenLastsSevenHours) {
    // The clock is read on both sides of the call because the exact moment used inside is unknown.
    const auto before = std::chrono::system_clock::now();
    LoginSession session = LoginSession::from_access_token("t");
    const auto after = std::chrono::system_clock::now();
    EXPECT_EQ(session.access_token, "t");
    // The three empty members and the absent refresh token mark a development login: it cannot be
    // refreshed and has nothing to revoke or save.
    EXPECT_TRUE(session.issuer.empty() && session.client_id.empty() && session.token_endpoint.empty());
    EXPECT_FALSE(session.refresh_token.has_value());
    EXPECT_FALSE(session.persist);
    EXPECT_GE(session.expires_at, before + std::chrono::hours(7));
    EXPECT_LE(session.expires_at, after + std::chrono::hours(7));
}

TEST(SavedLoginStore, EntryPerServiceAndWhatIsKept) {
    // This test has no fixture to do it, so it installs the store itself.
    MemoryStore::install();
    // Goes through a client so that the address takes its normal form before the account name is
    // made from it. An address that is refused is recorded and gives an empty name.
    auto account_of = [](const char* address) {
        auto client = ControlClient::create(address);
        EXPECT_TRUE(client) << address;
        return client ? auth::credential_account(client->base_text()) : std::string();
    };
    const std::string one = account_of("https://school.example");
    EXPECT_EQ(one.size(), 64u);
    EXPECT_EQ(one.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Letter case, the default port and a closing slash do not make another service; a different
    // port does, as the next checks show.
    for (const char* same : {"HTTPS://School.EXAMPLE", "https://school.example:443", "https://school.example/"})
        EXPECT_EQ(account_of(same), one) << same;
    EXPECT_NE(account_of("https://school.example:8443"), one);
    EXPECT_NE(account_of("http://127.0.0.1:8080"), account_of("http://127.0.0.1:8081"));

    const std::string base = "https://school.example/";
    // Put together by hand as target, slash and account, the name under which the store is
    // expected to keep the entry.
    const std::string name = std::string(auth::CREDENTIAL_TARGET) + "/" + auth::credential_account(base);
    // A marker that any write would replace, so the two saves that must do nothing can be told
    // from one that writes.
    MemoryStore::entries[name] = "earlier";
    LoginSession session = LoginSession::from_access_token("t");
    // Quotes and backslashes in both values would break the JSON if they were saved unescaped; the
    // round trip below must give them back unchanged.
    session.issuer = "https://id.example/\"q\"\\";
    session.refresh_token = "r\"\\";
    // Succeeds without writing, because persist is still false. The next save has persist set but
    // no refresh token, and also writes nothing.
    ASSERT_TRUE(auth::save_login(base, session)) << "not to be kept";
    EXPECT_EQ(MemoryStore::entries[name], "earlier");
    session.persist = true;
    session.refresh_token.reset();
    ASSERT_TRUE(auth::save_login(base, session)) << "nothing to keep";
    EXPECT_EQ(MemoryStore::entries[name], "earlier");
    session.refresh_token = "r\"\\";
    ASSERT_TRUE(auth::save_login(base, session));
    auto saved = auth::from_bytes<auth::Saved>(MemoryStore::entries[name]);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, (auth::Saved{session.issuer, "", "r\"\\"}));

    // One byte over the limit fails with -1, and exactly the limit is read whole, so the limit
    // itself is allowed.
    MemoryStore::entries[name] = std::string(auth::CREDENTIAL_READ_LIMIT + 1, 'x');
    auto too_long = auth::credential_read(auth::CREDENTIAL_TARGET, auth::credential_account(base));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), -1);
    MemoryStore::entries[name] = std::string(auth::CREDENTIAL_READ_LIMIT, 'x');
    auto longest = auth::credential_read(auth::CREDENTIAL_TARGET, auth::credential_account(base));
    ASSERT_TRUE(longest);
    EXPECT_EQ(longest->size(), auth::CREDENTIAL_READ_LIMIT);
    ASSERT_TRUE(auth::credential_delete(auth::CREDENTIAL_TARGET, auth::credential_account(base)));
    // The first delete removed the entry, so this one finds none and reports a code of its own,
    // which callers can tell from the -1 of a refused read.
    auto missing = auth::credential_delete(auth::CREDENTIAL_TARGET, auth::credential_account(base));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), -25300);
    // The length is given because a string made from the literal alone would end at the NUL and be
    // the valid name "a".
    auto with_nul = auth::credential_read(auth::CREDENTIAL_TARGET, std::string("a\0b", 3));
    ASSERT_FALSE(with_nul) << "a name with a NUL is refused";
    EXPECT_EQ(with_nul.error(), -1);
}

}  // namespace
