/*
 * Merges the ink's heads, pending creates and a stroke being restored into one entry per stroke,
 * then gives the board either the differences or a whole list. `update` walks the id-ordered maps
 * side by side and settles each entry through `finish_entry`, which notes differences in strokes,
 * access and paint order. `apply_access` drains the access lists; `apply_strokes` sends the queue
 * and records it with `commit`, or falls back to `take_whole` when the board is out of step or
 * refuses. Several updates may pass before one apply, because noted differences stay until they
 * are taken.
 */
#include "workspace/cloud_scene/strokes.hpp"

#include <algorithm>
#include <unordered_map>

#include "workspace/cloud_scene/cloud_scene.hpp"

namespace workspace::cloud_scene {

namespace {

using scene::BoardObject;
using scene::Content;

// Past this many moves in the paint order one sort is cheaper than the insertions.
constexpr std::size_t ORDER_EDITS = 32;

scene::Rect rect_of(const model::Placement& p) { return scene::Rect{p.x, p.y, p.width, p.height}; }

// The same stroke as the board shows it: the points compared by identity.
bool same_object(const BoardObject& a, const BoardObject& b) {
    if (a.id != b.id || a.name != b.name || !(a.attachment == b.attachment) || !(a.rect == b.rect)) return false;
    const auto* x = a.content.as<Content::Ink>();
    const auto* y = b.content.as<Content::Ink>();
    return x && y && x->points == y->points && x->size == y->size && x->color == y->color && x->width == y->width;
}

// Makes a new vector on each call. `same_object` compares points by address, so a caller has to
// keep the returned pointer while the source points are unchanged, or the stroke counts as
// changed.
std::shared_ptr<const std::vector<scene::Vec2>> board_points(const std::vector<model::Point>& points) {
    auto out = std::make_shared<std::vector<scene::Vec2>>();
    out->reserve(points.size());
    for (const auto& p : points) out->push_back({p.x, p.y});
    return out;
}

}  // namespace

// Each turn takes the smallest id still ahead among heads, pending creates and the restored
// stroke, so one pass meets each stroke once: heads {2, 5} and creates {3} give 2, 3, 5.
// `entries_` has to keep the same order, since its iterator only moves forward.
void StrokeProjection::update(const InkState& ink, const StrokeBoard& board, const InkAccess& access) {
    // Parents and page indexes looked up once per walk, not once per stroke.
    std::unordered_map<core::Uuid, bool> parents;
    auto parent_present = [&](const core::Uuid& id) {
        auto it = parents.find(id);
        if (it == parents.end()) it = parents.emplace(id, board.object(id) != nullptr).first;
        return it->second;
    };
    // The inner optional remembers that a parent has no page list, so the board is asked once per
    // parent even then. For pages [A, B, A] the index holds A at 0 and B at 1.
    std::unordered_map<core::Uuid, std::optional<std::unordered_map<core::Uuid, std::uint64_t>>> page_indexes;
    auto page_of = [&](const core::Uuid& parent, const core::Uuid& page) -> std::optional<std::uint64_t> {
        auto it = page_indexes.find(parent);
        if (it == page_indexes.end()) {
            std::optional<std::unordered_map<core::Uuid, std::uint64_t>> index;
            if (auto pages = board.pages(parent)) {
                index.emplace();
                // The first of a repeated page id, as a search of the list finds it.
                for (std::size_t i = 0; i < pages->size(); ++i) index->emplace((*pages)[i], i);
            }
            it = page_indexes.emplace(parent, std::move(index)).first;
        }
        if (!it->second) return std::nullopt;
        auto at = it->second->find(page);
        if (at == it->second->end()) return std::nullopt;
        return at->second;
    };
    // A stroke being restored shows as its archived head.
    const std::pair<const core::Uuid, model::Head>* restored = nullptr;
    if (ink.history_write)
        if (const auto* restore = std::get_if<InkJob::Restore>(&ink.history_write->job.value))
            if (auto a = ink.archive.find(restore->id); a != ink.archive.end()) restored = &*a;
    bool restored_done = restored == nullptr;

    detached_ = 0;
    auto head = ink.heads.begin();
    auto create = ink.pending_creates.begin();
    auto content = ink.content.begin();
    auto change = ink.pending_changes.begin();
    auto entry = entries_.begin();
    // Entries before the next stroke of the ink are strokes it no longer has.
    auto pass_until = [&](const core::Uuid* id) {
        // A null id runs to the end. With `visited` cleared, a stroke is live only through
        // `on_board`, so one the board still shows leaves in two rounds: the first commit takes
        // the stroke off but keeps its shared id, and the next walk finds it no longer live and
        // queues the id's removal.
        while (entry != entries_.end() && (!id || entry->first < *id)) {
            Entry& e = entry->second;
            e.visited = false;
            e.listed = false;
            e.detached = false;
            e.editable = e.on_board && access.can_write && ink.is_own(entry->first, access.me, access.teacher);
            finish_entry(entry->first, e);
            if (!live(e) && !e.on_board && !e.shared_on_board && !e.editable_on_board && !e.ordered_key && !e.queued)
                entry = entries_.erase(entry);
            else
                ++entry;
        }
    };
    for (;;) {
        const core::Uuid* id = nullptr;
        if (head != ink.heads.end()) id = &head->first;
        if (create != ink.pending_creates.end() && (!id || create->first < *id)) id = &create->first;
        if (!restored_done && (!id || restored->first < *id)) id = &restored->first;
        if (!id) break;
        const core::Uuid key_id = *id;
        pass_until(&key_id);
        if (entry == entries_.end() || entry->first != key_id) entry = entries_.emplace_hint(entry, key_id, Entry{});
        Entry& e = entry->second;
        const model::Head* in_heads = head != ink.heads.end() && head->first == key_id ? &head->second : nullptr;
        const PendingCreate* in_create =
            create != ink.pending_creates.end() && create->first == key_id ? &create->second : nullptr;
        const bool is_restored = !restored_done && restored->first == key_id;
        while (content != ink.content.end() && content->first < key_id) ++content;
        while (change != ink.pending_changes.end() && change->first < key_id) ++change;
        const Points* points = content != ink.content.end() && content->first == key_id ? &content->second : nullptr;
        const StrokeIntent* intent =
            change != ink.pending_changes.end() && change->first == key_id ? &change->second : nullptr;

        e.visited = true;
        e.listed = false;
        e.detached = false;
        // A placement in the intent wins over the head's: z_index 9 in the intent and 4 in the
        // head gives 9. With neither, the key is the number of known strokes, so 12 known strokes
        // give 12.
        const std::int32_t key = intent && *intent ? (*intent)->z_index
                                 : in_heads        ? in_heads->placement.z_index
                                                   : static_cast<std::int32_t>(ink.known_strokes.size());
        std::optional<BoardObject> made;
        Source source = Source::Head;
        // A pending create hides a head with the same id. Without an intent that holds a
        // placement, the entry is visited but not listed.
        if (in_create) {
            source = Source::Create;
            if (intent && *intent) {
                const auto& d = in_create->drawn;
                // The converted points are reused while the drawn ones keep their address; new
                // ones would fail the identity test in `same_object` and mark the stroke dirty on
                // each walk.
                if (e.source != Source::Create || e.points_of != d.points.get() || !e.create_points) {
                    e.create_points = d.points ? board_points(*d.points)
                                               : std::make_shared<const std::vector<scene::Vec2>>();
                    e.points_of = d.points.get();
                }
                std::optional<scene::Attachment> attachment;
                if (d.parent_id) {
                    const auto base = d.base_size.value_or(d.size);
                    attachment = scene::Attachment{*d.parent_id, d.page_index, {base.x, base.y}};
                }
                made = BoardObject{key_id, "笔迹", attachment,
                                   Content::Ink{e.create_points, {d.size.x, d.size.y}, d.color, d.width},
                                   rect_of(**intent)};
            }
        } else if (!(intent && !*intent)) {
            // An intent that is present but empty does not get here, which leaves the stroke
            // unlisted. With no create and no restore the id can only have come from the heads, so
            // `in_heads` is set.
            const model::Head& h = is_restored ? restored->second : *in_heads;
            const model::Placement placement = intent ? **intent : h.placement;
            if (points && *points) {
                if (!e.head_points || e.head_points_of != points->get()) {
                    e.head_points = board_points(**points);
                    e.head_points_of = points->get();
                }
                std::optional<scene::Attachment> attachment;
                bool shown = true;
                if (h.parent_id) {
                    if (!parent_present(*h.parent_id)) {
                        // Only a stroke among the heads counts as detached; one known from the
                        // archive alone is just left out.
                        e.detached = in_heads != nullptr;
                        shown = false;
                    } else {
                        // A stroke on a PDF page waits for the PDF's page list.
                        std::optional<std::uint64_t> page;
                        if (h.page_id) {
                            page = page_of(*h.parent_id, *h.page_id);
                            shown = page.has_value();
                        }
                        const auto base = h.base_size.value_or(h.size);
                        attachment = scene::Attachment{*h.parent_id, page, {base.x, base.y}};
                    }
                }
                if (shown)
                    made = BoardObject{key_id, std::string(texts::INK_STROKE_NAME), attachment,
                                       Content::Ink{e.head_points, {h.size.x, h.size.y}, h.color, h.width},
                                       rect_of(placement)};
            }
        }
        // Points still loading: the stroke stays as the board has it.
        if (!made && in_heads && !points && !(intent && !*intent)) {
            // A missing content entry leads here, not one that holds null points. The copy keeps
            // the board's rect while the key still comes from the intent or head, and the source
            // `Board` makes the stroke dirty when it is next built from its points.
            source = Source::Board;
            if (const auto* o = board.object(key_id)) made = *o;
        }
        detached_ += e.detached;
        if (made) {
            e.listed = true;
            e.key = key;
            // The walk sets `dirty` but does not clear it: a later, unchanged walk must not lose a
            // change the board has yet to get.
            if (!e.object || e.source != source || !same_object(*e.object, *made)) {
                e.object = std::move(made);
                e.dirty = true;
            }
        }
        e.source = source;
        // Without `can_write` nothing is editable. For anyone but the teacher, a pending create
        // passes outright, a head is judged by its author, and a stroke found only in the archive
        // is put to `is_own`.
        e.editable = access.can_write &&
                     (access.teacher || in_create ||
                      (in_heads ? access.me && in_heads->author_participant_id == *access.me
                                : ink.is_own(key_id, access.me, access.teacher)));
        finish_entry(key_id, e);
        ++entry;
        if (in_heads) ++head;
        if (in_create) ++create;
        if (is_restored) restored_done = true;
    }
    pass_until(nullptr);

    // The paint order follows the keys that moved.
    if (order_drop_.size() + order_add_.size() > ORDER_EDITS) {
        // A moved stroke counts twice, as a drop and an add: 16 moves make 32 edits and are done
        // one by one, 17 make 34 and come here. `ordered_key` already holds the new keys, so the
        // entries alone give the order.
        order_.clear();
        for (const auto& [id, e] : entries_)
            if (e.ordered_key) order_.emplace_back(*e.ordered_key, id);
        std::sort(order_.begin(), order_.end());
    } else {
        for (const auto& d : order_drop_)
            if (auto at = std::lower_bound(order_.begin(), order_.end(), d); at != order_.end() && *at == d)
                order_.erase(at);
        for (const auto& a : order_add_) order_.insert(std::lower_bound(order_.begin(), order_.end(), a), a);
    }
    order_drop_.clear();
    order_add_.clear();
}

// Compares the entry with what the board was given and notes each difference for its consumer:
// order edits, access lists, queue. `ordered_key` and `editable_on_board` advance at once, while
// `on_board` and `shared_on_board` wait for `commit` or `take_whole`.
void StrokeProjection::finish_entry(const core::Uuid& id, Entry& e) {
    const std::optional<std::int32_t> wanted = e.listed ? std::optional(e.key) : std::nullopt;
    if (wanted != e.ordered_key) {
        if (e.ordered_key) order_drop_.emplace_back(*e.ordered_key, id);
        if (wanted) order_add_.emplace_back(*wanted, id);
        e.ordered_key = wanted;
        order_dirty_ = true;
    }
    if (!live(e)) e.editable = false;
    if (e.editable != e.editable_on_board) {
        (e.editable ? access_added_ : access_removed_).push_back(id);
        e.editable_on_board = e.editable;
    }
    const bool differs = (e.listed && (e.dirty || !e.on_board)) || (!e.listed && e.on_board) ||
                         live(e) != e.shared_on_board || (!e.listed && live(e) && !e.shared_on_board);
    if (differs && !e.queued) {
        e.queued = true;
        queue_.push_back(id);
    }
}

StrokeProjection::AccessChanges StrokeProjection::take_access_changes() {
    AccessChanges out{std::move(access_added_), std::move(access_removed_)};
    access_added_.clear();
    access_removed_.clear();
    return out;
}

std::unordered_set<core::Uuid> StrokeProjection::editable() const {
    std::unordered_set<core::Uuid> out;
    for (const auto& [id, e] : entries_)
        if (e.editable) out.insert(id);
    return out;
}

// Tests each queued id again, so a difference that has since gone sends nothing: a stroke drawn
// and dropped between two commits gives no upsert and no removal. Nothing is cleared here, so
// `take_whole` still finds the full state if the board refuses.
scene::StrokeChanges StrokeProjection::changes() const {
    scene::StrokeChanges out;
    for (const auto& id : queue_) {
        auto it = entries_.find(id);
        if (it == entries_.end()) continue;
        const Entry& e = it->second;
        const bool is_live = live(e);
        if (e.listed && (e.dirty || !e.on_board)) out.upserts.push_back(*e.object);
        if (!e.listed && is_live && (e.on_board || !e.shared_on_board)) out.removed.push_back(id);
        if (is_live && !e.shared_on_board) out.shared_added.push_back(id);
        if (!is_live && e.shared_on_board) out.shared_removed.push_back(id);
    }
    if (order_dirty_) {
        std::vector<core::Uuid> ids;
        ids.reserve(order_.size());
        for (const auto& [key, id] : order_) ids.push_back(id);
        out.order = std::move(ids);
    }
    return out;
}

void StrokeProjection::commit(InkState& ink) {
    for (const auto& id : queue_) {
        auto it = entries_.find(id);
        if (it == entries_.end()) continue;
        Entry& e = it->second;
        e.queued = false;
        // Read before `on_board` changes below, because `live` depends on it.
        const bool is_live = live(e);
        if (!e.listed && is_live && (e.on_board || !e.shared_on_board)) ink.known_strokes.erase(id);
        if (e.listed && !e.on_board) ink.known_strokes.insert(id);
        e.on_board = e.listed;
        e.shared_on_board = is_live;
        e.dirty = false;
        if (!is_live && !e.editable_on_board && !e.ordered_key) entries_.erase(it);
    }
    queue_.clear();
    if (order_dirty_) {
        ink.board_order.clear();
        for (const auto& [key, id] : order_) ink.board_order.push_back(id);
        order_dirty_ = false;
    }
    // The ink's known strokes are what the board shows; anything else set them, they
    // are made again from the order.
    if (ink.known_strokes.size() != order_.size()) {
        ink.known_strokes.clear();
        for (const auto& [key, id] : order_) ink.known_strokes.insert(id);
    }
    ink.detached_strokes = detached_;
}

// Records the board as holding everything, so queued differences are dropped rather than sent.
// Each pair in `order_` belongs to a listed entry, whose object is set.
std::pair<std::vector<BoardObject>, std::unordered_set<core::Uuid>> StrokeProjection::take_whole(InkState& ink) {
    std::pair<std::vector<BoardObject>, std::unordered_set<core::Uuid>> out;
    for (auto& [id, e] : entries_) {
        e.queued = false;
        e.dirty = false;
        if (live(e)) out.second.insert(id);
    }
    queue_.clear();
    out.first.reserve(order_.size());
    ink.board_order.clear();
    ink.known_strokes.clear();
    for (const auto& [key, id] : order_) {
        out.first.push_back(*entries_.at(id).object);
        ink.board_order.push_back(id);
        ink.known_strokes.insert(id);
    }
    for (auto it = entries_.begin(); it != entries_.end();) {
        Entry& e = it->second;
        // `shared_on_board` comes first: once `on_board` is overwritten, a stroke the ink has lost
        // would no longer count as live, though its id was just handed out as shared.
        e.shared_on_board = live(e);
        e.on_board = e.listed;
        if (!e.shared_on_board && !e.editable_on_board && !e.ordered_key) it = entries_.erase(it);
        else ++it;
    }
    order_dirty_ = false;
    ink.detached_strokes = detached_;
    return out;
}

void StrokeProjection::apply_access(bool can_write, scene::Board& b, gui::Context<scene::Board>& cx) {
    // Drained in both cases; the whole set sent to a board out of step already covers the
    // differences.
    auto access = take_access_changes();
    if (in_step(b)) b.change_ink_access(can_write, access.added, access.removed, cx);
    else b.set_ink_access(can_write, editable(), cx);
}

void StrokeProjection::apply_strokes(InkState& ink, scene::Board& b, gui::Context<scene::Board>& cx) {
    bool taken = false;
    if (in_step(b)) {
        auto changes = this->changes();
        // Nothing new, and nothing done on the board since that could have moved its strokes.
        taken = (changes.empty() && board_revision_ == b.model.doc.revision) ||
                b.apply_stroke_changes(std::move(changes), cx);
        if (taken) commit(ink);
    }
    if (!taken) {
        auto [list, live] = take_whole(ink);
        b.apply_shared_strokes(std::move(list), live, cx);
    }
    // Read after the board took the strokes, so whatever this update added to its counts is
    // included and `in_step` reacts only to later changes.
    board_lists_ = b.stroke_lists + b.shared_strokes_lost;
    board_revision_ = b.model.doc.revision;
}

}  // namespace workspace::cloud_scene
