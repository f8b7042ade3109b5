// Ink drawn on a shared PDF belongs to the page it was drawn on: a stroke still being
// drawn when its PDF turns page, moves, goes away or its author loses the right to
// draw is closed on its page, cancelled or dropped, on both boards alike; and its
// live preview names the PDF page it is drawn on.
#include "shared_board/two_boards.hpp"

#include "workspace/room/live.hpp"

namespace {

using namespace shared_board_test;

// Draws on a shared PDF from two boards and checks what becomes of a stroke when the PDF changes
// under it. PdfInk inserts the PDF as the teacher, grants the student the board and waits until
// both show page index 0. The tests open a stroke without lifting the pen, then turn, move or
// delete the PDF or revoke the right, and wait for both boards to settle. The last test instead
// carries a live preview from the student's model to the teacher's board by encoding and decoding
// it.
bool drawing(const Participant& p) {
    return std::holds_alternative<scene::Gesture::Draw>(p.window->read().model.gesture.value);
}
bool idle(const Participant& p) {
    return std::holds_alternative<scene::Gesture::Idle>(p.window->read().model.gesture.value);
}

struct Ink {
    std::size_t strokes = 0, visible = 0;
};
Ink ink_of(const Participant& p) {
    Ink out;
    const auto& doc = p.window->read().model.doc;
    for (const auto& o : doc.objects) {
        if (!o.content.is<scene::Content::Ink>()) continue;
        ++out.strokes;
        // A stroke whose page is not showing has no frame, so it counts in strokes but adds 0 to
        // visible.
        out.visible += doc.frame(o).has_value();
    }
    return out;
}

struct PdfInk : TwoBoards {
    core::Uuid pdf;

    void SetUp() override {
        TwoBoards::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the code below would go on with a half-built fixture.
        if (HasFatalFailure()) return;
        auto id = t.on([&](CloudScene& c, gui::Context<CloudScene>& cx) {
            return c.insert(proposal(0), scene::Vec2{100, 90}, cx);
        });
        ASSERT_TRUE(id);
        pdf = *id;
        // Grants the board but not the materials. The command may be repeated, and between
        // attempts the boards get up to two seconds to take in the new right.
        Lesson::grant(*t.room, *s.room, false, true, [&] { return s.read().core.can_write_board; },
                      [&] { until([&] { return s.read().core.can_write_board; }, std::chrono::seconds(2)); });
        ASSERT_TRUE(until([&] {
            // The right in the shared core and the permission in the student's window are separate
            // values, and drawing depends on the window's, so both are awaited.
            return page(t) == 0u && page(s) == 0u && t.read().is_settled() && s.read().is_settled() &&
                   s.window->read().annotation_permission == scene::AnnotationPermission::Allowed;
        })) << "both boards show the PDF's first page and the student may draw";
        const auto* content = t.on_board(pdf)->content.as<scene::Content::Pdf>();
        // The turn to page index 1 needs a second page.
        ASSERT_GE(content->pages->size(), 2u);
    }

    // Zero-based page index; nullopt while the PDF is absent or its content is not yet a loaded
    // PDF.
    std::optional<std::uint64_t> page(const Participant& p) const {
        const auto* o = p.on_board(pdf);
        const auto* content = o ? o->content.as<scene::Content::Pdf>() : nullptr;
        if (!content) return std::nullopt;
        return content->page;
    }

    // Pen down on the PDF (its frame origin plus (40, 30) on this board) and a few
    // moves; the stroke is left open.
    core::Uuid open_stroke(Participant& p) {
        core::Uuid id;
        p.window->update([&](scene::Board& b, gui::Context<scene::Board>&) {
            b.finish_gesture();
            b.model.tool = scene::Tool::Pen;
            const auto at = b.window_rect(b.model.doc.get(pdf)->rect);
            // window_rect gives window coordinates, while the pointer calls take positions
            // relative to the board's bounds. With the PDF at window x 300 and the bounds at x
            // 200, the pen goes down at 300 - 200 + 40 = 140.
            const scene::Vec2 start{at.origin.x - b.bounds.origin.x + 40, at.origin.y - b.bounds.origin.y + 30};
            b.pointer_down(start);
            // Ten steps of (3, 2) end at (30, 20) from the start, and no pointer release follows.
            for (int j = 1; j <= 10; ++j) b.pointer_move({start.x + 3.0f * j, start.y + 2.0f * j});
            // std::get throws if the pen press did not begin a Draw gesture, for instance because
            // drawing is not permitted.
            id = std::get<scene::Gesture::Draw>(b.model.gesture.value).id;
        });
        return id;
    }

    void turn(std::int64_t delta) {
        t.window->update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
            // turn_page works on the selected object, so the PDF is selected first.
            b.model.selection = pdf;
            b.turn_page(delta, cx);
            b.sync_resources(cx);
        });
    }

    // The stroke is on this board, on page index 0 of the PDF.
    ::testing::AssertionResult on_first_page(const Participant& p, const core::Uuid& stroke) const {
        const auto* o = p.on_board(stroke);
        if (!o) return ::testing::AssertionFailure() << "not on the board";
        // An attachment to the PDF without a page fails as well, since an empty optional is not
        // equal to page 0.
        if (!o->attachment || o->attachment->parent != pdf || o->attachment->page != std::optional<std::uint64_t>(0))
            return ::testing::AssertionFailure() << "not attached to the PDF's first page";
        return ::testing::AssertionSuccess();
    }

    bool settled() const { return t.read().is_settled() && s.read().is_settled(); }
};

TEST_F(PdfInk, APageTurnClosesOpenStrokesOnTheirPageAndHidesThemUntilTheTurnBack) {
    const auto teachers = open_stroke(t);
    const auto students = open_stroke(s);
    ASSERT_TRUE(drawing(t) && drawing(s));

    // The teacher's own turn closes its stroke on the page it was drawn on, at once.
    turn(1);
    // Checked without waiting: the teacher's own board must not depend on a round trip for this.
    EXPECT_EQ(page(t), 1u);
    EXPECT_TRUE(idle(t));
    EXPECT_TRUE(on_first_page(t, teachers));

    // The turn reaches the student while its pen is down: its stroke closes on page 0 too.
    ASSERT_TRUE(until([&] {
        // Two strokes on each board means that each side has also received the one drawn on the
        // other.
        return page(s) == 1u && ink_of(t).strokes == 2 && ink_of(s).strokes == 2 && idle(s) && settled();
    })) << "strokes " << ink_of(t).strokes << "/" << ink_of(s).strokes << ", student drawing " << drawing(s);
    for (const auto* p : {&t, &s}) {
        EXPECT_TRUE(on_first_page(*p, teachers));
        EXPECT_TRUE(on_first_page(*p, students));
        EXPECT_EQ(ink_of(*p).visible, 0u) << "the first page's ink is hidden while page 1 shows";
    }
    keep_picture(s.window->window(), "pdf-ink-page-1");

    turn(-1);
    ASSERT_TRUE(until([&] { return page(s) == 0u && ink_of(t).visible == 2 && ink_of(s).visible == 2 && settled(); }))
        << "turning back shows them again";
    keep_picture(s.window->window(), "pdf-ink-page-0");
    for (const auto* p : {&t, &s}) {
        EXPECT_TRUE(on_first_page(*p, teachers));
        EXPECT_TRUE(on_first_page(*p, students));
    }
}

TEST_F(PdfInk, AMoveClosesTheOpenStrokeOnItsPage) {
    const auto students = open_stroke(s);
    // A copy, because the drag below changes the rect it is compared with.
    const auto before = t.on_board(pdf)->rect;
    t.window->update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
        b.finish_gesture();
        b.model.tool = scene::Tool::Select;
        const auto at = b.window_rect(before);
        const scene::Vec2 corner{at.origin.x - b.bounds.origin.x + at.size.width - 10,
                                 at.origin.y - b.bounds.origin.y + at.size.height - 10};
        b.pointer_down(corner);
        b.pointer_move({corner.x + 80, corner.y + 25});
        b.finish_gesture();
        b.sync_resources(cx);
    });
    // The drag is in pixels and the rect in board units, so +80 for an 80 pixel drag relies on a
    // zoom of 1.
    ASSERT_EQ(t.on_board(pdf)->rect.x, before.x + 80);
    ASSERT_TRUE(until([&] {
        // Finding the student's stroke on the teacher's board proves it was saved and shared, not
        // merely closed locally.
        return s.on_board(pdf)->rect.x == before.x + 80 && idle(s) && t.on_board(students) && settled();
    })) << "the student's stroke is closed and saved";
    for (const auto* p : {&t, &s}) {
        EXPECT_TRUE(on_first_page(*p, students));
        EXPECT_EQ(ink_of(*p).strokes, 1u);
        EXPECT_EQ(ink_of(*p).visible, 1u) << "it moved with its page";
    }
}

TEST_F(PdfInk, DeletingThePdfCancelsTheOpenStrokeAndTakesAllItsInk) {
    t.window->update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
        const auto at = b.window_rect(b.model.doc.get(pdf)->rect);
        b.model.tool = scene::Tool::Pen;
        b.pointer_down({at.origin.x - b.bounds.origin.x + 60, at.origin.y - b.bounds.origin.y + 60});
        b.pointer_move({at.origin.x - b.bounds.origin.x + 90, at.origin.y - b.bounds.origin.y + 80});
        b.finish_gesture();
        b.sync_resources(cx);
    });
    // The first stroke must have reached the student before the deletion, so that the test covers
    // saved ink as well as the open stroke made next.
    ASSERT_TRUE(until([&] { return ink_of(s).strokes == 1 && settled(); })) << "a saved stroke on the PDF";
    const auto students = open_stroke(s);

    t.window->update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
        b.model.selection = pdf;
        b.delete_selection(cx);
        b.sync_resources(cx);
    });
    EXPECT_EQ(ink_of(t).strokes, 0u) << "the PDF's ink goes with it at once";
    ASSERT_TRUE(until([&] { return !s.on_board(pdf) && idle(s) && settled(); }));
    // Time for a wrongly kept stroke to be written and come back.
    until([] { return false; }, std::chrono::milliseconds(600));
    for (const auto* p : {&t, &s}) {
        EXPECT_EQ(ink_of(*p).strokes, 0u);
        EXPECT_FALSE(p->on_board(students)) << "the open stroke was cancelled, not saved";
    }
    // No creation is left queued that could bring the stroke back later.
    EXPECT_TRUE(s.read().core.ink.pending_creates.empty());
}

TEST_F(PdfInk, ARevocationCancelsTheOpenStrokeUnsaved) {
    const auto students = open_stroke(s);
    Lesson::grant(*t.room, *s.room, false, false, [&] { return !s.read().core.can_write_board; },
                  [&] { until([&] { return !s.read().core.can_write_board; }, std::chrono::seconds(2)); });
    ASSERT_TRUE(until([&] { return idle(s) && settled(); }));
    // The condition never holds, so this waits out the 600 ms, long enough for a stroke saved by
    // mistake to show up.
    until([] { return false; }, std::chrono::milliseconds(600));
    for (const auto* p : {&t, &s}) EXPECT_FALSE(p->on_board(students)) << "never saved";
    EXPECT_TRUE(s.read().core.ink.pending_creates.empty());
    EXPECT_EQ(s.window->read().annotation_permission, scene::AnnotationPermission::Refused);
}

TEST_F(PdfInk, ALivePreviewOnThePdfReachesTheOtherBoardOnItsPage) {
    open_stroke(s);
    workspace::room::InkChannel channel;
    const workspace::room::LiveContext live{core::Uuid::random(), 1};
    auto parent_of = [&](const scene::Attachment& a) -> std::optional<std::optional<scene::Id>> {
        // The outer optional says whether the parent can be previewed at all; the inner one holds
        // the page id and is empty for a parent without pages. A paged attachment needs kind 1 and
        // an unpaged one kind 0; other combinations give no parent.
        auto p = s.read().preview_parent(a.parent, a.page.has_value(), a.page.value_or(0));
        if (a.page && p.kind == 1) return std::optional<scene::Id>(p.page);
        if (!a.page && p.kind == 0) return std::optional<scene::Id>();
        return std::nullopt;
    };
    auto sent = channel.outgoing(s.window->read().model, live, 1, parent_of, workspace::room::InkChannel::Clock::now());
    ASSERT_TRUE(sent);
    auto bytes = sent->encode();
    ASSERT_TRUE(bytes);
    // Decoding the encoded bytes takes the place of sending them, so the teacher's side sees only
    // what survives the encoding.
    auto received = scene::InkPreview::decode(*bytes);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->parent_id, std::optional<scene::Id>(pdf));
    ASSERT_TRUE(received->page_id) << "the preview names the PDF page";
    EXPECT_EQ(t.read().map_received_preview(*received), std::optional<scene::Rect>(t.on_board(pdf)->rect))
        << "drawn into the teacher's PDF page";

    // While the PDF shows another page the preview is not drawn.
    t.window->update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
        b.model.selection = pdf;
        b.turn_page(1, cx);
    });
    // The same preview mapped to the PDF's rect a moment ago; only the teacher's page has changed
    // since, so the page id is what rules it out.
    EXPECT_EQ(t.read().map_received_preview(*received), std::nullopt);
}

}  // namespace
