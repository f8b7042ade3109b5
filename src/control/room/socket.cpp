/*
 * Turns asynchronous Beast operations into calls that wait: each starts an operation, then runs
 * the socket's own io_context under a time limit. `connect` goes through `open` (lookup, TCP, TLS
 * for https, WebSocket upgrade), sends auth, waits for welcome, sends resume, and then swaps the
 * handshake limits for the working ones. A read may outlast its call, so its buffer and flags live
 * in Impl; connects, handshakes and writes each get an Outcome of their own. One thread at a time
 * may use a socket; a ReadWake is the one way in from other threads.
 */
#include "control/room/socket.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "control/room/room.hpp"
#include "core/json/codec.hpp"

namespace control::room {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view BAD_URL = "课堂地址无效";
constexpr std::string_view BAD_HOST = "课堂主机无效";
constexpr std::string_view NO_RESOLVE = "无法解析课堂服务";
constexpr std::string_view NO_CONNECT = "无法连接课堂服务";
constexpr std::string_view HANDSHAKE = "课堂 WebSocket 握手失败";
constexpr std::string_view HANDSHAKE_TIMEOUT = "课堂握手超时";
constexpr std::string_view AUTH_FAILED = "课堂认证失败";
constexpr int MAX_ADDRESSES = 4;

using Plain = websocket::stream<beast::tcp_stream>;
using Secure = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// A URL and a Host header write an IPv6 literal in brackets, while the resolver and the
// certificate check take it bare: "[::1]" gives "::1". The size test comes first because front()
// and back() need a non-empty string.
std::string bare_host(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

// What one asynchronous operation reports. Its handler holds it, so it outlives the
// call that started the operation when a timeout ends that call first.
struct Outcome {
    bool done = false;
    beast::error_code error;
    std::string bytes;  // a write's message, kept until the write is over
};

std::shared_ptr<Outcome> outcome() { return std::make_shared<Outcome>(); }

}  // namespace

// Handlers, the control callback and the wake hold this object's address or that of its
// io_context, so it sits behind a unique_ptr and stays put when the ControlSocket moves. Members
// are destroyed in reverse order: the streams go before the TLS context and the io_context they
// refer to.
struct ControlSocket::Impl {
    asio::io_context io;
    std::unique_ptr<asio::ssl::context> tls;
    std::unique_ptr<Plain> plain;
    std::unique_ptr<Secure> secure;
    beast::flat_buffer buffer;
    // True from the start of an async_read until read_json takes its result. Beast allows one
    // outstanding read per stream, so a new one may start only while this is false.
    bool reading = false;
    bool read_done = false;
    bool control_frame = false;  // a ping or pong arrived during the current read
    beast::error_code read_error;
    std::chrono::milliseconds read_timeout{5000};
    std::chrono::milliseconds write_timeout{5000};
    std::shared_ptr<ReadWake> wake;

    // Calls `f` with whichever stream `open` made. One of them must exist, since the plain one is
    // dereferenced untested, and `f` must return the same type for both.
    template <class F>
    decltype(auto) with(F&& f) {
        if (secure) return f(*secure);
        return f(*plain);
    }

    // Runs the io_context until `done` or the deadline; true when done. With
    // `wakeable`, a poke of the wake ends the wait early as well, and so does a ping
    // or pong.
    bool run_until(const bool& done, std::chrono::milliseconds limit, bool wakeable = false) {
        // Fixed once, so going round the loop again after a stop() does not lengthen the limit.
        // `done` is a reference because handlers run by this same thread set it.
        const auto deadline = Clock::now() + limit;
        while (!done) {
            // take() clears the flag, so one poke ends one wait. A read that is already done skips
            // the loop, and the poke then stays for the next read.
            if (wakeable && wake && wake->take()) return false;
            if (wakeable && control_frame) return false;
            const auto now = Clock::now();
            if (now >= deadline) return false;
            // Once stopped or out of work, an io_context returns from run_for at once until it is
            // restarted.
            io.restart();
            // A poke between the check above and the restart would be lost to the
            // restart; look again now that a later poke's stop() will hold.
            if (wakeable && wake && wake->pending()) continue;
            // A poke can stop the loop during a write or connect too. That wait is not wakeable,
            // so it goes on with the time left and the flag stays set for the next read.
            io.run_for(deadline - now);
        }
        return true;
    }

    // poke() calls `stop_` under the same mutex, so once this returns no poke can still reach this
    // io_context. The owner test leaves the wake alone when another socket has taken it over
    // since.
    void detach_wake() {
        if (!wake) return;
        std::lock_guard<std::mutex> guard(wake->mutex_);
        if (wake->owner_ == this) {
            wake->owner_ = nullptr;
            wake->stop_ = nullptr;
        }
    }

    // Closes the TCP connection and lets cancelled handlers finish.
    void drop() {
        beast::error_code ignored;
        with([&](auto& ws) { beast::get_lowest_layer(ws).socket().close(ignored); });
        io.restart();
        io.run_for(std::chrono::milliseconds(50));
    }

    // The wake is detached first, as a poke must not stop an io_context that is being destroyed.
    // The stream test covers an `open` that failed at the lookup, before it made a stream.
    ~Impl() {
        detach_wake();
        if (plain || secure) {
            beast::error_code ignored;
            with([&](auto& ws) { beast::get_lowest_layer(ws).socket().close(ignored); });
        }
    }
};

ControlSocket::ControlSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ControlSocket::ControlSocket(ControlSocket&&) noexcept = default;
// Assigning destroys the Impl held before, which closes its connection. A moved-from socket has no
// Impl and may only be assigned to or destroyed.
ControlSocket& ControlSocket::operator=(ControlSocket&&) noexcept = default;
ControlSocket::~ControlSocket() = default;

// `connect` uses this only to refuse an unusable base; `open` builds its own target. A port of
// 8443 is appended as ":8443", and without a port nothing is appended.
core::Result<std::string> ControlSocket::control_url(const Url& base) {
    std::string scheme;
    if (base.scheme == "https") scheme = "wss";
    else if (base.scheme == "http") scheme = "ws";
    else return core::fail("课堂协议无效");
    if (base.host_text().empty()) return core::fail(std::string(BAD_HOST));
    std::string text = scheme + "://" + base.host_text();
    if (base.port) text += ":" + std::to_string(*base.port);
    return text + "/v1/control";
}

core::Result<ControlSocket> ControlSocket::open(const Url& base, std::string_view path, const Timeouts& timeouts) {
    if (base.scheme != "http" && base.scheme != "https") return core::fail("课堂协议无效");
    // The handshake puts the slash in front itself, so "/v1" would be requested as "//v1".
    if (path.empty() || path.front() == '/') return core::fail(std::string(BAD_URL));
    const bool tls = base.scheme == "https";
    const std::string host = bare_host(base.host_text());
    if (host.empty()) return core::fail(std::string(BAD_HOST));
    const std::uint16_t port = base.port ? *base.port : (tls ? 443 : 80);

    auto impl = std::make_unique<Impl>();
    tcp::resolver resolver(impl->io);
    beast::error_code ec;
    // The lookup blocks; the limits in `timeouts` begin with the connects.
    auto found = resolver.resolve(host, std::to_string(port), ec);
    if (ec) return core::fail(std::string(NO_RESOLVE));

    if (tls) {
        impl->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
        impl->tls->set_default_verify_paths(ec);
        impl->tls->set_verify_mode(asio::ssl::verify_peer);
        impl->secure = std::make_unique<Secure>(impl->io, *impl->tls);
    } else {
        impl->plain = std::make_unique<Plain>(impl->io);
    }

    // At most the first four addresses, each with its own connect deadline.
    bool connected = false;
    int tried = 0;
    for (const auto& entry : found) {
        if (tried++ >= MAX_ADDRESSES) break;
        // A fresh Outcome for each address, so a late handler of an earlier attempt cannot mark
        // this one as done. async_connect opens the socket again after a close.
        auto op = outcome();
        impl->with([&](auto& ws) {
            beast::get_lowest_layer(ws).socket().async_connect(entry.endpoint(), [op](beast::error_code e) {
                op->error = e;
                op->done = true;
            });
        });
        if (!impl->run_until(op->done, timeouts.connect)) {
            // Closing the socket cancels the connect; the second run gives its handler up to a
            // second to finish before the same socket is used for the next address.
            impl->drop();
            impl->run_until(op->done, std::chrono::milliseconds(1000));
            continue;
        }
        if (!op->error) {
            connected = true;
            break;
        }
        beast::error_code ignored;
        impl->with([&](auto& ws) { beast::get_lowest_layer(ws).socket().close(ignored); });
    }
    if (!connected) return core::fail(std::string(NO_CONNECT));
    impl->with([&](auto& ws) { beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ec); });
    // These stay in force for the whole of `connect`, and for good on a socket made by `open`
    // alone.
    impl->read_timeout = timeouts.handshake;
    impl->write_timeout = timeouts.handshake;

    if (tls) {
        auto& stream = impl->secure->next_layer();
        // Tells the server which name is wanted, so that one with several certificates can pick
        // the right one; the callback below then checks the certificate against that name.
        if (!SSL_set_tlsext_host_name(stream.native_handle(), host.c_str())) return core::fail(std::string(HANDSHAKE));
        stream.set_verify_callback(asio::ssl::host_name_verification(host));
        auto op = outcome();
        stream.async_handshake(asio::ssl::stream_base::client, [op](beast::error_code e) {
            op->error = e;
            op->done = true;
        });
        if (!impl->run_until(op->done, timeouts.handshake) || op->error) {
            impl->drop();
            return core::fail(std::string(HANDSHAKE));
        }
    }

    // Unlike the resolver's host, this keeps the brackets, and it names a port only when the base
    // address does.
    std::string host_header = base.host_text();
    if (base.port) host_header += ":" + std::to_string(*base.port);
    auto handshake = outcome();
    impl->with([&](auto& ws) {
        // A longer message makes the read fail, which read_json reports as a lost connection.
        ws.read_message_max(MAX_MESSAGE_BYTES);
        ws.auto_fragment(false);
        ws.async_handshake(host_header, "/" + std::string(path), [op = handshake](beast::error_code e) {
            op->error = e;
            op->done = true;
        });
    });
    if (!impl->run_until(handshake->done, timeouts.handshake) || handshake->error) {
        impl->drop();
        return core::fail(std::string(HANDSHAKE));
    }
    // A ping or pong ends the current read with no message (Beast has already queued
    // the pong); the read itself stays pending.
    impl->with([s = impl.get()](auto& ws) {
        ws.text(true);
        ws.control_callback([s](websocket::frame_type kind, beast::string_view) {
            // A close frame makes the pending read itself finish with an error, so it needs no
            // early stop.
            if (kind == websocket::frame_type::close) return;
            s->control_frame = true;
            s->io.stop();
        });
    });
    return ControlSocket(std::move(impl));
}

core::Result<ControlSocket> ControlSocket::connect(const ControlClient& client, const Json& join_answer) {
    return connect(client, join_answer, Timeouts{});
}

core::Result<ControlSocket> ControlSocket::connect(const ControlClient& client, const Json& join_answer,
                                                   const Timeouts& timeouts) {
    auto url = control_url(client.base_url());
    if (!url) return core::fail(std::move(url.error()));
    auto socket = open(client.base_url(), "v1/control", timeouts);
    if (!socket) return socket;

    Json auth = Json::object();
    auth["type"] = "auth";
    auth["protocol"] = "1.0";
    auth["ticket"] = member(join_answer, "wsTicket");
    if (auto sent = socket->send_json(auth); !sent) return core::fail(std::move(sent.error()));

    // Still under the handshake limit of 5 s by default; the 100 ms of an open socket would be
    // short for this answer.
    auto welcome = socket->read_json();
    if (!welcome) return core::fail(std::move(welcome.error()));
    if (!*welcome) return core::fail(std::string(HANDSHAKE_TIMEOUT));
    const Json& type = member(**welcome, "type");
    if (!type.is_string() || type.get<std::string>() != "welcome") return core::fail(std::string(AUTH_FAILED));

    const Json& snapshot = member(join_answer, "snapshot");
    Json resume = Json::object();
    // Session, cursor and token come from one snapshot, the one in the join answer. No reply is
    // awaited here: whatever follows is left to later reads.
    resume["type"] = "resume";
    resume["classSessionId"] = member(member(snapshot, "session"), "id");
    resume["cursor"] = member(snapshot, "cursor");
    resume["snapshotToken"] = member(snapshot, "snapshotToken");
    if (auto sent = socket->send_json(resume); !sent) return core::fail(std::move(sent.error()));

    socket->impl_->read_timeout = timeouts.read;
    socket->impl_->write_timeout = timeouts.write;
    return socket;
}

core::Result<std::optional<Json>> ControlSocket::read_json() {
    Impl& s = *impl_;
    s.control_frame = false;
    if (!s.reading) {
        s.reading = true;
        s.read_done = false;
        s.with([&](auto& ws) {
            ws.async_read(s.buffer, [&s](beast::error_code e, std::size_t) {
                s.read_error = e;
                s.read_done = true;
            });
        });
    }
    const bool done = s.run_until(s.read_done, s.read_timeout, true);
    // A ping or pong gives no message, even when a message came in right behind it in
    // the same read: that one stays for the next call.
    if (s.control_frame) return std::optional<Json>{};
    if (!done) return std::optional<Json>{};
    s.reading = false;
    if (s.read_error) return core::fail(std::string(texts::DISCONNECTED));
    const bool text = s.with([](auto& ws) { return ws.got_text(); });
    std::string bytes = beast::buffers_to_string(s.buffer.data());
    // async_read appends to the buffer, so leftovers would end up in front of the next message.
    s.buffer.consume(s.buffer.size());
    if (!text) return core::fail(std::string(texts::DISCONNECTED));
    auto value = core::json::parse(bytes);
    if (!value) return core::fail(std::string(texts::INVALID_DATA));
    return std::optional<Json>(std::move(*value));
}

void ReadWake::poke() {
    // The flag must be set before the stop: a loop stopped first could find no poke and go back to
    // waiting. With no socket attached, the flag waits for the first read.
    pending_.store(true);
    std::lock_guard<std::mutex> guard(mutex_);
    if (stop_) stop_();
}

// A null wake only detaches the old one. The stop function points into Impl, so it stays valid
// when the ControlSocket is moved later.
void ControlSocket::set_wake(std::shared_ptr<ReadWake> wake) {
    Impl& s = *impl_;
    s.detach_wake();
    s.wake = std::move(wake);
    if (!s.wake) return;
    std::lock_guard<std::mutex> guard(s.wake->mutex_);
    s.wake->owner_ = &s;
    s.wake->stop_ = [io = &s.io] { io->stop(); };
}

core::Status ControlSocket::send_json(const Json& value) {
    Impl& s = *impl_;
    auto op = outcome();
    op->bytes = core::json::dump(value);
    s.with([&](auto& ws) {
        ws.async_write(asio::buffer(op->bytes), [op](beast::error_code e, std::size_t) {
            op->error = e;
            op->done = true;
        });
    });
    if (!s.run_until(op->done, s.write_timeout)) {
        // Part of the frame may already be out, so the stream cannot carry another message and the
        // connection is dropped. The extra run lets the cancelled handler finish.
        s.drop();
        s.run_until(op->done, std::chrono::milliseconds(1000));
        return core::fail(std::string(texts::DISCONNECTED));
    }
    if (op->error) return core::fail(std::string(texts::DISCONNECTED));
    return core::ok();
}

// Waits up to 500 ms for the closing handshake, 50 ms in drop() and 500 ms for a cancelled
// handler, so about 1.05 s at worst. A stream that is not open skips the handshake, which makes a
// second close() harmless.
void ControlSocket::close() {
    Impl& s = *impl_;
    auto op = outcome();
    s.with([&](auto& ws) {
        if (!ws.is_open()) {
            op->done = true;
            return;
        }
        ws.async_close(websocket::close_reason{}, [op](beast::error_code) { op->done = true; });
    });
    s.run_until(op->done, std::chrono::milliseconds(500));
    s.drop();
    s.run_until(op->done, std::chrono::milliseconds(500));
}

}  // namespace control::room
