#pragma once
// An X server of a test's own: Xvfb on a display number it picks itself, with no session
// bus (see no_session_bus.hpp). A server that does not answer is stopped and another
// started: while other tests start and stop servers at the same moment, a new one can
// come up without the socket its clients connect to.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/no_session_bus.hpp"
#include "support/wait_scale.hpp"

namespace yalo::test {

class XServer {
public:
    // `screen` as Xvfb takes it: "1280x800x24".
    explicit XServer(const std::string& screen) {
        for (int attempt = 0; attempt < 3 && display_.empty(); ++attempt) {
            if (!start(screen)) continue;
            if (poll_scaled([&] { return answers(); }, std::chrono::seconds(10), std::chrono::milliseconds(50))) break;
            stop();
        }
    }
    ~XServer() { stop(); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool ready() const { return !display_.empty(); }
    // ":N", empty when no server answered.
    const std::string& display() const { return display_; }

private:
    bool start(const std::string& screen) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) {
            stop();
            return false;
        }
        display_ = ":" + number;
        return true;
    }

    bool answers() const {
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            setenv("DISPLAY", display_.c_str(), 1);
            execlp("xprop", "xprop", "-root", "_NET_SUPPORTED", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        display_.clear();
    }

    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace yalo::test
