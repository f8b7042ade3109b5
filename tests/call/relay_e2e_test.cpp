// Two call hosts meet on the relay: they see each other's synthetic picture and
// exchange custom messages; a forged or expired signature is refused.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "rtc/engine.hpp"
#include "rtc/relay_engine.hpp"
#include "rtc_auth/credentials.hpp"
#include "scene/media/native_host.hpp"
#include "scene/media/session_core.hpp"
#include "yalo_rtc.h"

namespace {

using namespace std::chrono_literals;
using scene::media::MediaSessionCore;
using scene::media::NativeHost;

// Shared by both sides: the relay process receives it in its environment and credentials() signs
// with it, so a signature made with another key must be refused.
constexpr const char* SECRET = "relay-test-secret";
constexpr std::uint32_t APP_ID = 1400000001;

std::uint64_t unix_now() { return static_cast<std::uint64_t>(std::time(nullptr)); }

// Runs the relay script as a child process and learns its address from the first line it prints.
// If any step fails, url() stays empty, which the fixture's SetUp() turns into a test failure.
class Relay {
public:
    Relay() {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            // Set after the fork, so only the child's environment gets the secret. Port 0 lets the
            // system choose a free port, which is why the address has to be read back.
            setenv("YALO_RTC_SECRET", SECRET, 1);
            execl("/usr/bin/python3", "python3", YALO_RELAY_SCRIPT, "--port", "0", static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit skips the exit handlers and stdio buffers copied
            // from the test process; the closed pipe then ends the parent's wait for a line.
            _exit(127);
        }
        // The parent must close its copy of the write end, or fgets would never see end of file
        // when the child dies without printing.
        close(out[1]);
        FILE* in = fdopen(out[0], "r");
        char line[256] = {};
        if (in && std::fgets(line, sizeof line, in)) {
            std::string text(line);
            auto at = text.find("ws://");
            if (at != std::string::npos) url_ = text.substr(at, text.find_first_of("\r\n", at) - at);
        }
        if (in) std::fclose(in);
    }
    ~Relay() {
        // The guard matters: pid_ is -1 when the pipe or fork failed, and kill(-1) would signal
        // every process the user may signal. waitpid then reaps the child so that no zombie
        // remains.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& url() const { return url_; }

private:
    pid_t pid_ = -1;
    std::string url_;
};

// Shares one relay among all tests of the suite; each test creates its own hosts or raw members
// against it.
class RelayCall : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        relay_ = new Relay();
        // The address goes into the environment before any test body runs, so it is there when the
        // first host is created.
        setenv(rtc::RELAY_URL_VARIABLE, relay_->url().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete relay_;
        relay_ = nullptr;
    }
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against an
    // empty address.
    void SetUp() override { ASSERT_FALSE(relay_->url().empty()) << "the relay did not start"; }

    // Signs on the spot for the given user. The defaults give a valid signature; another secret or
    // an earlier time makes the refused ones. The default time is evaluated anew at each call.
    static rtc_auth::RtcCredentials credentials(const std::string& user, const std::string& secret = SECRET,
                                                std::uint64_t at = unix_now()) {
        rtc_auth::RtcCredentials c;
        c.sdk_app_id = APP_ID;
        c.user_id = user;
        c.user_sig = rtc_auth::sign_user_sig(secret, APP_ID, user, at);
        return c;
    }

    // Calls the predicate about every 10 ms on the calling thread, so predicates may drive the
    // hosts as a side effect. The last call after the deadline catches a condition that came true
    // during the final sleep.
    template <class Pred>
    static bool wait_for(Pred pred, std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (pred()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return pred();
    }

    static Relay* relay_;
    int window_ = 0;  // any non-null handle
};

Relay* RelayCall::relay_ = nullptr;

// The column of the bright bar's centre in the first row of a BGRA test picture.
int bar_position(const scene::media::RtcFrame& frame) {
    int left = -1, right = -1;
    for (std::uint32_t x = 0; x < frame.width; ++x) {
        // Four bytes per pixel with blue first; the bar counts as present where blue is above 200.
        if (frame.pixels[x * 4] > 200) {
            if (left < 0) left = static_cast<int>(x);
            right = static_cast<int>(x);
        }
    }
    if (left < 0) return -1;
    // The centre lies 21 columns inside either edge, and the right edge is used unless the bar
    // touches the picture's end. Bright columns 100 to 142 give 142 - 21 = 121. In a 640-wide
    // picture a bar cut off at columns 610 to 639 has no true right edge, so the left one gives
    // 631.
    return right < static_cast<int>(frame.width) - 1 ? right - 21 : left + 21;
}

TEST_F(RelayCall, TwoHostsSeeEachOthersPictureAndExchangeMessages) {
    // Declared before alice because her diagnostics port appends to it by reference and must not
    // outlive it.
    std::vector<std::pair<std::string, std::string>> events;
    MediaSessionCore::Ports ports;
    ports.make_host = [this] { return NativeHost::create(&window_); };
    ports.diagnostics = [&](std::string_view name, nlohmann::ordered_json data) {
        events.emplace_back(std::string(name), data.dump());
    };
    ports.test_room = [] { return std::optional<std::string>("e2e-room"); };
    ports.load_credentials = [] { return core::Result<rtc_auth::RtcCredentials>(credentials("alice")); };
    MediaSessionCore alice(std::move(ports));

    ASSERT_TRUE(alice.join_test_room("lesson-1", true));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].first, "native-join");
    // Compares the exact text, key order included; ordered_json keeps the order of insertion.
    EXPECT_EQ(events[0].second, R"({"synthetic":true,"audio":true,"video":true})");

    // Bob is a bare host without a session around him, so the test reads his state and frames
    // directly.
    auto bob = NativeHost::create(&window_);
    bob->enter_room(credentials("bob"), "e2e-room", true, true, true);

    // Both are in the room and take up each other's video.
    ASSERT_TRUE(wait_for([&] {
        // Each round calls into both sides, alice through poll() and bob through state(). The
        // defaults count a missing key as not ready yet.
        alice.poll();
        auto s = bob->state();
        return alice.phase() == 2 && alice.status().value("remoteVideo", false) && s.value("phase", 0) == 2 &&
               s.value("remoteVideo", false);
    })) << alice.status().dump() << "\n" << bob->state().dump();
    EXPECT_EQ(alice.status()["remoteUser"], "bob");
    EXPECT_EQ(bob->state()["remoteUser"], "alice");

    // Bob sees alice's moving bar with growing sequence numbers.
    std::vector<std::uint8_t> scratch;
    // Passed to copy_frame as the last number seen, and moved on with each frame so that the next
    // one must be newer.
    std::uint64_t last_seq = 0;
    std::set<int> positions;
    int frames = 0;
    ASSERT_TRUE(wait_for([&] {
        alice.poll();  // her host's step sends her picture
        bob->state();
        if (auto f = bob->copy_frame("alice", last_seq, scratch)) {
            EXPECT_GT(f->seq, last_seq);
            last_seq = f->seq;
            EXPECT_EQ(f->width, 640u);
            EXPECT_EQ(f->height, 360u);
            positions.insert(bar_position(*f));
            ++frames;
        }
        // Three different bar positions among at least five frames show that the picture moves and
        // is not one frame sent again and again.
        return frames >= 5 && positions.size() >= 3;
    })) << frames << " frames, " << positions.size() << " bar positions";
    // bar_position() returns -1 for a row without a bar, so this requires a bar in each frame
    // taken.
    EXPECT_EQ(positions.count(-1), 0u);

    // Alice's session caches her own preview and bob's picture.
    ASSERT_TRUE(wait_for([&] {
        alice.poll();
        return alice.cached_frames() == 2 && alice.frames_received() >= 4;
    }));
    EXPECT_NE(alice.video_frame({"e2e-room", "bob"}), nullptr);
    EXPECT_TRUE(alice.status().value("firstRemote", false));

    // Custom messages of both command ids, both ways.
    auto* a = static_cast<NativeHost*>(alice.host().get());
    // The payloads differ in length and filling, so messages delivered under the wrong command id
    // would fail the comparisons.
    std::vector<std::uint8_t> ink(300, 0x33), view(136, 0x44);
    ink[0] = 'T';
    ASSERT_TRUE(a->send_message(3, ink));
    ASSERT_TRUE(a->send_message(4, view));
    std::optional<NativeHost::Message> m3, m4;
    ASSERT_TRUE(wait_for([&] {
        alice.poll();
        // Each message is popped only until it has arrived. Without the check a later round would
        // overwrite the received message with an empty result while waiting for the other.
        if (!m3) m3 = bob->pop_message(3);
        if (!m4) m4 = bob->pop_message(4);
        return m3 && m4;
    }));
    EXPECT_EQ(m3->sender, "alice");
    EXPECT_EQ(m3->data, ink);
    EXPECT_EQ(m4->data, view);
    ASSERT_TRUE(bob->send_message(4, std::vector<std::uint8_t>(136, 0x55)));
    std::optional<NativeHost::Message> back;
    ASSERT_TRUE(wait_for([&] {
        bob->state();
        return (back = a->pop_message(4)).has_value();
    }));
    EXPECT_EQ(back->sender, "bob");
    EXPECT_EQ(back->data, std::vector<std::uint8_t>(136, 0x55));

    // Statistics arrive and count the synthetic tone.
    ASSERT_TRUE(wait_for([&] {
        alice.poll();
        // Alice must be polled in the same loop while the test waits for bob's received-audio
        // count to rise above zero.
        return bob->state().value("rxAudio", 0) > 0;
    }, 5s)) << bob->state().dump();

    // Hanging up: alice returns to idle, bob sees her leave.
    alice.hang_up();
    // The cached pictures are gone as soon as hang_up() returns, while reaching phase 0 may take
    // further polls.
    EXPECT_EQ(alice.cached_frames(), 0u);
    ASSERT_TRUE(wait_for([&] {
        alice.poll();
        return alice.phase() == 0;
    }));
    EXPECT_TRUE(alice.status().value("exitSeen", false));
    // The default is true, so a missing key does not pass for her having left.
    ASSERT_TRUE(wait_for([&] { return !bob->state().value("remotePresent", true); }));
    EXPECT_FALSE(bob->state().value("remoteVideo", true));
    bool wrote_state = false;
    for (auto& [name, data] : events) wrote_state |= name == "media-state";
    EXPECT_TRUE(wrote_state);
}

TEST_F(RelayCall, ForgedAndExpiredSignaturesAreRefused) {
    // Each case has one defect. The first is fresh but made with another key; the second has the
    // right key but was signed 3600 s ago, which is the whole lifetime sign_user_sig gives, so it
    // has just run out.
    for (const auto& creds : {credentials("mallory", "not-the-secret"), credentials("late", SECRET, unix_now() - 3600)}) {
        auto host = NativeHost::create(&window_);
        host->enter_room(creds, "e2e-room", true, true, true);
        nlohmann::ordered_json state;
        ASSERT_TRUE(wait_for([&] {
            state = host->state();
            // Phase 0 is the idle state after the refusal; the default of 1 keeps a missing key
            // from ending the wait early.
            return state.value("phase", 1) == 0;
        })) << state.dump();
        EXPECT_EQ(state["error"], rtc::ERR_SIGNATURE_REFUSED);
        EXPECT_EQ(state["status"], "腾讯入房失败");
    }
}

// A bare relay member, to act as a peer the engine would never be.
class RawMember {
public:
    // Connects, completes the WebSocket handshake and sends the join message, all blocking. The
    // relay's answer is left unread, so a test calls read() once to know that the member has
    // joined.
    RawMember(const std::string& url, const std::string& user, const std::string& sig) : ws_(io_) {
        namespace asio = boost::asio;
        // Skips the five characters of the scheme and takes everything up to the next slash as
        // host and port. The URL needs that slash, since the handshake target is cut from there.
        const auto hostport = url.substr(5, url.find('/', 5) - 5);
        const auto colon = hostport.rfind(':');
        asio::ip::tcp::resolver resolver(io_);
        asio::connect(ws_.next_layer(), resolver.resolve(hostport.substr(0, colon), hostport.substr(colon + 1)));
        ws_.handshake(hostport, url.substr(url.find('/', 5)));
        nlohmann::json join = {{"type", "join"}, {"appId", APP_ID}, {"userId", user}, {"userSig", sig},
                               {"roomId", "kick-room"}};
        ws_.text(true);
        ws_.write(boost::asio::buffer(join.dump()));
    }
    void send_binary(const std::string& bytes) {
        // The message type is a setting of the stream that stays for later writes, so each send
        // sets it again.
        ws_.binary(true);
        ws_.write(boost::asio::buffer(bytes));
    }
    void send_text(const std::string& text) {
        ws_.text(true);
        ws_.write(boost::asio::buffer(text));
    }
    // The next message; none when the connection ended or nothing came for a while (a
    // relay that stops answering fails the test instead of hanging it).
    std::optional<std::pair<bool, std::string>> read() {
        boost::beast::flat_buffer buffer;
        boost::beast::error_code ec;
        bool done = false;
        // A blocking read could not be given a time limit, so the read is asynchronous and
        // run_for() drives it for at most ten seconds.
        ws_.async_read(buffer, [&](boost::beast::error_code e, std::size_t) {
            ec = e;
            done = true;
        });
        // The context counts as stopped once it has run out of work in an earlier call; without
        // restart() the next run would return at once.
        io_.restart();
        io_.run_for(std::chrono::seconds(10));
        // The pending handler refers to this function's locals. Closing the socket cancels the
        // read, and running the context again lets the handler finish before they go out of scope.
        // The member cannot be used after that.
        if (!done) {
            ws_.next_layer().close(ec);
            io_.restart();
            io_.run();
            return std::nullopt;
        }
        if (ec) return std::nullopt;
        // The first part is true for a text message and false for a binary one.
        return std::make_pair(ws_.got_text(), boost::beast::buffers_to_string(buffer.data()));
    }

private:
    // Must stay before ws_, which is built on it and has to be destroyed first.
    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
};

// Nine leading bytes and 200 filling bytes. The list form keeps the zero bytes, at which a string
// built from a plain literal would end. The filling tells the receiver which connection sent the
// command.
std::string command(std::uint8_t fill) {
    std::string bytes{char(3), char(3), 0, 0, 0, 1, 0, 0, 0};
    return bytes + std::string(200, char(fill));
}

TEST_F(RelayCall, ReplacedConnectionIsClosedAndNoLongerHeardEvenWhenItsQueueIsFull) {
    RawMember old_bob(relay_->url(), "bob", credentials("bob").user_sig);
    // Waiting for the answer fixes the order: this connection is a member before the second one
    // joins under the same user id.
    ASSERT_TRUE(old_bob.read());  // joined
    RawMember carol(relay_->url(), "carol", credentials("carol").user_sig);
    ASSERT_TRUE(carol.read());  // joined
    // Old bob reads nothing: carol's large pictures fill his socket and then his queue.
    const std::string picture = std::string(1, char(1)) + std::string(1 << 20, 'p');
    // About 120 MiB in all, far more than socket buffers usually hold.
    for (int i = 0; i < 120; ++i) carol.send_binary(picture);

    RawMember new_bob(relay_->url(), "bob", credentials("bob").user_sig);
    ASSERT_TRUE(new_bob.read());  // joined

    // The replaced connection goes on talking, then reads until it hears why it was replaced.
    old_bob.send_binary(command(0xAA));
    // The ping marks the end of what old bob sends. The loop below stops at a pong, or when read()
    // reports that the connection ended or went quiet.
    old_bob.send_text(R"({"type":"ping","t":1})");
    bool kicked = false;
    while (auto m = old_bob.read()) {
        // Only text messages are searched, so the large pictures still waiting in the stream are
        // passed over.
        if (m->first && m->second.find("kicked") != std::string::npos) kicked = true;
        if (m->first && m->second.find("pong") != std::string::npos) break;
    }
    EXPECT_TRUE(kicked);

    // Sent after the old connection's command and used as an end marker: carol reads until 0xBB
    // arrives, and any 0xAA met on the way fails the test.
    new_bob.send_binary(command(0xBB));
    bool heard_new = false;
    while (auto m = carol.read()) {
        if (m->first || m->second.size() < 5 + 200) continue;
        // The casts are needed because plain char may be signed, and 0xAA would then compare as a
        // negative number.
        EXPECT_NE(static_cast<unsigned char>(m->second.back()), 0xAA) << "the replaced connection was forwarded";
        if (static_cast<unsigned char>(m->second.back()) == 0xBB) {
            heard_new = true;
            break;
        }
    }
    EXPECT_TRUE(heard_new);
}

}  // namespace
