#pragma once
// The part of the shared board that needs no board: the room-state intake, the
// choice of the next scene write and ink job, the blocking requests that carry them
// (run on a background thread by the entity, inline by tests) and the application
// of their outcomes.
#include <optional>
#include <string>

#include "control/room/session_client.hpp"
#include "control/scene/scene.hpp"
#include "workspace/cloud_scene/ink/ink.hpp"
#include "workspace/cloud_scene/replica.hpp"
#include "workspace/cloud_scene/rules.hpp"

namespace workspace::cloud_scene {

using control::room::SessionClient;

struct SceneWork {
    Job job;
    SessionClient client;
    std::optional<std::uint64_t> limit_ms;  // a playback position is capped here
};

struct SceneOutcome {
    core::Result<Json> result;
    std::optional<Json> scene;
    bool removal = false;
};

struct InkWork {
    InkStart start;
    SessionClient client;
};

namespace texts {
inline constexpr std::string_view NO_SCENE_REVISION = "服务器未返回素材版本";
inline constexpr std::string_view BAD_MATERIAL = "服务器返回的素材无效";
inline constexpr std::string_view WRONG_SOURCE = "服务器返回的对象来源不符";
}  // namespace texts

// The background parts: one request and, where its rules say so, the scene fetched
// after it. `now` is when the job is sent (a playing video's position advances).
SceneOutcome run_scene_job(const SceneWork& work, Monotonic::time_point now);
InkOutcome save_ink(const InkWork& work);

class BoardCore {
public:
    // What the board side does after an intake or a result.
    struct Effects {
        bool objects_changed = false;  // hand the replica's objects to the board again
        bool ink_changed = false;      // reconcile the board's strokes
    };

    Effects apply_room_state(std::optional<SessionClient> client, bool teacher, const Json& me,
                             const Json& participants, const Json& media_plan, const Json& scene);

    // The next scene write (marked in flight), only with a connection and the edit
    // permission.
    std::optional<SceneWork> take_scene_write();
    Effects on_job_result(const SceneWork& work, SceneOutcome outcome);

    std::optional<InkWork> take_ink_job();
    Effects on_ink_result(const InkWork& work, InkOutcome outcome);

    // A playback request of the board (ignored without the edit permission).
    void request_playback(const core::Uuid& id, std::uint64_t position_ms, bool playing, Monotonic::time_point now);

    // Nothing waits to be written or loaded, and no failure stands.
    bool writes_settled() const;

    std::optional<SessionClient> client;
    bool teacher = false;
    bool editable = false;
    bool can_write_board = false;
    Grants grants;
    std::optional<core::Uuid> own_participant_id;
    std::optional<model::ReadingIdentity> reading_identity;
    std::optional<core::Uuid> first_present_student;
    Publishers publishers;
    control::scene::ServerClock clock;
    SceneReplica replica;
    InkState ink;

private:
    void take_scene_document(const Json& scene);
    bool same_connection(const SessionClient& a) const;
    std::string last_connection_;
};

}  // namespace workspace::cloud_scene
