// Shared reading of the PDFs on the shared board: the confirmed states, who controls
// each one, the controller's pending and published views, lease renewal, and the live
// views of the controller received on the call's message channel.
#include <algorithm>

#include "workspace/cloud_scene/cloud_scene.hpp"

namespace workspace::cloud_scene {

namespace {

namespace pv = control::pdf_view;
using scene::Board;
using Position = scene::pdf_view::PdfViewPosition;

// Counted from the last local move, so a continuous scroll is published once it rests.
constexpr auto REST_BEFORE_PUBLISH = std::chrono::milliseconds(250);
// A lease with less than this left is renewed: one expiring at 100000 is renewed at 88001 but not
// yet at 88000.
constexpr std::int64_t RENEW_BEFORE_MS = 12'000;

using Request = CloudScene::ReadingRequest;
using Outcome = CloudScene::ReadingOutcome;

// Runs away from the scene's state, using the copies it is given. When the write fails, a second
// call tries to read the state back, so that on_reading_result can adopt what the service holds;
// if that fails too, reread stays empty and the write's error is what remains.
Outcome run_reading_request(const SessionClient& client, const Request& request, const core::Uuid& instance) {
    core::Result<model::State> written = core::fail(std::string());
    if (const auto* c = std::get_if<Request::Control>(&request.value)) {
        written = pv::set_control(client, instance, c->expected_epoch, c->owner);
    } else if (const auto* v = std::get_if<Request::View>(&request.value)) {
        written = pv::update_view(client, instance, v->move);
    } else {
        written = pv::renew(client, instance, std::get<Request::Renew>(request.value).state);
    }
    Outcome out{std::move(written), std::nullopt};
    if (!out.written)
        if (auto again = pv::send(client, instance, "", std::nullopt)) out.reread = std::move(*again);
    return out;
}

// What a request needs while it is under way. The client is a copy, so its connection id still
// names the connection the request began on when the answer arrives.
struct ReadingWork {
    SessionClient client;
    Request request;
    core::Uuid instance;
    // Set when the local participant takes control for itself: the view its board had before the
    // request.
    std::optional<Position> resume;
};

// The lambda owns a share of the work, which keeps it alive in the background whatever happens to
// the scene.
std::function<std::shared_ptr<Outcome>()> reading_job(std::shared_ptr<const ReadingWork> work) {
    return [work] { return std::make_shared<Outcome>(run_reading_request(work->client, work->request, work->instance)); };
}

void take_reading(CloudScene& s, const ReadingWork& work, Outcome outcome, gui::Context<CloudScene>& cx) {
    s.on_reading_result(std::move(outcome), work.client.connection_id, work.instance, work.resume, cx);
}

// Waits for the background job, then hands the outcome over inside an entity update. Both
// parameters are taken by value because the coroutine outlives the call that starts it, and the
// weak handle doesn't keep a closed scene alive.
gui::Task<> reading_task(gui::WeakEntity<CloudScene> self, std::shared_ptr<const ReadingWork> work) {
    std::shared_ptr<Outcome> outcome = co_await gui::background(reading_job(work));
    (void)self.update([outcome, work](CloudScene& s, gui::Context<CloudScene>& cx) {
        take_reading(s, *work, std::move(*outcome), cx);
    });
}

}  // namespace

// Takes in a state from the service, creating the reading on first sight. Returns the error text,
// or nothing on success.
std::optional<std::string> CloudScene::apply_confirmed_reading(model::State state) {
    // Copied out first, because the state is moved from below.
    const auto id = state.instance_id;
    if (auto it = readings.find(id); it != readings.end()) {
        // Must be read before apply_state replaces the controller; the change from led to not led
        // is what sends a follower back to the shared page.
        const bool led = it->second.confirmed().controller.has_value();
        auto applied = it->second.apply_state(std::move(state));
        if (!applied) return applied.error();
        // Once nobody leads, a follower shows the shared page whole, as a board that
        // joins later does; a reader of its own keeps its view.
        if (led && !it->second.confirmed().controller && !detached.contains(id))
            board.update([&](Board& b, gui::Context<Board>& bcx) { b.leave_pdf_view(id, bcx); });
    } else {
        auto made = pv::SharedReading::from_state(std::move(state));
        if (!made) return made.error();
        readings.emplace(id, std::move(*made));
    }
    // Whoever holds control is the shared view, so a leftover detached mark would wrongly keep
    // that PDF out of apply_reading_to_board.
    auto now_ms = core.clock.now_ms();
    if (now_ms && core.reading_identity &&
        model::Controller::is_held_by(readings.at(id).confirmed().controller, *core.reading_identity, *now_ms))
        detached.erase(id);
    return std::nullopt;
}

// Turns a board view, which counts pages from 0, into an anchor that names the page by id. Gives
// nothing for an object that isn't a confirmed file, a document that isn't loaded, or a page past
// its end.
std::optional<model::Anchor> CloudScene::pdf_view_anchor(const core::Uuid& object, const Position& view) const {
    auto m = core.replica.confirmed.find(object);
    if (m == core.replica.confirmed.end()) return std::nullopt;
    const auto* file = std::get_if<model::MaterialSource::File>(&m->second.source.value);
    if (!file) return std::nullopt;
    auto doc = pdf_documents.find(file->asset_version_id);
    if (doc == pdf_documents.end() || view.page >= doc->second.page_ids.size()) return std::nullopt;
    return model::Anchor{doc->second.page_ids[view.page], {view.point.x, view.point.y},
                         {view.viewport.x, view.viewport.y}, view.zoom};
}

// The reverse of pdf_view_anchor: page ids become page numbers again. Views are gathered first and
// set in a single board update, and a reading whose document or page isn't known here is skipped,
// leaving its PDF as it stands.
void CloudScene::apply_reading_to_board(gui::Context<CloudScene>&) {
    const auto now_ms = core.clock.now_ms();
    std::vector<std::pair<core::Uuid, Position>> views;
    for (const auto& [id, reading] : readings) {
        // Without a controller nobody leads the reading: the PDF shows the shared page
        // of the scene, and page turns stay page writes.
        if (detached.contains(id) || !reading.confirmed().controller) continue;
        auto m = core.replica.confirmed.find(id);
        if (m == core.replica.confirmed.end()) continue;
        const auto* file = std::get_if<model::MaterialSource::File>(&m->second.source.value);
        if (!file) continue;
        auto doc = pdf_documents.find(file->asset_version_id);
        if (doc == pdf_documents.end()) continue;
        model::Anchor anchor = reading.confirmed().anchor;
        // current_view needs both the time and the identity; until both are known the confirmed
        // anchor is shown.
        if (now_ms && core.reading_identity) anchor = reading.current_view(*core.reading_identity, *now_ms);
        auto at = std::find(doc->second.page_ids.begin(), doc->second.page_ids.end(), anchor.page_id);
        if (at == doc->second.page_ids.end()) continue;
        views.emplace_back(id, Position{static_cast<std::uint64_t>(at - doc->second.page_ids.begin()),
                                        {static_cast<float>(anchor.point.x), static_cast<float>(anchor.point.y)},
                                        {static_cast<float>(anchor.viewport.x), static_cast<float>(anchor.viewport.y)},
                                        static_cast<float>(anchor.zoom)});
    }
    if (views.empty()) return;
    board.update([&](Board& b, gui::Context<Board>& bcx) {
        for (const auto& [id, position] : views) b.set_pdf_page(id, position, bcx);
    });
}

// The same event has two meanings. From the holder of control it is a move to share: it becomes
// the pending view and restarts the rest period. From someone else it means reading on one's own,
// so the object is detached and shared views stop moving it. An unknown time or identity counts as
// not holding control.
void CloudScene::on_pdf_view_changed(const scene::PdfViewChanged& event, gui::Context<CloudScene>& cx) {
    auto anchor = pdf_view_anchor(event.object, event.position);
    if (!anchor) return;
    auto it = readings.find(event.object);
    if (it == readings.end()) return;
    const auto now_ms = core.clock.now_ms();
    if (now_ms && core.reading_identity &&
        model::Controller::is_held_by(it->second.confirmed().controller, *core.reading_identity, *now_ms)) {
        auto moved = it->second.move_view(*anchor, *core.reading_identity, *now_ms);
        // A refused move leaves no time mark, so neither reading_tick nor the live view takes it
        // up as a new move.
        if (!moved) reading_text = moved.error();
        else local_moves[event.object] = now();
    } else {
        detached.insert(event.object);
    }
    cx.notify();
}

// Back on the class page the reader follows the shared reading again, whichever
// control took it there.
void CloudScene::on_pdf_reading_ended(const scene::PdfReadingEnded& event, gui::Context<CloudScene>& cx) {
    // Erasing nothing means the reader was already following, so there is nothing to put back.
    if (!detached.erase(event.object)) return;
    apply_reading_to_board(cx);
    cx.notify();
}

// Ends free reading for the selected object. With a reading the board jumps to the shared view;
// without one there is no view to follow, so the board returns to the class page.
void CloudScene::follow_shared_reading(gui::Context<CloudScene>& cx) {
    const auto selection = board.read().model.selection;
    if (!selection) return;
    detached.erase(*selection);
    if (readings.contains(*selection)) apply_reading_to_board(cx);
    else board.update([](Board& b, gui::Context<Board>& bcx) { b.return_to_class_page(bcx); });
    cx.notify();
}

// With end set, the request names no owner, which gives control up. Otherwise the owner is the
// first present student or the local participant, and nothing is sent if that one is unknown.
void CloudScene::set_reading_control(bool to_student, bool end, gui::Context<CloudScene>& cx) {
    const auto selection = board.read().model.selection;
    if (!core.teacher || reading_in_flight || !selection) return;
    std::optional<core::Uuid> owner;
    if (!end) {
        owner = to_student ? core.first_present_student
                           : (core.reading_identity ? std::optional(core.reading_identity->participant_id) : std::nullopt);
        if (!owner) return;
    }
    // The request carries the epoch of the last confirmed state, or 0 where there is no reading
    // yet.
    std::uint64_t epoch = 0;
    if (auto it = readings.find(*selection); it != readings.end()) epoch = it->second.confirmed().control_epoch.value();
    // Besides removing the message, this lets reading_tick publish and renew again, as it holds
    // back while an error text stands.
    reading_text.clear();
    detached.erase(*selection);
    start_reading_request(*selection, Request{Request::Control{epoch, owner}}, cx);
}

// One request runs at a time, and a second is dropped, not queued. A dropped view or renewal isn't
// lost, because reading_tick looks again at what is pending or close to expiry.
void CloudScene::start_reading_request(const core::Uuid& instance, Request request, gui::Context<CloudScene>& cx) {
    if (!core.client || reading_in_flight) return;
    // Taking control for oneself shouldn't throw the reader back to the old shared page, so the
    // board's present view is kept and shared once control is confirmed.
    std::optional<Position> resume;
    if (const auto* c = std::get_if<Request::Control>(&request.value);
        c && c->owner && core.reading_identity && *c->owner == core.reading_identity->participant_id) {
        const auto& views = board.read().model.doc.pdf_views;
        if (auto v = views.find(instance); v != views.end()) resume = v->second.position();
    }
    // Set before the task is spawned, so that no other request can start in between.
    reading_in_flight = true;
    auto work = std::make_shared<const ReadingWork>(ReadingWork{*core.client, std::move(request), instance, resume});
    gui::spawn(reading_task(cx.weak_entity(), std::move(work))).detach();
    cx.notify();
}

// Ends the request that start_reading_request began. The flag is cleared ahead of the checks,
// since an early return that left it set would block later requests.
void CloudScene::on_reading_result(ReadingOutcome outcome, const std::string& connection, const core::Uuid& instance,
                                   std::optional<Position> resume, gui::Context<CloudScene>& cx) {
    reading_in_flight = false;
    // An answer from an earlier connection, or for an object that has since left the scene, must
    // not touch the present readings.
    if (!core.client || core.client->connection_id != connection || !core.replica.confirmed.contains(instance)) {
        cx.notify();
        return;
    }
    // Adopted before the error is shown, so the user sees the message over the state the service
    // really has. Its own failure is ignored in favour of the write's error.
    if (outcome.reread) (void)apply_confirmed_reading(std::move(*outcome.reread));
    if (!outcome.written) {
        reading_text = outcome.written.error();
    } else if (auto text = apply_confirmed_reading(std::move(*outcome.written))) {
        reading_text = std::move(*text);
    } else if (resume) {
        // Comes after the new state is applied: on_pdf_view_changed must find the local
        // participant in control, or it would detach the PDF instead of sharing the view.
        on_pdf_view_changed(scene::PdfViewChanged{*resume, instance}, cx);
    }
    apply_reading_to_board(cx);
    cx.notify();
}

// The periodic step that keeps a held reading going. It prunes old move marks, refreshes the
// board, then starts at most one request, with a rested view ahead of a lease renewal. It does
// nothing until the identity and the service time are known.
void CloudScene::reading_tick(gui::Context<CloudScene>& cx) {
    const auto now_ms = core.clock.now_ms();
    if (!core.reading_identity || !now_ms) return;
    const auto& me = *core.reading_identity;
    auto held = [&](const pv::SharedReading& r) { return model::Controller::is_held_by(r.confirmed().controller, me, *now_ms); };
    // A mark matters while its reading exists, is held here and has a pending view. Pruning first
    // also means the readings.at call below finds its entry.
    std::erase_if(local_moves, [&](const auto& e) {
        auto it = readings.find(e.first);
        return it == readings.end() || !held(it->second) || !it->second.pending();
    });
    // The view depends on the time as well as on incoming states, so it is applied again even when
    // nothing has arrived.
    apply_reading_to_board(cx);
    if (reading_in_flight || !reading_text.empty() || !core.client) return;
    const auto at = now();
    for (const auto& [id, since] : local_moves) {
        // With a move 100 ms ago this PDF waits for a later tick; from 250 ms on it may go out.
        if (at - since < REST_BEFORE_PUBLISH) continue;
        const auto& r = readings.at(id);
        if (!held(r) || !r.pending()) continue;
        start_reading_request(id, Request{Request::View{*r.pending()}}, cx);
        return;
    }
    // Reached when no view was ready to publish. An expiry time that can't be read starts no
    // renewal.
    for (const auto& [id, r] : readings) {
        if (!held(r)) continue;
        auto expires = model::rfc3339_to_ms(r.confirmed().controller->expires_at);
        if (expires && *expires - *now_ms < RENEW_BEFORE_MS) {
            start_reading_request(id, Request{Request::Renew{r.confirmed()}}, cx);
            return;
        }
    }
}

// Builds the view the controller sends out between published states. Of several moved PDFs it
// takes the one moved last, and gives nothing if control of it is gone or its view is no longer
// pending.
std::optional<scene::PdfLiveView> CloudScene::local_pdf_live_view(const core::Uuid& class_session,
                                                                   std::int64_t media_epoch) {
    const auto now_ms = core.clock.now_ms();
    if (!core.reading_identity || !now_ms || local_moves.empty()) return std::nullopt;
    auto latest = std::max_element(local_moves.begin(), local_moves.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
    auto it = readings.find(latest->first);
    if (it == readings.end()) return std::nullopt;
    const auto& r = it->second;
    if (!model::Controller::is_held_by(r.confirmed().controller, *core.reading_identity, *now_ms) || !r.pending())
        return std::nullopt;
    // Epoch and sequence come from the pending view, not the confirmed one, because the receiver
    // refuses a sequence that isn't above its confirmed state.
    return scene::PdfLiveView{class_session,
                              media_epoch,
                              latest->first,
                              r.confirmed().asset_version_id,
                              core.reading_identity->connection_id,
                              static_cast<std::int64_t>(core.reading_identity->lease_term),
                              static_cast<std::int64_t>(r.pending()->control_epoch),
                              static_cast<std::int64_t>(r.pending()->sequence),
                              r.pending()->anchor};
}

// Finds out who sent the view before looking at its content. The user id comes from outside the
// message and is matched with the connection and lease term it claims; if no sender results, the
// view is dropped.
bool CloudScene::accept_pdf_live_view(const scene::PdfLiveView& view, std::string_view sender_user_id,
                                      const core::Uuid& class_session, std::int64_t media_epoch,
                                      gui::Context<CloudScene>& cx) {
    // Tested before the cast, which would turn -1 into a very large lease term.
    if (view.lease_term < 0) return false;
    auto sender = live_view_sender(sender_user_id, view.connection_id, static_cast<std::uint64_t>(view.lease_term),
                                   participants, media_plan);
    return sender && apply_pdf_live_view(view, *sender, class_session, media_epoch, cx);
}

// Changes nothing until the last check has passed, so a refused view leaves the shown one in
// place. False means refused, true means it now leads the board.
bool CloudScene::apply_pdf_live_view(const scene::PdfLiveView& view, const model::ReadingIdentity& sender,
                                     const core::Uuid& class_session, std::int64_t media_epoch,
                                     gui::Context<CloudScene>& cx) {
    const auto now_ms = core.clock.now_ms();
    if (!now_ms) return false;
    auto it = readings.find(view.instance_id);
    if (it == readings.end()) return false;
    auto& r = it->second;
    if (!view.matches(r.confirmed(), sender, class_session, media_epoch, *now_ms)) return false;
    // A page the loaded document doesn't have could not be shown by apply_reading_to_board, so
    // such a view is refused here.
    auto doc = pdf_documents.find(view.asset_version_id);
    if (doc == pdf_documents.end() ||
        std::find(doc->second.page_ids.begin(), doc->second.page_ids.end(), view.anchor.page_id) ==
            doc->second.page_ids.end())
        return false;
    // With confirmed sequence 7 in the same epoch, 7 is refused as already covered and 8 goes on
    // to the next checks.
    if (static_cast<std::uint64_t>(view.control_epoch) != r.confirmed().control_epoch.value() || view.sequence < 0 ||
        static_cast<std::uint64_t>(view.sequence) <= r.confirmed().sequence.value())
        return false;
    if (!pv::check_anchor(view.anchor)) return false;
    // Live messages may arrive late or twice. After live sequence 9, a second 9 or a late 8 would
    // pull the page backwards.
    if (r.live() && static_cast<std::uint64_t>(view.sequence) <= r.live()->sequence) return false;
    r.set_live(pv::SharedReading::Live{static_cast<std::uint64_t>(view.control_epoch),
                                       static_cast<std::uint64_t>(view.sequence), view.anchor, now()});
    apply_reading_to_board(cx);
    cx.notify();
    return true;
}

// The live channel lost or changed its context: views taken under the old one lead no more.
void CloudScene::reset_pdf_live_views(gui::Context<CloudScene>& cx) {
    // Remembers whether a live view was dropped, so the board is left alone when there was none.
    bool any = false;
    for (auto& [id, reading] : readings) {
        any = any || reading.live().has_value();
        reading.clear_live();
    }
    if (!any) return;
    apply_reading_to_board(cx);
    cx.notify();
}

// The order of the branches is the priority: an error hides a running request, which hides free
// reading, then control, then following. Gives nothing unless the selection is a confirmed file
// with a loaded PDF.
std::optional<CloudScene::ReadingStatus> CloudScene::reading_status_label() const {
    const auto selection = board.read().model.selection;
    if (!selection) return std::nullopt;
    auto m = core.replica.confirmed.find(*selection);
    if (m == core.replica.confirmed.end()) return std::nullopt;
    const auto* file = std::get_if<model::MaterialSource::File>(&m->second.source.value);
    if (!file || !pdf_documents.contains(file->asset_version_id)) return std::nullopt;
    std::string text;
    bool enabled = true;
    const auto now_ms = core.clock.now_ms();
    auto entry = readings.find(*selection);
    if (!reading_text.empty()) {
        text = "阅读同步：" + reading_text;
        // After an error the controls stay usable for another try, except while a request is
        // running.
        enabled = !reading_in_flight;
    } else if (reading_in_flight) {
        text = "阅读同步中";
        enabled = false;
    } else if (detached.contains(*selection)) {
        text = "自由阅读";
    } else if (entry != readings.end() && now_ms && core.reading_identity &&
               model::Controller::is_held_by(entry->second.confirmed().controller, *core.reading_identity, *now_ms)) {
        text = "我在控制共享阅读";
    } else if (entry != readings.end()) {
        text = "跟随共享阅读";
    } else {
        text = "本机阅读";
    }
    return ReadingStatus{text, core.teacher && core.client && enabled, core.first_present_student.has_value(),
                         !reading_text.empty()};
}

// Searches the merged object list, so a PDF still waiting to be inserted is found and one waiting
// for removal is not. Live objects have no pages.
std::optional<std::vector<core::Uuid>> CloudScene::pdf_page_ids(const core::Uuid& object) const {
    for (const auto& o : replica_objects(core.replica)) {
        if (o.id != object || o.live) continue;
        auto doc = pdf_documents.find(o.source_id);
        if (doc == pdf_documents.end()) return std::nullopt;
        return doc->second.page_ids;
    }
    return std::nullopt;
}

// Nothing means the page isn't in this PDF, which must be told apart from index 0, its first page.
std::optional<std::uint64_t> CloudScene::page_index(const core::Uuid& pdf, const core::Uuid& page) const {
    auto ids = pdf_page_ids(pdf);
    if (!ids) return std::nullopt;
    auto at = std::find(ids->begin(), ids->end(), page);
    if (at == ids->end()) return std::nullopt;
    return static_cast<std::uint64_t>(at - ids->begin());
}

// Says what page reference a preview on this parent ought to carry. Kind 0 is a parent without
// pages, kind 1 a page of a loaded PDF together with its id; combinations that don't fit, such as
// a live video with a page or a PDF without one, give the default value.
CloudScene::PreviewParent CloudScene::preview_parent(const core::Uuid& parent, bool with_page,
                                                     std::uint64_t page_index) const {
    for (const auto& o : replica_objects(core.replica)) {
        if (o.id != parent) continue;
        if (o.live) return with_page ? PreviewParent{} : PreviewParent{0, std::nullopt};
        if (web_addresses.contains(o.source_id)) return {};
        auto doc = pdf_documents.find(o.source_id);
        if (!with_page) return doc == pdf_documents.end() ? PreviewParent{0, std::nullopt} : PreviewParent{};
        if (doc == pdf_documents.end() || page_index >= doc->second.page_ids.size()) return {};
        return PreviewParent{1, doc->second.page_ids[page_index]};
    }
    return {};
}

// Finds the area of the board in which a received ink preview is drawn, or nothing if it shouldn't
// be drawn.
std::optional<scene::Rect> CloudScene::map_received_preview(const scene::InkPreview& preview) const {
    const auto& doc = board.read().model.doc;
    // Once the stroke itself is in the document, its preview would draw it a second time.
    if (doc.get(preview.stroke_id)) return std::nullopt;
    if (!preview.parent_id) return scene::Rect{0, 0, 1, 1};
    const auto* parent = doc.get(*preview.parent_id);
    if (!parent) return std::nullopt;
    std::optional<std::uint64_t> page;
    // A preview on a PDF must name a page, and that page must be known here; there is no falling
    // back to the first one.
    if (parent->content.is<scene::Content::Pdf>()) {
        if (!preview.page_id) return std::nullopt;
        page = page_index(*preview.parent_id, *preview.page_id);
        if (!page) return std::nullopt;
    }
    // Compares the page the sender named with what the local scene expects, so a page id on a
    // parent without pages is refused, as is one that differs from the expected page.
    const auto expected = preview_parent(*preview.parent_id, page.has_value(), page.value_or(0));
    if (expected.kind == 2 || (expected.kind == 0 && preview.page_id) ||
        (expected.kind == 1 && expected.page != preview.page_id))
        return std::nullopt;
    return doc.parent_frame(*preview.parent_id, page);
}

}  // namespace workspace::cloud_scene
