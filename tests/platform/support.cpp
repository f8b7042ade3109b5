/*
 * Gives the tests a Qt application with event pumping, a small HTTP server, temporary folders and
 * a way to run shell commands. The Qt helpers run nested event loops on the calling thread. The
 * server has one worker thread that answers one connection at a time, while the test's thread
 * fills the bodies and paces under a shared mutex. Since a slow or stalled answer holds that
 * worker, a second client waits until the first is done.
 */
#include "support.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <stdexcept>

#include "support/wait_scale.hpp"

namespace platform_test {

namespace {

// The application goes before the program ends, as in the product: left to the end
// of the process, the web engine's threads still ran while the process was torn
// down, which corrupted the heap now and then.
class AppTeardown : public ::testing::Environment {
public:
    // Runs after the last test. Objects given to deleteLater are deleted first, since no event
    // loop will run again to do it. Without an application there is nothing to do.
    void TearDown() override {
        if (auto* app = QCoreApplication::instance()) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            delete app;
        }
    }
};

// Registers during static initialization, before the tests run. GoogleTest owns the object and
// deletes it, so the pointer must not be deleted here.
[[maybe_unused]] ::testing::Environment* const app_teardown = ::testing::AddGlobalTestEnvironment(new AppTeardown);

}  // namespace

void ensure_app() {
    if (QCoreApplication::instance()) return;
    // QApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "test_platform";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    const auto scaled = yalo::test::scaled_wait(limit);
    while (!done()) {
        // Asks once more at the limit, because the condition may have come true since the last
        // check.
        if (timer.elapsed() > scaled.count()) return done();
        // Each round handles events for about 10 ms, so `done` is polled even when no event
        // arrives.
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void pump_for(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(span.count()), &loop, &QEventLoop::quit);
    loop.exec();
}

HttpServer::HttpServer() {
    // Close-on-exec keeps the programs started by run_command from inheriting the socket.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one; getsockname reads it back below.
    address.sin_port = 0;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0)
        throw std::runtime_error("test server cannot listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because run() uses listener_ at once. If the constructor throws earlier, there
    // is no thread to join.
    thread_ = std::thread([this] { run(); });
}

HttpServer::~HttpServer() {
    // The worker must end before its socket is closed. When idle it sees the flag within one 50 ms
    // poll; while reading a request it may take up to 2 s of silence.
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

void HttpServer::set(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    bodies_[path] = std::move(body);
}

void HttpServer::pace(const std::string& path, std::size_t chunk, std::chrono::milliseconds gap,
                      std::size_t stop_after) {
    std::lock_guard lock(mutex_);
    // A chunk of 0 would never advance the sending loop, so it counts as 1.
    paces_[path] = Pace{std::max<std::size_t>(chunk, 1), gap, stop_after};
}

std::string HttpServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void HttpServer::run() {
    while (!stop_) {
        pollfd pfd{listener_, POLLIN, 0};
        if (::poll(&pfd, 1, 50) <= 0) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::string request;
        char buffer[4096];
        // Reads up to the blank line that ends the headers, and gives up on a client silent for 2
        // s.
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd cpfd{client, POLLIN, 0};
            if (::poll(&cpfd, 1, 2000) <= 0) break;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        // Counts accepted connections, including those whose request was cut short.
        ++requests_;
        const auto first_space = request.find(' ');
        const auto second_space = request.find(' ', first_space + 1);
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so this takes 2 characters from 4:
        // "/a".
        std::string path = first_space == std::string::npos ? "" : request.substr(first_space + 1, second_space - first_space - 1);
        std::string status = "200 OK", body;
        // Without a pace the whole body is a single chunk.
        Pace pace{SIZE_MAX, std::chrono::milliseconds(0), SIZE_MAX};
        {
            // Copies body and pace, so the lock is not held during a slow send and set() is not
            // blocked by it.
            std::lock_guard lock(mutex_);
            auto it = bodies_.find(path);
            if (it == bodies_.end()) status = "404 Not Found";
            else body = it->second;
            if (auto p = paces_.find(path); p != paces_.end()) pace = p->second;
        }
        const std::string head = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
        auto send_all = [&](std::string_view bytes) {
            while (!bytes.empty()) {
                // MSG_NOSIGNAL turns a client that hung up into an error return; SIGPIPE would end
                // the test program. A partial send is continued by the loop.
                const ssize_t n = ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (n <= 0) return false;
                bytes.remove_prefix(static_cast<std::size_t>(n));
            }
            return true;
        };
        bool open = send_all(head);
        for (std::size_t at = 0; open && at < body.size() && at < pace.stop_after && !stop_; at += pace.chunk) {
            if (at > 0) std::this_thread::sleep_for(pace.gap);
            // The last piece is cut to what remains: a body of 120 with chunks of 50 goes out as
            // 50, 50 and 20.
            const std::size_t n = std::min({pace.chunk, body.size() - at, pace.stop_after - at});
            open = send_all(std::string_view(body).substr(at, n));
        }
        // Stopped short: silent until the client gives up.
        while (open && pace.stop_after < body.size() && !stop_) {
            pollfd cpfd{client, POLLIN, 0};
            if (::poll(&cpfd, 1, 50) > 0) break;
        }
        ::close(client);
    }
}

TempDir::TempDir() {
    // mkdtemp replaces the X's in place, so afterwards the pattern is the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "yalo-platform-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    path = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

int run_command(const std::string& command) {
    const int status = std::system(command.c_str());
    // A child killed by a signal has no exit code to return.
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // A single quote cannot be escaped inside single quotes, so the string is closed, an
        // escaped quote added and the string reopened: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

}  // namespace platform_test
