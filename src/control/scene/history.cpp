/*
 * Keeps two stacks of placement changes and replays them in two steps. record pushes a change onto
 * the undo list; begin compares the newest entry with the object's present state and hands out the
 * target without popping anything; complete, called once the replay has gone through, moves the
 * entry to the other list under its new revision. in_flight_ carries the entry between those two
 * calls.
 */
#include "control/scene/history.hpp"

#include <algorithm>

namespace control::scene {

bool same_state(const std::optional<model::Placement>& a, const std::optional<model::Placement>& b) {
    if (!a || !b) return !a && !b;
    return a->x == b->x && a->y == b->y && a->width == b->width && a->height == b->height &&
           a->z_index == b->z_index;
}

void SharedHistory::record(const core::Uuid& object, std::optional<model::Placement> before,
                           std::optional<model::Placement> after, std::string revision) {
    // Must come before the redo list is cleared, so that an edit without effect leaves redo
    // usable.
    if (same_state(before, after)) return;
    redo_.clear();
    // Makes room for one more: at 128 entries, 128 - 128 + 1 = 1 is erased, the oldest.
    if (undo_.size() >= HISTORY_LIMIT) undo_.erase(undo_.begin(), undo_.begin() + (undo_.size() - HISTORY_LIMIT + 1));
    undo_.push_back(HistoryEntry{std::move(revision), before, after, object});
}

void SharedHistory::forget_object(const core::Uuid& object) {
    auto of = [&](const HistoryEntry& e) { return e.object == object; };
    undo_.erase(std::remove_if(undo_.begin(), undo_.end(), of), undo_.end());
    redo_.erase(std::remove_if(redo_.begin(), redo_.end(), of), redo_.end());
}

core::Result<Replay> SharedHistory::begin(Direction direction, const std::optional<model::Placement>& current,
                                          const std::string& current_revision) {
    auto& list = direction == Direction::Undo ? undo_ : redo_;
    if (list.empty()) return core::fail(std::string(texts::NOTHING_TO_REPLAY));
    const HistoryEntry entry = list.back();
    // Undo expects the object as the edit left it, redo as it was before the edit.
    const auto& side = direction == Direction::Undo ? entry.after : entry.before;
    bool matches;
    // An absent object matches an absent side whatever the revision says.
    if (!current) matches = !side;
    else matches = side && same_state(current, side) && current_revision == entry.revision;
    if (!matches) {
        // Drops the object's entries from both lists, so the next begin reaches another object's
        // entry instead of failing here again.
        forget_object(entry.object);
        return core::fail(std::string(texts::CHANGED_SINCE));
    }
    in_flight_ = std::make_pair(direction, entry);
    return Replay{entry.revision, direction == Direction::Undo ? entry.before : entry.after, entry.object};
}

void SharedHistory::complete(const core::Uuid& object, const std::optional<model::Placement>& placement,
                             const std::string& revision) {
    if (!in_flight_) return;
    auto [direction, entry] = std::move(*in_flight_);
    in_flight_.reset();
    auto& from = direction == Direction::Undo ? undo_ : redo_;
    auto& to = direction == Direction::Undo ? redo_ : undo_;
    // The entry that begin looked at is the newest one unless its object left the
    // board meanwhile (forget_object): then there is nothing to move, and popping
    // would throw away another object's entry.
    if (from.empty() || from.back().object != entry.object || from.back().revision != entry.revision) return;
    from.pop_back();
    entry.revision = revision;
    to.push_back(std::move(entry));
    // The replay gave the object a new revision, which begin would reject against its next entry.
    // The object's newest entry in each list therefore takes that revision, provided its expected
    // state equals the placement.
    auto refresh = [&](std::vector<HistoryEntry>& list, bool use_after) {
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            if (it->object != object) continue;
            if (same_state(use_after ? it->after : it->before, placement)) it->revision = revision;
            return;
        }
    };
    refresh(undo_, true);
    refresh(redo_, false);
}

}  // namespace control::scene
