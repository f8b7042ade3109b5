// The control socket against peers that stall: each timeout ends its call with the
// socket's text, and the socket stays safe to use, close and drop afterwards (its
// handlers keep what they write to; the sanitizer pass checks that). Then against a
// scripted service side: what the handshake sends and accepts, and what each kind of
// message read from it gives.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "control/room/socket.hpp"
#include "core/wait_scale.hpp"

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using control::room::ControlSocket;
using namespace std::chrono_literals;

// Accepts connections on loopback, with `websocket` also the opening handshake, and
// then reads nothing until it goes.
class DeafPeer {
public:
    // Binding to port 0 lets the system pick a free port, which `url()` reads back from the
    // acceptor. The thread starts in the body, once all members exist, because its loop uses the
    // acceptor and both vectors at once.
    explicit DeafPeer(bool websocket) : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
        thread_ = std::thread([this, websocket] {
            while (true) {
                boost::system::error_code ec;
                tcp::socket s(io_);
                acceptor_.accept(s, ec);
                if (ec) return;
                if (websocket) {
                    // The stream is stored before its handshake runs, so it outlives the loop
                    // pass. A failed handshake does not end the loop: `ec` is new on each pass,
                    // and the peer goes on to the next connection.
                    streams_.emplace_back(std::move(s));
                    streams_.back().accept(ec);
                } else {
                    sockets_.push_back(std::move(s));
                }
            }
        });
    }
    // The thread sits in a blocking accept. Shutting down the listening socket makes that accept
    // return an error, which ends the loop, so the join can finish before the members the thread
    // uses are destroyed.
    ~DeafPeer() {
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        thread_.join();
    }
    control::Url url() const {
        return *core::url::parse("http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/");
    }

private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
    // Accepted sockets are kept although nobody uses them again. Dropping one would close its
    // connection, and the client would see an end of stream instead of the silence the tests need.
    std::vector<tcp::socket> sockets_;
    std::vector<websocket::stream<tcp::socket>> streams_;
    std::thread thread_;
};

// The TCP connection succeeds but the upgrade request gets no answer, so the 200 ms handshake
// limit has to end the call. The three rounds share one peer, so the later ones open after an
// earlier call has already timed out.
TEST(ControlSocketStalls, SilentPeerEndsTheOpeningHandshake) {
    DeafPeer peer(false);
    ControlSocket::Timeouts timeouts;
    timeouts.handshake = 200ms;
    for (int i = 0; i < 3; ++i) {
        auto socket = ControlSocket::open(peer.url(), "v1/control", timeouts);
        ASSERT_FALSE(socket) << i;
        EXPECT_EQ(socket.error(), "课堂 WebSocket 握手失败") << i;
    }
}

// The opening handshake completes, then the peer reads nothing. Sends succeed while the buffers
// between the two sides have room; after that a write stalls until its limit ends it with the
// disconnected text.
TEST(ControlSocketStalls, PeerThatStopsReadingEndsTheWrites) {
    DeafPeer peer(true);
    ControlSocket::Timeouts timeouts;
    timeouts.handshake = 300ms;  // also the write limit of a socket that only opened
    auto socket = ControlSocket::open(peer.url(), "v1/control", timeouts);
    ASSERT_TRUE(socket) << socket.error();
    const control::Json big = {{"pad", std::string(200'000, 'x')}};
    std::optional<std::string> failure;
    // 500 sends of about 200 KB come to roughly 100 MB, which bounds the test if no write ever
    // stalls. The loop stops at the first failure, so `failure` holds the text of the very write
    // that stalled.
    for (int i = 0; i < 500 && !failure; ++i)
        if (auto sent = socket->send_json(big); !sent) failure = sent.error();
    ASSERT_TRUE(failure) << "the peer's buffers never filled";
    EXPECT_EQ(*failure, "课堂连接已断开");
    // Whatever the stalled write left behind, the socket goes on answering.
    auto read = socket->read_json();
    // The failed write ends the connection for both directions: the read must report an error, not
    // an empty success, and a further small send gives the same text.
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "课堂连接已断开");
    EXPECT_EQ(socket->send_json(control::Json::object()).error(), "课堂连接已断开");
    socket->close();
}

}  // namespace

namespace {

using control::Json;

// One frame the service side sends.
struct Frame {
    enum Kind { Text, Binary, Ping, Close } kind;
    // Used for `Text` and `Binary` frames; `serve` sends a ping with an empty payload and a normal
    // close whatever is stored here.
    std::string bytes;
};

Frame text(std::string bytes) { return {Frame::Text, std::move(bytes)}; }
const Frame WELCOME = text(R"({"type":"welcome"})");

// Plays the service's side of one control socket: takes the auth, sends `script`, then
// records every text the client sends and every pong until the client goes.
class ScriptedPeer {
public:
    // The script is moved into the thread's lambda, so the frames live as long as `serve` runs and
    // the caller's vector may go at once.
    explicit ScriptedPeer(std::vector<Frame> script)
        : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
        thread_ = std::thread([this, script = std::move(script)] { serve(script); });
    }
    // The shutdown frees a thread still waiting in accept. Once a client is connected, `serve`
    // ends when a read or write on that connection fails, so the join waits for the client to go.
    // Declare the socket after the peer, as the tests do, so that it is destroyed first.
    ~ScriptedPeer() {
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        thread_.join();
    }
    control::ControlClient client() const {
        return *control::ControlClient::create("http://127.0.0.1:" +
                                               std::to_string(acceptor_.local_endpoint().port()) + "/");
    }
    // The texts received so far, once there are at least `n` (fewer when the wait ran out).
    std::vector<std::string> received(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The outcome of the wait is ignored on purpose of the contract above: after a timeout the
        // shorter list is returned and the caller's check on size or content fails.
        changed_.wait_for(lock, core::scaled_wait(5s), [&] { return texts_.size() >= n; });
        // The copy is made while the lock is held, since the serving thread may still be
        // appending.
        return texts_;
    }
    bool pong_arrived() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, core::scaled_wait(5s), [&] { return pongs_ > 0; });
    }

private:
    // Gives false once the connection has closed or failed, which is what ends `serve`. A message
    // is recorded whichever its type, text or binary.
    bool read_one(websocket::stream<tcp::socket>& ws) {
        boost::beast::flat_buffer buffer;
        boost::system::error_code ec;
        ws.read(buffer, ec);
        if (ec) return false;
        // The lock is taken after the read returns. Holding it across the read would block
        // `received`, and would deadlock when a pong arrives, because the control callback runs
        // inside the read and locks the same mutex.
        std::lock_guard<std::mutex> guard(mutex_);
        texts_.push_back(boost::beast::buffers_to_string(buffer.data()));
        changed_.notify_all();
        return true;
    }

    // Serves a single connection, so each test case builds its own peer. Every error simply ends
    // the function, and the tests notice through missing texts or through the client's own error.
    void serve(const std::vector<Frame>& script) {
        boost::system::error_code ec;
        tcp::socket s(io_);
        acceptor_.accept(s, ec);
        if (ec) return;
        websocket::stream<tcp::socket> ws(std::move(s));
        // This limits what the peer reads, not what it writes. A scripted message over
        // `MAX_MESSAGE_BYTES` still goes out, and the refusal comes from the client.
        ws.read_message_max(4 * control::room::MAX_MESSAGE_BYTES);
        ws.control_callback([this](websocket::frame_type kind, boost::beast::string_view) {
            if (kind != websocket::frame_type::pong) return;
            std::lock_guard<std::mutex> guard(mutex_);
            ++pongs_;
            changed_.notify_all();
        });
        ws.accept(ec);
        // The auth is recorded like any other message, so it is the first entry of `texts_` and
        // the resume, when sent, is the second.
        if (ec || !read_one(ws)) return;  // the auth
        for (const Frame& f : script) {
            switch (f.kind) {
            case Frame::Text:
            case Frame::Binary:
                // The message type is a setting of the stream that stays in force, so it is set
                // again before each write; false selects binary.
                ws.text(f.kind == Frame::Text);
                ws.write(asio::buffer(f.bytes), ec);
                break;
            case Frame::Ping: ws.ping({}, ec); break;
            case Frame::Close: ws.close(websocket::close_code::normal, ec); break;
            }
            if (ec) return;
        }
        // The loop also serves the pongs: the control callback runs while the stream is being
        // read, so without further reads `pongs_` would stay 0.
        while (read_one(ws)) {
        }
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> texts_;
    int pongs_ = 0;
};

// A JSON text of exactly `bytes` bytes.
std::string json_text_of(std::size_t bytes) { return "\"" + std::string(bytes - 2, 'x') + "\""; }

ControlSocket::Timeouts short_handshake() {
    ControlSocket::Timeouts t;
    t.handshake = 2000ms;
    return t;
}

// The failures fall into groups. Parsed JSON without the exact type "welcome" is an authentication
// failure; text that cannot be parsed, or is nested 5000 deep, is invalid data; a binary message,
// a close or one byte over the limit counts as a lost connection. A ping ahead of the welcome
// gives the timeout text even though a valid welcome follows.
TEST(ControlSocketHandshake, FirstMessageAfterTheAuth) {
    const struct {
        const char* name;
        std::vector<Frame> reply;
        std::optional<std::string> error;  // none: connected
    } cases[] = {
        {"welcome with extra members", {text(R"({"type":"welcome","server":"x","limits":[1,{"a":null}]})")}, {}},
        {"another type", {text(R"({"type":"hello"})")}, "课堂认证失败"},
        {"type in other case", {text(R"({"type":"Welcome"})")}, "课堂认证失败"},
        {"no type", {text(R"({"welcomed":true})")}, "课堂认证失败"},
        {"type not a text", {text(R"({"type":["welcome"]})")}, "课堂认证失败"},
        {"an array", {text(R"(["welcome"])")}, "课堂认证失败"},
        {"a bare text", {text(R"("welcome")")}, "课堂认证失败"},
        {"not JSON", {text(R"({"type":"welcome")")}, "课堂返回无效数据"},
        {"nested past any sane depth", {text(std::string(5000, '[') + std::string(5000, ']'))}, "课堂返回无效数据"},
        {"binary", {{Frame::Binary, R"({"type":"welcome"})"}}, "课堂连接已断开"},
        {"close", {{Frame::Close, ""}}, "课堂连接已断开"},
        {"over the message limit", {text(json_text_of(control::room::MAX_MESSAGE_BYTES + 1))}, "课堂连接已断开"},
        {"a ping first", {{Frame::Ping, ""}, WELCOME}, "课堂握手超时"},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer(c.reply);
        auto socket = ControlSocket::connect(peer.client(), Json::object(), short_handshake());
        // A connected case expects two texts at the peer, the auth and the resume; a refused one
        // expects the auth alone.
        if (!c.error) {
            EXPECT_TRUE(socket) << c.name << ": " << socket.error();
            // The resume follows the welcome.
            EXPECT_EQ(peer.received(2).size(), 2u) << c.name;
        } else {
            ASSERT_FALSE(socket) << c.name;
            EXPECT_EQ(socket.error(), *c.error) << c.name;
            // Nothing after a failed handshake: no resume.
            EXPECT_EQ(peer.received(1).size(), 1u) << c.name;
        }
    }
}

// The ticket comes from `wsTicket`, the session id from `snapshot.session.id`, the other two from
// `snapshot`. A value that cannot be reached becomes null: with `"session":"s"` there is no `id`
// to take, so `classSessionId` is null, while the cursor `[1]` beside it is copied as it stands.
TEST(ControlSocketHandshake, AuthAndResumeCopyTheJoinAnswer) {
    const struct {
        const char* name;
        Json answer;
        // Compared as exact text, so the order of the members and the compact spacing are part of
        // what is checked.
        const char* auth;
        const char* resume;
    } cases[] = {
        {"empty answer", Json::object(), R"({"type":"auth","protocol":"1.0","ticket":null})",
         R"({"type":"resume","classSessionId":null,"cursor":null,"snapshotToken":null})"},
        {"values as they are",
         Json::parse(R"({"wsTicket":"t-1","snapshot":{"session":{"id":"s-1","status":"live"},
                         "cursor":"c9","snapshotToken":{"k":[1,2]}}})"),
         R"({"type":"auth","protocol":"1.0","ticket":"t-1"})",
         R"({"type":"resume","classSessionId":"s-1","cursor":"c9","snapshotToken":{"k":[1,2]}})"},
        {"wrong types copied unchanged",
         Json::parse(R"({"wsTicket":7,"snapshot":{"session":"s","cursor":[1],"snapshotToken":false}})"),
         R"({"type":"auth","protocol":"1.0","ticket":7})",
         R"({"type":"resume","classSessionId":null,"cursor":[1],"snapshotToken":false})"},
        {"snapshot not an object", Json::parse(R"({"wsTicket":null,"snapshot":[1]})"),
         R"({"type":"auth","protocol":"1.0","ticket":null})",
         R"({"type":"resume","classSessionId":null,"cursor":null,"snapshotToken":null})"},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer({WELCOME});
        auto socket = ControlSocket::connect(peer.client(), c.answer, short_handshake());
        ASSERT_TRUE(socket) << c.name << ": " << socket.error();
        const auto texts = peer.received(2);
        // Stops the test before the two indexed reads below if the resume did not arrive in time.
        ASSERT_EQ(texts.size(), 2u) << c.name;
        EXPECT_EQ(texts[0], c.auth) << c.name;
        EXPECT_EQ(texts[1], c.resume) << c.name;
    }
}

// Reads until `n` results (a message's compact text, or "!" and a failure text) have
// come, skipping reads that deliver nothing.
std::vector<std::string> read_results(ControlSocket& socket, std::size_t n) {
    std::vector<std::string> out;
    const auto end = std::chrono::steady_clock::now() + core::scaled_wait(10s);
    // The deadline is checked between reads, so a read in progress is not cut short. When time
    // runs out the result has fewer than `n` entries and the caller's comparison fails.
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
        auto read = socket.read_json();
        // A failure is recorded and reading goes on, which lets a caller see whether messages
        // still arrive after it.
        if (!read) out.push_back("!" + read.error());
        else if (*read) out.push_back(read->value().dump());
    }
    return out;
}

TEST(ControlSocketReads, EveryMessageInOrderWithTheTextsOfItsFaults) {
    // Exactly the largest size accepted: two quotes and `MAX_MESSAGE_BYTES - 2` letters. The tests
    // with one byte more expect the connection to end.
    const std::string at_limit = json_text_of(control::room::MAX_MESSAGE_BYTES);
    // Six frames follow the welcome but five results are expected, since the ping delivers none.
    // `{bad` spoils just its own read, as `[3]` still arrives after it; the binary frame ends the
    // connection.
    ScriptedPeer peer({WELCOME, {Frame::Ping, ""}, text("[1,2]"), text(at_limit), text("{bad"), text("[3]"),
                       {Frame::Binary, "[4]"}});
    auto socket = ControlSocket::connect(peer.client(), Json::object(), short_handshake());
    ASSERT_TRUE(socket) << socket.error();
    const auto results = read_results(*socket, 5);
    const std::vector<std::string> expected = {"[1,2]", at_limit, "!课堂返回无效数据", "[3]", "!课堂连接已断开"};
    EXPECT_EQ(results, expected);
    // The ping was answered by the reads themselves.
    EXPECT_TRUE(peer.pong_arrived());
}

TEST(ControlSocketReads, EndsOfTheConnection) {
    const struct {
        const char* name;
        Frame last;
    } cases[] = {
        {"over the message limit", text(json_text_of(control::room::MAX_MESSAGE_BYTES + 1))},
        {"close from the service", {Frame::Close, ""}},
    };
    for (const auto& c : cases) {
        // The `{}` ahead of the ending frame shows that a message sent before the end is still
        // delivered.
        ScriptedPeer peer({WELCOME, text("{}"), c.last});
        auto socket = ControlSocket::connect(peer.client(), Json::object(), short_handshake());
        ASSERT_TRUE(socket) << c.name << ": " << socket.error();
        const std::vector<std::string> expected = {"{}", "!课堂连接已断开"};
        EXPECT_EQ(read_results(*socket, 2), expected) << c.name;
        // After a read has reported the end, sending fails with the same text, and `close` must
        // still be callable on the ended socket.
        EXPECT_EQ(socket->send_json(Json::object()).error(), "课堂连接已断开") << c.name;
        socket->close();
    }
}

// A quiet connection is not an error: the read succeeds with an empty optional, which callers must
// tell apart from both a message and a failure.
TEST(ControlSocketReads, SilenceDeliversNothing) {
    ScriptedPeer peer({WELCOME});
    auto socket = ControlSocket::connect(peer.client(), Json::object(), short_handshake());
    ASSERT_TRUE(socket) << socket.error();
    auto read = socket->read_json();
    ASSERT_TRUE(read) << read.error();
    EXPECT_FALSE(read->has_value());
    // The socket is still open: a send reaches the service.
    ASSERT_TRUE(socket->send_json(Json{{"type", "ping"}}));
    // The third text, after the auth and the resume. If it did not arrive in time, `back()` would
    // be an earlier text and the comparison would fail.
    EXPECT_EQ(peer.received(3).back(), R"({"type":"ping"})");
}

// https becomes wss and http becomes ws, and an explicit port such as 8080 is kept. The path of
// the base is replaced, not extended: `/api/` does not appear in the result.
TEST(ControlSocketUrl, SchemeHostAndPortOfTheBaseAddress) {
    const struct {
        const char* base;
        const char* url;
    } cases[] = {
        {"https://class.example.org/", "wss://class.example.org/v1/control"},
        {"https://class.example.org/api/", "wss://class.example.org/v1/control"},
        {"http://10.0.0.2:8080/", "ws://10.0.0.2:8080/v1/control"},
    };
    for (const auto& c : cases) {
        auto url = ControlSocket::control_url(*core::url::parse(c.base));
        ASSERT_TRUE(url) << c.base;
        EXPECT_EQ(*url, c.url) << c.base;
    }
}

}  // namespace
