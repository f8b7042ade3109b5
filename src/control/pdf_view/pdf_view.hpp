#pragma once
// Shared PDF reading: the four requests of one PDF instance's reading state, the
// viewpoint range check and the per-instance client state `SharedReading`.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "control/room/session_client.hpp"
#include "model/reading.hpp"

namespace control::pdf_view {

using model::Anchor;
using model::ReadingIdentity;
using model::State;
using room::SessionClient;

struct ReadingMove {
    std::uint64_t control_epoch = 0;
    std::uint64_t sequence = 0;
    Anchor anchor;
};

core::Status check_anchor(const Anchor& anchor);

// GET without a body, POST (with the lease fields appended) with one; the answer is
// checked to be a sound state of the requested instance and session.
core::Result<State> send(const SessionClient& session, const core::Uuid& instance, std::string_view suffix,
                         std::optional<Json> body);
core::Result<State> renew(const SessionClient& session, const core::Uuid& instance, const State& state);
core::Result<State> update_view(const SessionClient& session, const core::Uuid& instance, const ReadingMove& move);
core::Result<State> set_control(const SessionClient& session, const core::Uuid& instance,
                                std::uint64_t expected_control_epoch, const std::optional<core::Uuid>& owner);

class SharedReading {
public:
    using Monotonic = std::chrono::steady_clock;
    struct Live {
        std::uint64_t control_epoch = 0;
        std::uint64_t sequence = 0;
        Anchor anchor;
        Monotonic::time_point arrived;
    };

    static core::Result<SharedReading> from_state(State state);
    // true: stored; false: ignored as older or identical.
    core::Result<bool> apply_state(State state);
    core::Result<ReadingMove> move_view(const Anchor& anchor, const ReadingIdentity& identity, std::int64_t now_ms);
    Anchor current_view(const ReadingIdentity& identity, std::int64_t now_ms) const {
        return current_view_at(identity, now_ms, Monotonic::now());
    }
    Anchor shared_view(std::int64_t now_ms) const { return shared_view_at(now_ms, Monotonic::now()); }
    Anchor current_view_at(const ReadingIdentity& identity, std::int64_t now_ms, Monotonic::time_point mono) const;
    Anchor shared_view_at(std::int64_t now_ms, Monotonic::time_point mono) const;

    // The shared board's slot for a live viewpoint that passed its checks.
    void set_live(Live live) { live_ = std::move(live); }
    void clear_live() { live_.reset(); }

    const State& confirmed() const { return confirmed_; }
    const std::optional<ReadingMove>& pending() const { return pending_; }
    const std::optional<Live>& live() const { return live_; }
    std::uint64_t local_sequence() const { return local_sequence_; }

private:
    State confirmed_;
    std::optional<ReadingMove> pending_;
    std::optional<Live> live_;
    std::uint64_t local_sequence_ = 0;
};

namespace texts {
inline constexpr std::string_view ANCHOR_RANGE = "PDF 视野锚点超出范围";
inline constexpr std::string_view BAD_EXPIRY = "PDF 控制权到期时间无效";
inline constexpr std::string_view WRONG_SOURCE = "PDF 视野响应来源不匹配";
inline constexpr std::string_view OTHER_INSTANCE = "PDF 视野属于另一个素材或课堂";
inline constexpr std::string_view SAME_REVISION = "同一 PDF 视野版本内容冲突";
inline constexpr std::string_view BACKWARDS = "PDF 视野版本倒退";
inline constexpr std::string_view LEASE_LOST = "PDF 阅读控制权已失效";
inline constexpr std::string_view SEQUENCE_LIMIT = "PDF 视野序号已达上限";
}  // namespace texts

}  // namespace control::pdf_view
