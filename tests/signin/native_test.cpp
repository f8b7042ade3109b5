// The native credential store against a real Secret Service (a throwaway keyring set up
// by with-keyring.sh), the URL opener with BROWSER pointed at a script, and the saved
// login across a restart of the client process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "control/auth/lifecycle.hpp"
#include "control/email_auth/email_auth.hpp"
#include "control/records/account.hpp"
#include "signin/support.hpp"
#include "support/no_session_bus.hpp"
#include "support/stand_in.hpp"
#include "yalo_credential.h"

namespace {

using namespace signin_test;
namespace fs = std::filesystem;

std::int32_t store(std::int32_t op, const std::string& name, std::string* data = nullptr, std::int32_t length = 0) {
    // At least one byte, so a read or delete with length 0 still passes a real pointer. The 0xAA
    // fill lets a test see which bytes the call left alone.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::max(length, 1)), 0xAA);
    if (op == 1 && data) buffer.assign(data->begin(), data->end());
    std::int32_t code = yalo_credential(op, name.c_str(), buffer.data(), op == 1 && data ? static_cast<std::int32_t>(data->size()) : length);
    // Copies the full requested length whatever the code was: after a failed read the caller sees
    // the fill, and after a short one the value followed by fill.
    if (op == 0 && data) data->assign(buffer.begin(), buffer.begin() + std::max(length, 0));
    return code;
}

TEST(NativeCredential, ReadWriteDelete) {
    const std::string name = "com.ravelot.classroom.oidc/native-test";
    std::string blob = "{\"refresh\":\"\xe4\xb8\xad\"}";
    ASSERT_EQ(store(1, name, &blob), 0);
    std::string out;
    // The blob is 17 bytes, since its one Chinese character takes three. A 17-byte buffer returns
    // 17, and one of 16 returns -1 with nothing written into it.
    const auto size = static_cast<std::int32_t>(blob.size());
    EXPECT_EQ(store(0, name, &out, size), size);
    EXPECT_EQ(out, blob);
    EXPECT_EQ(store(0, name, &out, size - 1), -1);
    EXPECT_EQ(out, std::string(static_cast<std::size_t>(size - 1), '\xAA')) << "a short buffer is left untouched";
    std::string replaced = "second";
    EXPECT_EQ(store(1, name, &replaced), 0);
    // The return value is the size of the stored value, not of the buffer, so the second write has
    // replaced the first one completely.
    EXPECT_EQ(store(0, name, &out, 100), 6);
    EXPECT_EQ(out.substr(0, 6), "second");
    EXPECT_EQ(store(2, name), 0);
    EXPECT_EQ(store(0, name, &out, 100), YALO_CREDENTIAL_NOT_FOUND);
    EXPECT_EQ(store(2, name), YALO_CREDENTIAL_NOT_FOUND);

    // An empty value is still an entry: reading it gives length 0 instead of not-found, and there
    // is something to delete.
    std::string empty;
    EXPECT_EQ(store(1, name + "-empty", &empty), 0);
    EXPECT_EQ(store(0, name + "-empty", &out, 10), 0);
    EXPECT_EQ(store(2, name + "-empty"), 0);

    std::uint8_t buffer[4];
    // Arguments refused with -1: an empty name, a null name, a name that is not UTF-8 and an
    // unknown operation.
    EXPECT_EQ(yalo_credential(0, "", buffer, 4), -1);
    EXPECT_EQ(yalo_credential(0, nullptr, buffer, 4), -1);
    EXPECT_EQ(yalo_credential(1, "bad\xff", buffer, 4), -1);
    EXPECT_EQ(yalo_credential(7, name.c_str(), buffer, 4), -1);
}

TEST(NativeOpenUrl, OnlyHttpsAndLoopbackHttp) {
    const fs::path dir = fs::temp_directory_path() / ("yalo-browser-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path log = dir / "opened.txt";
    const fs::path script = dir / "browser.sh";
    {
        std::ofstream out(script);
        // Appends, because several URLs are opened and each call runs the script anew. The
        // enclosing block closes the stream, so the script is completely on disk before anything
        // runs it.
        out << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
    }
    fs::permissions(script, fs::perms::owner_all);
    setenv("BROWSER", script.c_str(), 1);
    const char* refused[] = {"HTTPS://example.com/", "http://localhost:5000/callback", "http://127.0.0.1.example.net/",
                             "http://127.0.0.1@evil.example/", "ftp://example.com/", "javascript:alert(1)",
                             "https://", "http://127.0.0.2/", "https://exa mple.com/", "http://:pw@127.0.0.1/",
                             "http://0x7f.0.0.1:4002/", "http://[::1]:4003/"};
    for (const char* url : refused) EXPECT_EQ(yalo_open_url(url), 0) << url;
    EXPECT_EQ(yalo_open_url("https://id.example/authorize?a=1"), 1);
    EXPECT_EQ(yalo_open_url("http://127.0.0.1:4000/authorize"), 1);
    EXPECT_EQ(yalo_open_url("http://127.0.0.1:4001/a b"), 1);  // opened as the parser reads it
    EXPECT_EQ(yalo_open_url("https://user@id.example/u"), 1);
    std::string seen;
    // The script runs in its own process and may write after yalo_open_url has returned, in no
    // fixed order. Up to 200 tries 25 ms apart give the four URLs about five seconds.
    for (int i = 0; i < 200; ++i) {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        seen = text.str();
        if (seen.find("4000") != std::string::npos && seen.find("4001") != std::string::npos &&
            seen.find("id.example/authorize") != std::string::npos && seen.find("user@") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // The newline in the searched text shows that the URL was passed on whole, with nothing cut
    // off or added at its end.
    EXPECT_NE(seen.find("https://id.example/authorize?a=1\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("http://127.0.0.1:4000/authorize\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("http://127.0.0.1:4001/a%20b\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("https://user@id.example/u\n"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("example.net"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("4002"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("4003"), std::string::npos) << seen;
    // The variable belongs to the whole process, and the script it names is about to be deleted.
    unsetenv("BROWSER");
    fs::remove_all(dir);
}

// The two halves of the restart test, each run in a process of its own. They write
// the signed-in user's id to YALO_SIGNIN_CHILD_OUT.
TEST(RestartChild, Run) {
    const char* step = std::getenv("YALO_SIGNIN_CHILD");
    // An ordinary run of all tests also reaches this one, without the variables it needs.
    if (!step) GTEST_SKIP() << "runs only as a child of SavedLogin.SurvivesARestart";
    control::auth::set_platform({&yalo_credential, &yalo_open_url});
    auto client = client_of(std::getenv("YALO_SIGNIN_CHILD_URL"));
    if (std::string(step) == "no-store") {
        // A desktop whose session bus offers no store: each operation says so.
        const std::string name = "com.ravelot.classroom.oidc/no-store-test";
        std::string blob = "{}";
        EXPECT_EQ(store(1, name, &blob), YALO_CREDENTIAL_NO_STORE);
        std::string out;
        EXPECT_EQ(store(0, name, &out, 100), YALO_CREDENTIAL_NO_STORE);
        EXPECT_EQ(store(2, name), YALO_CREDENTIAL_NO_STORE);
        auto challenge = control::email_auth::send_code(client, "nostore@example.com");
        ASSERT_TRUE(challenge) << challenge.error();
        auto mailbox = client.get_public("_test/email-code");
        ASSERT_TRUE(mailbox);
        auto signed_in = control::email_auth::sign_in(client, "nostore@example.com", challenge->challenge,
                                                      (*mailbox)["code"].get<std::string>(), std::nullopt, true);
        ASSERT_TRUE(signed_in) << signed_in.error();
        // The sign-in succeeds although the login could not be kept; this notice is what reports
        // it.
        EXPECT_TRUE(control::auth::take_not_kept_notice());
        // A new client has no session of its own, so a restore could draw just on the store. The
        // lack of one counts as nothing to restore, not as an error.
        auto restored = control::auth::restore_saved_login(client_of(std::getenv("YALO_SIGNIN_CHILD_URL")));
        ASSERT_TRUE(restored) << restored.error();
        EXPECT_EQ(*restored, control::auth::Restore::NotRestored);
    } else if (std::string(step) == "sign-in") {
        auto challenge = control::email_auth::send_code(client, "restart@example.com");
        ASSERT_TRUE(challenge) << challenge.error();
        auto mailbox = client.get_public("_test/email-code");
        ASSERT_TRUE(mailbox);
        ASSERT_TRUE(control::email_auth::sign_in(client, "restart@example.com", challenge->challenge,
                                                 (*mailbox)["code"].get<std::string>(), std::nullopt, true));
    } else {
        auto restored = control::auth::restore_saved_login(client);
        ASSERT_TRUE(restored) << restored.error();
        ASSERT_EQ(*restored, control::auth::Restore::Restored);
    }
    auto account = client.request<control::Account>("GET", "v1/account");
    ASSERT_TRUE(account) << account.error();
    if (std::string(step) == "no-store") {
        // Signing out has to succeed even though there is no store to delete from. It comes after
        // the account request, which needs the session.
        auto out = control::auth::sign_out(client);
        ASSERT_TRUE(out) << out.error();
    }
    // Written last: a failed ASSERT above returns from the test first, so the parent finds no file
    // and gets an empty id.
    std::ofstream(std::getenv("YALO_SIGNIN_CHILD_OUT")) << account->user.id;
}

std::string run_child(const std::string& step, const std::string& url) {
    const fs::path out = fs::temp_directory_path() / ("yalo-signin-child-" + std::to_string(getpid()));
    // Removes a leftover, so an id found afterwards can come just from this child.
    fs::remove(out);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("YALO_SIGNIN_CHILD", step.c_str(), 1);
        setenv("YALO_SIGNIN_CHILD_URL", url.c_str(), 1);
        setenv("YALO_SIGNIN_CHILD_OUT", out.c_str(), 1);
        // No store on the desktop: a session bus that nobody runs.
        if (step == "no-store") setenv("DBUS_SESSION_BUS_ADDRESS", yalo::test::NO_SESSION_BUS, 1);
        execl("/proc/self/exe", "test_signin", "--gtest_filter=RestartChild.Run", static_cast<char*>(nullptr));
        // Reached when execl fails. _exit skips the exit handlers and stream buffers copied from
        // the parent, and 127 makes the status check below fail.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << step;
    std::ifstream in(out);
    std::string id;
    std::getline(in, id);
    fs::remove(out);
    return id;
}

TEST(SavedLogin, WithoutAStoreTheSignInHoldsForTheRun) {
    yalo::test::StandIn service({"--auth", "email"});
    EXPECT_FALSE(run_child("no-store", service.url()).empty());
}

TEST(SavedLogin, SurvivesARestart) {
    // One service outlives both children, so the account made by the first is still known when the
    // second restores it.
    yalo::test::StandIn service({"--auth", "email"});
    const std::string signed_in = run_child("sign-in", service.url());
    ASSERT_FALSE(signed_in.empty());
    const std::string restored = run_child("restore", service.url());
    EXPECT_EQ(restored, signed_in);

    // Signing out here forgets the saved login in the real store.
    control::auth::set_platform({&yalo_credential, &yalo_open_url});
    auto client = client_of(service.url());
    ASSERT_TRUE(control::auth::restore_saved_login(client));
    EXPECT_TRUE(control::auth::sign_out(client));
    // A fresh client again, so that the answer comes from the store and not from the session just
    // ended.
    auto again = control::auth::restore_saved_login(client_of(service.url()));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, control::auth::Restore::NotRestored);
}

}  // namespace
