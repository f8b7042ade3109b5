#pragma once
// The control WebSocket of one joined room. Asynchronous Beast operations run on the
// socket's own io_context, driven with run_for: a read that has not finished when
// its deadline passes stays pending and is picked up by the next read, so a short
// read deadline never cuts a frame in half.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "control/client.hpp"
#include "core/result.hpp"

namespace control::room {

inline constexpr std::size_t MAX_MESSAGE_BYTES = 262'144;

// Ends the worker's current read at once, so that a command the UI just queued goes
// out in this turn instead of after the read's 100 ms. Any thread may poke it.
class ReadWake {
public:
    void poke();
    // True once after a poke (the worker's side).
    bool take() { return pending_.exchange(false); }
    bool pending() const { return pending_.load(); }

private:
    friend class ControlSocket;
    std::mutex mutex_;
    std::atomic<bool> pending_{false};
    const void* owner_ = nullptr;   // the socket whose reads it ends
    std::function<void()> stop_;    // stops that socket's event loop
};

class ControlSocket {
public:
    struct Timeouts {
        std::chrono::milliseconds connect{3000};
        std::chrono::milliseconds handshake{5000};  // every read and write until open
        std::chrono::milliseconds write{5000};
        std::chrono::milliseconds read{100};        // once open
    };

    // Opens the room's control socket: "v1/control" under the client's base address,
    // auth with the join answer's ticket, welcome, resume.
    static core::Result<ControlSocket> connect(const ControlClient& client, const Json& join_answer);
    static core::Result<ControlSocket> connect(const ControlClient& client, const Json& join_answer,
                                               const Timeouts& timeouts);

    // Only the TCP connection and the WebSocket opening handshake to `path` under the
    // base address (benchmarks and tests of the bare socket).
    static core::Result<ControlSocket> open(const Url& base, std::string_view path, const Timeouts& timeouts);

    // "ws" for http, "wss" for https, the same host and port, the path "v1/control".
    static core::Result<std::string> control_url(const Url& base);

    // A message; none when nothing whole arrived within the read deadline; or a failure.
    core::Result<std::optional<Json>> read_json();
    core::Status send_json(const Json& value);
    // From now on a poke of `wake` ends this socket's current or next read early
    // (the read then reports no message).
    void set_wake(std::shared_ptr<ReadWake> wake);
    // Close frame without a status code; failures ignored.
    void close();

    ControlSocket(ControlSocket&&) noexcept;
    ControlSocket& operator=(ControlSocket&&) noexcept;
    ~ControlSocket();  // drops the connection without a close frame

    struct Impl;

private:
    explicit ControlSocket(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

namespace texts {
inline constexpr std::string_view DISCONNECTED = "课堂连接已断开";
inline constexpr std::string_view INVALID_DATA = "课堂返回无效数据";
}  // namespace texts

}  // namespace control::room
