#pragma once
// A loopback HTTP peer that keeps every request as it came on the wire (method, path,
// headers, body) and answers each from a queue of JSON texts, for tests of what the
// client sends.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace yalo::test {

struct Seen {
    std::string method;
    std::string path;  // without the leading "/"
    std::string body;  // as sent
    std::string head;  // the request line and headers, in lower case
};

// Serves one connection at a time (the client sends one request at a time) and closes
// each after its answer: the next of the queued answers, else "{}".
class RecordingPeer {
public:
    RecordingPeer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        socklen_t size = sizeof at;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size);
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RecordingPeer() {
        done_ = true;
        thread_.join();
        ::close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    void answer_next(std::string json) {
        std::lock_guard<std::mutex> guard(mutex_);
        answers_.push_back(std::move(json));
    }
    std::vector<Seen> take() {
        std::lock_guard<std::mutex> guard(mutex_);
        return std::exchange(seen_, {});
    }

private:
    void serve() {
        while (!done_) {
            pollfd ready{listener_, POLLIN, 0};
            if (::poll(&ready, 1, 50) != 1) continue;
            const int c = ::accept(listener_, nullptr, nullptr);
            if (c < 0) continue;
            timeval limit{5, 0};
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            exchange(c);
            ::close(c);
        }
    }
    void exchange(int c) {
        std::string in;
        char buf[4096];
        std::size_t head_end = std::string::npos;
        std::size_t length = 0;
        std::string head;
        while (true) {
            if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
                head = in.substr(0, head_end);
                for (char& ch : head) ch = char(std::tolower(static_cast<unsigned char>(ch)));
                if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos)
                    length = std::stoul(head.substr(at + 17));
            }
            if (head_end != std::string::npos && in.size() >= head_end + 4 + length) break;
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            in.append(buf, std::size_t(n));
        }
        const std::size_t method_end = in.find(' ');
        const std::size_t path_end = in.find(' ', method_end + 1);
        std::string answer = "{}";
        {
            std::lock_guard<std::mutex> guard(mutex_);
            seen_.push_back({in.substr(0, method_end), in.substr(method_end + 2, path_end - method_end - 2),
                             in.substr(head_end + 4, length), std::move(head)});
            if (!answers_.empty()) {
                answer = std::move(answers_.front());
                answers_.pop_front();
            }
        }
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                  std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer;
        ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> done_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::deque<std::string> answers_;
    std::vector<Seen> seen_;
};

}  // namespace yalo::test
