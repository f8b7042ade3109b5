#pragma once
// The application started as a child process of a test, offscreen, with its standard
// error on a pipe that the test reads.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace test_support {

struct OffscreenRun {
    pid_t pid = -1;
    int error_fd = -1;  // the read end of the child's standard error
};

// The child's application-data folder (its diagnostics log), named after its pid.
inline std::string offscreen_app_data(pid_t pid) { return "/tmp/yalo-gui-test-" + std::to_string(pid); }

// Once the child has ended: its standard error closed, its application data gone.
inline void finish_offscreen(const OffscreenRun& run) {
    if (run.error_fd >= 0) close(run.error_fd);
    std::error_code ignored;
    if (run.pid > 0) std::filesystem::remove_all(offscreen_app_data(run.pid), ignored);
}

// `YALO_EXECUTABLE` with these arguments; pid -1 when it could not be started.
inline OffscreenRun start_offscreen(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::string logs = offscreen_app_data(getpid());
        setenv("LOCALAPPDATA", logs.c_str(), 1);
        std::vector<std::string> copy = args;
        std::string exe = YALO_EXECUTABLE;
        std::vector<char*> argv{exe.data()};
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return {};
    }
    return {pid, fds[0]};
}

}  // namespace test_support
