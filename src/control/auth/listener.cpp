#include "control/auth/listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <cerrno>
#include <map>
#include <thread>

#include "core/text.hpp"

namespace control::auth {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t HEAD_LIMIT = 8192;
constexpr auto READ_TIMEOUT = std::chrono::milliseconds(2000);

CallbackOutcome invalid(std::string reason) { return {CallbackOutcome::Invalid, std::move(reason)}; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "+" is a space; "%XY" with two hex digits is a byte; anything else stays as written.
std::string form_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() &&
                   hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Reads the request head, one byte per read so nothing beyond it is taken. Each read
// waits at most 2 s and never beyond the connection's overall deadline.
bool read_head(int fd, Clock::time_point deadline, std::string& head) {
    while (head.size() < HEAD_LIMIT) {
        if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(std::min(left, READ_TIMEOUT).count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char c;
        ssize_t n = recv(fd, &c, 1, 0);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        head.push_back(c);
    }
    return true;
}

// Lets the peer read the answer before the socket goes: without this a close with
// unread request bytes would reset the connection and lose the answer.
void finish(int fd) {
    shutdown(fd, SHUT_WR);
    auto until = Clock::now() + std::chrono::milliseconds(200);
    char sink[4096];
    std::size_t drained = 0;
    while (drained < 65536) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        ssize_t n = recv(fd, sink, sizeof sink, 0);
        if (n <= 0) break;
        drained += static_cast<std::size_t>(n);
    }
    close(fd);
}

}  // namespace

CallbackOutcome read_callback(int fd, std::string_view redirect_uri, std::string_view expected_state,
                              std::string_view issuer, std::chrono::milliseconds head_deadline) {
    std::string head;
    if (!read_head(fd, Clock::now() + head_deadline, head)) return invalid("读取回调失败");
    if (!core::is_valid_utf8(head)) return invalid("回调无效");
    std::string_view line(head);
    auto lf = line.find('\n');
    if (lf != std::string_view::npos) {
        line = line.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    if (line.empty()) return invalid("回调为空");
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    if (words.empty() || words[0] != "GET") return invalid("回调方法无效");
    if (words.size() < 2) return invalid("回调地址无效");
    std::string_view target = words[1];
    if (!target.starts_with("/callback?")) return invalid("回调路径无效");
    if (!boost::urls::parse_absolute_uri(redirect_uri))
        return invalid("回调地址无效");

    std::map<std::string, std::string> params;
    std::string_view query = target.substr(std::string_view("/callback?").size());
    // Resolving the target drops its fragment: it is no part of the query.
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        auto eq = pair.find('=');
        std::string name = form_decode(pair.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
        if (!params.emplace(std::move(name), std::move(value)).second) return invalid("重复回调参数");
    }
    auto state = params.find("state");
    if (state == params.end() || state->second != expected_state) return invalid("登录状态不匹配");
    auto iss = params.find("iss");
    if (iss != params.end() && iss->second != issuer) return invalid("登录服务不匹配");
    if (params.count("error")) return {CallbackOutcome::ProviderError, {}};
    auto code = params.find("code");
    if (code == params.end() || code->second.empty() || code->second.size() > 4095) return invalid("缺少登录码");
    return {CallbackOutcome::Code, code->second};
}

void write_callback_reply(int fd, int status, std::string_view text, std::chrono::milliseconds write_timeout) {
    std::string reply = "HTTP/1.1 " + std::to_string(status) +
                        " Result\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\n"
                        "Connection: close\r\nContent-Length: " +
                        std::to_string(text.size()) + "\r\n\r\n" + std::string(text);
    auto deadline = Clock::now() + write_timeout;
    std::size_t sent = 0;
    while (sent < reply.size()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return;
        pollfd p{fd, POLLOUT, 0};
        int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        ssize_t n = send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

core::Result<CallbackListener> CallbackListener::open() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return core::fail("无法启动本机登录回调");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int flags = fcntl(fd, F_GETFL, 0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0 || flags < 0 ||
        fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        close(fd);
        return core::fail("无法启动本机登录回调");
    }
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
        close(fd);
        return core::fail("无法获取登录回调地址");
    }
    return CallbackListener(fd, ntohs(bound.sin_port));
}

CallbackListener::CallbackListener(CallbackListener&& other) noexcept : fd_(other.fd_), port_(other.port_) {
    other.fd_ = -1;
}

CallbackListener::~CallbackListener() {
    if (fd_ >= 0) close(fd_);
}

std::string CallbackListener::redirect_uri() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/callback";
}

core::Result<std::string> CallbackListener::wait(std::string_view expected_state, std::string_view issuer,
                                                 const std::atomic<bool>& cancel,
                                                 const ListenerOptions& options) const {
    const auto start = Clock::now();
    const std::string redirect = redirect_uri();
    while (true) {
        if (cancel.load()) return core::fail("已取消登录");
        if (Clock::now() - start > options.wait_limit) return core::fail("登录超时，请重新登录");
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        int connection = accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                std::this_thread::sleep_for(options.poll_interval);
                continue;
            }
            // A peer that gave up before it was accepted is not a listener failure.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return core::fail("登录回调失败");
        }
        bool loopback = false;
        if (peer.ss_family == AF_INET) {
            auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
            loopback = (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
        } else if (peer.ss_family == AF_INET6) {
            auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
            loopback = IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
        }
        if (!loopback) {
            close(connection);
            continue;
        }
        auto outcome = read_callback(connection, redirect, expected_state, issuer, options.head_deadline);
        switch (outcome.kind) {
        case CallbackOutcome::Invalid:
            write_callback_reply(connection, 400, REPLY_INVALID, options.write_timeout);
            finish(connection);
            continue;
        case CallbackOutcome::ProviderError:
            write_callback_reply(connection, 400, REPLY_CANCELLED, options.write_timeout);
            finish(connection);
            return core::fail("登录未完成，请重试");
        case CallbackOutcome::Code:
            write_callback_reply(connection, 200, REPLY_RECEIVED, options.write_timeout);
            finish(connection);
            return std::move(outcome.text);
        }
    }
}

}  // namespace control::auth
