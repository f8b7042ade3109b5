// "--login-ui-smoke" through the real executable, offscreen: its exact line, and not
// one request to the service the run would otherwise connect to.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "support/stand_in.hpp"

namespace {

struct Run {
    int code = -1;
    std::string err;
};

Run run(const std::string& args, const std::string& variables) {
    // Standard error goes to the pipe before standard output is dropped, so only the former is
    // captured. The offscreen platform lets Qt run without a display.
    std::string command = variables + " QT_QPA_PLATFORM=offscreen '" YALO_EXECUTABLE "' " + args + " 2>&1 >/dev/null";
    Run result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.err.append(buffer.data(), n);
    int status = pclose(pipe);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Counts only whole lines: a match must begin the text or follow a line break, and must itself be
// followed by one. A last line without a line break is therefore not counted.
std::size_t count_lines(const std::string& text, const std::string& line) {
    std::size_t n = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        if ((at == 0 || text[at - 1] == '\n') && at + line.size() < text.size() && text[at + line.size()] == '\n') ++n;
    return n;
}

TEST(LoginUiSmoke, PrintsItsLineAndSendsNothing) {
    const std::string line =
        "LOGIN_UI_OK standalone=true states=10 validation=true password_privacy=true no_network=true";
    // The service is running and its address is given to the run, so an empty request log means
    // that nothing was sent, not that nothing could be reached.
    yalo::test::StandIn service({"--auth", "email"});
    auto ok = run("--login-ui-smoke", "YALO_CLASSROOM_URL='" + service.url() + "'");
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_EQ(count_lines(ok.err, line), 1u) << ok.err;
    // Messages on standard error can appear even when the exit code is 0, so the text is searched
    // as well.
    EXPECT_EQ(ok.err.find("Error:"), std::string::npos) << ok.err;
    EXPECT_TRUE(service.requests().empty()) << service.requests().dump();

    // Given twice, the driver still runs once.
    auto twice = run("--login-ui-smoke --login-ui-smoke", "YALO_CLASSROOM_URL='" + service.url() + "'");
    EXPECT_EQ(twice.code, 0) << twice.err;
    EXPECT_EQ(count_lines(twice.err, line), 1u) << twice.err;
}

}  // namespace
