#pragma once
// The undo and redo history of confirmed edits to shared board objects. An entry is
// replayed only while the object on the service is still exactly as the entry left
// it, so an undo never overwrites another participant's later change.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "model/board.hpp"

namespace control::scene {

inline constexpr std::size_t HISTORY_LIMIT = 128;

enum class Direction { Undo = 0, Redo = 1 };

struct HistoryEntry {
    std::string revision;
    std::optional<model::Placement> before;
    std::optional<model::Placement> after;
    core::Uuid object;
};

struct Replay {
    std::string revision;
    std::optional<model::Placement> target;
    core::Uuid object;
};

// Both absent, or all five fields equal (floats by IEEE comparison).
bool same_state(const std::optional<model::Placement>& a, const std::optional<model::Placement>& b);

class SharedHistory {
public:
    void record(const core::Uuid& object, std::optional<model::Placement> before,
                std::optional<model::Placement> after, std::string revision);
    core::Result<Replay> begin(Direction direction, const std::optional<model::Placement>& current,
                               const std::string& current_revision);
    void complete(const core::Uuid& object, const std::optional<model::Placement>& placement,
                  const std::string& revision);
    void clear_in_flight() { in_flight_.reset(); }
    void clear_redo() { redo_.clear(); }
    void forget_object(const core::Uuid& object);
    void clear() {
        undo_.clear();
        redo_.clear();
        in_flight_.reset();
    }

    const std::vector<HistoryEntry>& undo_entries() const { return undo_; }
    const std::vector<HistoryEntry>& redo_entries() const { return redo_; }
    bool replaying() const { return in_flight_.has_value(); }

private:
    std::vector<HistoryEntry> undo_;
    std::vector<HistoryEntry> redo_;
    std::optional<std::pair<Direction, HistoryEntry>> in_flight_;
};

namespace texts {
inline constexpr std::string_view NOTHING_TO_REPLAY = "没有可撤销或重做的共享操作";
inline constexpr std::string_view CHANGED_SINCE = "该对象已有后续修改，未覆盖新状态";
}  // namespace texts

}  // namespace control::scene
