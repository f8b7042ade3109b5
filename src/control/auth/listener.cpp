#include "control/auth/listener.hpp"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <map>
#include <optional>
#include <vector>

#include "core/text.hpp"
#include "core/url.hpp"

namespace control::auth {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;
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
// The bytes are then read as UTF-8, ill-formed parts as U+FFFD, as a browser's form
// reader does.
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
    return core::url::decode_utf8(out);
}

// A connection with its own loop, apart from the pending accept, so that each of its
// operations can be run alone until it completes or its time is up.
struct Connection {
    asio::io_context& io;
    tcp::socket socket;

    // Runs one operation started by `start`; one still pending after `limit` is
    // cancelled and reported as timed out.
    template <class Start>
    std::pair<error_code, std::size_t> run(Clock::duration limit, Start start) {
        std::optional<std::pair<error_code, std::size_t>> result;
        start([&](error_code error, std::size_t n) { result.emplace(error, n); });
        io.restart();
        io.run_for(limit);
        if (!result) {
            error_code ignored;
            socket.cancel(ignored);
            io.restart();
            io.run();
            if (!result || result->first == asio::error::operation_aborted) return {asio::error::timed_out, 0};
        }
        return *result;
    }
};

// Reads the request head, one byte per read so nothing beyond it is taken. Each read
// waits at most 2 s and never beyond the connection's overall deadline.
bool read_head(Connection& connection, Clock::time_point deadline, std::string& head) {
    while (head.size() < HEAD_LIMIT) {
        if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return true;
        auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return false;
        char c;
        auto [error, n] = connection.run(std::min<Clock::duration>(left, READ_TIMEOUT), [&](auto done) {
            connection.socket.async_read_some(asio::buffer(&c, 1), done);
        });
        if (error == asio::error::eof) return true;
        if (error) return false;
        if (n == 1) head.push_back(c);
    }
    return true;
}

// Lets the peer read the answer before the socket goes: without this a close with
// unread request bytes would reset the connection and lose the answer.
void finish(Connection& connection) {
    error_code ignored;
    connection.socket.shutdown(tcp::socket::shutdown_send, ignored);
    auto until = Clock::now() + std::chrono::milliseconds(200);
    char sink[4096];
    std::size_t drained = 0;
    while (drained < 65536) {
        auto left = until - Clock::now();
        if (left <= Clock::duration::zero()) break;
        auto [error, n] = connection.run(left, [&](auto done) {
            connection.socket.async_read_some(asio::buffer(sink), done);
        });
        if (error || n == 0) break;
        drained += n;
    }
    connection.socket.close(ignored);
}

CallbackOutcome read_callback(Connection& connection, std::string_view redirect_uri, std::string_view expected_state,
                              std::string_view issuer, std::chrono::milliseconds head_deadline) {
    std::string head;
    if (!read_head(connection, Clock::now() + head_deadline, head)) return invalid("读取回调失败");
    if (!core::is_valid_utf8(head)) return invalid("回调无效");
    std::string_view line(head);
    auto lf = line.find('\n');
    if (lf != std::string_view::npos) {
        line = line.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    if (line.empty()) return invalid("回调为空");
    // Words stand apart by runs of any Unicode white space; the line is valid UTF-8 here.
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        if (std::size_t n = core::white_space_length(line, i)) {
            i += n;
            continue;
        }
        std::size_t start = i;
        while (i < line.size() && core::white_space_length(line, i) == 0) ++i;
        words.push_back(line.substr(start, i - start));
    }
    if (words.empty() || words[0] != "GET") return invalid("回调方法无效");
    if (words.size() < 2) return invalid("回调地址无效");
    std::string_view target = words[1];
    // The path exactly as written, then the query: no dot segments, no other host.
    if (!target.starts_with("/callback?")) return invalid("回调路径无效");
    const auto redirect = core::url::parse(redirect_uri);
    if (!redirect) return invalid("回调地址无效");
    const auto callback = core::url::parse(redirect->origin() + std::string(target));
    if (!callback || !callback->query) return invalid("回调地址无效");

    std::map<std::string, std::string> params;
    // The parsed query has no fragment: it is no part of the callback.
    std::string_view query = *callback->query;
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

// Writes one complete plain-text HTTP answer; write failures are ignored.
void write_callback_reply(Connection& connection, int status, std::string_view text,
                          std::chrono::milliseconds write_timeout) {
    std::string reply = "HTTP/1.1 " + std::to_string(status) +
                        " Result\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\n"
                        "Connection: close\r\nContent-Length: " +
                        std::to_string(text.size()) + "\r\n\r\n" + std::string(text);
    connection.run(write_timeout, [&](auto done) { asio::async_write(connection.socket, asio::buffer(reply), done); });
}

}  // namespace

struct CallbackListener::Socket {
    asio::io_context serving;  // accepted connections, outlives everything bound to it
    asio::io_context accepting;
    tcp::acceptor acceptor{accepting};
    // The accept stays pending across polls; its result waits here.
    bool accept_pending = false;
    std::optional<std::pair<error_code, tcp::socket>> accepted;
};

core::Result<CallbackListener> CallbackListener::open() {
    auto socket = std::make_unique<Socket>();
    auto& acceptor = socket->acceptor;
    error_code error;
    acceptor.open(tcp::v4(), error);
    if (!error) acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), error);
    if (!error) acceptor.listen(16, error);
    if (error) return core::fail("无法启动本机登录回调");
    auto bound = acceptor.local_endpoint(error);
    if (error) return core::fail("无法获取登录回调地址");
    CallbackListener listener(std::move(socket));
    listener.port_ = bound.port();
    return listener;
}

CallbackListener::CallbackListener(std::unique_ptr<Socket> socket) : socket_(std::move(socket)) {}

CallbackListener::CallbackListener(CallbackListener&& other) noexcept = default;

CallbackListener::~CallbackListener() = default;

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
        Socket& listening = *socket_;
        if (!listening.accept_pending) {
            listening.accept_pending = true;
            listening.acceptor.async_accept(listening.serving, [&listening](error_code error, tcp::socket peer) {
                listening.accept_pending = false;
                listening.accepted.emplace(error, std::move(peer));
            });
        }
        listening.accepting.restart();
        listening.accepting.run_for(options.poll_interval);
        if (!listening.accepted) continue;
        auto [error, peer] = std::move(*listening.accepted);
        listening.accepted.reset();
        if (error) {
            // A peer that gave up before it was accepted is not a listener failure.
            if (error == asio::error::connection_aborted || error == asio::error::interrupted) continue;
            return core::fail("登录回调失败");
        }
        error_code ignored;
        auto remote = peer.remote_endpoint(ignored);
        if (ignored || !remote.address().is_loopback()) continue;
        Connection connection{listening.serving, std::move(peer)};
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
