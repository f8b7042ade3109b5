#pragma once
// `workspace::cloud_scene::StrokeProjection`: the shared ink as the board shows it,
// kept from one reconcile to the next. Each reconcile walks the ink's ordered maps once
// and rebuilds only the strokes whose head, points, intent or parent changed; the
// board then gets what changed (strokes to put or take off, the shared and editable
// ids gained or lost, the paint order when it moved) instead of its whole stroke list.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "scene/board.hpp"
#include "workspace/cloud_scene/ink/ink.hpp"

namespace workspace::cloud_scene {

// What the projection asks of the board it projects onto.
struct StrokeBoard {
    // The board's object with this id, or none.
    std::function<const scene::BoardObject*(const core::Uuid&)> object;
    // The page ids of a shared PDF, or none.
    std::function<std::optional<std::vector<core::Uuid>>(const core::Uuid&)> pages;
};

// Who may change which strokes.
struct InkAccess {
    bool can_write = false;
    std::optional<core::Uuid> me;
    bool teacher = false;
};

class StrokeProjection {
public:
    // Works out what the ink shows now. Nothing reaches the board or the ink state
    // until `apply_strokes`; a reconcile put off by a gesture leaves it to the next one.
    void update(const InkState& ink, const StrokeBoard& board, const InkAccess& access);
    // The board takes the editable strokes, then (with no gesture running) the strokes:
    // what changed while it holds what the last changes left there, else the whole.
    // The strokes shown are recorded in the ink state (known strokes, paint order,
    // detached count).
    void apply_access(bool can_write, scene::Board& b, gui::Context<scene::Board>& cx);
    void apply_strokes(InkState& ink, scene::Board& b, gui::Context<scene::Board>& cx);

private:
    struct AccessChanges {
        std::vector<core::Uuid> added, removed;
    };
    AccessChanges take_access_changes();
    std::unordered_set<core::Uuid> editable() const;
    // What changed on the board's side since the last commit; the commit records the
    // board as holding it.
    scene::StrokeChanges changes() const;
    void commit(InkState& ink);
    // The shown strokes in paint order and the shared ids.
    std::pair<std::vector<scene::BoardObject>, std::unordered_set<core::Uuid>> take_whole(InkState& ink);

    enum class Source : std::uint8_t { Head, Create, Board };
    struct Entry {
        // This walk's view.
        bool visited = false;
        bool listed = false;
        bool detached = false;
        bool editable = false;
        bool dirty = false;  // the object differs from what the board was given
        Source source = Source::Head;
        std::int32_t key = 0;
        std::optional<scene::BoardObject> object;
        // The board's points, made again only when the ink's points they come from change.
        std::shared_ptr<const std::vector<scene::Vec2>> head_points, create_points;
        const void* head_points_of = nullptr;
        const void* points_of = nullptr;
        bool queued = false;  // in `queue_`
        // What the board was last given.
        bool on_board = false;
        bool shared_on_board = false;
        bool editable_on_board = false;
        // Where the entry sits in `order_`.
        std::optional<std::int32_t> ordered_key;
    };
    bool live(const Entry& e) const { return e.visited || e.on_board; }
    void finish_entry(const core::Uuid& id, Entry& e);

    std::map<core::Uuid, Entry> entries_;
    // The listed strokes by (sort key, id): the paint order.
    std::vector<std::pair<std::int32_t, core::Uuid>> order_;
    std::vector<std::pair<std::int32_t, core::Uuid>> order_drop_, order_add_;
    bool order_dirty_ = false;
    std::size_t detached_ = 0;
    // Entries whose board side may differ from this walk's view.
    std::vector<core::Uuid> queue_;
    std::vector<core::Uuid> access_added_, access_removed_;
    // The board's stroke lists and lost strokes after the last changes it took: any
    // other count means something else changed its strokes since.
    std::optional<std::uint64_t> board_lists_;
    std::uint64_t board_revision_ = 0;  // the board document's revision then
    bool in_step(const scene::Board& b) const {
        return board_lists_ && *board_lists_ == b.stroke_lists + b.shared_strokes_lost;
    }
};

}  // namespace workspace::cloud_scene
