/*
 * Keeps one board and the room's shared state in step, in both directions. Room state comes in
 * through apply_room_state, which updates the core and then projects objects, PDF pages and
 * strokes onto the board. A finished board edit comes in through on_board_changed, which compares
 * the board with the core's records and stores each difference as wanted state. The two sync
 * methods take that work from the core, run it in the background and feed the outcome back to the
 * core on the entity. Edits must be read before strokes are projected again, and strokes are
 * projected only while no gesture runs.
 */
#include "workspace/cloud_scene/cloud_scene.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <unordered_set>

#include "core/text.hpp"

namespace workspace::cloud_scene {

namespace {

using scene::Board;
using scene::BoardObject;
using scene::Content;

scene::Rect rect_of(const model::Placement& p) { return scene::Rect{p.x, p.y, p.width, p.height}; }
model::Placement placement_of(const scene::Rect& r, std::int32_t z) { return model::Placement{r.x, r.y, r.width, r.height, z}; }

// Gates both directions: a drag or pen stroke still under way holds a halfway position, which must
// be neither recorded as an edit nor overwritten by the projection.
bool board_idle(const Board& b) { return std::holds_alternative<scene::Gesture::Idle>(b.model.gesture.value); }

// Work and outcome cross threads boxed, and the background functions are made outside
// the coroutines (GCC 12 mishandles lambdas with captures inside them).
std::function<std::shared_ptr<SceneOutcome>()> scene_job(std::shared_ptr<const SceneWork> work) {
    // The lambda holds its own reference to the work, so the work outlives the coroutine that
    // started it. The clock is read when the job runs, not when it is queued.
    return [work] { return std::make_shared<SceneOutcome>(run_scene_job(*work, Monotonic::now())); };
}
std::function<std::shared_ptr<InkOutcome>()> ink_job(std::shared_ptr<const InkWork> work) {
    return [work] { return std::make_shared<InkOutcome>(save_ink(*work)); };
}

// The core takes the outcome first, because the refresh reads the replica it leaves. The closing
// sync can take the next write at once instead of waiting for the timer. No notify is needed here:
// refresh_board_objects notifies on both of its paths.
void take_scene_outcome(CloudScene& s, const SceneWork& work, SceneOutcome outcome, gui::Context<CloudScene>& cx) {
    s.core.on_job_result(work, std::move(outcome));
    s.refresh_board_objects(cx);
    s.sync(cx);
}

// Objects are refreshed before the strokes are reconciled, since a stroke's parent is looked up on
// the board and has to be there already.
void take_ink_outcome(CloudScene& s, const InkWork& work, InkOutcome outcome, gui::Context<CloudScene>& cx) {
    s.core.on_ink_result(work, std::move(outcome));
    s.refresh_board_objects(cx);
    s.reconcile(cx);
    s.sync(cx);
    cx.notify();
}

// Only a weak handle is held across the await, so a running save does not keep the entity alive.
// If the entity is gone by then, there is no one to take the outcome and it is dropped.
gui::Task<> scene_job_task(gui::WeakEntity<CloudScene> self, std::shared_ptr<const SceneWork> work) {
    std::shared_ptr<SceneOutcome> outcome = co_await gui::background(scene_job(work));
    (void)self.update([outcome, work](CloudScene& s, gui::Context<CloudScene>& cx) {
        take_scene_outcome(s, *work, std::move(*outcome), cx);
    });
}

gui::Task<> ink_job_task(gui::WeakEntity<CloudScene> self, std::shared_ptr<const InkWork> work) {
    std::shared_ptr<InkOutcome> outcome = co_await gui::background(ink_job(work));
    (void)self.update([outcome, work](CloudScene& s, gui::Context<CloudScene>& cx) {
        take_ink_outcome(s, *work, std::move(*outcome), cx);
    });
}

void sync_step(CloudScene& s, gui::Context<CloudScene>& cx) { s.sync(cx); }

// The wait comes first, so the first sync runs one period after the start. The weak handle is also
// the loop's end: once the update finds no entity it returns false and the coroutine finishes.
gui::Task<> cycle_task(gui::WeakEntity<CloudScene> self) {
    for (;;) {
        co_await gui::timer(SYNC_PERIOD);
        if (!self.update(sync_step)) co_return;
    }
}

}  // namespace

// The handlers get the entity as their argument and do not capture `s`, which is a local returned
// by value. The subscriptions are stored in the entity, so they last as long as it does.
CloudScene CloudScene::create(gui::Entity<scene::Board> board, std::string course_id, gui::Context<CloudScene>& cx) {
    CloudScene s;
    s.board = board;
    s.course_id = std::move(course_id);
    // The refusal text can be dropped here because layout_undo_redo has already shown it.
    s.subscriptions_.push_back(cx.template subscribe<scene::LayoutHistoryRequest>(
        board, [](CloudScene& c, const gui::Entity<Board>&, const scene::LayoutHistoryRequest& e,
                  gui::Context<CloudScene>& cx) { (void)c.layout_undo_redo(e.redo, cx); }));
    s.subscriptions_.push_back(cx.template subscribe<scene::InkHistoryRequest>(
        board, [](CloudScene& c, const gui::Entity<Board>&, const scene::InkHistoryRequest& e,
                  gui::Context<CloudScene>& cx) { c.ink_undo_redo(e.redo, cx); }));
    s.subscriptions_.push_back(cx.template subscribe<scene::PlaybackRequest>(
        board, [](CloudScene& c, const gui::Entity<Board>&, const scene::PlaybackRequest& e,
                  gui::Context<CloudScene>& cx) { c.on_playback_requested(e, cx); }));
    s.subscriptions_.push_back(cx.template subscribe<scene::PdfViewChanged>(
        board, [](CloudScene& c, const gui::Entity<Board>&, const scene::PdfViewChanged& e,
                  gui::Context<CloudScene>& cx) { c.on_pdf_view_changed(e, cx); }));
    s.subscriptions_.push_back(cx.template subscribe<scene::PdfReadingEnded>(
        board, [](CloudScene& c, const gui::Entity<Board>&, const scene::PdfReadingEnded& e,
                  gui::Context<CloudScene>& cx) { c.on_pdf_reading_ended(e, cx); }));
    s.subscriptions_.push_back(cx.template subscribe<scene::BoardChanged>(
        board, [](CloudScene& c, const gui::Entity<Board>&, const scene::BoardChanged&,
                  gui::Context<CloudScene>& cx) { c.on_board_changed(cx); }));
    return s;
}

gui::Entity<CloudScene> open_cloud_scene(gui::App& app, gui::Entity<scene::Board> board, std::string course_id) {
    auto entity = app.create<CloudScene>(
        [&](gui::Context<CloudScene>& cx) { return CloudScene::create(board, std::move(course_id), cx); });
    gui::spawn(cycle_task(entity.downgrade())).detach();
    return entity;
}

void CloudScene::apply_room_state(std::optional<SessionClient> client, bool teacher, const Json& me,
                                  const Json& participants, const Json& media_plan, const Json& scene,
                                  gui::Context<CloudScene>& cx) {
    auto effects = core.apply_room_state(std::move(client), teacher, me, participants, media_plan, scene);
    // Stored before take_readings runs, which looks up each reading's controller in this roster.
    this->participants = participants;
    this->media_plan = media_plan;
    take_readings(scene);
    // Hands the objects over when they changed, and puts every PDF back on its shared
    // page when one shows another: a page turned here that is not shared does not stay.
    // (A refresh for every room state made each of them cost a pass over the board.)
    if (effects.objects_changed || pdf_pages_astray()) refresh_board_objects(cx);
    // Strokes depend on their parent objects, so a change of objects alone also calls for a pass.
    // The deferred flag catches up on a pass that a running gesture put off.
    if (effects.ink_changed || effects.objects_changed || reconcile_deferred_) reconcile(cx);
    apply_to_board(cx);
    cx.notify();
}

// Merges the PDF readings of a scene into `readings`, then drops live views whose controller has
// left and readings whose material is gone. A scene without a materials array changes nothing.
void CloudScene::take_readings(const Json& scene) {
    const Json& materials = control::room::member(scene, "materials");
    if (!materials.is_array()) return;
    const Json& rev = control::room::member(scene, "revision");
    // A missing or unreadable revision counts as 0, so below, any reading confirmed at a higher
    // revision is kept.
    const std::uint64_t revision = rev.is_string() ? read_revision(rev.get<std::string>()).value_or(0) : 0;
    for (const auto& m : materials) {
        const Json& view = control::room::member(m, "pdfView");
        if (view.is_null()) continue;
        auto state = model::State::from_json(view);
        if (!state) continue;
        if (auto text = apply_confirmed_reading(std::move(*state))) reading_text = std::move(*text);
    }
    // A live view stays only while the roster holds its controller with the same id, the same
    // version and the status "present". With a controller at version 3 and a roster entry at "4",
    // the live view is cleared; so it is when there is no controller or no roster array.
    for (auto& [id, reading] : readings) {
        bool keep_live = false;
        if (const auto& c = reading.confirmed().controller; c && participants.is_array()) {
            for (const auto& p : participants)
                keep_live = keep_live || (control::room::member(p, "id") == c->participant_id.to_string() &&
                                          control::room::member(p, "version") ==
                                              std::to_string(c->participant_version.value()) &&
                                          control::room::member(p, "status") == "present");
        }
        if (!keep_live && reading.live()) reading.clear_live();
    }
    // A reading goes only when its material is missing from a scene at least as new as the
    // reading. One confirmed at revision 9 survives a scene of revision 7 that does not list it,
    // because that scene may be the older state; a scene of revision 9 removes it.
    std::erase_if(readings, [&](const auto& e) {
        if (e.second.confirmed().revision.value() > revision) return false;
        for (const auto& m : materials)
            if (control::room::member(m, "id") == e.first.to_string()) return false;
        return true;
    });
    // Both sets follow the readings. A leftover entry in local_moves would also keep is_settled
    // false, since it waits for that map to empty.
    std::erase_if(detached, [&](const core::Uuid& id) { return !readings.contains(id); });
    std::erase_if(local_moves, [&](const auto& e) { return !readings.contains(e.first); });
}

// The client is passed on only when the room is connected and has a session client. Otherwise it
// stays empty, and actions that need a connection, such as insert, are refused.
void CloudScene::apply_room(const control::room::RoomHandle& room, bool teacher, gui::Context<CloudScene>& cx) {
    const auto state = room.view();
    std::optional<SessionClient> client;
    if (state->connected)
        if (auto c = room.session_client()) client = std::move(*c);
    apply_room_state(std::move(client), teacher, state->participant, control::room::member(state->snapshot, "participants"),
                     control::room::member(state->snapshot, "mediaPlan"), state->scene, cx);
}

// Runs on every timer tick and after local changes, so it has to be cheap to repeat: when the core
// hands out no work, no task is started.
void CloudScene::sync(gui::Context<CloudScene>& cx) {
    align_playback(cx);
    reading_tick(cx);
    sync_ink(cx);
    if (auto work = core.take_scene_write())
        gui::spawn(scene_job_task(cx.weak_entity(), std::make_shared<const SceneWork>(std::move(*work)))).detach();
    apply_to_board(cx);
}

// Translates the replica's page ids into positions in the loaded page list: with pages A, B, C and
// current page B the index is 1. A PDF gets no entry while its document is not loaded, when it has
// no current page, or when the list lacks that page, so callers must treat a missing entry as
// unknown and not as page 0.
std::unordered_map<core::Uuid, std::uint64_t> CloudScene::shared_page_indexes() const {
    std::unordered_map<core::Uuid, std::uint64_t> indexes;
    for (const auto& o : replica_objects(core.replica)) {
        if (o.live) continue;
        auto page = core.replica.current_page(o.id);
        auto doc = pdf_documents.find(o.source_id);
        if (!page || doc == pdf_documents.end()) continue;
        auto at = std::find(doc->second.page_ids.begin(), doc->second.page_ids.end(), *page);
        if (at != doc->second.page_ids.end())
            indexes[o.id] = static_cast<std::uint64_t>(at - doc->second.page_ids.begin());
    }
    return indexes;
}

// Only PDFs with a known shared index can be astray; one whose document is still loading does not
// force a refresh.
bool CloudScene::pdf_pages_astray() const {
    const auto indexes = shared_page_indexes();
    if (indexes.empty()) return false;
    for (const auto& [id, page] : board.read().pdf_pages()) {
        auto it = indexes.find(id);
        if (it != indexes.end() && it->second != page.second) return true;
    }
    return false;
}

// The pages are recorded last, after both the shared index and the reading have been applied.
// layout_pass takes any difference from this record as a page turned by the user, so recording
// earlier would make the projection's own changes look like turns.
void CloudScene::refresh_pdf_pages(gui::Context<CloudScene>& cx) {
    const auto indexes = shared_page_indexes();
    board.update([&](Board& b, gui::Context<Board>& bcx) { b.apply_page_indexes(indexes, bcx); });
    apply_reading_to_board(cx);
    recorded_pdf_pages.clear();
    for (const auto& [id, page] : board.read().pdf_pages()) recorded_pdf_pages[id] = page.second;
}

void CloudScene::sync_ink(gui::Context<CloudScene>& cx) {
    if (auto work = core.take_ink_job())
        gui::spawn(ink_job_task(cx.weak_entity(), std::make_shared<const InkWork>(std::move(*work)))).detach();
}

void CloudScene::refresh_board_objects(gui::Context<CloudScene>& cx) {
    auto objects = replica_objects(core.replica);
    // The comparison is with what was last handed over, which saves rebuilding the items when
    // nothing changed. PDF pages are not part of it, so they are refreshed even on this short
    // path.
    if (objects == pushed_objects && core.editable == pushed_editable && core.publishers == pushed_publishers) {
        refresh_pdf_pages(cx);
        cx.notify();
        return;
    }
    std::vector<scene::SceneItem> items;
    items.reserve(objects.size());
    for (const auto& o : objects) {
        scene::SceneItem item{o.id, rect_of(o.placement), o.placement.z_index, scene::SceneItem::File{o.source_id},
                              o.label};
        if (o.live) item.kind = scene::SceneItem::Live{o.source_id};
        items.push_back(std::move(item));
    }
    std::unordered_map<core::Uuid, scene::Publisher> publishers;
    for (const auto& [id, p] : core.publishers) publishers[id] = scene::Publisher{p.first, p.second};
    const bool editable = core.editable;
    board.update([&](Board& b, gui::Context<Board>& bcx) { b.apply_scene_objects(items, editable, publishers, bcx); });
    // The record is updated along with the board, in one call, so the next refresh compares
    // against exactly what was handed over. A new input to apply_scene_objects needs its own
    // pushed_ field and a place in the comparison above, or its changes would not reach the board.
    pushed_objects = std::move(objects);
    pushed_editable = editable;
    pushed_publishers = core.publishers;
    refresh_pdf_pages(cx);
    cx.notify();
}

// Brings the stroke projection up to date and applies access rights even during a gesture, but
// leaves the strokes themselves alone until the board is idle. The lookups read the board through
// `before`, so they are used ahead of the first board update.
void CloudScene::reconcile(gui::Context<CloudScene>&) {
    auto& ink = core.ink;
    const Board& before = board.read();
    // Parents are the materials at the front of the board: a search finds them soon.
    const StrokeBoard lookups{[&](const core::Uuid& id) { return before.model.doc.get(id); },
                              [&](const core::Uuid& id) { return pdf_page_ids(id); }};
    strokes_.update(ink, lookups, InkAccess{core.can_write_board, core.own_participant_id, core.teacher});
    const bool can_write = core.can_write_board;
    board.update([&](Board& b, gui::Context<Board>& bcx) { strokes_.apply_access(can_write, b, bcx); });
    // Asked again on the board as the access step left it. When set, the flag makes the next
    // apply_room_state repeat the whole pass.
    reconcile_deferred_ = !board_idle(board.read());
    if (reconcile_deferred_) return;
    board.update([&](Board& b, gui::Context<Board>& bcx) { strokes_.apply_strokes(ink, b, bcx); });
}

void CloudScene::on_board_changed(gui::Context<CloudScene>& cx) {
    const Board& b = board.read();
    // During a gesture the board is not read for edits; only ink work already recorded may go out.
    if (!board_idle(b)) {
        sync_ink(cx);
        return;
    }
    // The edits are recorded before reconcile projects the ink back. In the reverse order a stroke
    // just moved would be put back to its recorded place and the move lost.
    ink_pass(b);
    reconcile(cx);
    sync_ink(cx);
    // Read anew because reconcile may have changed the board.
    const Board& after = board.read();
    if (core.editable && board_idle(after)) {
        layout_pass(after);
        sync(cx);
    }
    cx.notify();
}

// Compares the board's strokes with the ink records and turns differences into pending work;
// nothing is sent from here. In pending_changes an entry with a placement means "put it there",
// and an empty entry means "remove it".
void CloudScene::ink_pass(const Board& b) {
    auto& ink = core.ink;
    const auto& doc = b.model.doc;
    // The z for a stroke brought to the front: raise_z of the largest z among heads and pending
    // placements, or 1 when there are none. Pending removals carry no placement and are skipped.
    const std::int32_t highest = [&] {
        std::optional<std::int32_t> top;
        for (const auto& [id, h] : ink.heads) top = std::max(top.value_or(h.placement.z_index), h.placement.z_index);
        for (const auto& [id, c] : ink.pending_changes)
            if (c) top = std::max(top.value_or(c->z_index), c->z_index);
        return top ? raise_z(*top) : 1;
    }();

    // A: an own stroke brought to the front and nothing else changed.
    if (b.model.selection && core.can_write_board && ink.is_own(*b.model.selection, core.own_participant_id, core.teacher)) {
        // With a recorded order A, B, C and the board now at A, C, B with B selected, B was
        // brought to the front and gets the highest z. The set must be unchanged, because a stroke
        // added or removed also changes which one is last without anything having been raised.
        std::vector<core::Uuid> order;
        for (const auto& o : doc.objects)
            if (ink.known_strokes.contains(o.id)) order.push_back(o.id);
        const auto s = *b.model.selection;
        const bool same_set = order.size() == ink.board_order.size() &&
                              std::all_of(order.begin(), order.end(), [&](const core::Uuid& id) {
                                  return std::find(ink.board_order.begin(), ink.board_order.end(), id) !=
                                         ink.board_order.end();
                              });
        if (!order.empty() && order.back() == s && (ink.board_order.empty() || ink.board_order.back() != s) && same_set)
            if (const auto* o = doc.get(s)) ink.pending_changes[s] = placement_of(o->rect, highest);
    }

    // B: strokes whose parent left the board lose their pending work.
    auto orphan = [&](const std::optional<core::Uuid>& parent) { return parent && !doc.get(*parent); };
    std::unordered_set<core::Uuid> orphans;
    for (const auto& [id, h] : ink.heads)
        if (orphan(h.parent_id)) orphans.insert(id);
    for (const auto& [id, c] : ink.pending_creates)
        if (orphan(c.drawn.parent_id)) orphans.insert(id);
    for (const auto& id : orphans) {
        ink.pending_changes.erase(id);
        ink.pending_creates.erase(id);
    }
    // The clean-up above also applies to a client that may not write. What follows creates new
    // writes, so it needs the right.
    if (!core.can_write_board) return;

    // C: moves and removals of own strokes. The board's objects are found through one
    // index, not a search of the board per stroke.
    std::unordered_map<core::Uuid, const BoardObject*> on_board;
    on_board.reserve(doc.objects.size());
    for (const auto& o : doc.objects) on_board.emplace(o.id, &o);
    for (const auto& id : ink.known_strokes) {
        if (orphans.contains(id) || !ink.is_own(id, core.own_participant_id, core.teacher)) continue;
        std::optional<model::Placement> wanted;
        // The z comes from the ink's records and not from the board's order, so a plain move
        // changes only the rectangle. It also keeps the raise of step A, whose pending placement
        // is what the sort key returns.
        if (auto o = on_board.find(id); o != on_board.end()) wanted = placement_of(o->second->rect, ink_sort_key(*o->second));
        // Pending work counts before the confirmed head, as it is the newer wish. With a head at x
        // 10 and the board at x 25, a change to 25 is stored. A stroke gone from the board gets an
        // empty entry; on the next pass both sides are empty and it is skipped, so the removal is
        // not recorded twice.
        std::optional<model::Placement> recorded;
        if (auto c = ink.pending_changes.find(id); c != ink.pending_changes.end()) recorded = c->second;
        else if (auto h = ink.heads.find(id); h != ink.heads.end()) recorded = h->second.placement;
        if (!wanted && !recorded) continue;
        if (same_placement(wanted, recorded)) continue;
        ink.pending_changes[id] = wanted;
    }

    // D: new strokes drawn here.
    const auto visible = replica_objects(core.replica);
    for (const auto& o : doc.objects) {
        if (ink.heads.contains(o.id) || ink.pending_creates.contains(o.id)) continue;
        const auto* stroke = o.content.as<Content::Ink>();
        if (!stroke || !stroke->points) continue;
        std::optional<core::Uuid> page_id;
        if (o.attachment) {
            // Only strokes on objects the replica shows are shared. The others stay local and are
            // looked at again on the next pass, because nothing is recorded for them.
            const bool parent_visible = std::any_of(visible.begin(), visible.end(),
                                                    [&](const ReplicaObject& r) { return r.id == o.attachment->parent; });
            if (!parent_visible) continue;
            // A stroke on a PDF page stays local until the PDF's page list names its page.
            if (o.attachment->page) {
                auto pages = pdf_page_ids(o.attachment->parent);
                if (!pages || *o.attachment->page >= pages->size()) continue;
                page_id = (*pages)[*o.attachment->page];
            }
        }
        const auto placement = placement_of(o.rect, ink_sort_key(o));
        Json points = Json::array();
        // The points are kept in two forms: as JSON for the request body and as a shared vector
        // for the locally drawn stroke. Body and `drawn` describe the same stroke, so a field
        // added to one usually belongs in the other.
        auto copy = std::make_shared<std::vector<model::Point>>();
        copy->reserve(stroke->points->size());
        for (const auto& p : *stroke->points) {
            points.push_back(Json{{"x", p.x}, {"y", p.y}});
            copy->push_back({p.x, p.y});
        }
        Json body{{"id", o.id.to_string()},
                  {"placement", placement.to_json()},
                  {"size", Json{{"x", stroke->size.x}, {"y", stroke->size.y}}},
                  {"width", stroke->width},
                  {"color", stroke->color},
                  {"points", std::move(points)}};
        DrawnStroke drawn{placement, {stroke->size.x, stroke->size.y}, stroke->width, stroke->color, copy,
                          std::nullopt, std::nullopt, std::nullopt};
        if (o.attachment) {
            body["parentId"] = o.attachment->parent.to_string();
            body["baseSize"] = Json{{"x", o.attachment->base.x}, {"y", o.attachment->base.y}};
            drawn.parent_id = o.attachment->parent;
            drawn.base_size = model::Point{o.attachment->base.x, o.attachment->base.y};
            if (page_id) {
                body["pageId"] = page_id->to_string();
                drawn.page_index = static_cast<std::size_t>(*o.attachment->page);
            }
        }
        // The three records work together. The pending create stops step D from taking the stroke
        // again, the equal pending placement lets step C see no difference, and the entry in
        // known_strokes makes step C notice later moves and removals.
        ink.pending_creates[o.id] = PendingCreate{std::move(body), std::move(drawn)};
        ink.pending_changes[o.id] = placement;
        ink.known_strokes.insert(o.id);
    }
}

// Records moved, removed and raised shared objects as wanted placements in the replica, and for a
// teacher also page turns. Objects that are not in shared_objects are left out, so they remain
// local.
void CloudScene::layout_pass(const Board& b) {
    const auto& doc = b.model.doc;
    std::vector<const BoardObject*> shared;
    for (const auto& o : doc.objects)
        if (b.shared_objects.contains(o.id)) shared.push_back(&o);
    const auto visible = replica_objects(core.replica);
    std::optional<core::Uuid> raised;
    std::int32_t raised_z = 0;
    // A raise is recognised when the selected object is last on the board but not last in the
    // replica, with equal counts on both sides. From A, B, C to A, C, B with B selected, B gets a
    // z raised from that of C, while A and C keep theirs.
    if (b.model.selection && !visible.empty() && shared.size() == visible.size() && !shared.empty() &&
        shared.back()->id == *b.model.selection && visible.back().id != *b.model.selection) {
        raised = *b.model.selection;
        raised_z = raise_z(visible.back().placement.z_index);
    }
    for (const auto& r : visible) {
        auto it = std::find_if(shared.begin(), shared.end(), [&](const BoardObject* o) { return o->id == r.id; });
        // An object the replica shows but the board no longer holds was deleted here; the empty
        // placement asks for its removal.
        if (it == shared.end()) {
            core.replica.set_placement(r.id, std::nullopt);
            continue;
        }
        const auto wanted = placement_of((*it)->rect, raised == r.id ? raised_z : r.placement.z_index);
        if (!same_placement(wanted, r.placement)) core.replica.set_placement(r.id, wanted);
    }
    // Placements are taken from anyone who reaches this pass, but page turns are shared only by
    // the teacher.
    if (!core.teacher) return;
    for (const auto& [id, page] : b.pdf_pages()) {
        auto known = recorded_pdf_pages.find(id);
        if (known != recorded_pdf_pages.end() && known->second == page.second) continue;
        auto doc = pdf_documents.find(page.first);
        // A turn in a document not yet loaded, or to a page beyond its list, is skipped without
        // being recorded, so a later pass tries it again.
        if (doc == pdf_documents.end() || page.second >= doc->second.page_ids.size()) continue;
        core.replica.set_page(id, doc->second.page_ids[page.second]);
        // Recorded at once, so the next pass does not set the same page a second time.
        recorded_pdf_pages[id] = page.second;
    }
}

void CloudScene::show_notice(std::string text, gui::Context<CloudScene>& cx) {
    // Copied here before the lambda below moves the text into the board's hint.
    notice = text;
    board.update([&](Board& b, gui::Context<Board>& bcx) {
        b.hint = std::move(text);
        bcx.notify();
    });
    cx.notify();
}

// The first reason that applies is returned: missing right or connection, then a running gesture,
// then the replica's own answer. Once accepted, the step is already in the replica, so the board
// is refreshed first and the write follows.
std::optional<std::string> CloudScene::layout_undo_redo(std::uint8_t redo, gui::Context<CloudScene>& cx) {
    std::optional<std::string> refusal;
    if (!core.editable || !core.client) {
        refusal = std::string(texts::NO_LAYOUT_PERMISSION);
    } else if (!board_idle(board.read())) {
        refusal = std::string(texts::FINISH_GESTURE_FIRST);
    } else {
        refusal = core.replica.prepare_layout_undo_redo(redo ? control::scene::Direction::Redo
                                                             : control::scene::Direction::Undo);
    }
    if (refusal) {
        show_notice(*refusal, cx);
        return refusal;
    }
    refresh_board_objects(cx);
    sync(cx);
    show_notice(std::string(redo ? texts::LAYOUT_REDONE : texts::LAYOUT_UNDONE), cx);
    return std::nullopt;
}

// Right, role and gesture state are handed to the ink, which decides on the refusal itself. The
// callback tells it which objects the replica holds as confirmed.
void CloudScene::ink_undo_redo(std::uint8_t redo, gui::Context<CloudScene>& cx) {
    const auto direction = redo ? control::scene::Direction::Redo : control::scene::Direction::Undo;
    auto refusal = core.ink.prepare_undo_redo(direction, core.can_write_board, core.teacher, core.own_participant_id,
                                              !board_idle(board.read()),
                                              [&](const core::Uuid& id) { return core.replica.confirmed.contains(id); });
    if (!refusal) {
        reconcile(cx);
        sync_ink(cx);
    }
    std::string text = refusal ? std::move(*refusal) : std::string(redo ? texts::INK_REDONE : texts::INK_UNDONE);
    // The state the attempt left: an accepted one has its write under way.
    if (core::env("YALO_VEMO_UI_TEST")) {
        const auto line = core.ink.attempt_line(redo != 0, text);
        std::fputs(line.c_str(), stderr);
    }
    show_notice(std::move(text), cx);
}

void CloudScene::align_playback(gui::Context<CloudScene>&) {
    // One instant serves both the clock estimate and the alignment, so the two cannot drift apart
    // within a pass. Without an estimate of the service clock the players are left as they are.
    const auto at = now();
    auto server_now = core.clock.estimate_ms_at(at);
    if (!server_now) return;
    std::map<core::Uuid, double> players;
    for (const auto& [id, player] : board.read().videos) players[id] = player.state.position;
    auto positions = cloud_scene::align_playback(core.replica, *server_now, core.client.has_value(), players, at);
    if (positions.empty()) return;
    board.update([&](Board& b, gui::Context<Board>& bcx) {
        for (const auto& p : positions) b.apply_playback(p.id, p.seconds, p.playing, bcx);
    });
}

void CloudScene::on_playback_requested(const scene::PlaybackRequest& request, gui::Context<CloudScene>& cx) {
    if (!core.editable) return;
    core.request_playback(request.object, request.position_ms, request.playing, now());
    sync(cx);
}

// An insert refusal is the shared board's notice alone; the board's own status line stays.
void CloudScene::refuse_insert(std::string_view text, gui::Context<CloudScene>& cx) {
    notice = std::string(text);
    cx.notify();
}

// Shows the object before it is saved: it goes into the replica as desired state, onto the board,
// and only then into a write.
std::optional<core::Uuid> CloudScene::insert(Proposal proposal, std::optional<scene::Vec2> at,
                                             gui::Context<CloudScene>& cx) {
    if (!core.teacher) {
        refuse_insert(texts::TEACHER_ONLY_INSERT, cx);
        return std::nullopt;
    }
    if (!core.client) {
        refuse_insert(texts::WAIT_FOR_CONNECTION, cx);
        return std::nullopt;
    }
    // Read now, because the proposal is moved into the replica below.
    const bool live = std::holds_alternative<model::MaterialSource::Live>(proposal.source.value);
    scene::Vec2 corner;
    if (at) {
        corner = *at;
    } else {
        const auto& m = board.read().model;
        // Turns the window point (60, 70) into board units, so the object appears near the same
        // corner at any pan and zoom. With pan (20, 10) and zoom 2 the corner is (20, 30).
        corner = {(60 - m.pan.x) / m.zoom, (70 - m.pan.y) / m.zoom};
    }
    // A live picture starts at 320 by 180 (16:9), other material at 420 by 315 (4:3), with a z
    // from next_z_index.
    const model::Placement placement{corner.x, corner.y, live ? 320.0f : 420.0f, live ? 180.0f : 315.0f,
                                     next_z_index(core.replica)};
    auto id = core.replica.insert_desired(std::move(proposal), placement);
    refresh_board_objects(cx);
    // Must follow the refresh, which puts the object on the board, so that the selection names
    // something that exists.
    select_inserted(id);
    sync(cx);
    return id;
}

void CloudScene::select_inserted(const core::Uuid& id) {
    board.update([&](Board& b, gui::Context<Board>& bcx) {
        b.finish_gesture();
        b.model.selection = id;
        b.model.tool = scene::Tool::Select;
        bcx.notify();
    });
}

// Finds the participant whose published room and user match the tile. The material stores the
// participant id and not the stream key; role and connection are then checked by insert.
std::optional<core::Uuid> CloudScene::insert_call_tile(const CallTileKey& tile, std::optional<scene::Vec2> at,
                                                       gui::Context<CloudScene>& cx) {
    for (const auto& [participant, key] : core.publishers)
        if (key.first == tile.room && key.second == tile.user)
            return insert(Proposal{model::MaterialSource{model::MaterialSource::Live{participant}},
                                   std::string(labels::LIVE)},
                          at, cx);
    refuse_insert(texts::TILE_OFFLINE, cx);
    return std::nullopt;
}

void CloudScene::retry_scene(gui::Context<CloudScene>& cx) {
    core.replica.retry();
    sync(cx);
    cx.notify();
}

void CloudScene::discard_scene(gui::Context<CloudScene>& cx) {
    // Discarding can change what the replica shows, so the board is refreshed here, which
    // retry_scene has no need to do.
    core.replica.discard_failed();
    refresh_board_objects(cx);
    sync(cx);
    cx.notify();
}

void CloudScene::retry_ink(gui::Context<CloudScene>& cx) {
    core.ink.retry();
    sync_ink(cx);
    cx.notify();
}

void CloudScene::discard_ink_changes(gui::Context<CloudScene>& cx) {
    // Without anything discarded the strokes stand as they were, so neither a pass nor a save is
    // started.
    if (!core.ink.discard()) return;
    reconcile(cx);
    sync_ink(cx);
    cx.notify();
}

// Returns the first cause found, so the order of the checks decides which is reported when several
// hold.
std::optional<std::string> CloudScene::settle_failure() const {
    if (!error.empty()) return error;
    if (!reading_text.empty()) return "\nPDF view: " + reading_text;
    // A write lost with the connection is written again under the next lease.
    if (core.replica.failed && !core.replica.failed->connection_lost)
        return "scene save failed: " +
               model::to_string(std::optional<model::FailedJob>(
                   model::FailedJob{core.replica.failed->job, core.replica.failed->text}));
    if (!hydration_failures.empty()) {
        std::string all;
        for (const auto& [content, text] : hydration_failures)
            all += (all.empty() ? "" : "; ") + content.to_string() + " " + text;
        return "image hydration failed: " + all;
    }
    // A reading request still on its way may yet change what the ink shows.
    if (reading_in_flight || !local_moves.empty()) return std::nullopt;
    // Ink lost with the connection is sent again after the re-join, as scene writes are.
    if (!core.ink.save_error.empty() && !core.ink.save_error_lost) return "\nink save: " + core.ink.save_error;
    if (!core.ink.load_error.empty()) return "\nink load: " + core.ink.load_error;
    return std::nullopt;
}

// Failed downloads keep this false, and settle_failure is what tells that state from one that is
// merely still loading.
bool CloudScene::is_settled() const {
    if (!core.writes_settled() || hydrating || !hydration_failures.empty()) return false;
    // A list or pin still on its way may yet bring items a step inserts.
    if (loading_preparations) return false;
    // A reading request on its way, or a controller's view still to be published.
    if (reading_in_flight || !local_moves.empty()) return false;
    const Board& b = board.read();
    // What the board shows must be ready too: its textures made, its players and pages loaded.
    if (!b.stroke_textures_ready() || !b.pdf_textures_ready() || !b.media_idle() || !b.web_idle()) return false;
    // A material counts as loaded once its content is in any one of the four maps, whatever its
    // kind.
    for (const auto& [object, content] : b.visible_materials())
        if (!images.contains(content) && !pdf_documents.contains(content) && !video_sources.contains(content) &&
            !web_addresses.contains(content))
            return false;
    // The rectangles must be equal, not just close; the z index is not compared.
    for (const auto& o : objects()) {
        const auto* on_board = b.model.doc.get(o.id);
        if (!on_board || !(on_board->rect == rect_of(o.placement))) return false;
    }
    return true;
}

}  // namespace workspace::cloud_scene
