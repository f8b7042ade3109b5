// Both headless sign-in runs through the real executable against the stand-in.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "support/stand_in.hpp"

namespace {

// The code stays -1 when the pipe can't be opened or the shell doesn't exit normally, so it can't
// be mistaken for an exit code.
struct Run {
    int code = -1;
    std::string out;
};

// Runs the executable with the flag and the variables (NAME=value words for the
// shell); standard error is dropped.
Run run(const std::string& flag, const std::string& variables) {
    // YALO_EXECUTABLE is a string literal joined in by the compiler, and the single quotes keep a
    // path with spaces in one piece. The variables are not escaped here, so callers quote their
    // values themselves.
    std::string command = variables + " '" YALO_EXECUTABLE "' " + flag + " 2>/dev/null";
    Run result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), n);
    // The output is read to its end first, because closing early could stop a child that is still
    // writing. pclose then waits for the shell and returns a wait status, from which the exit code
    // has to be extracted.
    int status = pclose(pipe);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST(HeadlessRuns, EmailSignIn) {
    yalo::test::StandIn service({"--auth", "email"});
    auto ok = run("--email-auth-smoke", "YALO_CLASSROOM_URL='" + service.url() + "'");
    EXPECT_EQ(ok.code, 0);
    // The whole output is compared, so any further text on standard output fails the test too.
    EXPECT_EQ(ok.out,
              "EMAIL_AUTH_SMOKE_OK registration=true code_login=true password_login=true refresh=true logout=true "
              "keychain_tested=false\n");
    // The same account again, with its password now set by a setting of the run.
    auto again = run("--email-auth-smoke",
                     "YALO_EMAIL_TEST_PASSWORD=another-pass-1 YALO_CLASSROOM_URL='" + service.url() + "'");
    EXPECT_EQ(again.code, 0) << again.out;
}

TEST(HeadlessRuns, EmailSignInRefusals) {
    yalo::test::StandIn oidc({"--auth", "oidc"});
    EXPECT_EQ(run("--email-auth-smoke", "YALO_CLASSROOM_URL='" + oidc.url() + "'").code, 1);
    // The order of the redirections matters: standard error is joined to the pipe first, and only
    // then is standard output dropped. The status of this pipeline would be that of grep, which is
    // why the exit code is checked by a separate run.
    FILE* pipe = popen(("YALO_CLASSROOM_URL='" + oidc.url() + "' '" YALO_EXECUTABLE "' --email-auth-smoke 2>&1 >/dev/null | grep _FAILED").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    std::string text = fgets(line, sizeof line, pipe) ? line : "";
    pclose(pipe);
    EXPECT_EQ(text, "EMAIL_AUTH_SMOKE_FAILED: 未启用邮箱模式\n");
}

// The run's failure line on standard error (standard output dropped).
std::string failure_line(const std::string& flag, const std::string& variables) {
    const std::string command =
        variables + " '" YALO_EXECUTABLE "' " + flag + " 2>&1 >/dev/null | grep _FAILED";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    char line[512] = {};
    // Only the first matching line is read. Without a match fgets gives null and the text is
    // empty, which equals none of the expected lines.
    std::string text = fgets(line, sizeof line, pipe) ? line : "";
    pclose(pipe);
    return text;
}

TEST(HeadlessRuns, SignInRunsRefuseBeforeTheirFlow) {
    yalo::test::StandIn email({"--auth", "email"});
    // env -u removes a variable that the tests may have inherited from their own environment. The
    // last row has a usable local address but no credentials, and gets the same refusal as the
    // remote address with credentials.
    const struct {
        std::string flag, variables, line;
    } cases[] = {
        {"--email-auth-smoke", "env -u YALO_CLASSROOM_URL", "EMAIL_AUTH_SMOKE_FAILED: 缺少测试地址\n"},
        {"--email-auth-smoke", "YALO_CLASSROOM_URL=https://classroom.example",
         "EMAIL_AUTH_SMOKE_FAILED: 邮箱测试仅允许隔离本机服务\n"},
        {"--oidc-provider-smoke", "env -u YALO_CLASSROOM_URL", "OIDC_PROVIDER_SMOKE_FAILED: 缺少测试服务地址\n"},
        {"--oidc-provider-smoke", "YALO_OIDC_TEST_CREDENTIALS=x YALO_CLASSROOM_URL=https://classroom.example",
         "OIDC_PROVIDER_SMOKE_FAILED: 真实身份测试仅允许显式配置的本机服务\n"},
        {"--oidc-provider-smoke", "env -u YALO_OIDC_TEST_CREDENTIALS YALO_CLASSROOM_URL='" + email.url() + "'",
         "OIDC_PROVIDER_SMOKE_FAILED: 真实身份测试仅允许显式配置的本机服务\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_line(c.flag, c.variables), c.line) << c.flag << " " << c.variables;
    // Only the last row points at this service, so the empty request log shows that the missing
    // credentials are noticed before any connection.
    EXPECT_EQ(email.requests().size(), 0u) << "no request before the address is checked";
}

TEST(HeadlessRuns, IdentityProviderSignIn) {
    yalo::test::StandIn service({"--auth", "oidc"});
    // The accounts must exist before the run starts, with the same names and passwords as in the
    // credentials below.
    service.call("POST", "_test/oidc/users", {{"username", "owner-1"}, {"password", "owner-pass-1"}});
    service.call("POST", "_test/oidc/users", {{"username", "student-1"}, {"password", "student-pass-1"}});
    // The JSON is passed to the shell inside single quotes, so its values must not contain one.
    const std::string credentials = R"({"owner":{"username":"owner-1","password":"owner-pass-1"},)"
                                    R"("student":{"username":"student-1","password":"student-pass-1"}})";
    auto ok = run("--oidc-provider-smoke",
                  "YALO_OIDC_TEST_CREDENTIALS='" + credentials + "' YALO_CLASSROOM_URL='" + service.url() + "'");
    EXPECT_EQ(ok.code, 0);
    EXPECT_NE(ok.out.find("ROOM_SMOKE_OK"), std::string::npos) << ok.out;
    // The room line may stand anywhere in the output, but this one must be the last.
    EXPECT_TRUE(ok.out.ends_with(
        "OIDC_PROVIDER_SMOKE_OK real_keycloak=true pkce=true refresh=true api_jwt_verification=true "
        "invitation=true room_websocket=true keychain_tested=false\n"))
        << ok.out;
    // Without the test credentials the run refuses before any request.
    EXPECT_EQ(run("--oidc-provider-smoke", "env -u YALO_OIDC_TEST_CREDENTIALS YALO_CLASSROOM_URL='" + service.url() + "'").code, 1);
}

}  // namespace
