#pragma once
// A desktop as teachers have one: an X server (Xvfb, on a display number it picks itself)
// with a window manager (openbox), and the X tools to look at it as the window manager
// sees it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/no_session_bus.hpp"
#include "support/wait_scale.hpp"
#include "support/x_server.hpp"

namespace desktop_test {

inline pid_t spawn(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
                   int out_fd = -1) {
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        if (out_fd >= 0) dup2(out_fd, 1);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        std::vector<std::string> copy = args;
        std::vector<char*> argv;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

inline void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

// Polls `done` until it holds or the (scaled) time is up.
inline bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return yalo::test::poll_scaled(done, limit, std::chrono::milliseconds(50));
}

class Desktop {
public:
    Desktop(int width, int height) : x_(std::to_string(width) + "x" + std::to_string(height) + "x24") {
        if (!x_.ready()) return;
        display_ = x_.display();
        // Managed once openbox has announced itself on the root window and takes a window
        // mapped after that; a window manager that did not come up is started once more.
        for (int attempt = 0; attempt < 2 && !managed_; ++attempt) {
            stop(openbox_);
            openbox_ = spawn({"openbox", "--sm-disable"}, {{"DISPLAY", display_}});
            managed_ = until([&] { return run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
                                          std::string::npos; }) &&
                       takes_a_window();
        }
    }
    // The window manager goes first, then the server (a member, stopped after this).
    ~Desktop() { stop(openbox_); }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    bool ready() const { return managed_; }
    const std::string& display() const { return display_; }

    // Standard output of an X tool run against this display.
    std::string run(const std::vector<std::string>& args) const {
        int fds[2];
        if (pipe(fds) != 0) return {};
        pid_t pid = spawn(args, {{"DISPLAY", display_}}, fds[1]);
        close(fds[1]);
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        return out;
    }

    // A window's frame on the screen as the window manager placed it: the client's
    // rectangle widened by _NET_FRAME_EXTENTS.
    struct Rect {
        int x = 0, y = 0, width = 0, height = 0;
        int right() const { return x + width; }
        int bottom() const { return y + height; }
    };
    std::optional<Rect> frame(unsigned long window) const {
        const std::string id = std::to_string(window);
        auto info = run({"xwininfo", "-id", id});
        auto value = [&](const std::string& key) -> std::optional<int> {
            auto at = info.find(key);
            if (at == std::string::npos) return std::nullopt;
            return std::stoi(info.substr(at + key.size()));
        };
        auto x = value("Absolute upper-left X:"), y = value("Absolute upper-left Y:");
        auto w = value("Width:"), h = value("Height:");
        if (!x || !y || !w || !h) return std::nullopt;
        int left = 0, right = 0, top = 0, bottom = 0;
        auto extents = run({"xprop", "-id", id, "_NET_FRAME_EXTENTS"});
        std::sscanf(extents.c_str(), "_NET_FRAME_EXTENTS(CARDINAL) = %d, %d, %d, %d", &left, &right, &top, &bottom);
        return Rect{*x - left, *y - top, *w + left + right, *h + top + bottom};
    }

    // The value of a window property as xprop prints it.
    std::string property(unsigned long window, const std::string& name) const {
        return run({"xprop", "-id", std::to_string(window), name});
    }

    // The managed windows (_NET_CLIENT_LIST), oldest first.
    std::vector<unsigned long> clients() const {
        std::vector<unsigned long> out;
        auto text = run({"xprop", "-root", "_NET_CLIENT_LIST"});
        auto at = text.find('#');
        while (at != std::string::npos) {
            at = text.find("0x", at);
            if (at == std::string::npos) break;
            std::size_t used = 0;
            out.push_back(std::stoul(text.substr(at), &used, 16));
            at += used;
        }
        return out;
    }

    std::optional<unsigned long> active() const {
        auto text = run({"xprop", "-root", "_NET_ACTIVE_WINDOW"});
        auto at = text.find("0x");
        if (at == std::string::npos) return std::nullopt;
        unsigned long id = std::stoul(text.substr(at), nullptr, 16);
        return id ? std::optional(id) : std::nullopt;
    }

private:
    // Openbox announces itself before its start-up is over, and a window that asks to be
    // mapped in between is never managed (seen with several desktops starting at once).
    // A probe window is mapped, and mapped again, until openbox manages one.
    bool takes_a_window() const {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const pid_t probe = spawn({"xmessage", "-name", "yalo-desktop-probe", "probe"}, {{"DISPLAY", display_}});
            const bool taken = until([&] { return !clients().empty(); }, std::chrono::seconds(1));
            stop(probe);
            if (taken && until([&] { return clients().empty(); })) return true;
        }
        return false;
    }

    yalo::test::XServer x_;
    pid_t openbox_ = -1;
    std::string display_;
    bool managed_ = false;
};

}  // namespace desktop_test
