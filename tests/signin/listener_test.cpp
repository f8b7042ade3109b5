// The loopback listener, driven with raw requests over real sockets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "control/auth/listener.hpp"

namespace {

using namespace control::auth;
using namespace std::chrono_literals;

// Sends hand-written HTTP bytes to a CallbackListener and compares its replies byte for byte.
// Waiting opens a listener and runs its wait() on a second thread, while the test thread connects
// through connect_to, send_text and read_all, or through roundtrip, which joins the three. A
// refused callback gets INVALID and leaves the wait running; an accepted code, a provider error, a
// cancel or the time limit ends it. A test that expects an end therefore reads the reply first and
// then takes the outcome from Waiting::result, and needs a fresh Waiting for another one.
const std::string STATE = "state-0123456789-0123456789-0123456789-abcd";
const std::string ISSUER = "https://id.example/realms/yalo";

// Builds the whole reply, headers in their exact order, because the tests compare complete
// strings. Content-Length is counted from the text: "Login cancelled." gives 16.
std::string reply_of(int status, std::string_view text) {
    return "HTTP/1.1 " + std::to_string(status) +
           " Result\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n"
           "Content-Length: " +
           std::to_string(text.size()) + "\r\n\r\n" + std::string(text);
}
const std::string INVALID = reply_of(400, "Invalid login callback.");
const std::string CANCELLED = reply_of(400, "Login cancelled.");
const std::string RECEIVED = reply_of(200, "Login received. You can return to Yalo.");

// On loopback the kernel completes the connection from the listen queue, so this returns even
// while the listener is still busy with an earlier peer.
int connect_to(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

void send_text(int fd, std::string_view text) {
    // send may take just part of the text, so the rest is sent again from where it stopped. The
    // listener may close before it has read everything; MSG_NOSIGNAL turns that into an error
    // return instead of a SIGPIPE that would end the test process.
    while (!text.empty()) {
        ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Everything the listener writes until it closes the connection.
std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        // The ten seconds apply to one wait for data, not to the whole reply, and lie far above
        // the 400 ms head deadline set in fast(). On a time-out or a reset the bytes read so far
        // are returned, so a comparison fails rather than the test hanging.
        if (poll(&p, 1, 10000) <= 0) break;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::string roundtrip(int port, std::string_view request) {
    int fd = connect_to(port);
    send_text(fd, request);
    std::string reply = read_all(fd);
    close(fd);
    return reply;
}

// The thread started in the constructor body uses listener and cancel through this, so both are
// initialised before it starts and the object has to stay where it is. Being declared after them,
// result is destroyed first.
struct Waiting {
    CallbackListener listener;
    std::atomic<bool> cancel{false};
    std::future<core::Result<std::string>> result;

    explicit Waiting(ListenerOptions options = fast()) : listener(std::move(*CallbackListener::open())) {
        result = std::async(std::launch::async, [this, options] {
            return listener.wait(STATE, ISSUER, cancel, options);
        });
    }
    ~Waiting() {
        // A test may leave with the wait still running. Without the cancel, the wait here would
        // last until the listener's own time limit. After get() the future is no longer valid, and
        // waiting on it is not allowed.
        cancel = true;
        if (result.valid()) result.wait();
    }
    static ListenerOptions fast() {
        ListenerOptions options;
        options.poll_interval = 5ms;
        options.head_deadline = 400ms;
        return options;
    }
    std::string get(std::string_view request) {
        // The argument is the request target, put into the line as it stands, so a case can pass
        // an absolute URL or a target without "/".
        return "GET " + std::string(request) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    }
};

TEST(Listener, RedirectUriNamesTheLoopbackPort) {
    auto listener = CallbackListener::open();
    ASSERT_TRUE(listener);
    EXPECT_GT(listener->port(), 0);
    EXPECT_EQ(listener->redirect_uri(), "http://127.0.0.1:" + std::to_string(listener->port()) + "/callback");
}

// One wait serves all the cases, so a case that wrongly ended it would also spoil those after it.
// The valid callback at the end shows that the listener still works after the refusals.
TEST(Listener, InvalidCallbacksAreAnsweredAndTheWaitGoesOn) {
    Waiting waiting;
    const int port = waiting.listener.port();
    const std::string ok = "state=" + STATE + "&code=abc";
    struct Case {
        const char* name;
        std::string request;
    } cases[] = {
        {"POST", "POST /callback?" + ok + " HTTP/1.1\r\n\r\n"},
        {"lower-case get", "get /callback?" + ok + " HTTP/1.1\r\n\r\n"},
        {"no target", "GET\r\n\r\n"},
        {"no query", "GET /callback HTTP/1.1\r\n\r\n"},
        {"other path", waiting.get("/other?" + ok)},
        {"absolute target", waiting.get("http://127.0.0.1:" + std::to_string(port) + "/callback?" + ok)},
        {"target without '/'", waiting.get("callback?" + ok)},
        {"another host's form", waiting.get("//evil.example/callback?" + ok)},
        {"path below the callback", waiting.get("/callback/x?" + ok)},
        {"dot segments to the callback", waiting.get("/x/../callback?" + ok)},
        {"missing state", waiting.get("/callback?code=abc")},
        {"wrong state", waiting.get("/callback?state=x&code=abc")},
        {"state twice, both right", waiting.get("/callback?" + ok + "&state=" + STATE)},
        {"wrong iss", waiting.get("/callback?" + ok + "&iss=" + ISSUER + "/")},
        {"error with a wrong state", waiting.get("/callback?state=x&error=access_denied")},
        {"empty code", waiting.get("/callback?state=" + STATE + "&code=")},
        {"code of 4096 bytes", waiting.get("/callback?state=" + STATE + "&code=" + std::string(4096, 'c'))},
        // Each ill-formed byte is read as U+FFFD, three bytes: 1366 of them are too long.
        {"code of 1366 ill-formed bytes", waiting.get("/callback?state=" + STATE + "&code=" + [] {
             // 1366 replacement characters of three bytes make 4098 bytes once decoded, above the
             // 4095 that are accepted below; 1365 would make exactly 4095.
             std::string escapes;
             for (int i = 0; i < 1366; ++i) escapes += "%FF";
             return escapes;
         }())},
        {"empty head", ""},
        {"not UTF-8", "GET /callback?state=\xff HTTP/1.1\r\n\r\n"},
        // Cut at 8 KiB, the head is read as far as it came: here a code far too long.
        {"oversized head", waiting.get("/callback?state=" + STATE + "&code=" + std::string(9000, 'c'))},
    };
    for (const auto& c : cases) {
        int fd = connect_to(port);
        send_text(fd, c.request);
        // Ends the request without closing the socket for reading. The empty head sends nothing,
        // so without this the listener would have to sit out its head deadline.
        shutdown(fd, SHUT_WR);
        EXPECT_EQ(read_all(fd), INVALID) << c.name;
        close(fd);
    }
    EXPECT_EQ(waiting.result.wait_for(0s), std::future_status::timeout) << "invalid callbacks do not end the wait";
    // The longest code shown to pass, one byte below the refused 4096. The escaped iss decodes to
    // exactly ISSUER; other tests leave iss out and are accepted as well.
    std::string code(4095, 'c');
    EXPECT_EQ(roundtrip(port, waiting.get("/callback?state=" + STATE + "&iss=https%3A%2F%2Fid.example%2Frealms%2Fyalo"
                                                                      "&code=" + code)),
              RECEIVED);
    auto result = waiting.result.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, code);
}

// Names and values are read as a form: "+" is a space, escapes are bytes, and the bytes
// are UTF-8 with every ill-formed part one U+FFFD.
TEST(Listener, CodeIsDecodedAsAForm) {
    const std::string bad = "\xEF\xBF\xBD";
    // An ill-formed part is as long as a sequence could still have been valid: E2 82 is one
    // cut-off character and gives one U+FFFD, while C0 can start nothing, so C0 AF gives two.
    // "%zz" is no escape and stays as written, and a leading byte order mark is kept.
    const std::pair<std::string, std::string> cases[] = {
        {"code=a+b%2Fc%zz", "a b/c%zz"},
        {"code=%2B+", "+ "},
        {"co%64e=x", "x"},
        {"code=%E2%82%ACx", "\xE2\x82\xAC" "x"},
        {"code=%FF", bad},
        {"code=a%E2%82", "a" + bad},
        {"code=%F0%9F%98b", bad + "b"},
        {"code=%C0%AF", bad + bad},
        {"code=%ED%A0%80", bad + bad + bad},
        {"code=%EF%BB%BFa", "\xEF\xBB\xBF" "a"},
        {"code=%FF%FF", bad + bad},
    };
    for (const auto& [query, code] : cases) {
        Waiting waiting;
        EXPECT_EQ(roundtrip(waiting.listener.port(), waiting.get("/callback?" + query + "&state=" + STATE)), RECEIVED)
            << query;
        auto result = waiting.result.get();
        ASSERT_TRUE(result) << query;
        EXPECT_EQ(*result, code) << query;
    }
}

// The request line's words stand apart by runs of any Unicode white space, not only
// ASCII blanks; without any the method is not "GET".
TEST(Listener, RequestLineSplitsAtAnyWhiteSpace) {
    // Some accepted lines end after the target, so the HTTP version is not required.
    const std::string target = "/callback?state=" + STATE + "&code=abc";
    struct Case {
        const char* name;
        std::string line;
        bool received;
    } cases[] = {
        {"tab", "GET\t" + target + "\tHTTP/1.1", true},
        {"a run of blanks", "GET   " + target + " \t HTTP/1.1", true},
        {"no-break space", "GET\xC2\xA0" + target + "\xC2\xA0HTTP/1.1", true},
        {"ideographic space", "GET\xE3\x80\x80" + target, true},
        {"vertical tab", "GET\v" + target, true},
        {"none", "GET" + target + " HTTP/1.1", false},
        {"a character that is not white space", "GET\xC2\xB7" + target, false},
    };
    for (const auto& c : cases) {
        Waiting waiting;
        EXPECT_EQ(roundtrip(waiting.listener.port(), c.line + "\r\n\r\n"), c.received ? RECEIVED : INVALID) << c.name;
        // A refused request leaves the wait running, so get() would block here; the destructor
        // cancels it instead.
        if (!c.received) continue;
        auto result = waiting.result.get();
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(*result, "abc") << c.name;
    }
}

// The cut at "#" comes before the query is read, so the second case does not count as two codes.
// An escaped %23 is no cut and becomes part of the code, as in "x#y".
TEST(Listener, FragmentIsNoPartOfTheCode) {
    const std::pair<std::string, std::string> cases[] = {
        {"/callback?state=" + STATE + "&code=abc#frag", "abc"},
        {"/callback?state=" + STATE + "&code=abc#&code=other", "abc"},
        {"/callback?code=x%23y&state=" + STATE + "#", "x#y"},
    };
    for (const auto& [target, code] : cases) {
        Waiting waiting;
        EXPECT_EQ(roundtrip(waiting.listener.port(), waiting.get(target)), RECEIVED) << target;
        auto result = waiting.result.get();
        ASSERT_TRUE(result) << target;
        EXPECT_EQ(*result, code) << target;
    }
}

// With the right state, an error ends the wait and gets the cancelled reply; the same error with a
// wrong state is among the invalid callbacks above.
TEST(Listener, ProviderErrorEndsTheSignIn) {
    Waiting waiting;
    EXPECT_EQ(roundtrip(waiting.listener.port(), waiting.get("/callback?error=access_denied&state=" + STATE)),
              CANCELLED);
    auto result = waiting.result.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "登录未完成，请重试");
}

TEST(Listener, SilentAndSlowPeersGetOneDeadline) {
    Waiting waiting;
    const int port = waiting.listener.port();
    // Connected, sends nothing, keeps the connection open.
    int silent = connect_to(port);
    EXPECT_EQ(read_all(silent), INVALID);
    close(silent);
    // Sends its head a byte at a time, each byte well within the per-read time-out,
    // but the whole head takes longer than the connection's deadline.
    int slow = connect_to(port);
    auto sender = std::async(std::launch::async, [slow] {
        // The head is 86 bytes, so at 40 ms a byte it takes about 3.4 seconds against a deadline
        // of 400 ms.
        std::string head = "GET /callback?state=" + STATE + "&code=slow HTTP/1.1\r\n\r\n";
        for (char c : head) {
            if (send(slow, &c, 1, MSG_NOSIGNAL) != 1) return;
            std::this_thread::sleep_for(40ms);
        }
    });
    EXPECT_EQ(read_all(slow), INVALID);
    // The sender must be done before the close: the next connection could get the same descriptor
    // number, and leftover bytes would go into it.
    sender.wait();
    close(slow);
    EXPECT_EQ(roundtrip(port, waiting.get("/callback?state=" + STATE + "&code=fast")), RECEIVED);
    auto result = waiting.result.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "fast");
}

TEST(Listener, CancelAndTimeLimit) {
    {
        Waiting waiting;
        waiting.cancel = true;
        auto result = waiting.result.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "已取消登录");
    }
    auto options = Waiting::fast();
    // No peer connects, so the wait can end just by this limit, with a message different from the
    // one for a cancel.
    options.wait_limit = 30ms;
    Waiting waiting(options);
    auto result = waiting.result.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "登录超时，请重新登录");
}

}  // namespace
