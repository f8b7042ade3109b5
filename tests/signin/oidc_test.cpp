// Identity-provider sign-in end to end: the stand-in's own provider (or another
// stand-in trusted as an external one), its login form completed by the browser-test
// script, the login saved, restored and refreshed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "control/auth/lifecycle.hpp"
#include "control/auth/oidc.hpp"
#include "control/auth/oidc_smoke.hpp"
#include "control/records/account.hpp"
#include "signin/support.hpp"
#include "support/stand_in.hpp"

namespace {

using namespace signin_test;
using namespace control;

const std::string CREDENTIALS =
    R"({"owner":{"username":"ada","password":"ada-test-pass"},"student":{"username":"bo","password":"bo-test-pass"}})";

// The provider is shared through a static pointer because it is started once for the suite, so
// accounts and sign-ins pile up in it across tests. What a test may rely on being fresh is set in
// SetUp.
class OidcSignIn : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        provider_ = new yalo::test::StandIn({"--auth", "oidc"});
        provider_->call("POST", "_test/oidc/users", {{"username", "ada"}, {"password", "ada-test-pass"}});
        provider_->call("POST", "_test/oidc/users", {{"username", "bo"}, {"password", "bo-test-pass"}});
        // The users created above must match these credentials: the role "owner" signs in as ada,
        // "student" as bo. The variable is set before any script is started.
        setenv("YALO_OIDC_TEST_CREDENTIALS", CREDENTIALS.c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete provider_;
        provider_ = nullptr;
    }
    void SetUp() override {
        MemoryStore::install();
        // A test that stops at a failed assertion may not have removed its faults, and they would
        // then answer requests of the next test.
        provider_->call("DELETE", "_test/faults");
    }
    static yalo::test::StandIn& provider() { return *provider_; }

    // Signs in as the role through the login form.
    static core::Status sign_in(const ControlClient& client, const std::string& role, bool persist) {
        // The result channel and the cancel flag are held by shared pointers, since the driver
        // works on its own thread and may still use them after one side has finished.
        auth::TestBrowserDriver driver{std::make_shared<auth::DriverResults>(),
                                       std::string(YALO_SOURCE_DIR) + "/tools/oidc-browser-test.py", role,
                                       std::make_shared<std::atomic<bool>>(false)};
        auth::SignInOptions options;
        // Bounds the wait for the callback, so a script that never completes the form fails the
        // test within about 20 seconds.
        options.listener.wait_limit = std::chrono::seconds(20);
        // The same cancel flag goes to the sign-in and to the driver. A failing script sets it,
        // which ends the wait for a callback that will not come, well before the time limit.
        auto result = auth::oidc_sign_in(
            client, *driver.cancel, [&](const std::string& url) { return auth::spawn_test_browser_driver(driver, url); },
            persist, options);
        if (!result) return result;
        // The callback can arrive while the script is still finishing, so its result gets up to
        // five more seconds. No result in that time is a failure, even though the sign-in went
        // through.
        auto script = driver.results->receive(std::chrono::seconds(5));
        if (!script) return core::fail("no script result");
        return *script;
    }
    static std::string user_of(const ControlClient& client) {
        auto account = client.request<Account>("GET", "v1/account");
        EXPECT_TRUE(account) << error_of(account);
        // A failed request is recorded as a test failure and gives an empty id, so callers
        // comparing two ids should first check that one is not empty.
        return account ? account->user.id : std::string();
    }

private:
    static inline yalo::test::StandIn* provider_ = nullptr;
};

TEST_F(OidcSignIn, SignInSaveRestoreAndRefresh) {
    auto client = client_of(provider().url());
    ASSERT_TRUE(sign_in(client, "owner", true));
    const std::string user = user_of(client);
    ASSERT_FALSE(user.empty());
    const std::string name = MemoryStore::name_for(client);
    ASSERT_EQ(MemoryStore::entries.count(name), 1u);
    auto saved = auth::from_bytes<auth::Saved>(MemoryStore::entries[name]);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->issuer, provider().url() + "/oidc");
    EXPECT_EQ(saved->client, "yalo-desktop");

    // A restart: a new client restores the saved login and is the same user.
    auto again = client_of(provider().url());
    auto restored = auth::restore_saved_login(again);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(*restored, auth::Restore::Restored);
    EXPECT_EQ(user_of(again), user);
    // Refreshed through the request core once the token is due.
    std::string token = again.session().lock()->value().access_token;
    // Ten seconds of validity left already count as due, so the next request refreshes before it
    // is sent. The guard from lock() ends with this statement, which leaves the session free for
    // that request.
    again.session().lock()->value().expires_at = std::chrono::system_clock::now() + std::chrono::seconds(10);
    EXPECT_EQ(user_of(again), user);
    // The same user with a different token shows that a refresh took place and not a new login.
    EXPECT_NE(again.session().lock()->value().access_token, token);

    // A saved login of another client id does not belong to this service.
    MemoryStore::entries[name] = R"({"issuer":")" + provider().url() + R"(/oidc","client":"other","refresh":"r"})";
    auto third = client_of(provider().url());
    restored = auth::restore_saved_login(third);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(*restored, auth::Restore::NotRestored);
    // A login that belongs to another client is passed over but not deleted.
    EXPECT_EQ(MemoryStore::entries.count(name), 1u);
}

// Once the login is checked, the previous login's journal is gone, even when keeping the
// new login then fails; the earlier saved login and the session in use stay.
TEST_F(OidcSignIn, JournalIsClearedOnceTheLoginIsChecked) {
    auto client = client_of(provider().url());
    const std::string earlier = R"({"issuer":"x","client":"y","refresh":"earlier"})";
    MemoryStore::entries[MemoryStore::name_for(client)] = earlier;
    // Puts one pending write into the journal, so the size of 0 checked below means that it was
    // removed.
    client.pending_writes().lock()->key_for("POST:v1/x:pending");
    // The provider login itself succeeds; the failure comes when the new login is to be saved.
    MemoryStore::refuse_writes = true;
    EXPECT_EQ(error_of(sign_in(client, "student", true)), "无法保存到系统凭证库；请允许 Yalo 访问系统凭证库");
    EXPECT_EQ(client.pending_writes().lock()->size(), 0u);
    // No session was in use before, and the failed sign-in must not leave one behind.
    EXPECT_FALSE(client.session().lock()->has_value());
    EXPECT_EQ(MemoryStore::entries[MemoryStore::name_for(client)], earlier) << "the earlier login stays";
}

TEST_F(OidcSignIn, DiscoveryChecks) {
    auto client = client_of(provider().url());
    const std::string issuer = provider().url() + "/oidc";
    // Each document has a single defect and its own message. One added "/" already makes it
    // another issuer, and the same host on another port is another origin.
    struct Case {
        const char* name;
        nlohmann::ordered_json document;
        const char* expected;
    } cases[] = {
        {"other issuer",
         {{"issuer", issuer + "/"}, {"authorization_endpoint", issuer + "/authorize"}, {"token_endpoint", issuer + "/token"}},
         "登录服务的身份不匹配"},
        {"token endpoint on another port",
         {{"issuer", issuer}, {"authorization_endpoint", issuer + "/authorize"}, {"token_endpoint", "http://127.0.0.1:1/token"}},
         "登录服务端点来源不匹配"},
        {"missing endpoint", {{"issuer", issuer}, {"authorization_endpoint", issuer + "/authorize"}},
         "服务返回的数据格式不正确"},
    };
    auth::Configuration config;
    config.issuer = issuer;
    config.client_id = "yalo-desktop";
    config.audience = "yalo-classroom";
    for (const auto& c : cases) {
        // The fault replaces the discovery document with the case's own, sent with status 200, so
        // what is refused is the content and not the HTTP answer.
        provider().call("POST", "_test/faults",
                        {{"match", "openid-configuration"}, {"mode", "status"}, {"status", 200}, {"body", c.document}});
        EXPECT_EQ(error_of(auth::discover(client, config)), c.expected) << c.name;
        provider().call("DELETE", "_test/faults");
    }
    // An issuer configured with trailing "/" is looked up without them, and the
    // document must name it exactly as configured.
    auto slashed = config;
    // With two added slashes the issuer ends in "/oidc//". The fault below matches
    // "oidc/.well-known" with one slash, so it takes effect when the lookup has dropped the extra
    // ones.
    slashed.issuer = issuer + "//";
    const nlohmann::ordered_json endpoints = {{"authorization_endpoint", issuer + "/authorize"},
                                              {"token_endpoint", issuer + "/token"}};
    // The lookup ignores the trailing slashes but the comparison does not: the document naming the
    // issuer with "//" passes, and the one naming it without them is refused.
    for (const auto& [named, expected] : {std::pair<std::string, std::string>{issuer + "//", "<succeeded>"},
                                          std::pair<std::string, std::string>{issuer, "登录服务的身份不匹配"}}) {
        auto document = endpoints;
        document["issuer"] = named;
        provider().call("POST", "_test/faults",
                        {{"match", "oidc/.well-known/openid-configuration"}, {"mode", "status"}, {"status", 200},
                         {"body", document}});
        EXPECT_EQ(error_of(auth::discover(client, slashed)), expected) << named;
        provider().call("DELETE", "_test/faults");
    }
    // No fault is set here and the provider's document is valid, so the refusal comes from the
    // configuration: the audience may not equal the client id.
    auto same = config;
    same.audience = same.client_id;
    EXPECT_EQ(error_of(auth::discover(client, same)), "身份服务配置无效");
    auto discovered = auth::discover(client, config);
    ASSERT_TRUE(discovered) << discovered.error();
    EXPECT_EQ(discovered->token_endpoint, issuer + "/token");
}

TEST_F(OidcSignIn, ServiceTrustingAnExternalProvider) {
    const std::string issuer = provider().url() + "/oidc";
    yalo::test::StandIn service({"--auth", "oidc", "--issuer", issuer, "--client-id", "yalo-desktop", "--audience",
                                 "yalo-classroom"});
    auto client = client_of(service.url());
    // The client knows just the service's URL; the login form is the provider's, and the service
    // then accepts the token issued there.
    ASSERT_TRUE(sign_in(client, "student", false));
    EXPECT_FALSE(user_of(client).empty());
    // A token of the provider's own service is not one for this service's audience
    // once the audience differs.
    yalo::test::StandIn strict({"--auth", "oidc", "--issuer", issuer, "--client-id", "yalo-desktop", "--audience",
                                "another-api"});
    // One token, three answers: 401 from the service expecting another audience, 200 from the one
    // it was issued for, and 401 there too once its last two characters are replaced.
    auto token = client.session().lock()->value().access_token;
    EXPECT_EQ(strict.call("GET", "v1/account", {}, token).status, 401);
    EXPECT_EQ(service.call("GET", "v1/account", {}, token).status, 200);
    EXPECT_EQ(service.call("GET", "v1/account", {}, token.substr(0, token.size() - 2) + "xx").status, 401);
}

// The driver thread's run of the script ("python3" of the search path): the payload on
// its standard input, its exit code as the result, the cancel flag set on a failure.
TEST(BrowserTestScript, ExitCodeIsTheResultAndAFailureCancels) {
    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "browser-script-test";
    std::filesystem::create_directories(folder);
    // Holds double quotes but no single ones, so it can stand inside a single-quoted Python string
    // in the first script.
    const std::string payload = R"({"url":"http://127.0.0.1:1/authorize?state=x","role":"student"})";
    auto script = [&](const std::string& name, const std::string& body) {
        const auto path = folder / name;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is returned.
        std::ofstream(path) << "import sys\n" << body << "\n";
        return path.string();
    };
    // The first script exits with 3 when its input differs from the payload, so success also
    // proves what it was sent. For the missing file the interpreter starts and exits with an
    // error, which gives the same message as a form that was not completed.
    const struct {
        std::string script;
        const char* error;  // nullptr: success
    } cases[] = {
        {script("reads-payload.py", "sys.exit(0 if sys.stdin.read() == '" + payload + "' else 3)"), nullptr},
        {script("fails.py", "sys.stdin.read(); sys.exit(2)"), "身份服务登录表单未完成"},
        {(folder / "missing.py").string(), "身份服务登录表单未完成"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto results = std::make_shared<auth::DriverResults>();
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        auth::run_browser_test_script(results, c.script, payload, cancel);
        // The run is finished when the call returns, so the result must already be there without
        // waiting.
        auto result = results->receive(std::chrono::seconds(0));
        ASSERT_TRUE(result.has_value());
        if (!c.error) {
            EXPECT_TRUE(result->has_value()) << result->error();
            EXPECT_FALSE(cancel->load());
        } else {
            ASSERT_FALSE(result->has_value());
            EXPECT_EQ(result->error(), c.error);
            EXPECT_TRUE(cancel->load());
        }
    }

    // The interpreter is looked up on the search path: without one there, nothing starts.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The folder holds the test scripts but no python3. The script used is the one that succeeded
    // above, so the lookup of the interpreter is what fails.
    setenv("PATH", folder.c_str(), 1);
    auto results = std::make_shared<auth::DriverResults>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auth::run_browser_test_script(results, cases[0].script, payload, cancel);
    // Put back before the assertions, which may leave the test early and would leave later tests
    // without their programs. The old value was copied into a string, because setenv may
    // invalidate the pointer from getenv.
    setenv("PATH", path.c_str(), 1);
    auto result = results->receive(std::chrono::seconds(0));
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    // A different message from that of a script that ran and failed, but the cancel flag is set in
    // both cases, so a waiting sign-in ends either way.
    EXPECT_EQ(result->error(), "无法运行登录测试");
    EXPECT_TRUE(cancel->load());
}

}  // namespace
