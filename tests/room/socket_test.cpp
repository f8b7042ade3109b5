// The control socket against peers that stall: each timeout ends its call with the
// socket's text, and the socket stays safe to use, close and drop afterwards (its
// handlers keep what they write to; the sanitizer pass checks that).
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/websocket.hpp>

#include "control/room/socket.hpp"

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
    explicit DeafPeer(bool websocket) : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
        thread_ = std::thread([this, websocket] {
            while (true) {
                boost::system::error_code ec;
                tcp::socket s(io_);
                acceptor_.accept(s, ec);
                if (ec) return;
                if (websocket) {
                    streams_.emplace_back(std::move(s));
                    streams_.back().accept(ec);
                } else {
                    sockets_.push_back(std::move(s));
                }
            }
        });
    }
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
    std::vector<tcp::socket> sockets_;
    std::vector<websocket::stream<tcp::socket>> streams_;
    std::thread thread_;
};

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

TEST(ControlSocketStalls, PeerThatStopsReadingEndsTheWrites) {
    DeafPeer peer(true);
    ControlSocket::Timeouts timeouts;
    timeouts.handshake = 300ms;  // also the write limit of a socket that only opened
    auto socket = ControlSocket::open(peer.url(), "v1/control", timeouts);
    ASSERT_TRUE(socket) << socket.error();
    const control::Json big = {{"pad", std::string(200'000, 'x')}};
    std::optional<std::string> failure;
    for (int i = 0; i < 500 && !failure; ++i)
        if (auto sent = socket->send_json(big); !sent) failure = sent.error();
    ASSERT_TRUE(failure) << "the peer's buffers never filled";
    EXPECT_EQ(*failure, "课堂连接已断开");
    // Whatever the stalled write left behind, the socket goes on answering.
    auto read = socket->read_json();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "课堂连接已断开");
    EXPECT_EQ(socket->send_json(control::Json::object()).error(), "课堂连接已断开");
    socket->close();
}

}  // namespace
