// The HTTP agent against a bare loopback socket that records the request head.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "control/http.hpp"

namespace {

// Accepts one connection, keeps the request head and answers 200 with no body.
class OneShotServer {
public:
    OneShotServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd_, 1), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            char buf[4096];
            while (head_.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                head_.append(buf, static_cast<std::size_t>(n));
            }
            const char* reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            ::send(c, reply, std::char_traits<char>::length(reply), 0);
            ::close(c);
        });
    }
    ~OneShotServer() {
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/part"; }
    std::string head() {
        if (thread_.joinable()) thread_.join();
        return head_;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string head_;
};

TEST(HttpAgent, HeaderWithAnEmptyValueIsSentEmpty) {
    OneShotServer server;
    control::http::Agent agent({std::chrono::milliseconds(5000), false, true});
    control::http::Request request;
    request.method = "GET";
    request.url = server.url();
    request.headers = {{"x-oss-meta-note", ""}, {"X-Oss-Meta-Owner", "t1"}};
    auto answer = agent.exchange(request, [](long) { return control::http::BodyLimit{}; });
    ASSERT_TRUE(answer.head);
    EXPECT_EQ(answer.status, 200);
    std::string head = server.head();
    EXPECT_NE(head.find("\r\nx-oss-meta-note:"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nX-Oss-Meta-Owner: t1\r\n"), std::string::npos) << head;
}

}  // namespace
