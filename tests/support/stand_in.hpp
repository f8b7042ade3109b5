#pragma once
// Runs the stand-in classroom service (tools/classroom-service/run) for a test: on a
// free loopback port, stopped when the object goes. Also sends requests to its
// test-only endpoints (/_test/...).
//
//   yalo::test::StandIn service;                 // --auth dev
//   service.url()                                // "http://127.0.0.1:PORT"
//   service.call("POST", "_test/faults", {{"match", "courses"}, {"mode", "drop"}});
//
// Set YALO_STAND_IN_LOG=1 to see the service's own error output.
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include <nlohmann/json.hpp>

namespace yalo::test {

class StandIn {
public:
    // Starts the service with its test endpoints and these extra arguments (e.g.
    // {"--auth", "email"}; {"--no-test-endpoints"} runs it as scripts/run does) and
    // waits for its address line. Throws std::runtime_error when it does not start.
    explicit StandIn(std::vector<std::string> args = {});
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    const std::string& url() const { return url_; }  // without a trailing "/"
    int port() const { return port_; }

    struct Reply {
        long status = 0;  // 0: no answer
        nlohmann::ordered_json body;  // null when the body is not JSON
        std::string raw;
    };
    // One plain request to a path of the service (no leading "/"), with a JSON body
    // for POST and PUT and an optional bearer token; a Content-Type among `headers`
    // replaces the JSON one.
    Reply call(std::string_view method, std::string_view path,
               const nlohmann::ordered_json& body = nlohmann::ordered_json::object(),
               std::string_view token = {}, const std::vector<std::string>& headers = {}) const;

    // The requests the service saw since the last clear_requests(), oldest first:
    // {"method", "path", "idempotencyKey", "authorization"}.
    nlohmann::ordered_json requests() const;
    void clear_requests() const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string url_;
};

}  // namespace yalo::test
