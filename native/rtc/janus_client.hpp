#pragma once
// A client of the media server's HTTP API: one session, plugin handles on it, requests
// answered at once (with the server's acknowledgement or error), and the session's
// events read by a long poll on a thread of its own. Tokens go with every request and
// are never logged.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "rtc/janus_answer.hpp"

namespace rtc::janus {

using Json = nlohmann::json;

// A plain HTTP exchange with a time limit; status 0 when there was no answer. An answer
// longer than MAX_ANSWER_BYTES is cut off as it arrives: status 0 and `too_large`.
struct HttpReply {
    long status = 0;
    std::string body;
    bool too_large = false;
};
HttpReply http_request(const std::string& method, const std::string& url, const std::string& body, long timeout_ms,
                       const std::atomic<bool>* cancel = nullptr);

// The answer of a request: the JSON reply, or the server's error code and reason
// (code 0: no answer).
struct Reply {
    Json json;
    int error = 0;
    std::string reason;
    bool ok() const { return error == 0; }
};

class Session {
public:
    // `on_event` runs on the poll thread for every event of the session, which it is
    // handed to keep (never copied: it comes from outside).
    Session(std::string server_url, std::string token, std::function<void(Json)> on_event);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Creates the session on the server and starts the poll.
    Reply create();
    std::optional<std::uint64_t> attach(const char* plugin, Reply* failure = nullptr);
    Reply message(std::uint64_t handle, const Json& body, const Json& jsep = nullptr);
    Reply trickle(std::uint64_t handle, const Json& candidate);
    Reply detach(std::uint64_t handle);
    Reply keepalive();
    // Destroys the session (when created) and ends the poll.
    void destroy();

    std::uint64_t id() const { return id_; }

private:
    Reply post(const std::string& path, Json request);
    void poll_loop();

    const std::string url_;
    const std::string token_;
    std::function<void(Json)> on_event_;
    std::uint64_t id_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread poller_;
    std::atomic<std::uint64_t> next_tx_{1};
};

}  // namespace rtc::janus
