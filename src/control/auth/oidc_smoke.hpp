#pragma once
// The headless identity-provider sign-in self-test and its browser driver: a script
// completes the provider's login form in place of a person.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace control::auth {

// One result, sent once by the driver thread and taken by the run.
class DriverResults {
public:
    void send(core::Status result);
    // The result, or none when nothing came within the time.
    std::optional<core::Status> receive(std::chrono::milliseconds within);

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<core::Status> result_;
};

struct TestBrowserDriver {
    std::shared_ptr<DriverResults> results;
    std::string script;  // the browser-test script, fixed when the program is built
    std::string role;    // "owner" or "student"
    std::shared_ptr<std::atomic<bool>> cancel;
};

// Starts the script on a detached thread with {"url", "role"} on its standard input.
core::Status spawn_test_browser_driver(const TestBrowserDriver& driver, const std::string& url);

// The driver thread: runs the script with "python3" of the search path, waits for it, sets the
// cancel flag after any failure and sends the result.
void run_browser_test_script(std::shared_ptr<DriverResults> results, std::string script, std::string payload,
                             std::shared_ptr<std::atomic<bool>> cancel);

core::Status run_oidc_provider_smoke();

}  // namespace control::auth
