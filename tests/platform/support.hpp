#pragma once
// Shared helpers of the platform tests: the Qt application, event pumping, a tiny
// HTTP server on 127.0.0.1 and running the real executable.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform_test {

// The process's QApplication (offscreen in the test run), made on first use.
void ensure_app();

// Runs the event loop until `done` holds or `limit` passes; returns `done()`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
void pump_for(std::chrono::milliseconds span);

// Serves fixed bodies by path; every other path gets 404.
class HttpServer {
public:
    HttpServer();
    ~HttpServer();
    void set(const std::string& path, std::string body);
    // The body of `path` goes out `chunk` bytes at a time with `gap` between them, and
    // stops for good after `stop_after` bytes (the connection stays open, silent).
    void pace(const std::string& path, std::size_t chunk, std::chrono::milliseconds gap,
              std::size_t stop_after = SIZE_MAX);
    std::string base() const;  // "http://127.0.0.1:<port>"
    int requests() const { return requests_.load(); }

private:
    void run();
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::map<std::string, std::string> bodies_;
    struct Pace {
        std::size_t chunk;
        std::chrono::milliseconds gap;
        std::size_t stop_after;
    };
    std::map<std::string, Pace> paces_;
    std::thread thread_;
};

// A fresh temporary folder, removed with the object.
struct TempDir {
    TempDir();
    ~TempDir();
    std::filesystem::path path;
};

// Runs a command line through the shell; its exit code (-1 when it did not exit).
int run_command(const std::string& command);

std::string quote(const std::string& text);

}  // namespace platform_test
