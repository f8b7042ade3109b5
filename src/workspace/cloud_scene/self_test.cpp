// The shared board's numbered self-test steps and the queries its drivers read. Each
// step acts through the board operations a user triggers and checks at once what the
// board, the replica and the shared board show, before any answer of the service.
#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "core/text.hpp"
#include "workspace/cloud_scene/cloud_scene.hpp"

namespace workspace::cloud_scene {

namespace {

using scene::Board;
using scene::Rect;
using scene::Vec2;
using Failure = std::optional<std::string>;

constexpr scene::Tool PEN = scene::Tool::Pen;
constexpr scene::Tool SELECT = scene::Tool::Select;

std::string show(const Rect& r) {
    std::ostringstream out;
    out << "Rect { x: " << r.x << ", y: " << r.y << ", width: " << r.width << ", height: " << r.height << " }";
    return out.str();
}
std::string show(std::uint64_t v) { return std::to_string(v); }
std::string show(float v) {
    std::ostringstream out;
    out << v;
    return out.str();
}
// Board objects print as their entries: (id, origin, placement, label) each.
std::string show(const std::vector<ReplicaObject>& objects) {
    std::vector<model::BoardObject> entries;
    for (const auto& o : objects) {
        model::ObjectOrigin origin = o.live ? model::ObjectOrigin{model::ObjectOrigin::Participant{o.source_id}}
                                            : model::ObjectOrigin{model::ObjectOrigin::Asset{o.source_id}};
        entries.push_back({o.id, origin, o.placement, o.label});
    }
    return model::to_string(entries);
}

// An equality or inequality check: the message (or the plain assertion) with both values.
template <class T>
Failure expect_eq(const T& left, const T& right, std::string_view message = {}) {
    // The values are turned into text after the comparison has failed, so a type used here needs
    // both operator== and a show overload.
    if (left == right) return std::nullopt;
    const std::string head = message.empty() ? std::string("assertion failed: left == right") : std::string(message);
    return head + " (left: " + show(left) + ", right: " + show(right) + ")";
}
template <class T>
Failure expect_ne(const T& left, const T& right) {
    // Written with == negated, so the type needs no operator!= of its own.
    if (!(left == right)) return std::nullopt;
    return "assertion failed: left != right (left: " + show(left) + ", right: " + show(right) + ")";
}
Failure check(bool holds, std::string_view message) {
    if (holds) return std::nullopt;
    return std::string(message);
}
// A precondition the drivers must have set up (a step's missing object, item or stroke).
std::string missing(std::uint32_t step, std::string_view what) {
    return "self-test step " + std::to_string(step) + ": " + std::string(what);
}

// Empty both for an id the document does not hold and for an object whose frame cannot be worked
// out.
std::optional<Rect> board_frame(const Board& b, const core::Uuid& id) {
    const auto* o = b.model.doc.get(id);
    return o ? b.model.doc.frame(*o) : std::nullopt;
}

// Selection tool, pointer down near the object's lower right corner and one move by
// `by` (view units), the gesture left running: the object's board frame after the move.
std::optional<Rect> drag_corner(Board& b, const ReplicaObject& o, Vec2 by) {
    // A gesture still running would take the pointer events below as its own, so it is ended
    // first.
    b.finish_gesture();
    b.model.tool = SELECT;
    // The grip lies 20 board units inside the corner and is then converted to view units. An
    // object at x 60 with width 200 is gripped at board x 240.
    const Vec2 at = b.to_element({o.placement.x + o.placement.width - 20, o.placement.y + o.placement.height - 20});
    b.pointer_down(at);
    b.pointer_move({at.x + by.x, at.y + by.y});
    return board_frame(b, o.id);
}

bool idle(const Board& b) { return std::holds_alternative<scene::Gesture::Idle>(b.model.gesture.value); }

// An empty result compares unequal to a page number, so a check such as selected_page(b) == 1u
// also fails when no PDF is selected.
std::optional<std::uint64_t> selected_page(const Board& b) {
    auto pdf = b.selected_pdf();
    if (!pdf) return std::nullopt;
    return pdf->first;
}

bool same_view(const model::Anchor& a, const model::Anchor& b) {
    // Both sides are narrowed to float, so digits beyond float precision do not count: 0.1 and
    // 0.1f widened to double differ as doubles but are equal here.
    auto f = [](double v) { return static_cast<float>(v); };
    return a.page_id == b.page_id && f(a.point.x) == f(b.point.x) && f(a.point.y) == f(b.point.y) &&
           f(a.viewport.x) == f(b.viewport.x) && f(a.viewport.y) == f(b.viewport.y) && f(a.zoom) == f(b.zoom);
}

}  // namespace

// ---- queries ----

std::vector<BoardStroke> CloudScene::board_ink_strokes() const {
    std::vector<BoardStroke> out;
    const auto& doc = board.read().model.doc;
    for (const auto& o : doc.objects) {
        if (!o.content.is<scene::Content::Ink>()) continue;
        // The shared placement: an attached stroke's frame on screen follows each
        // board's own reading view of its page.
        BoardStroke s{o.id, o.attachment ? o.rect : doc.frame(o).value_or(o.rect), std::nullopt, std::nullopt};
        if (o.attachment) {
            s.parent = o.attachment->parent;
            s.page = o.attachment->page;
        }
        out.push_back(s);
    }
    return out;
}

// Holds ink strokes alone, in id order instead of document order, so two boards with the same
// strokes can be compared entry by entry.
std::vector<BoardStroke> CloudScene::board_object_ids() const {
    auto out = board_ink_strokes();
    std::sort(out.begin(), out.end(), [](const BoardStroke& a, const BoardStroke& b) { return a.id < b.id; });
    return out;
}

std::vector<std::pair<core::Uuid, std::uint64_t>> CloudScene::board_pdf_pages() const {
    std::vector<std::pair<core::Uuid, std::uint64_t>> out;
    // The second half of the pair is the shared page, which can differ from the page a local
    // reader is on; step 19 relies on that difference.
    for (const auto& [id, page] : board.read().pdf_pages()) out.emplace_back(id, page.second);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::pair<core::Uuid, scene::pdf_view::PdfViewPosition>> CloudScene::board_pdf_views() const {
    std::vector<std::pair<core::Uuid, scene::pdf_view::PdfViewPosition>> out;
    const auto& doc = board.read().model.doc;
    for (const auto& o : doc.objects) {
        const auto* pdf = o.content.as<scene::Content::Pdf>();
        if (!pdf) continue;
        // Without a local-reading entry: the view that shows its page whole.
        if (auto v = doc.pdf_views.find(o.id); v != doc.pdf_views.end()) out.emplace_back(o.id, v->second.position());
        else if (pdf->pages)
            if (auto whole = scene::pdf_view::PdfView::make(pdf->pages, pdf->page, o.rect))
                out.emplace_back(o.id, whole->position());
    }
    // Ids alone are compared, so the position type needs no ordering.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

// Lists the PDFs that have a local reading view. A PDF without one is left out, unlike in
// board_pdf_views, and so is a view whose object is gone or is not a PDF.
std::vector<core::Uuid> CloudScene::board_pdf_ids() const {
    std::vector<core::Uuid> out;
    const auto& doc = board.read().model.doc;
    for (const auto& [id, view] : doc.pdf_views) {
        const auto* o = doc.get(id);
        if (o && o->content.is<scene::Content::Pdf>()) out.push_back(id);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::map<core::Uuid, scene::video::VideoPlayerState> CloudScene::board_players() const {
    std::map<core::Uuid, scene::video::VideoPlayerState> out;
    for (const auto& [id, player] : board.read().videos) out.emplace(id, player.state);
    return out;
}

ReadingLease CloudScene::reading_lease_for_test() const {
    // With no readings the default lease is returned; otherwise just the first entry is reported,
    // however many there are.
    if (readings.empty()) return {};
    const auto& [id, reading] = *readings.begin();
    const auto& confirmed = reading.confirmed();
    ReadingLease out{confirmed.control_epoch.value(), confirmed.sequence.value(), false, false, false};
    // When the clock gives no time, the largest instant stands in rather than zero, so no end time
    // can lie after it.
    const std::int64_t now_ms = core.clock.now_ms().value_or(std::numeric_limits<std::int64_t>::max());
    if (core.reading_identity)
        out.holds_control = model::Controller::is_held_by(confirmed.controller, *core.reading_identity, now_ms);
    const auto& views = board.read().model.doc.pdf_views;
    auto view = views.find(id);
    // Epoch, sequence and holds_control are already filled in here; without a view on this board
    // the two shows_ flags stay false.
    if (view == views.end()) return out;
    auto own = pdf_view_anchor(id, view->second.position());
    if (!own) return out;
    const auto shown = reading.shared_view(now_ms);
    // A live view counts as shown only where it differs from the confirmed anchor. The two flags
    // therefore cannot both be true: when the views coincide, the durable one is reported.
    out.shows_live_view = !same_view(shown, confirmed.anchor) && same_view(*own, shown);
    out.shows_durable_anchor = same_view(*own, confirmed.anchor);
    return out;
}

// ---- steps ----

void CloudScene::run_self_test_step(std::uint32_t step, gui::Context<CloudScene>& cx) {
    // The steps report failure as text, and this is the one place that turns such a text into a
    // fatal error.
    if (auto failure = self_test(step, cx)) core::fatal(*failure);
}

std::optional<std::string> CloudScene::self_test(std::uint32_t step, gui::Context<CloudScene>& cx) {
    if (step > LAST_SELF_TEST_STEP) return std::string("internal error: entered unreachable code");
    const bool is_teacher = core.teacher;
    // A copy taken before the step acts. Code that needs the state after its own action has to
    // call objects() again, as steps 8 and 35 do.
    const auto visible = objects();
    // The pointer leads into the copy above, so it stays valid through the step even when the
    // board changes.
    auto first = [&]() -> const ReplicaObject* { return visible.empty() ? nullptr : &visible.front(); };
    // Runs f inside the board's update with the board's own context and passes its result back, so
    // a step can return a failure found in there.
    auto on_board = [&](auto&& f) {
        return board.update([&](Board& b, gui::Context<Board>& bcx) { return f(b, bcx); });
    };
    // A board action on the first visible object, handed its board frame before it.
    auto on_first_frame = [&](auto&& f) -> Failure {
        if (!first()) return missing(step, "no visible object");
        const auto id = first()->id;
        return on_board([&](Board& b, gui::Context<Board>& bcx) -> Failure {
            const auto before = board_frame(b, id);
            if (!before) return missing(step, "the object is not on the board");
            return f(b, bcx, id, *before);
        });
    };
    // Leaves the selection untouched when nothing is visible; the caller has to turn false into a
    // failure.
    auto select_first = [&](Board& b) -> bool {
        if (!first()) return false;
        b.model.selection = first()->id;
        return true;
    };

    // Many steps build on what earlier ones left behind, such as the selection, a running gesture
    // or a page number, so they cannot be run in an arbitrary order.
    switch (step) {
    case 0: {
        // Steps 1 and 8 insert from the pinned items, so a preparation has to be pinned before
        // them.
        if (preparations.empty()) return std::string("published prep missing");
        pin_preparation(preparations.front().id, cx);
        return std::nullopt;
    }
    case 1:
    // Both steps insert the same pinned item, at different places, which gives two instances of
    // one source for step 9 to tell apart.
    case 8: {
        if (pinned_items.empty()) return missing(step, "nothing pinned");
        (void)insert(pinned_items.front(), step == 1 ? Vec2{60, 90} : Vec2{480, 90}, cx);
        // Counted afresh, because visible was taken before the insert. Step 8 ends here: the
        // empty-confirmed check below belongs to step 1, where nothing has been saved yet.
        if (step == 8) return expect_eq<std::uint64_t>(objects().size(), 2);
        if (auto f = check(board.read().model.doc.objects.size() == 1, "insert must be visible before HTTP acknowledgement"))
            return f;
        // With nothing confirmed, the object just seen on the board can only come from the local
        // insert.
        return check(core.replica.confirmed.empty(), "assertion failed: self.replica.confirmed.is_empty()");
    }
    case 2: {
        if (!first()) return missing(step, "no visible object");
        const auto o = *first();
        return on_board([&](Board& b, gui::Context<Board>& bcx) -> Failure {
            auto frame = drag_corner(b, o, {110, 35});
            if (!frame) return missing(step, "the object is not on the board");
            // The move is given in view units and the frame is in board units, hence the division:
            // at zoom 2 a move of 110 shifts x by 55. The frame is read while the drag is still
            // running.
            Failure f = expect_eq(frame->x, o.placement.x + 110 / b.model.zoom, "drag waited for server");
            // The result is held in f so that the gesture is ended and synchronised even if the
            // comparison failed.
            b.finish_gesture();
            b.sync_resources(bcx);
            return f;
        });
    }
    case 3:
        // Selects nothing itself; it scales whatever selection the board has at this point.
        on_board([](Board& b, gui::Context<Board>& bcx) { b.scale_selection(1.2f, bcx); });
        return std::nullopt;
    case 4:
        return on_board([&](Board& b, gui::Context<Board>& bcx) -> Failure {
            if (!select_first(b)) return missing(step, "no visible object");
            b.delete_selection(bcx);
            return std::nullopt;
        });
    case 5: {
        // The deletion from step 4 must already be confirmed, otherwise the undo below would be
        // tested against an object that still exists.
        if (auto f = check(core.replica.confirmed.empty(), "assertion failed: self.replica.confirmed.is_empty()")) return f;
        // Undoing after the deletion must not bring the shared object back, and the textures,
        // documents, sources and players held for it must be gone as well.
        on_board([](Board& b, gui::Context<Board>& bcx) { b.undo_redo(0, bcx); });
        const Board& b = board.read();
        if (auto f = check(b.model.doc.objects.empty(), "undo resurrected deleted shared ID")) return f;
        if (auto f = check(images.empty(), "deleted image texture retained")) return f;
        if (auto f = check(pdf_documents.empty(), "deleted PDF retained")) return f;
        if (auto f = check(video_sources.empty(), "deleted video retained")) return f;
        if (auto f = check(web_addresses.empty(), "deleted web retained")) return f;
        if (auto f = check(b.web_views.empty(), "deleted web retained")) return f;
        return check(b.videos.empty(), "deleted player retained");
    }
    case 6: {
        if (auto f = check(!is_teacher, "assertion failed: !self.teacher")) return f;
        // Tries one edit after another on an object the student may not change. They make no check
        // in between; the unchanged frame at the end has to hold for them together.
        return on_first_frame([&](Board& b, gui::Context<Board>& bcx, const core::Uuid& id, const Rect& before) -> Failure {
            b.model.selection = id;
            b.scale_selection(2.0f, bcx);
            b.delete_selection(bcx);
            // The selection is tested again because the delete just before may have cleared it.
            if (b.model.selection && !b.is_read_only(*b.model.selection)) b.bring_selection_to_front(bcx);
            b.turn_page(1, bcx);
            const auto after = board_frame(b, id);
            // A missing frame means the object did not survive the attempts, which counts as a
            // failure and not as a missing precondition.
            if (!after) return std::string("assertion failed: left == right (left: None, right: Some)");
            return expect_eq(*after, before);
        });
    }
    case 7:
        return on_board([](Board& b, gui::Context<Board>& bcx) -> Failure {
            b.turn_page(1, bcx);
            // Pages count from 0, so the PDF must be on page 0 before this step for one turn to
            // give 1.
            return check(selected_page(b) == 1u, "page did not change immediately");
        });
    case 9:
        return on_board([&](Board& b, gui::Context<Board>& bcx) -> Failure {
            const auto pages = b.pdf_pages();
            if (auto f = expect_eq<std::uint64_t>(pages.size(), 2)) return f;
            std::optional<core::Uuid> at_zero;
            bool at_one = false;
            for (const auto& [id, page] : pages) {
                // Takes the lowest id on page 0, so the choice does not depend on the order of the
                // entries. With A on page 0 and B on page 1, A is deleted and B remains.
                if (page.second == 0 && (!at_zero || id < *at_zero)) at_zero = id;
                at_one = at_one || page.second == 1;
            }
            // Both pages must occur: had the turn in step 7 moved both instances, neither would
            // still be on page 0.
            if (!at_zero || !at_one) return std::string("PDF instances shared page state");
            b.model.selection = *at_zero;
            b.delete_selection(bcx);
            return std::nullopt;
        });
    case 10:
    case 11: {
        if (auto f = check(core.can_write_board, "student permission not delivered")) return f;
        if (!first()) return missing(step, "no visible object");
        // Counted before drawing, so the new stroke is not part of it and the board has to show
        // exactly one more.
        const std::size_t held = core.ink.known_strokes.size();
        if (!draw_test_stroke(first()->id)) return missing(step, "the object is not on the board");
        return check(scene::ink_objects(board.read()).size() == held + 1, "ink missing before acknowledgement");
    }
    case 12: {
        if (auto f = check(!is_teacher, "assertion failed: !self.teacher")) return f;
        if (!core.own_participant_id) return missing(step, "own participant id unknown");
        std::optional<core::Uuid> own, other;
        for (const auto& [id, head] : core.ink.heads) {
            // value_or keeps an id already found, so the first own and the first foreign stroke in
            // the order of heads are used.
            if (head.author_participant_id == *core.own_participant_id) own = own.value_or(id);
            else other = other.value_or(id);
        }
        if (!own || !other) return missing(step, "no own and foreign stroke");
        return on_board([&](Board& b, gui::Context<Board>& bcx) -> Failure {
            // The foreign stroke is tried first and must survive the delete. The own stroke is
            // then scaled, with no check of the result here.
            b.model.selection = *other;
            b.delete_selection(bcx);
            if (auto f = check(b.model.doc.get(*other) != nullptr, "student removed teacher stroke")) return f;
            b.model.selection = *own;
            b.scale_selection(1.3f, bcx);
            return std::nullopt;
        });
    }
    case 13:
    case 14:
    case 15:
        return on_board([&](Board& b, gui::Context<Board>& bcx) -> Failure {
            // video_command takes no object id, so the video has to be selected first. The three
            // steps differ in the command number and, for step 14, in the value passed.
            if (!select_first(b)) return missing(step, "no visible object");
            if (step == 13) b.video_command(1, 0, bcx);
            else if (step == 14) b.video_command(2, 7.0, bcx);
            else b.video_command(0, 0, bcx);
            return std::nullopt;
        });
    case 16:
    case 17:
    case 18: {
        // Guards the begin() below, which must not be dereferenced on an empty map.
        if (step == 16 && core.replica.confirmed.empty()) return missing(step, "nothing confirmed");
        const auto lowest = step == 16 ? std::optional(core.replica.confirmed.begin()->first) : std::nullopt;
        on_board([&](Board& b, gui::Context<Board>& bcx) {
            // Step 16 selects the lowest confirmed id; steps 17 and 18 pass no id and work on the
            // selection left from before.
            if (lowest) b.model.selection = *lowest;
            b.web_command(step == 16 ? 4 : step == 17 ? 10 : 0, bcx);
        });
        return std::nullopt;
    }
    case 19: {
        if (is_teacher) return std::nullopt;
        return on_first_frame([&](Board& b, gui::Context<Board>& bcx, const core::Uuid& id, const Rect& before) -> Failure {
            b.model.selection = id;
            // Opens the student's own reading view with no movement, so that the two turns below
            // act on that view and not on the shared page.
            b.enter_pdf_reading(id, {0, 0}, std::nullopt, bcx);
            b.turn_page(1, bcx);
            b.turn_page(1, bcx);
            // Starting from shared page 1, two turns lead to page 3 in the student's view, while
            // the shared entry checked below must still say 1 and the object's frame must not have
            // moved.
            if (auto f = expect_eq<std::uint64_t>(selected_page(b).value_or(0), 3)) return f;
            if (auto f = expect_eq(board_frame(b, id).value_or(Rect{}), before)) return f;
            const auto pages = b.pdf_pages();
            auto shared = pages.find(id);
            if (shared == pages.end()) return std::string("no entry found for key");
            return check(shared->second.second == 1, "student reading edited shared page");
        });
    }
    case 20:
    case 21:
        return on_board([&](Board& b, gui::Context<Board>& bcx) -> Failure {
            if (is_teacher) {
                // The teacher turns forward in step 20 and back in step 21, so the shared page
                // goes from 1 to 2 and back to 1.
                b.turn_page(step == 20 ? 1 : -1, bcx);
                return std::nullopt;
            }
            if (step == 20) {
                if (auto f = check(b.pdf_reading(), "assertion failed: b.pdf_reading()")) return f;
                // The student stays on page 3 from step 19, although the shared page read below
                // has already moved on to 2.
                if (auto f = check(selected_page(b) == 3u, "teacher update moved detached reader")) return f;
                const auto pages = b.pdf_pages();
                auto shared = b.model.selection ? pages.find(*b.model.selection) : pages.end();
                if (shared == pages.end()) return std::string("no entry found for key");
                return expect_eq<std::uint64_t>(shared->second.second, 2);
            }
            b.return_to_class_page(bcx);
            if (auto f = check(!b.pdf_reading(), "assertion failed: !b.pdf_reading()")) return f;
            // Expects the shared page to be 2, so the teacher's turn back in step 21 must not have
            // reached this board yet.
            return check(selected_page(b) == 2u, "reset did not use newest shared page");
        });
    case 22:
    case 27:
    case 29: {
        // set_reading_control is given no object, so the selection is made first. That call comes
        // after the board update has ended, not inside it.
        const bool selected = on_board([&](Board& b, gui::Context<Board>&) { return select_first(b); });
        if (!selected) return missing(step, "no visible object");
        set_reading_control(step == 27, step == 29, cx);
        return std::nullopt;
    }
    case 23:
    case 24:
    case 25:
    case 28: {
        const bool teacher_step = step == 23 || step == 25;
        // Steps 23 and 25 belong to the teacher, 24 and 28 to the student; on the other role's
        // board the step passes without acting.
        if (teacher_step != is_teacher) return std::nullopt;
        if (!first()) return missing(step, "no visible object");
        const auto id = first()->id;
        return on_board([&](Board& b, gui::Context<Board>& bcx) -> Failure {
            std::optional<scene::pdf_view::PdfViewPosition> before;
            // The position is copied, because the input below may change the entry it is read
            // from.
            if (auto v = b.model.doc.pdf_views.find(id); v != b.model.doc.pdf_views.end()) before = v->second.position();
            b.enter_pdf_reading(id, {0, step == 25 ? -260.0f : -120.0f}, std::nullopt, bcx);
            auto v = b.model.doc.pdf_views.find(id);
            if (v == b.model.doc.pdf_views.end()) return std::string("no entry found for key");
            // Without an earlier view there is nothing to compare, and it is enough that one now
            // exists. Otherwise the position must differ right after the input.
            return check(!before || !(v->second.position() == *before), "reading input waited for network");
        });
    }
    case 26:
        if (!is_teacher) follow_shared_reading(cx);
        return std::nullopt;
    case 30:
        return std::nullopt;
    case 31: {
        if (!first()) return missing(step, "no visible object");
        const auto o = *first();
        return on_board([&](Board& b, gui::Context<Board>&) -> Failure {
            // The gesture is deliberately left running here: step 32 checks that withdrawing the
            // permission ended it.
            auto frame = drag_corner(b, o, {150, 45});
            if (!frame) return missing(step, "the object is not on the board");
            return expect_ne(frame->x, o.placement.x);
        });
    }
    case 32: {
        if (auto f = check(!core.editable, "assertion failed: !self.editable")) return f;
        if (!first()) return missing(step, "no visible object");
        const auto o = *first();
        auto f = on_board([&](Board& b, gui::Context<Board>& bcx) -> Failure {
            // Tested before finish_gesture below, which would itself end a drag and hide one that
            // had survived.
            if (auto f = check(idle(b), "revocation left a live drag gesture")) return f;
            auto frame = board_frame(b, o.id);
            if (!frame) return missing(step, "the object is not on the board");
            // The replica's placement was not touched by the unfinished drag, so it still holds
            // the place the object has to return to.
            if (auto f = check(frame->x == o.placement.x, "revoked drag did not roll back")) return f;
            // Finishing and synchronising after the rollback must not turn the cancelled drag into
            // a change to save; the empty desired map is checked once the board update has
            // returned.
            b.finish_gesture();
            b.sync_resources(bcx);
            return std::nullopt;
        });
        if (f) return f;
        return check(core.replica.desired.empty(), "assertion failed: self.replica.desired.is_empty()");
    }
    case 33:
    case 34:
        return on_board([&](Board& b, gui::Context<Board>& bcx) -> Failure {
            if (!select_first(b)) return missing(step, "no visible object");
            // 0 undoes and 1 redoes. A refusal is not reported here, so the result has to be read
            // from the board or the replica.
            b.undo_redo(step == 33 ? 0 : 1, bcx);
            return std::nullopt;
        });
    case 35: {
        const auto noted = objects();
        // Here success is a refusal: a returned text means the undo was turned down, and the
        // objects must then be the same as before.
        if (auto f = check(layout_undo_redo(0, cx).has_value(), "history overwrote a peer edit")) return f;
        if (auto f = expect_eq(objects(), noted)) return f;
        // next() is not const and may move a waiting change into flight, so it is asked on a copy
        // and the real replica keeps its state.
        SceneReplica probe = core.replica;
        return check(!probe.next().has_value(), "assertion failed: self.replica.next().is_none()");
    }
    case 36:
        return on_board([&](Board& b, gui::Context<Board>& bcx) -> Failure {
            if (!select_first(b)) return missing(step, "no visible object");
            // A read-only object is skipped without a failure, so the step can run on both roles'
            // boards.
            if (!b.is_read_only(first()->id)) b.bring_selection_to_front(bcx);
            return std::nullopt;
        });
    case 37:
    case 38:
    case 39:
    case 40:
        return ink_history_test_step(step);
    default:
        return std::nullopt;
    }
}

bool CloudScene::draw_test_stroke(const core::Uuid& object) {
    return board.update([&](Board& b, gui::Context<Board>& bcx) {
        b.finish_gesture();
        const auto frame = board_frame(b, object);
        // Returns before the tool is changed, though a running gesture has already been ended.
        if (!frame) return false;
        b.model.tool = PEN;
        const Vec2 start = b.to_element({frame->x + 20, frame->y + 35});
        b.pointer_down(start);
        // The stroke is a sine wave 12 view units high to either side. The 99 moves of 0.7 units
        // end 69.3 units right of the start, which at zoom 2 is 34.65 board units.
        for (int j = 1; j <= 99; ++j)
            b.pointer_move({start.x + 0.7f * static_cast<float>(j), start.y + 12 * std::sin(0.1f * static_cast<float>(j))});
        // The stroke is completed before synchronising, so the caller can count it as soon as this
        // function returns.
        b.finish_gesture();
        b.sync_resources(bcx);
        return true;
    });
}

std::optional<std::string> CloudScene::ink_history_test_step(std::uint32_t step) {
    // Step 37 undoes and step 38 redoes; step 39 scales a stroke and step 40 deletes it.
    if (step <= 38) {
        test_board_undo_redo(step == 38);
        return std::nullopt;
    }
    const auto& entries = core.ink.history.undo_entries();
    // back() below must not be called on an empty list.
    if (entries.empty()) return std::string("ink history missing");
    // Edits the stroke named by the newest undo entry, so the history has to hold at least one
    // earlier ink action.
    if (!test_edit_stroke(entries.back().object, step == 39)) return missing(step, "the stroke is not on the board");
    return std::nullopt;
}

void CloudScene::test_board_undo_redo(bool redo) {
    board.update([&](Board& b, gui::Context<Board>& bcx) {
        b.finish_gesture();
        // The ink steps call undo_redo with the pen tool and nothing selected, whereas steps 33
        // and 34 call it with an object selected.
        b.model.tool = PEN;
        b.model.selection.reset();
        b.undo_redo(redo ? 1 : 0, bcx);
    });
}

bool CloudScene::test_edit_stroke(const core::Uuid& stroke, bool scale) {
    return board.update([&](Board& b, gui::Context<Board>& bcx) {
        // Checked before selecting, so a stroke that is gone leaves the selection as it was.
        if (!b.model.doc.get(stroke)) return false;
        b.model.selection = stroke;
        if (scale) b.scale_selection(1.2f, bcx);
        else b.delete_selection(bcx);
        return true;
    });
}

}  // namespace workspace::cloud_scene
