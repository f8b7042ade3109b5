// Two room connections (teacher and student), each with an offscreen board and a
// shared board fed from its room: what one does on its board shows on the other's.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "shared_board/two_boards.hpp"

namespace {

using namespace shared_board_test;

// The steps build on each other. The picture inserted first is moved, drawn on and finally
// deleted, and the student's stroke drawn in between is what must survive that delete, so
// reordering the parts changes what the last checks prove.
TEST_F(TwoBoards, MaterialsMovesAndStrokesReachTheOtherBoard) {
    // An insert is on the teacher's board before the service has answered.
    auto id = t.on([&](CloudScene& c, gui::Context<CloudScene>& cx) {
        return c.insert(proposal(1), scene::Vec2{60, 90}, cx);
    });
    ASSERT_TRUE(id);
    ASSERT_TRUE(t.on_board(*id));
    // With nothing confirmed yet, the object just found can only be the teacher's local copy,
    // which proves the insert is shown without waiting for the service.
    EXPECT_TRUE(t.read().core.replica.confirmed.empty());
    ASSERT_TRUE(until([&] { return s.on_board(*id) != nullptr; })) << "the student's board shows the insert";
    EXPECT_EQ(s.on_board(*id)->rect, (scene::Rect{60, 90, 420, 315}));

    // A move on the teacher's board: there at once, and then on the student's.
    t.window->update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
        // The rect is edited in place, 60 + 110 = 170, and sync_resources follows in the same
        // update so that the shared board picks the change up.
        b.model.doc.get(*id)->rect.x += 110;
        b.sync_resources(cx);
    });
    EXPECT_EQ(t.on_board(*id)->rect.x, 170);
    ASSERT_TRUE(until([&] { return s.on_board(*id)->rect.x == 170; }));

    // The student may not move it: the board refuses, nothing is written.
    EXPECT_TRUE(s.window->read().is_read_only(*id));

    // With the draw permission the student's stroke reaches the teacher's board.
    Lesson::grant(*t.room, *s.room, false, true, [&] { return s.read().core.can_write_board; },
                  [&] { until([&] { return s.read().core.can_write_board; }, std::chrono::seconds(2)); });
    // The permission passes through two stages: the grant above waits for the shared board's
    // can_write_board, and this waits until the board itself has taken it over. Drawing earlier
    // could still be refused.
    ASSERT_TRUE(until([&] { return s.window->read().annotation_permission == scene::AnnotationPermission::Allowed; }));
    // The picture now spans x 170 to 590 and y 90 to 405. The point {700, 500} lies outside it, so
    // this stroke hangs on nothing and outlives the picture's deletion.
    const auto stroke = draw_stroke(s, {700, 500});
    ASSERT_TRUE(s.on_board(stroke)) << "the stroke is on the student's board before any answer";
    ASSERT_TRUE(until([&] { return t.on_board(stroke) != nullptr; })) << "the teacher's board shows the stroke";
    EXPECT_TRUE(t.on_board(stroke)->content.is<scene::Content::Ink>());
    EXPECT_EQ(t.on_board(stroke)->rect, s.on_board(stroke)->rect);

    // The picture's content is fetched, decoded and handed to both boards.
    const auto picture = std::get<model::MaterialSource::File>(proposal(1).source.value).asset_version_id;
    // The images are keyed by asset version id, not by object id. That id is taken from the
    // proposal's File source, and std::get would throw if the proposal had another kind of source.
    ASSERT_TRUE(until([&] { return s.window->read().images.contains(picture); }));
    EXPECT_GT(s.window->read().images.at(picture).width(), 0);

    // A PDF shows its pages; the teacher's page turn shows on the student's board.
    auto pdf = t.on([&](CloudScene& c, gui::Context<CloudScene>& cx) {
        return c.insert(proposal(0), scene::Vec2{600, 90}, cx);
    });
    ASSERT_TRUE(pdf);
    // An object that is missing and an object without PDF content both give nullopt, so the lambda
    // can be polled before the insert has arrived. Page 0 is still a value, so a test for presence
    // counts a PDF open at its first page.
    auto pdf_page = [&](Participant& p) -> std::optional<std::uint64_t> {
        const auto* o = p.on_board(*pdf);
        const auto* content = o ? o->content.as<scene::Content::Pdf>() : nullptr;
        if (!content) return std::nullopt;
        return content->page;
    };
    // The turn waits for both boards to settle: with a write, load or hydration still
    // on its way, its result could land between the turn and its check.
    ASSERT_TRUE(until([&] { return pdf_page(t) && pdf_page(s) && t.read().is_settled() && s.read().is_settled(); }))
        << "both boards open the PDF";
    // A board still making its page textures is not settled.
    const auto textures = s.window->read().textures;
    // Only the texture map is emptied, and a copy taken by value is kept. The settled state can
    // therefore change for no other reason.
    s.window->update([](scene::Board& b, gui::Context<scene::Board>&) { b.textures.clear(); });
    EXPECT_FALSE(s.read().is_settled()) << "the student's pages are not drawn yet";
    // Putting the copy back must make the board settled again at once, with no polling, which
    // shows that the missing textures alone held it back.
    s.window->update([&](scene::Board& b, gui::Context<scene::Board>&) { b.textures = textures; });
    EXPECT_TRUE(s.read().is_settled());
    ASSERT_FALSE(t.window->read().is_read_only(*pdf)) << "the teacher may turn it";
    t.window->update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
        // turn_page is given a step but no object, so the PDF has to be the selection first.
        b.model.selection = *pdf;
        b.turn_page(1, cx);
        b.sync_resources(cx);
    });
    EXPECT_EQ(pdf_page(t), 1u) << "the page turns at once";
    ASSERT_TRUE(until([&] { return pdf_page(s) == 1u; })) << "and on the student's board";

    // A teacher's stroke on the picture hangs on it.
    const auto attached = draw_stroke(t, {300, 200});
    ASSERT_TRUE(t.on_board(attached));
    ASSERT_TRUE(t.on_board(attached)->attachment) << "drawn over the picture";
    // Waiting for the teacher to settle as well keeps the stroke's own write from overlapping the
    // deletion that follows.
    ASSERT_TRUE(until([&] { return s.on_board(attached) != nullptr && t.read().is_settled(); }));

    // The teacher removes the material; both boards settle with the free stroke alone
    // (the service still lists the stroke that hung on it).
    t.window->update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
        // Only the picture is selected and deleted. The attached stroke must vanish from both
        // boards as a consequence, without being named.
        b.model.selection = *id;
        b.delete_selection(cx);
        b.sync_resources(cx);
    });
    keep_picture(s.window->window(), "student-board");
    ASSERT_TRUE(until([&] { return !s.on_board(*id) && t.read().is_settled() && s.read().is_settled(); }));
    EXPECT_TRUE(s.on_board(stroke));
    EXPECT_FALSE(s.on_board(attached));
    EXPECT_FALSE(t.on_board(attached));
}

// A room state that brings no change leaves the strokes alone: the tick does not hand
// the board its whole stroke list again. The next stroke still arrives.
TEST_F(TwoBoards, AnUnchangedRoomStateHandsTheBoardNoStrokes) {
    // Both boards must be settled before the counts are taken. An answer still on its way could
    // hand over a list during the loop and look like a needless one.
    const auto first = draw_stroke(t, {300, 200});
    ASSERT_TRUE(until([&] { return s.on_board(first) && t.read().is_settled() && s.read().is_settled(); }));
    // These are the baselines, one for each board, since the two boards need not have been handed
    // the same number of lists.
    const auto lists = s.window->read().stroke_lists, own_lists = t.window->read().stroke_lists;
    // Each board is fed and drawn twenty times while the room stays as it is. The counts must
    // match exactly afterwards, so even one needless list in the forty feeds fails the test.
    for (int i = 0; i < 20; ++i) {
        for (auto* p : {&t, &s}) {
            p->feed();
            p->window->draw();
        }
    }
    EXPECT_EQ(s.window->read().stroke_lists, lists) << "the student's board";
    EXPECT_EQ(t.window->read().stroke_lists, own_lists) << "the teacher's board";

    const auto second = draw_stroke(t, {420, 260});
    ASSERT_TRUE(until([&] { return s.on_board(second) && t.read().is_settled() && s.read().is_settled(); }));
    // A real change must raise the count. Without this, a counter that never moved would pass the
    // equality checks above.
    EXPECT_GT(s.window->read().stroke_lists, lists);
    ASSERT_TRUE(s.on_board(first));
    EXPECT_EQ(s.on_board(second)->rect, t.on_board(second)->rect);
    // Both boards paint the strokes in one order.
    auto strokes = [](Participant& p) {
        // The ids are gathered in the order of the document's objects, so comparing the two
        // vectors compares order as well as content. Objects that are not ink are skipped.
        std::vector<core::Uuid> ids;
        for (const auto& o : p.window->read().model.doc.objects)
            if (o.content.is<scene::Content::Ink>()) ids.push_back(o.id);
        return ids;
    };
    EXPECT_EQ(strokes(s), strokes(t));
}

// Three stages follow: an undo refused while the stroke is unsaved, an undo that works, and its
// redo. Each accepted step shows on the teacher's board first and is then awaited on the
// student's, with the teacher settled before the next one starts.
TEST_F(TwoBoards, InkUndoAndRedoActForEveryone) {
    ASSERT_TRUE(until([&] { return t.window->read().annotation_permission == scene::AnnotationPermission::Allowed; }));
    const auto stroke = draw_stroke(t, {300, 300});
    // The pen tool and an empty selection lead undo_redo to the ink history. The layout test uses
    // the select tool with an object selected and gets layout notices instead. An argument of 0
    // undoes and 1 redoes.
    auto undo = [&](std::uint8_t redo) {
        t.window->update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
            b.finish_gesture();
            b.model.tool = scene::Tool::Pen;
            b.model.selection.reset();
            b.undo_redo(redo, cx);
        });
    };
    // There is deliberately no wait after drawing: the stroke's create must still be unsaved here,
    // so the notice asks to wait for the save before undoing or redoing.
    undo(0);
    EXPECT_EQ(t.read().notice, "请等当前笔迹保存完成后再撤销或重做") << "not before the create is saved";
    ASSERT_TRUE(until([&] { return s.on_board(stroke) && t.read().is_settled(); }));

    // The attempt's line tells the state it left: the undo's write already under way.
    ::setenv("YALO_VEMO_UI_TEST", "1", 1);
    // The variable is set before the capture and unset right after it, so the line is produced for
    // this undo alone and the setting does not leak into later tests of the same process.
    testing::internal::CaptureStderr();
    undo(0);
    const std::string err = testing::internal::GetCapturedStderr();
    ::unsetenv("YALO_VEMO_UI_TEST");
    // The notice in the line says that the stroke is undone on this device and is being
    // synchronised. The value after heads= is left out of the search, as it depends on the run.
    EXPECT_NE(err.find("INK_HISTORY_ATTEMPT redo=false notice=已在本机撤销笔迹 · 正在同步 heads="), std::string::npos)
        << err;
    // The newline in the search text pins these two fields to the end of the line.
    EXPECT_NE(err.find(" active=true pending=true\n"), std::string::npos) << err;
    EXPECT_EQ(t.read().notice, "已在本机撤销笔迹 · 正在同步");
    EXPECT_FALSE(t.on_board(stroke)) << "gone here at once";
    ASSERT_TRUE(until([&] { return !s.on_board(stroke) && t.read().is_settled(); })) << "and for the student";

    undo(1);
    EXPECT_EQ(t.read().notice, "已在本机重做笔迹 · 正在同步");
    EXPECT_TRUE(t.on_board(stroke)) << "restored here at once";
    ASSERT_TRUE(until([&] { return s.on_board(stroke) != nullptr && t.read().is_settled(); }));
    // The redo has put the stroke back among the things that can be undone, and as one entry:
    // neither lost nor recorded twice.
    EXPECT_EQ(t.read().core.ink.history.undo_entries().size(), 1u);
}

// With YALO_VEMO_UI_TEST set (to anything, the empty text included) every ink undo or redo
// attempt writes one line to standard error, refusals included; unset, none.
TEST_F(TwoBoards, InkHistoryAttemptLinesOnlyWhenAsked) {
    ASSERT_TRUE(until([&] { return t.window->read().annotation_permission == scene::AnnotationPermission::Allowed; }));
    // Makes one attempt with or without the variable and returns just the attempt lines from
    // standard error, so other output there does not disturb the count. It calls the shared board
    // directly, so neither tool nor selection matters.
    auto attempt = [&](bool asked, std::uint8_t redo) {
        if (asked) ::setenv("YALO_VEMO_UI_TEST", "", 1);
        testing::internal::CaptureStderr();
        t.on([&](CloudScene& c, gui::Context<CloudScene>& cx) { c.ink_undo_redo(redo, cx); });
        const std::string err = testing::internal::GetCapturedStderr();
        ::unsetenv("YALO_VEMO_UI_TEST");
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < err.size();) {
            // When the last line has no newline, find returns npos and min cuts it to the text's
            // length. For the text "ab" the end is 2 and the next start is 3, which ends the loop.
            const std::size_t end = std::min(err.find('\n', at), err.size());
            // The marker is 19 characters long. Near the end of the text compare uses what is
            // left, which is then shorter than the marker and does not match.
            if (err.compare(at, 19, "INK_HISTORY_ATTEMPT") == 0) lines.push_back(err.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    };
    EXPECT_EQ(attempt(false, 0), std::vector<std::string>{});
    // No stroke is drawn in this test, so neither direction has one of its own to act on. Each
    // attempt must still write exactly one line.
    for (std::uint8_t redo : {0, 1}) {
        const auto lines = attempt(true, redo);
        ASSERT_EQ(lines.size(), 1u) << int(redo);
        // The expected line is built from the notice that the attempt left behind, so the test
        // holds whatever the refusal's wording is.
        const std::string head = std::string("INK_HISTORY_ATTEMPT redo=") + (redo ? "true" : "false") +
                                 " notice=" + t.read().notice + " heads=";
        EXPECT_TRUE(lines[0].starts_with(head)) << lines[0];
    }
}

// Playing and pausing are each checked in two places: the student's actual video state and the
// playback in the teacher's confirmed replica. Both must agree before the next command is sent.
TEST_F(TwoBoards, AVideoPlaysOnBothBoards) {
    auto id = t.on([&](CloudScene& c, gui::Context<CloudScene>& cx) {
        return c.insert(proposal(2), scene::Vec2{60, 90}, cx);
    });
    ASSERT_TRUE(id);
    // A video without an entry counts as not ready, so this can be polled from the moment of the
    // insert.
    auto ready = [&](Participant& p) {
        const auto& videos = p.window->read().videos;
        auto it = videos.find(*id);
        return it != videos.end() && it->second.state.ready;
    };
    ASSERT_TRUE(until([&] { return ready(t) && ready(s); }, std::chrono::seconds(20))) << "both boards load the video";
    t.window->update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
        b.model.selection = *id;
        // A first argument of 1 starts the video and 0 pauses it, as the waits after each call
        // show. The command names no object, so the video is selected first.
        b.video_command(1, 0, cx);
    });
    // The lookup uses at(), which throws for a missing entry, so this may run only after ready()
    // has held for that board.
    auto playing = [&](Participant& p) { return p.window->read().videos.at(*id).state.playing; };
    ASSERT_TRUE(until([&] { return playing(s); }, std::chrono::seconds(10))) << "the student's video plays";
    // The teacher's own write answer and the student's copy of the change come on two
    // connections, in either order.
    ASSERT_TRUE(until([&] {
        // Playback may still be unset before the first confirmed command, hence the test of shared
        // before it is read. The pause check below can skip that, because playback has been seen
        // set by then.
        const auto& shared = t.read().core.replica.confirmed.at(*id).playback;
        return shared && shared->playing;
    }, std::chrono::seconds(10))) << "the teacher's board confirms the playback";
    t.window->update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
        b.model.selection = *id;
        b.video_command(0, 0, cx);
    });
    ASSERT_TRUE(until([&] { return !playing(s) && !t.read().core.replica.confirmed.at(*id).playback->playing; },
                      std::chrono::seconds(10)));
}

// The parts depend on their order: the teacher must hold control before positions are published,
// and the live view is checked last because it relies on that same control. The student never
// takes control and shows what a follower may see and accept.
TEST_F(TwoBoards, SharedReadingAndLiveViewsOnlyFromTheController) {
    auto pdf = t.on([&](CloudScene& c, gui::Context<CloudScene>& cx) {
        return c.insert(proposal(0), scene::Vec2{60, 90}, cx);
    });
    ASSERT_TRUE(pdf);
    // Waiting for the reading entry on both sides is what makes the later readings.at(*pdf)
    // lookups valid.
    auto opened = [&](Participant& p) { return p.read().pdf_documents.size() == 1 && p.read().readings.contains(*pdf); };
    ASSERT_TRUE(until([&] { return opened(t) && opened(s); }));

    // The teacher takes control of the reading.
    t.window->update([&](scene::Board& b, gui::Context<scene::Board>&) { b.model.selection = *pdf; });
    // With both flags false this call takes control of the selected PDF's reading. The wait below
    // needs a controller on both sides, so it proves that the student has heard of it too.
    t.on([&](CloudScene& c, gui::Context<CloudScene>& cx) { c.set_reading_control(false, false, cx); });
    auto controlled = [&](Participant& p) { return p.read().readings.at(*pdf).confirmed().controller.has_value(); };
    ASSERT_TRUE(until([&] { return controlled(t) && controlled(s); })) << t.read().reading_text;
    EXPECT_TRUE(t.read().reading_text.empty()) << t.read().reading_text;

    ASSERT_TRUE(until([&] {
        auto label = t.read().reading_status_label();
        return label && label->text == "我在控制共享阅读";
    })) << "between its requests the controller sees that it controls";
    // The student selects the PDF as well before the label is read. The label then says that this
    // board follows the shared reading, and it offers no control.
    s.window->update([&](scene::Board& b, gui::Context<scene::Board>&) { b.model.selection = *pdf; });
    ASSERT_TRUE(s.read().reading_status_label());
    EXPECT_EQ(s.read().reading_status_label()->text, "跟随共享阅读");
    EXPECT_FALSE(s.read().reading_status_label()->may_control);

    // Ink previews on the PDF: a page of its own list, or nothing.
    const auto pages = *s.read().pdf_page_ids(*pdf);
    ASSERT_EQ(pages.size(), 4u);
    // Kind 1 is a page of the PDF and kind 2 is no usable parent. The flag tells whether a page
    // number is given.
    EXPECT_EQ(t.read().preview_parent(*pdf, true, 1).kind, 1);
    EXPECT_EQ(t.read().preview_parent(*pdf, true, 1).page, pages[1]);
    EXPECT_EQ(t.read().preview_parent(*pdf, false, 0).kind, 2) << "a PDF needs a page";
    // Pages count from 0, so with four pages the last is 3 and 4 is already past the end.
    EXPECT_EQ(t.read().preview_parent(*pdf, true, 4).kind, 2);
    scene::InkPreview preview;
    preview.stroke_id = core::Uuid::random();
    preview.parent_id = *pdf;
    preview.page_id = pages[0];  // the page the PDF shows
    EXPECT_TRUE(s.read().map_received_preview(preview));
    preview.stroke_id = *pdf;
    EXPECT_FALSE(s.read().map_received_preview(preview)) << "the object itself is on the board";
    // A fresh stroke id removes the previous reason for refusal, so the unknown page alone must
    // cause this one.
    preview.stroke_id = core::Uuid::random();
    preview.page_id = core::Uuid::random();
    EXPECT_FALSE(s.read().map_received_preview(preview)) << "a page the PDF does not have";

    // Reading on the teacher's board: published after a rest, confirmed for the student.
    t.window->update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
        b.enter_pdf_reading(*pdf, {0, -120}, std::nullopt, cx);
    });
    // The check is for at least 1, not exactly 1, as more than one position may be confirmed by
    // the time it is polled.
    ASSERT_TRUE(until([&] { return s.read().readings.at(*pdf).confirmed().sequence.value() >= 1; }))
        << t.read().reading_text;
    // The page refresh hands the shared reading to the board too: a view the student's
    // board lost is back at once, not at the next cycle.
    auto shown = [&]() -> std::optional<scene::pdf_view::PdfViewPosition> {
        const auto& views = s.window->read().model.doc.pdf_views;
        auto v = views.find(*pdf);
        return v == views.end() ? std::nullopt : std::optional(v->second.position());
    };
    // Builds the position that the board should show from the confirmed anchor. The anchor names
    // its page by id, so the index is looked up: pages[2] gives 2, and an id not in the list gives
    // 4, which is no page of this PDF. The numbers are cast to float to compare in the board's own
    // type.
    auto shared = [&] {
        const auto& a = s.read().readings.at(*pdf).confirmed().anchor;
        const auto page = std::find(pages.begin(), pages.end(), a.page_id) - pages.begin();
        return scene::pdf_view::PdfViewPosition{static_cast<std::uint64_t>(page),
                                                {static_cast<float>(a.point.x), static_cast<float>(a.point.y)},
                                                {static_cast<float>(a.viewport.x), static_cast<float>(a.viewport.y)},
                                                static_cast<float>(a.zoom)};
    };
    // An optional without a value is unequal to any position, so the polling simply goes on while
    // the board has no view.
    ASSERT_TRUE(until([&] { return shown() == shared(); }));
    s.window->update([&](scene::Board& b, gui::Context<scene::Board>&) { b.model.doc.pdf_views.erase(*pdf); });
    s.on([](CloudScene& c, gui::Context<CloudScene>& cx) { c.refresh_pdf_pages(cx); });
    // There is no polling here: the view must be back by the time refresh_pdf_pages returns.
    EXPECT_EQ(shown(), shared());

    // A live view of the controller is taken only from the controller's own stream.
    const auto session = *core::Uuid::parse(t.room->state().snapshot["session"]["id"].get<std::string>());
    t.window->update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
        // A second position, different from the confirmed one, gives the teacher something still
        // unpublished. The live view is asked for right after it, before a publication can use it
        // up.
        b.enter_pdf_reading(*pdf, {0, -260}, std::nullopt, cx);
    });
    auto view = t.on([&](CloudScene& c, gui::Context<CloudScene>&) { return c.local_pdf_live_view(session, 1); });
    ASSERT_TRUE(view) << "the controller publishes its pending view";
    // Finds a participant's stream id by matching its participant id in the media bindings. The
    // state is kept in a local because me refers into it, and a participant without a binding
    // gives an empty text.
    auto vendor = [&](Participant& p) {
        const auto state = p.room->state();
        const auto& me = state.participant["id"];
        for (const auto& b : state.snapshot["mediaPlan"]["bindings"])
            if (b["participantId"] == me) return b["vendorUserId"].get<std::string>();
        return std::string();
    };
    const std::string teacher_stream = vendor(t), student_stream = vendor(s);
    ASSERT_FALSE(teacher_stream.empty());
    // The same view is offered every time with the same session and epoch, so between these offers
    // just the claimed stream differs.
    auto offer = [&](const std::string& stream) {
        return s.on([&](CloudScene& c, gui::Context<CloudScene>& cx) {
            return c.accept_pdf_live_view(*view, stream, session, 1, cx);
        });
    };
    EXPECT_FALSE(offer(student_stream)) << "a view naming the controller's lease from another stream is forged";
    EXPECT_FALSE(offer("u_nobody")) << "an unknown stream";
    EXPECT_FALSE(t.on([&](CloudScene& c, gui::Context<CloudScene>& cx) {
        return c.accept_pdf_live_view(*view, teacher_stream, session, 2, cx);
    })) << "another media epoch";
    // This must succeed after the refusals above, so a refused offer must not use up the view's
    // sequence. Only an accepted one does, as the next line shows.
    EXPECT_TRUE(offer(teacher_stream));
    EXPECT_FALSE(offer(teacher_stream)) << "the same sequence again";
    // A lost live context forgets the stored view: the same view is taken again.
    s.on([](CloudScene& c, gui::Context<CloudScene>& cx) { c.reset_pdf_live_views(cx); });
    EXPECT_FALSE(s.read().readings.at(*pdf).live());
    EXPECT_TRUE(offer(teacher_stream));
}

// An undo may write the old layout back only while the object is still as this user left it. The
// test covers the plain case, a peer's later move and a deletion, in that order on one object.
TEST_F(TwoBoards, LayoutUndoNeverOverwritesAPeerAndNeverResurrects) {
    auto id = t.on([&](CloudScene& c, gui::Context<CloudScene>& cx) {
        return c.insert(proposal(1), scene::Vec2{60, 90}, cx);
    });
    ASSERT_TRUE(id);
    // The first flag gives the right to edit objects and the second the right to draw. The student
    // needs just the first to move the picture.
    Lesson::grant(*t.room, *s.room, true, false, [&] { return s.read().core.editable; },
                  [&] { until([&] { return s.read().core.editable; }, std::chrono::seconds(2)); });
    ASSERT_TRUE(until([&] { return s.on_board(*id) && t.read().is_settled(); }));
    auto move = [&](Participant& p, float x) {
        p.window->update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
            b.model.doc.get(*id)->rect.x = x;
            b.sync_resources(cx);
        });
    };
    // The select tool and the selected object lead undo_redo to the layout history, not to the ink
    // history.
    auto undo = [&](Participant& p, std::uint8_t redo) {
        p.window->update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
            b.finish_gesture();
            b.model.tool = scene::Tool::Select;
            b.model.selection = *id;
            b.undo_redo(redo, cx);
        });
    };
    // The teacher's own move is undone and redone.
    move(t, 200);
    // The teacher must be settled before the undo, so that it acts on a saved move and not on one
    // still being written.
    ASSERT_TRUE(until([&] { return s.on_board(*id)->rect.x == 200 && t.read().is_settled(); }));
    // The single move went from 60 to 200, so its undo returns to the insert position 60, and the
    // redo below to 200.
    undo(t, 0);
    EXPECT_EQ(t.read().notice, "已在本机撤销布局 · 正在同步");
    EXPECT_EQ(t.on_board(*id)->rect.x, 60) << "shown before the service answers";
    ASSERT_TRUE(until([&] { return s.on_board(*id)->rect.x == 60 && t.read().is_settled(); }));
    undo(t, 1);
    ASSERT_TRUE(until([&] { return s.on_board(*id)->rect.x == 200 && t.read().is_settled(); }));

    // The student moves it since: the teacher's undo is refused and writes nothing.
    move(s, 333);
    ASSERT_TRUE(until([&] { return t.on_board(*id)->rect.x == 333 && s.read().is_settled(); }));
    // The revision is kept because the notice alone would not prove that nothing was written. An
    // unchanged revision and no write in flight do.
    const auto revision = t.read().core.replica.revision;
    undo(t, 0);
    EXPECT_EQ(t.read().notice, "该对象已有后续修改，未覆盖新状态");
    EXPECT_EQ(t.on_board(*id)->rect.x, 333);
    EXPECT_FALSE(t.read().core.replica.in_flight);
    EXPECT_EQ(t.read().core.replica.revision, revision);

    // A deleted shared object is not brought back by the board's undo.
    t.window->update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
        b.model.selection = *id;
        b.delete_selection(cx);
        b.sync_resources(cx);
    });
    ASSERT_TRUE(until([&] { return !s.on_board(*id) && t.read().is_settled(); }));
    t.window->update([&](scene::Board& b, gui::Context<scene::Board>& cx) { b.undo_redo(0, cx); });
    EXPECT_FALSE(t.on_board(*id));
    // The object is looked for again once everything has settled, since one brought back by a late
    // answer would pass the check made directly after the undo.
    ASSERT_TRUE(until([&] { return t.read().is_settled(); }));
    EXPECT_FALSE(t.on_board(*id));
    EXPECT_TRUE(t.read().objects().empty());
}

// The revocation arrives between pointer down and pointer up. It has to end the gesture, restore
// the frame and leave nothing wanted for writing, and finishing the gesture afterwards must not
// bring the change back.
TEST_F(TwoBoards, ARevocationDuringADragEndsItAndPutsTheObjectBack) {
    auto id = t.on([&](CloudScene& c, gui::Context<CloudScene>& cx) {
        return c.insert(proposal(1), scene::Vec2{60, 90}, cx);
    });
    ASSERT_TRUE(id);
    Lesson::grant(*t.room, *s.room, true, false, [&] { return s.read().core.editable; },
                  [&] { until([&] { return s.read().core.editable; }, std::chrono::seconds(2)); });
    // It is the board's own read-only state that must have cleared, since the drag is made on the
    // board and not through the shared scene.
    ASSERT_TRUE(until([&] { return s.on_board(*id) && !s.window->read().is_read_only(*id); }));

    // The student drags the material; the gesture is left running.
    const auto frame = s.on_board(*id)->rect;
    s.window->update([&](scene::Board& b, gui::Context<scene::Board>&) {
        b.finish_gesture();
        b.model.tool = scene::Tool::Select;
        // Pointer events use window coordinates, so the frame is converted first. The press lands
        // 20 px inside the bottom right corner.
        const auto at = b.window_rect(frame);
        const scene::Vec2 corner{at.origin.x + at.size.width - 20, at.origin.y + at.size.height - 20};
        b.pointer_down(corner);
        b.pointer_move({corner.x + 150, corner.y + 45});
    });
    // The drag must have changed the rect, or the later check that the frame is restored would
    // hold without anything having been undone.
    ASSERT_FALSE(s.on_board(*id)->rect == frame) << "the drag moves the object at once";

    Lesson::grant(*t.room, *s.room, false, false, [&] { return !s.read().core.editable; },
                  [&] { until([&] { return !s.read().core.editable; }, std::chrono::seconds(2)); });
    const auto& b = s.window->read();
    EXPECT_TRUE(std::holds_alternative<scene::Gesture::Idle>(b.model.gesture.value)) << "the drag ended";
    EXPECT_EQ(s.on_board(*id)->rect, frame) << "the object is back where the replica has it";
    EXPECT_TRUE(s.read().core.replica.desired.empty());
    // Plays the end of the drag as it would come after the revocation. The sync is the step that
    // could still record the dragged rect.
    s.window->update([&](scene::Board& bb, gui::Context<scene::Board>& cx) {
        bb.finish_gesture();
        bb.sync_resources(cx);
    });
    EXPECT_TRUE(s.read().core.replica.desired.empty()) << "nothing is recorded after the revocation";
}

// The panel window shows the teacher's own shared scene, so its clicks act on the teacher's board
// and the student sees the results. The stages run from refreshing the list through pinning and
// inserting to a refused write and its retry.
TEST_F(TwoBoards, TheSidePanelListsPinsAndInsertsAndTellsWhatIsSaved) {
    auto shared = *t.shared;
    auto handle = board_test::app().open_window(
        gui::WindowOptions{.bounds = gui::Bounds{{0, 0}, {420, 640}}, .title = "panel"},
        [shared](gui::Window&, gui::App&) { return gui::AnyView(shared); });
    ASSERT_TRUE(handle);
    gui::Window& panel = *handle->get();
    // Draws first, so that the click finds the elements of the present state, such as a button
    // that has only just appeared. The result is false when no element has that id.
    auto click = [&](const std::string& id) {
        panel.draw_now();
        return panel.simulate_click(id);
    };

    // Starting from a settled board ties the unsettled state below to the requested list alone.
    ASSERT_TRUE(until([&] { return t.read().is_settled(); }));
    ASSERT_TRUE(click("refresh-prep"));
    EXPECT_EQ(t.read().notice, "正在读取本课备课…");
    EXPECT_FALSE(t.read().is_settled()) << "not settled while the list is on its way";
    ASSERT_TRUE(until([&] { return !t.read().preparations.empty(); }));
    EXPECT_TRUE(t.read().is_settled());
    EXPECT_EQ(t.read().notice, "打开备课后，可拖入或点击插入课件");
    ASSERT_TRUE(click("cloud-prep#0"));
    EXPECT_FALSE(t.read().is_settled()) << "nor while the pin is";
    ASSERT_TRUE(until([&] { return t.read().pinned_items.size() == 4; }));
    EXPECT_EQ(t.read().notice, "已固定备课版本 · 拖入白板即与学生共享");

    // A row's click puts the item 60 px right of and 70 px below the view's corner.
    const auto pan = t.window->read().model.pan;
    const float zoom = t.window->read().model.zoom;
    t.window->update([](scene::Board& b, gui::Context<scene::Board>&) {
        // The window point {60, 70} becomes (60 - 100) / 2 = -20 and (70 - 50) / 2 = 10 on the
        // board. A pan and a zoom that both differ from their neutral values show an error in
        // either step.
        b.model.pan = {100, 50};
        b.model.zoom = 2;
    });
    ASSERT_TRUE(click("cloud-item#1"));
    ASSERT_EQ(t.read().objects().size(), 1u) << "the item is on the board at once";
    const auto id = t.read().objects()[0].id;
    EXPECT_EQ(t.window->read().model.selection, id);
    const auto placed = t.read().objects()[0].placement;
    // Only the position goes through pan and zoom. The size stays 420 by 315 although the zoom is
    // 2.
    EXPECT_EQ((scene::Rect{placed.x, placed.y, placed.width, placed.height}), (scene::Rect{-20, 10, 420, 315}));
    t.window->update([&](scene::Board& b, gui::Context<scene::Board>&) {
        b.model.pan = pan;
        b.model.zoom = zoom;
    });
    ASSERT_TRUE(until([&] { return s.on_board(id) != nullptr && t.read().is_settled(); }));

    // A refused write stays on this board with its text and the two buttons.
    ASSERT_EQ(service.call("POST", "_test/faults", {{"match", "/placement"}, {"mode", "status"}, {"status", 409},
                                                   {"body", Json{{"message", "白板已被他人修改，请刷新后重试"}}}})
                  .status,
              200);
    const float moved = t.on_board(id)->rect.y + 40;
    t.window->update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
        b.model.doc.get(id)->rect.y = moved;
        b.sync_resources(cx);
    });
    // The write is known to have failed once the replica holds a failure, and its text is the
    // service's own message, passed on unchanged.
    ASSERT_TRUE(until([&] { return t.read().core.replica.failed.has_value(); }));
    EXPECT_EQ(t.read().core.replica.failed->text, "白板已被他人修改，请刷新后重试");
    EXPECT_EQ(t.on_board(id)->rect.y, moved) << "the board keeps the change";
    keep_picture(panel, "side-panel");
    // The retry sends the change that the board kept, so the student ends at the same moved
    // position without a second edit by the teacher.
    ASSERT_TRUE(click("retry-scene"));
    ASSERT_TRUE(until([&] { return t.read().is_settled() && s.on_board(id)->rect.y == moved; }));
    EXPECT_FALSE(click("retry-scene")) << "no failed write, no button";
    // The window was opened through the app and not by the fixture, so the test closes it itself.
    handle->get()->close();
}

// The side panel beside a drop area that takes what the classroom's board takes.
struct PanelAndDrop {
    gui::Entity<CloudScene> shared;
    // Each drop adds one entry, so the size shows whether a single drag was delivered once, twice
    // or not at all.
    std::vector<workspace::cloud_scene::MaterialDrag> dropped;
    gui::Div render(gui::Window&, gui::Context<PanelAndDrop>& cx) {
        // The panel keeps 420 px and the drop area takes the rest, which is 480 px in the 900 px
        // window used below.
        return gui::div()
            .flex()
            .size_full()
            .child(gui::div().w(gui::px(420)).child(shared))
            .child(gui::div()
                       .id("drop-area")
                       .flex_1()
                       .h_full()
                       .bg(gui::rgb(0xF4F7FA))
                       .on_drop<workspace::cloud_scene::MaterialDrag>(
                           [weak = cx.weak_entity()](const workspace::cloud_scene::MaterialDrag& d, gui::Window&,
                                                     gui::App&) {
                               (void)weak.update([&](PanelAndDrop& v, gui::Context<PanelAndDrop>&) {
                                   // The payload is copied, as d is only a reference for the
                                   // length of the call. The view is reached through a weak
                                   // handle, so its own handler does not keep it alive.
                                   v.dropped.push_back(d);
                               });
                           }));
    }
};

TEST_F(TwoBoards, AnItemCardDragsACopyOfItsItem) {
    // The list is loaded and pinned through the scene's methods, since the clicks for it have
    // their own test. The wait matters, because front() needs a list that is not empty.
    t.on([](CloudScene& c, gui::Context<CloudScene>& cx) { c.load_preparations(cx); });
    ASSERT_TRUE(until([&] { return !t.read().preparations.empty(); }));
    t.on([&](CloudScene& c, gui::Context<CloudScene>& cx) { c.pin_preparation(c.preparations.front().id, cx); });
    ASSERT_TRUE(until([&] { return t.read().pinned_items.size() == 4; }));

    auto root = board_test::app().create<PanelAndDrop>([&](gui::Context<PanelAndDrop>&) { return PanelAndDrop{*t.shared, {}}; });
    auto handle = board_test::app().open_window(
        gui::WindowOptions{.bounds = gui::Bounds{{0, 0}, {900, 640}}, .title = "panel"},
        [root](gui::Window&, gui::App&) { return gui::AnyView(root); });
    ASSERT_TRUE(handle);
    gui::Window& w = *handle->get();
    // Element bounds come from a drawn layout, so the window is drawn before they are asked for.
    w.draw_now();
    const auto from = w.element_bounds("cloud-item#2");
    const auto to = w.element_bounds("drop-area");
    ASSERT_TRUE(from && to);
    w.simulate_mouse_move(from->center());
    w.simulate_mouse_down(from->center());
    // A short move with the button held turns the press into a drag before the pointer travels to
    // the drop area. The draws in between bring the window up to date with each stage.
    w.simulate_mouse_move({from->center().x + 10, from->center().y + 10}, gui::MouseButton::Left);
    w.draw_now();
    w.simulate_mouse_move(to->center(), gui::MouseButton::Left);
    w.draw_now();
    keep_picture(w, "item-drag");
    w.simulate_mouse_up(to->center());
    w.draw_now();

    ASSERT_EQ(root.read().dropped.size(), 1u);
    // Row #2 stands for the pinned item at index 2, and the whole proposal must arrive equal to
    // it, not just its id.
    EXPECT_EQ(root.read().dropped[0].proposal, t.read().pinned_items[2]);
    EXPECT_TRUE(t.read().objects().empty()) << "a drag is no click: nothing inserted on the way";
    w.close();
}

}  // namespace

// One board for everyone: strokes drawn before a PDF and a picture were inserted, and
// a picture moved, show in the same paint order and with the same captions on a board
// that joins late (hydrated from the room) as on the board that made them.
TEST_F(TwoBoards, ALateBoardShowsTheSameObjectsOrderAndCaptions) {
    // The student's side is taken down in the reverse of the order in which it is built again
    // below. While it is gone it receives nothing live, so all it shows later comes from joining
    // the room.
    s.shared.reset();
    s.window.reset();
    s.room.reset();
    ASSERT_TRUE(until([&] { return t.window->read().annotation_permission == scene::AnnotationPermission::Allowed; }));
    // The two strokes are placed where the PDF at {80, 100} and the picture at {380, 180} will go.
    // The overlap makes the paint order matter.
    const auto first = draw_stroke(t, {100, 120});
    const auto second = draw_stroke(t, {400, 200});
    ASSERT_TRUE(until([&] { return t.read().is_settled(); }));
    auto insert = [&](std::size_t n, scene::Vec2 at) {
        return t.on([&](CloudScene& c, gui::Context<CloudScene>& cx) { return c.insert(proposal(n), at, cx); });
    };
    const auto pdf = insert(0, {80, 100});
    const auto picture = insert(1, {380, 180});
    ASSERT_TRUE(pdf && picture);
    ASSERT_TRUE(until([&] { return t.read().is_settled(); }));
    t.window->update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
        // The move from 380 to 420 changes the picture's place but must not change where it stands
        // in the paint order.
        b.model.doc.get(*picture)->rect.x += 40;
        b.sync_resources(cx);
    });
    ASSERT_TRUE(until([&] { return t.read().is_settled(); }));

    // The room is joined first, then the board window is opened, and the shared scene comes last
    // because it is opened on that window's board.
    s.room.emplace(join_room(student, false));
    s.window = board_test::open_board();
    s.shared = workspace::cloud_scene::open_cloud_scene(board_test::app(), s.window->board, course);
    // The wait asks only that these four are present, in any order, so that a wrong order fails in
    // the comparison below and not as a timeout.
    const std::vector<core::Uuid> all{first, second, *pdf, *picture};
    ASSERT_TRUE(until([&] {
        return std::all_of(all.begin(), all.end(), [&](const core::Uuid& id) { return s.on_board(id) != nullptr; }) &&
               s.read().is_settled() && t.read().is_settled();
    })) << "the late board shows every object";

    // Paint order and caption of every object, bottom to top.
    auto painted = [](Participant& p) {
        // Pairing id and caption in document order lets one vector comparison cover the objects,
        // their order and their names.
        std::vector<std::pair<core::Uuid, std::string>> out;
        for (const auto& o : p.window->read().model.doc.objects) out.emplace_back(o.id, o.name);
        return out;
    };
    const auto here = painted(t), there = painted(s);
    EXPECT_EQ(here, there);
    // Exactly the four objects made here are expected, so a doubled or leftover one fails too.
    ASSERT_EQ(here.size(), all.size());
    // Goes through the order again index by index, so that a failure tells where the two boards
    // part and which captions stand there.
    for (std::size_t i = 0; i < here.size(); ++i)
        EXPECT_EQ(here[i].first, there[i].first) << i << ": " << here[i].second << " / " << there[i].second;
    EXPECT_EQ(t.on_board(*picture)->rect, s.on_board(*picture)->rect);
}
