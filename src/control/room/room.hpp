#pragma once
// A joined live room: the shared room state, the command channel, the handle that the
// user interface holds, the session client of the current connection, the join and
// the room worker.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control/client.hpp"
#include "control/room/session_client.hpp"
#include "control/room/socket.hpp"
#include "core/result.hpp"

namespace control::room {

inline constexpr std::size_t CHAT_LIMIT = 500;
// The snapshot's "participants" and "hands" lists, far above any class: a flood of
// updates cannot grow them without end.
inline constexpr std::size_t ROSTER_LIMIT = 1000;

// A JSON document that the published copies of the room state share: a publish copies a
// pointer, not the document (the scene holds every stroke's head and is published with
// every event). Read it as a `const Json&`; assigning replaces it.
class SharedJson {
public:
    SharedJson();
    SharedJson(Json value) : value_(std::make_shared<const Json>(std::move(value))) {}
    SharedJson& operator=(Json value) {
        value_ = std::make_shared<const Json>(std::move(value));
        return *this;
    }
    operator const Json&() const { return *value_; }
    const Json& get() const { return *value_; }
    const std::shared_ptr<const Json>& shared() const { return value_; }

private:
    std::shared_ptr<const Json> value_;
};

// The ten fields of the shared room state; `RoomHandle::view` hands out the published one.
struct RoomState {
    std::string connection_id;
    std::vector<Json> chat;  // oldest first, at most 500
    std::string notice;
    std::string lease_term;
    Json snapshot;
    SharedJson scene;
    Json participant;
    std::uint64_t change_count = 0;
    bool connected = false;
    bool command_pending = false;
};

// The state: its writers (the worker, and a command sent from the user interface) work
// on `state` under `mutex`, every write group bumping `change_count` by one and ending
// with a published copy. Readers take the published copy, shared, under a lock of its
// own that is held only to hand over a pointer: a read never waits for a writer.
struct RoomShared {
    std::mutex mutex;
    RoomState state;
    // Set by the worker thread as its last act (self-tests wait for it before the
    // process ends, so that no worker is still at work during static destruction).
    std::atomic<bool> worker_ended{false};

    // A write group: `state` under `mutex`, published when the group ends.
    class Write {
    public:
        explicit Write(RoomShared& shared) : shared_(shared), lock_(shared.mutex) {}
        ~Write() { shared_.publish_locked(); }
        Write(const Write&) = delete;
        Write& operator=(const Write&) = delete;
        RoomState* operator->() { return &shared_.state; }
        RoomState& operator*() { return shared_.state; }

    private:
        RoomShared& shared_;
        std::lock_guard<std::mutex> lock_;
    };
    Write write() { return Write(*this); }
    // The last published state (never null once the room was joined).
    std::shared_ptr<const RoomState> view() const;
    // Publishes `state`; the caller holds `mutex`.
    void publish_locked();

    void set_scene(Json scene);
    void replace_snapshot(std::vector<Json> chat, Json snapshot, std::optional<Json> scene);

private:
    mutable std::mutex view_mutex_;
    std::shared_ptr<const RoomState> view_;
    // Scenes replaced since they were published, freed by a later publish once no reader
    // holds them: a large scene is then let go of on the writer's thread, not on the UI
    // thread that dropped the last view showing it.
    std::vector<std::shared_ptr<const Json>> retired_;
};

// A bounded channel of capacity 1 between the UI (the only sender) and the worker
// (the only receiver). Either side may close; a closed channel reads as empty.
class CommandChannel {
public:
    bool try_send(Json command);  // false: full, or the receiver is gone; wakes the worker's read
    std::optional<Json> try_receive();
    void close_sender();
    void close_receiver();
    // The worker hands it to each socket it reads from.
    const std::shared_ptr<ReadWake>& wake() const { return wake_; }

private:
    std::shared_ptr<ReadWake> wake_ = std::make_shared<ReadWake>();
    std::mutex mutex_;
    std::optional<Json> slot_;
    bool sender_open_ = true;
    bool receiver_open_ = true;
};

// The worker's constants; tests shorten them.
struct WorkerTiming {
    std::chrono::milliseconds ping{8000};      // ping when more than this since the last
    std::chrono::milliseconds silence{25000};  // no message for more than this: lost
    std::chrono::milliseconds command{10000};  // no result for more than this: lost
    std::chrono::milliseconds rejoin_unit{1000};  // attempt n waits n units
    std::chrono::milliseconds rejoin_step{100};   // stop-flag checks within a wait
    int rejoin_attempts = 3;
    ControlSocket::Timeouts socket;
};

struct JoinOptions {
    WorkerTiming timing;
};

class RoomHandle {
public:
    RoomHandle(ControlClient client, std::string tenant, std::shared_ptr<RoomShared> shared,
               std::shared_ptr<CommandChannel> commands, std::shared_ptr<std::atomic<bool>> stop);
    RoomHandle(RoomHandle&&) noexcept = default;
    RoomHandle& operator=(RoomHandle&&) = delete;
    RoomHandle(const RoomHandle&) = delete;
    RoomHandle& operator=(const RoomHandle&) = delete;
    // Sets the stop flag, then closes the sending side of the command channel.
    ~RoomHandle();

    // The room state as last published: shared, cheap to take on every poll.
    std::shared_ptr<const RoomState> view() const;
    // A copy of it.
    RoomState state() const { return *view(); }
    core::Result<SessionClient> session_client() const;
    core::Status send_command(std::string_view kind, Json payload) const;

    // Asks the worker to leave (what dropping the handle does), keeping the handle.
    void stop() const;
    // Waits until the worker thread has finished, up to `limit`; true when it has.
    bool wait_worker_ended(std::chrono::milliseconds limit) const;
    const std::string& tenant() const { return tenant_; }
    const ControlClient& client() const { return client_; }

private:
    ControlClient client_;
    std::string tenant_;
    std::shared_ptr<RoomShared> shared_;
    std::shared_ptr<CommandChannel> commands_;
    std::shared_ptr<std::atomic<bool>> stop_;
};

core::Result<RoomHandle> join_session(ControlClient client, std::string_view tenant, std::string_view lesson_id,
                                      bool as_teacher, std::string_view device_id, const JoinOptions& options = {});

// ---- class-session requests --------------------------------------------------

// A class session as the requests address it. Both ids have been checked as UUIDs,
// so every path made from them has exactly the intended segments.
struct SessionPath {
    std::string tenant;
    std::string session_id;
    // "v1/tenants/{tenant}/sessions/{session}"
    std::string text() const;
    // "asset-api/v1/tenants/{tenant}/classrooms/{session}/scene"
    std::string scene() const;
    // Fails with "机构编号无效" or "课堂编号无效".
    static core::Result<SessionPath> make(std::string_view tenant, std::string_view session_id);
};

core::Result<std::vector<Json>> load_chat_history(const ControlClient& client, const SessionPath& session);
core::Result<Json> fetch_scene_sample(const ControlClient& client, const SessionPath& session);
void leave_session(const ControlClient& client, const SessionPath& session, const Json& join_answer);

// What the room worker thread takes over from the join.
struct WorkerCaptures {
    ControlClient client;
    SessionPath session;
    Json join_body;
    Json join_answer;
    ControlSocket socket;
    std::shared_ptr<RoomShared> shared;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<CommandChannel> commands;
    WorkerTiming timing;
};

// The worker thread's entry: runs `run_worker` with what it took over.
void worker_main(WorkerCaptures captures);
// The worker's loop of turns, re-joins and its exit; returns once it has left the
// session. The only owner of the socket.
void run_worker(ControlClient client, SessionPath session, Json join_body, Json join_answer, ControlSocket socket,
                std::shared_ptr<RoomShared> shared, std::shared_ptr<std::atomic<bool>> stop,
                std::shared_ptr<CommandChannel> commands, const WorkerTiming& timing);

// ---- the pure parts of the worker --------------------------------------------

// Deep equality: objects with the same members in any order, a missing member
// counting as null; integers and floats are different kinds.
bool json_equal(const Json& a, const Json& b);
// A member of an object, null when missing or when `value` is no object.
const Json& member(const Json& value, std::string_view key);

// Digits only, optionally after one "+"; anything else (also above 2^64 - 1) is 0.
std::uint64_t parse_room_seq(const Json& value);

void upsert_by_key(Json& list, Json item, std::string_view key);

// Applies one events message to the state (under the caller's lock): each event of
// this session with a newer roomSeq, then the cursor. True when any event (applied
// or skipped) was "scene.changed".
bool apply_events(RoomState& state, const Json& message);

// The command object, keys in the protocol's order.
Json build_command(const Json& snapshot, std::string_view kind, Json payload, std::string command_id);
Json chat_payload(std::string text, std::string message_id);

// The record with this "id" in the snapshot's "participants", null when none.
const Json& participant_record(const Json& snapshot, const Json& participant_id);
// A pending command as it is sent again after a re-join, which itself raised the room
// version: it carries the new snapshot's version. A "participant.permissions" command
// is rebuilt from its target's record in the new snapshot, keeping only the switches
// that it changed against `target_before` (the target's record when it was queued).
Json command_for_resend(const Json& command, const Json& target_before, const Json& snapshot);

std::pair<bool, bool> my_publish_permissions(const RoomState& state);
bool is_session_ended(const RoomState& state);
std::string session_status(const RoomState& state);

// Connection id and lease term of a join answer: texts, else empty.
// The body of a session join: this device, whether it takes over an earlier connection
// of the same user, and what its media side can do (`provider` names it).
Json session_join_body(std::string_view device_id, std::string_view provider, bool take_over);
std::string answer_connection_id(const Json& join_answer);
std::string answer_lease_term(const Json& join_answer);

namespace texts {
inline constexpr std::string_view STATE_UNAVAILABLE = "课堂状态不可用";
inline constexpr std::string_view NOT_CONNECTED = "请先连接课堂";
inline constexpr std::string_view BAD_SESSION_ID = "课堂编号无效";
inline constexpr std::string_view BUSY = "请等待课堂连接或当前操作完成";
inline constexpr std::string_view QUEUE_GONE = "课堂操作队列不可用";
inline constexpr std::string_view SILENCE = "课堂响应超时";
inline constexpr std::string_view NO_RESULT = "课堂操作响应超时，正在核对结果";
inline constexpr std::string_view REFUSED = "课堂授权或连接状态已变化，请重新进入";
inline constexpr std::string_view FAILED = "操作失败";
inline constexpr std::string_view NOT_OPENED = "老师尚未开启课堂，请稍后再进入";
inline constexpr std::string_view BAD_LESSON_ID = "课次编号无效";
}  // namespace texts

}  // namespace control::room
