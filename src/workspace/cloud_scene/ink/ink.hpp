#pragma once
// The ink part of the shared board: confirmed stroke heads and their points, own
// strokes and changes not yet saved, the one ink request in flight, the failed
// write and the ink history. A plain value; the requests run elsewhere.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "control/response.hpp"
#include "control/scene/history.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "model/board.hpp"
#include "workspace/cloud_scene/ink/tracked_map.hpp"

namespace workspace::cloud_scene {

using control::Json;
using Points = std::shared_ptr<const std::vector<model::Point>>;

// The stroke as drawn here, kept until its create is acknowledged.
struct DrawnStroke {
    model::Placement frame;
    model::Point size;
    float width = 0;
    std::uint32_t color = 0;
    Points points;
    std::optional<core::Uuid> parent_id;
    std::optional<std::size_t> page_index;
    std::optional<model::Point> base_size;
};

struct PendingCreate {
    Json body;  // without the lease keys
    DrawnStroke drawn;
};

// Present: the stroke shall stand there; absent: the stroke shall be removed.
using StrokeIntent = std::optional<model::Placement>;

struct InkJob {
    struct Load {
        core::Uuid id;
    };
    struct Create {
        core::Uuid id;
        Json body;
    };
    struct Move {
        core::Uuid id;
        std::string expected;
        model::Placement placement;
    };
    struct Remove {
        core::Uuid id;
        std::string expected;
    };
    struct Restore {
        core::Uuid id;
        std::string expected;
        model::Placement target;  // kept here, not sent
    };
    struct Refresh {};
    std::variant<Load, Create, Move, Remove, Restore, Refresh> value;

    std::optional<core::Uuid> stroke() const;
    bool writes() const;
};

struct HistoryWrite {
    InkJob job;  // Move, Remove or Restore
};

struct FailedInkWrite {
    InkJob job;
    std::optional<model::Head> before;
};

// What the ink channel sends next, with the head before the write.
struct InkStart {
    InkJob job;
    std::optional<model::Head> before;
    std::uint64_t generation = 0;
};

// The outcome of one ink job as the background part hands it back.
struct InkOutcome {
    core::Result<Json> answer;
    std::optional<Json> scene;  // refetched, with the clock fields
    // The service answered 409: a refusal, not a lost connection, so a re-join does
    // not send it again on its own.
    bool conflict = false;
    // The room connection the job went out on is gone: the write is kept and sent
    // again under the next lease without asking the user.
    bool connection_lost = false;
};

namespace texts {
inline constexpr std::string_view RECEIPT_NO_REVISION = "笔迹回执缺少版本";
inline constexpr std::string_view RECEIPT_INVALID = "笔迹回执无效";
inline constexpr std::string_view RECEIPT_BAD_REVISION = "笔迹回执版本无效";
inline constexpr std::string_view RECEIPT_WRONG_ID = "笔迹回执身份不符";
inline constexpr std::string_view POINTS_INVALID = "笔迹数据无效";
inline constexpr std::string_view DISCARD_INK = "放弃未保存笔迹改动";
inline constexpr std::string_view NO_INK_PERMISSION = "当前没有标注权限";
inline constexpr std::string_view INK_SAVE_PENDING = "请等当前笔迹保存完成后再撤销或重做";
inline constexpr std::string_view NO_INK_HISTORY = "没有可撤销或重做的共享笔迹";
inline constexpr std::string_view INK_HISTORY_STALE = "笔迹历史已失效";
inline constexpr std::string_view OWN_STROKES_ONLY = "只能撤销自己的笔迹";
inline constexpr std::string_view INK_PARENT_DELETED = "父课件已删除，不能恢复其笔迹";
inline constexpr std::string_view INK_NOT_LOADED = "请等待笔迹加载完成";
inline constexpr std::string_view INK_UNDONE = "已在本机撤销笔迹 · 正在同步";
inline constexpr std::string_view INK_REDONE = "已在本机重做笔迹 · 正在同步";
}  // namespace texts

bool ink_placement_matches(const model::Placement& placement, const Json& answer);
core::Result<std::vector<model::Point>> ink_points_from_json(const Json& answer);

struct InkState {
    TrackedMap<core::Uuid, model::Head> heads;
    TrackedMap<core::Uuid, Points> content;
    std::map<core::Uuid, model::Head> archive;
    std::map<core::Uuid, PendingCreate> pending_creates;
    std::map<core::Uuid, StrokeIntent> pending_changes;
    std::unordered_set<core::Uuid> known_strokes;
    std::vector<core::Uuid> board_order;
    std::optional<FailedInkWrite> failed_write;
    std::optional<HistoryWrite> history_write;
    std::uint64_t max_revision = 0;
    std::string save_error;
    std::string load_error;
    std::uint64_t generation = 0;
    bool job_running = false;
    bool refresh_needed = false;
    bool save_error_lost = false;  // the save text came from a lost connection
    // Strokes not shown because the object they are attached to left the board; they
    // never will be, so they do not keep the ink from being idle.
    std::size_t detached_strokes = 0;
    control::scene::SharedHistory history;
    // Counts the changes of `heads` by scene documents and receipts.
    std::uint64_t head_changes = 0;

    // The next job, marking it running; nothing while one runs or without a client.
    std::optional<InkStart> choose_job(bool has_client, bool can_write_board);

    // Reads a write's answer; nothing on success, else the failure text.
    std::optional<std::string> apply_receipt(const InkJob& job, const std::optional<model::Head>& before,
                                             const Json& answer, bool record_history);
    // Takes the strokes of a scene document; false when they were ignored.
    bool apply_scene_ink(const Json& scene);

    // Applies one job outcome. `take_scene` hands a refetched scene to the rest of
    // the board (ink and replica); `parent_confirmed` tells whether an object is
    // still among the replica's confirmed objects. Returns whether anything
    // changed that the board must show.
    void take_outcome(const InkStart& start, InkOutcome outcome, bool may_draw,
                      const std::function<void(const Json&)>& take_scene,
                      const std::function<bool(const core::Uuid&)>& parent_confirmed);

    void prune();
    void reset();
    // The side panel's buttons.
    void retry();
    bool discard();  // false while a job runs
    // After a re-join: a write lost with the old connection goes out again.
    void resume_after_rejoin();

    // Prepares an ink undo or redo: the write and the local change that shows it. The
    // refusal text, or nothing when the write is prepared. `busy`: a gesture runs.
    std::optional<std::string> prepare_undo_redo(control::scene::Direction direction, bool can_write_board,
                                                 bool teacher, const std::optional<core::Uuid>& me, bool busy,
                                                 const std::function<bool(const core::Uuid&)>& parent_confirmed);
    // The line written for each attempt when the UI test variable is set.
    std::string attempt_line(bool redo, std::string_view text) const;

    bool is_own(const core::Uuid& id, const std::optional<core::Uuid>& me, bool teacher) const;
    bool is_idle() const;
    std::int32_t sort_key(const core::Uuid& id) const;

private:
    // Brings `missing_points_` up to the keys of `heads` and `content`.
    void follow_missing_points();

    // The heads without points, in id order: what a load job picks from.
    std::set<core::Uuid> missing_points_;
    // The (id, object revision) texts of the ink list last taken from a scene document,
    // in its order, and that document's revision while the heads are still its own.
    std::vector<std::pair<std::string, std::string>> taken_ink_;
    std::optional<std::uint64_t> taken_revision_;
};

}  // namespace workspace::cloud_scene
