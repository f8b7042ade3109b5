#pragma once
// The shared board's model of the classroom scene: what the service confirmed, what
// the user changed here and not yet saved, the one write on its way and the last one
// refused. A plain value: no input or output, no clock except the instant a
// playback intent was made.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "control/scene/history.hpp"
#include "core/uuid.hpp"
#include "model/edit.hpp"
#include "model/material.hpp"

namespace workspace::cloud_scene {

using Monotonic = std::chrono::steady_clock;

// The pending-edit value types are the domain model's; their text forms name a refused
// write in the settle check.
using model::EditKind;
using model::PlaybackIntent;
using model::Proposal;

// Placements compare as floats (NaN never equal) and zIndex as an integer.
bool same_placement(const std::optional<model::Placement>& a, const std::optional<model::Placement>& b);

using model::Job;

struct ReplicaObject {
    core::Uuid id;
    model::Placement placement;
    bool live = false;
    core::Uuid source_id;
    std::string label;
    bool operator==(const ReplicaObject& o) const {
        return id == o.id && same_placement(placement, o.placement) && live == o.live && source_id == o.source_id &&
               label == o.label;
    }
};

struct FailedWrite {
    Job job;
    std::string text;
    // Lost with the room connection (not refused by the service): written again
    // under the next lease without asking the user.
    bool connection_lost = false;
};

// Decimal text with an optional leading "+", no other character, within 64 bits.
std::optional<std::uint64_t> read_revision(std::string_view text);
std::string revision_text(std::uint64_t value);

namespace labels {
inline constexpr std::string_view FILE = "课堂素材";
inline constexpr std::string_view LIVE = "通话画面";
}  // namespace labels

namespace texts {
inline constexpr std::string_view SAVE_PENDING = "请等当前改动保存完成后再撤销或重做";
inline constexpr std::string_view NO_LAYOUT_HISTORY = "没有可撤销或重做的共享布局";
inline constexpr std::string_view OBJECT_DELETED = "该课件已被删除，未恢复旧对象";
inline constexpr std::string_view NO_TARGET = "布局历史缺少位置";
}  // namespace texts

struct SceneReplica {
    control::scene::SharedHistory history;
    std::optional<Job> history_job;
    std::optional<Job> in_flight;
    std::optional<FailedWrite> failed;
    std::optional<model::Placement> before;
    std::uint64_t revision = 0;
    std::map<core::Uuid, model::Material> confirmed;
    std::map<core::Uuid, std::optional<model::Placement>> desired;
    std::map<core::Uuid, Proposal> proposals;
    std::map<core::Uuid, model::Placement> insert_placements;
    std::map<core::Uuid, core::Uuid> pages;
    std::map<core::Uuid, PlaybackIntent> playback_intents;
    std::set<core::Uuid> removed;

    // A new local object; its id is a fresh random UUID.
    core::Uuid insert_desired(Proposal proposal, model::Placement placement);
    void set_placement(const core::Uuid& id, std::optional<model::Placement> placement);
    void set_page(const core::Uuid& id, const core::Uuid& page);
    // A play, pause or seek of a video, as the board's controls made it.
    void set_playback(const core::Uuid& id, PlaybackIntent intent);
    std::optional<core::Uuid> current_page(const core::Uuid& id) const;

    std::optional<Job> next();
    void acknowledge(const std::optional<model::Material>& object, std::uint64_t acknowledged_revision);
    void reject(std::string text, bool connection_lost = false);
    void retry() { failed.reset(); }
    void discard_failed();
    void reset();
    // False when the snapshot's revision does not read or is older.
    bool apply_snapshot(const model::Snapshot& snapshot);

    // Nothing on success, else the refusal text.
    std::optional<std::string> prepare_layout_undo_redo(control::scene::Direction direction);

    // Local changes not yet written (the settle check).
    bool has_unsent_changes() const {
        return !desired.empty() || !pages.empty() || !proposals.empty() || history_job.has_value();
    }
};

// The objects the board shows: confirmed merged with local intent, by zIndex then id.
std::vector<ReplicaObject> replica_objects(const SceneReplica& replica);

// zIndex of a new object: one above the highest visible object, 0 on an empty
// board; saturates at the largest 32-bit value.
std::int32_t next_z_index(const SceneReplica& replica);
std::int32_t raise_z(std::int32_t highest);

}  // namespace workspace::cloud_scene
