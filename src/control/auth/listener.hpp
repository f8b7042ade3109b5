#pragma once
// The loopback redirect listener of a browser sign-in: TCP on 127.0.0.1 with a
// system-chosen port, polled without blocking (Boost.Asio), one callback request read strictly
// and answered in plain text.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace control::auth {

struct ListenerOptions {
    std::chrono::milliseconds wait_limit{180000};  // for the browser to come back
    std::chrono::milliseconds poll_interval{50};
    // One overall deadline for reading a connection's whole request head, so that a
    // slow local peer cannot hold off cancel and the wait limit.
    std::chrono::milliseconds head_deadline{3000};
    std::chrono::milliseconds write_timeout{2000};
};

struct CallbackOutcome {
    enum Kind { Code, ProviderError, Invalid } kind = Invalid;
    std::string text;  // the code, or the reason an invalid callback was refused
};

inline constexpr std::string_view REPLY_RECEIVED = "Login received. You can return to Yalo.";
inline constexpr std::string_view REPLY_CANCELLED = "Login cancelled.";
inline constexpr std::string_view REPLY_INVALID = "Invalid login callback.";

class CallbackListener {
public:
    // Binds 127.0.0.1:0 without blocking: "无法启动本机登录回调" or
    // "无法获取登录回调地址".
    static core::Result<CallbackListener> open();
    CallbackListener(CallbackListener&& other) noexcept;
    CallbackListener& operator=(CallbackListener&&) = delete;
    ~CallbackListener();

    int port() const { return port_; }
    // "http://127.0.0.1:{port}/callback"
    std::string redirect_uri() const;

    // Waits for the browser's callback and returns its code, or "已取消登录",
    // "登录超时，请重新登录", "登录回调失败", "登录未完成，请重试".
    core::Result<std::string> wait(std::string_view expected_state, std::string_view issuer,
                                   const std::atomic<bool>& cancel, const ListenerOptions& options) const;

private:
    struct Socket;
    explicit CallbackListener(std::unique_ptr<Socket> socket);
    std::unique_ptr<Socket> socket_;
    int port_ = 0;
};

}  // namespace control::auth
