// The HTTP agent against a bare loopback socket that records the request head.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/client.hpp"
#include "control/http.hpp"
#include "support/wait_scale.hpp"

namespace {

// A listening socket on a free loopback port.
int listen_on_loopback(int backlog, int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 in the zeroed address, so the kernel picks a free one at bind, and
    // getsockname below reads back which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd, backlog), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

const std::string EMPTY_OK = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Accepts one connection, keeps the request head and sends `reply` (by default 200
// with no body).
class OneShotServer {
public:
    // Listening starts before the thread, so url() is valid on return and a client may connect
    // before accept is reached. The thread starts in the body, when every member, head_ included,
    // is already built.
    explicit OneShotServer(std::string reply = EMPTY_OK) : reply_(std::move(reply)) {
        fd_ = listen_on_loopback(1, port_);
        thread_ = std::thread([this] {
            // A client that never connects ends the wait instead of holding the test.
            pollfd ready{fd_, POLLIN, 0};
            const auto limit = yalo::test::scaled_wait(std::chrono::milliseconds(10000));
            if (::poll(&ready, 1, static_cast<int>(limit.count())) != 1) return;
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            char buf[4096];
            // A head may come in several pieces. The search runs over all that was gathered, so a
            // blank line split between two reads is still found.
            while (head_.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                head_.append(buf, static_cast<std::size_t>(n));
            }
            ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            ::close(c);
        });
    }
    // The thread polls and accepts on fd_, so the socket is closed only after the join. With no
    // client, the join lasts until the poll's limit.
    ~OneShotServer() {
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/part"; }
    // Joining first is what lets head_ be read without a lock. A second call finds nothing to join
    // and returns the same text.
    std::string head() {
        if (thread_.joinable()) thread_.join();
        return head_;
    }

private:
    std::string reply_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string head_;
};

// Holds each request until `need` requests wait at once, so that that many exchanges
// are in flight together and each needs a connection of its own.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    int need = 1;
    int waiting = 0;
    // Counts the released groups. A waiter leaves when this differs from the value it saw on
    // arrival, so a spurious wake-up does not let it go early.
    int round = 0;
    void arrive() {
        std::unique_lock<std::mutex> lock(mutex);
        const int mine = round;
        // With need 6, five arrivals wait in round 0; the sixth resets waiting, makes it round 1
        // and wakes them. The reset readies the gate for the next group.
        if (++waiting >= need) {
            waiting = 0;
            ++round;
            cv.notify_all();
            return;
        }
        // If too few requests arrive, the wait ends after 20 seconds and the request is answered
        // anyway, so a client that opens fewer connections cannot hang the test.
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return round != mine; });
    }
};

// Answers every request "{}" on a kept-alive connection and counts the connections
// that the client holds open.
class KeepAliveServer {
public:
    explicit KeepAliveServer(Gate& gate) : gate_(gate) {
        fd_ = listen_on_loopback(64, port_);
        acceptor_ = std::thread([this] {
            while (true) {
                int c = ::accept(fd_, nullptr, nullptr);
                // The destructor's shutdown of the listening socket makes accept fail, which ends
                // this loop.
                if (c < 0) return;
                std::lock_guard<std::mutex> guard(mutex_);
                ++accepted_;
                ++open_;
                connections_.push_back(c);
                threads_.emplace_back([this, c] { serve(c); });
            }
        });
    }
    // The order matters: the acceptor ends first, so threads_ and connections_ stop growing; the
    // shutdowns then wake each blocked recv; descriptors are closed last, so no serving thread can
    // use a number that was given out again.
    ~KeepAliveServer() {
        ::shutdown(fd_, SHUT_RDWR);
        acceptor_.join();
        {
            std::lock_guard<std::mutex> guard(mutex_);
            for (int c : connections_) ::shutdown(c, SHUT_RDWR);
        }
        for (auto& t : threads_) t.join();
        for (int c : connections_) ::close(c);
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }
    int open() const { return open_.load(); }
    int accepted() const { return accepted_.load(); }

private:
    // Looks for a finished head before reading more, so requests that arrived together are
    // answered one by one. A request is taken to end at the blank line, which holds for the GETs
    // sent here.
    void serve(int c) {
        std::string in;
        char buf[4096];
        while (true) {
            auto end = in.find("\r\n\r\n");
            if (end != std::string::npos) {
                in.erase(0, end + 4);
                gate_.arrive();
                const char* reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
                ::send(c, reply, std::char_traits<char>::length(reply), MSG_NOSIGNAL);
                continue;
            }
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, static_cast<std::size_t>(n));
        }
        // The count falls only once this thread has noticed the client's close, so a reader may
        // see it late. The descriptor itself stays open until the destructor.
        --open_;
    }

    Gate& gate_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<int> open_{0};
    std::atomic<int> accepted_{0};
    std::mutex mutex_;
    std::vector<int> connections_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

TEST(HttpAgent, KeepsAtMostTenIdleConnectionsAndThreePerHost) {
    Gate gate;
    std::vector<std::unique_ptr<KeepAliveServer>> servers;
    for (int i = 0; i < 4; ++i) servers.push_back(std::make_unique<KeepAliveServer>(gate));
    control::http::Agent agent({std::chrono::milliseconds(20000), true, false});
    // Spellings of one origin: the pool counts them as one host.
    auto spelled = [](const std::string& url, int k) -> std::string {
        switch (k % 3) {
            // A URL scheme ignores case, so this names the same origin; the next spelling adds a
            // query and a fragment, which are no part of an origin.
            case 1: return "HTTP" + url.substr(4);
            case 2: return url + "?q#f";
            default: return url;
        }
    };
    // `per_server[i]` exchanges with server i, all in flight at once.
    auto burst = [&](std::vector<int> per_server) {
        int total = 0;
        for (int n : per_server) total += n;
        // One gate serves all four servers, so a burst of {4, 4, 4, 4} is answered only once all
        // 16 requests have arrived.
        gate.need = total;
        std::vector<std::thread> threads;
        std::atomic<int> ok{0};
        for (std::size_t i = 0; i < per_server.size(); ++i)
            for (int k = 0; k < per_server[i]; ++k)
                threads.emplace_back([&, i, k] {
                    control::http::Request request{"GET", spelled(servers[i]->url(), k), {}, std::nullopt};
                    auto answer = agent.exchange(request, [](long) { return control::http::BodyLimit{}; });
                    ok += answer.complete && answer.status == 200;
                });
        for (auto& t : threads) t.join();
        EXPECT_EQ(ok.load(), total);
    };
    // Waits until the servers have seen the closes the agent made.
    auto settled = [&](int per_host, int all) {
        // At most 200 rounds of 25 ms, about five seconds. Running out is no failure here; the
        // checks after the call report it.
        for (int i = 0; i < 200; ++i) {
            int sum = 0, most = 0;
            for (const auto& s : servers) {
                sum += s->open();
                most = std::max(most, s->open());
            }
            if (sum <= all && most <= per_host) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    };

    burst({6, 0, 0, 0});
    settled(3, 10);
    EXPECT_EQ(servers[0]->open(), 3) << "six connections made, three kept";

    burst({4, 4, 4, 4});
    settled(3, 10);
    int kept = 0;
    for (const auto& s : servers) {
        EXPECT_LE(s->open(), 3);
        kept += s->open();
    }
    // Sixteen connections cut to three per host would leave twelve, so here the total of ten
    // decides. Which hosts end up with fewer than three is left open.
    EXPECT_EQ(kept, 10);

    // An idle connection is used again rather than a new one made.
    const auto it = std::find_if(servers.begin(), servers.end(), [](const auto& s) { return s->open() > 0; });
    ASSERT_NE(it, servers.end());
    // accepted() only grows, so an equal count after the exchange proves that no new connection
    // was made.
    const int before = (*it)->accepted();
    // Otherwise the single request would wait for the 16 of the last burst.
    gate.need = 1;
    control::http::Request again{"GET", (*it)->url(), {}, std::nullopt};
    EXPECT_EQ(agent.exchange(again, [](long) { return control::http::BodyLimit{}; }).status, 200);
    EXPECT_EQ((*it)->accepted(), before);
}

TEST(HttpAgent, SendsEmptyHeaderValuesAndTheLibraryDefaults) {
    OneShotServer server;
    control::http::Agent agent({std::chrono::milliseconds(5000), false, true});
    control::http::Request request;
    request.method = "GET";
    request.url = server.url();
    // libcurl reads "Name:" with nothing after it as an order to drop that header, so an empty
    // value needs a form of its own to be sent.
    request.headers = {{"x-oss-meta-note", ""}, {"X-Oss-Meta-Owner", "t1"}};
    auto answer = agent.exchange(request, [](long) { return control::http::BodyLimit{}; });
    ASSERT_TRUE(answer.head);
    EXPECT_EQ(answer.status, 200);
    std::string head = server.head();
    EXPECT_NE(head.find("\r\nx-oss-meta-note:"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nX-Oss-Meta-Owner: t1\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nAccept: */*\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nAccept-Encoding: gzip\r\n"), std::string::npos) << head;
    // The library's own product token, no name of this program.
    EXPECT_NE(head.find("\r\nUser-Agent: libcurl/"), std::string::npos) << head;
}

TEST(HttpAgent, AnswerHeadIsBoundedAt64KiB) {
    // A head over the bound is no answer at all; one under it is read.
    struct Case {
        std::size_t filler;
        bool answered;
    };
    // A filler of 61440 bytes stays under 65536 together with the other lines; one of 71680 is
    // over it alone.
    for (const Case& c : {Case{60 * 1024, true}, Case{70 * 1024, false}}) {
        std::string head = "HTTP/1.1 200 OK\r\nX-Filler: " + std::string(c.filler, 'f') +
                           "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
        OneShotServer server(head);
        control::http::Agent agent({std::chrono::milliseconds(5000), false, true});
        control::http::Request request{"GET", server.url(), {}, std::nullopt};
        auto answer = agent.exchange(request, [](long) { return control::http::BodyLimit{}; });
        EXPECT_EQ(answer.head, c.answered) << c.filler;
        if (c.answered) {
            EXPECT_EQ(answer.body, "{}");
        }
        server.head();
    }
}

TEST(RequestCore, SendsThePathAsTheUrlStandardResolvesIt) {
    // Single dots are resolved away, and the characters that the URL Standard leaves
    // as they are reach the service as written.
    struct Case {
        const char* path;
        // The expected target in the request line. "%2e" counts as a dot segment just like ".",
        // and a final dot leaves its slash. Braces are encoded in a path but kept in a query,
        // while the quote is encoded in the query.
        const char* target;
    } cases[] = {
        {"v1/a/./b", "/v1/a/b"},
        {"v1/a/%2e/b", "/v1/a/b"},
        {"v1/x/.", "/v1/x/"},
        {"v1/x|y[z]?q=[1]^{2}|%", "/v1/x|y[z]?q=[1]^{2}|%"},
        {"v1/a b/{c}?d e'f", "/v1/a%20b/%7Bc%7D?d%20e%27f"},
    };
    for (const auto& c : cases) {
        OneShotServer server;
        auto origin = server.url().substr(0, server.url().find("/part"));
        auto client = control::ControlClient::create(origin);
        ASSERT_TRUE(client) << client.error();
        *client->session().lock() = control::LoginSession::from_access_token("t");
        // The call fails on the empty reply, but the request has gone out by then, so the recorded
        // head can still be compared.
        auto answer = client->request("GET", c.path);
        EXPECT_FALSE(answer) << c.path;  // the empty body is not a document
        std::string head = server.head();
        EXPECT_EQ(head.substr(0, head.find("\r\n")), std::string("GET ") + c.target + " HTTP/1.1") << c.path;
    }
}

}  // namespace
