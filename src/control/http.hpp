#pragma once
// The HTTP agent of the client, over libcurl: HTTP/1.1, a shared pool of reusable
// connections, gzip answers decoded, no redirects followed, every status handed back
// as an answer, and one time limit for the whole exchange.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace control::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;  // "GET", "POST", "PUT"
    std::string url;
    Headers headers;
    std::optional<std::string> body;  // sent as is
    // A file body streamed from its start (a PUT of a stored file); `file_size` bytes.
    std::FILE* file = nullptr;
    std::uint64_t file_size = 0;
};

// How much of an answer body to take, by the answer's status.
struct BodyLimit {
    // The body fails once this many bytes arrived on the wire (before decoding).
    std::uint64_t received = UINT64_MAX;
    // The body fails once more than this many decoded bytes would be kept.
    std::uint64_t kept = UINT64_MAX;
    bool read = true;  // false: the body is not read at all
};

struct Answer {
    bool head = false;          // a final answer head arrived
    long status = 0;
    std::string body;           // decoded bytes taken
    bool complete = false;      // the body was read to its end within its limits
    bool over_limit = false;    // the body reached a limit
};

class Agent {
public:
    struct Options {
        std::chrono::milliseconds timeout{12000};
        bool pooled = true;  // share connections between exchanges
        bool gzip = true;
    };
    explicit Agent(Options options);
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // Sends one request and reads its answer. A failure before a final head leaves
    // `head` false; a failure while reading the body leaves `complete` false.
    Answer exchange(const Request& request, const std::function<BodyLimit(long status)>& limit) const;

    const Options& options() const { return options_; }

private:
    struct Pool;
    Options options_;
    std::unique_ptr<Pool> pool_;
};

}  // namespace control::http
