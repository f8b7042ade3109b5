// What the shared board records of edits made on its board: strokes drawn, moved,
// raised and removed go to the ink state, moves, removals, raises and page turns of
// materials go to the replica, and a layout undo or redo becomes a layout write. Mostly
// there is no room connection, so nothing is written and what was recorded stays to be
// read; where one is needed it points at a closed port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared_board/detection.hpp"

namespace {

using namespace shared_board_test;

TEST(ChangeDetection, AStrokeIsSavedOnlyWithTheWritePermissionAndOnlyWhereItsParentIsKnown) {
    struct Case {
        const char* what;
        bool can_write;
        std::optional<scene::Attachment> on;
        bool saved;
        std::optional<core::Uuid> page;
    } cases[] = {
        {"a free stroke", true, std::nullopt, true, std::nullopt},
        {"without the write permission", false, std::nullopt, false, std::nullopt},
        {"on a shared picture", true, scene::Attachment{PICTURE, std::nullopt, {200, 150}}, true, std::nullopt},
        {"on a page of the shared PDF", true, scene::Attachment{PDF, 1, {200, 150}}, true, page_id(1)},
        {"on a page the PDF's page list does not name", true, scene::Attachment{PDF, 3, {200, 150}}, false,
         std::nullopt},
        {"on an object the replica does not show", true, scene::Attachment{id_n(99), std::nullopt, {10, 10}}, false,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Detection d(false, false, c.can_write);
        auto s = stroke(100, 450, c.on);
        if (c.on && c.on->parent == id_n(99))
            d.edit([&](scene::Board& b, BoardCx&) {
                b.model.doc.add(scene::BoardObject{id_n(99), "本地", std::nullopt, scene::Content::Image{id_n(98)},
                                                   {700, 400, 10, 10}});
            });
        d.edit([&](scene::Board& b, BoardCx&) { b.model.doc.add(s); });
        const auto& ink = d.ink();
        ASSERT_EQ(ink.pending_creates.size(), c.saved ? 1u : 0u);
        if (!c.saved) {
            EXPECT_FALSE(ink.known_strokes.contains(s.id));
            continue;
        }
        EXPECT_TRUE(ink.known_strokes.contains(s.id));
        const auto& body = ink.pending_creates.at(s.id).body;
        std::vector<std::string> keys;
        for (const auto& [k, v] : body.items()) keys.push_back(k);
        std::vector<std::string> expected{"id", "placement", "size", "width", "color", "points"};
        if (c.on) expected.insert(expected.end(), {"parentId", "baseSize"});
        if (c.page) expected.push_back("pageId");
        EXPECT_EQ(keys, expected);
        EXPECT_EQ(body["id"], s.id.to_string());
        EXPECT_EQ(body["points"].size(), 2u);
        if (c.page) {
            EXPECT_EQ(body["pageId"], c.page->to_string());
        }
        // The first stroke stands at the place drawn, with the number of known strokes
        // before it as its zIndex.
        const auto& intent = ink.pending_changes.at(s.id);
        ASSERT_TRUE(intent);
        EXPECT_EQ(intent->z_index, 0);
        const auto* on_board = d.window->read().model.doc.get(s.id);
        ASSERT_TRUE(on_board);
        EXPECT_EQ(intent->x, on_board->rect.x);
        EXPECT_EQ(intent->width, on_board->rect.width);
    }
}

TEST(ChangeDetection, AStrokeInTheDrawingIsSavedOnceWhenItEnds) {
    Detection d(false, false, true);
    // The permission reaches the board with the first change.
    d.edit([](scene::Board&, BoardCx&) {});
    ASSERT_EQ(d.window->read().annotation_permission, scene::AnnotationPermission::Allowed);
    d.window->draw();
    d.edit([](scene::Board& b, BoardCx&) {
        b.model.tool = scene::Tool::Pen;
        b.model.selection.reset();
        b.pointer_down({120, 480});
        for (int j = 1; j < 20; ++j) b.pointer_move({120.0f + 4 * j, 480.0f + 2 * j});
    });
    ASSERT_TRUE(std::holds_alternative<scene::Gesture::Draw>(d.window->read().model.gesture.value));
    EXPECT_TRUE(d.ink().pending_creates.empty()) << "nothing is recorded while the pen is down";
    EXPECT_TRUE(d.ink().pending_changes.empty());
    d.edit([](scene::Board& b, BoardCx&) { b.finish_gesture(); });
    EXPECT_EQ(d.ink().pending_creates.size(), 1u);
    EXPECT_EQ(d.ink().pending_changes.size(), 1u);
    // Another change of the board with nothing new records nothing more.
    const auto before = d.ink().pending_changes;
    d.edit([](scene::Board&, BoardCx&) {});
    EXPECT_EQ(d.ink().pending_creates.size(), 1u);
    ASSERT_EQ(d.ink().pending_changes.size(), before.size());
    for (const auto& [id, intent] : before) EXPECT_EQ(d.ink().pending_changes.at(id), intent);
}

TEST(ChangeDetection, BringingAnOwnStrokeToTheFrontRaisesItAboveEveryStroke) {
    Detection d(false, false, true);
    const auto a = stroke(100, 450), b = stroke(200, 450), c = stroke(300, 450);
    d.edit([&](scene::Board& board, BoardCx&) {
        board.model.doc.add(a);
        board.model.doc.add(b);
        board.model.doc.add(c);
    });
    ASSERT_EQ(d.ink().pending_changes.at(c.id)->z_index, 2);
    ASSERT_EQ(d.ink().board_order, (std::vector<core::Uuid>{a.id, b.id, c.id}));
    // Raised alone: one above the highest stroke zIndex.
    d.edit([&](scene::Board& board, BoardCx&) {
        board.model.selection = a.id;
        board.model.doc.bring_to_front(a.id);
    });
    EXPECT_EQ(d.ink().pending_changes.at(a.id)->z_index, 3);
    ASSERT_EQ(d.ink().board_order, (std::vector<core::Uuid>{b.id, c.id, a.id}));
    // Raised while another stroke leaves the board in the same change: the strokes on the
    // board are not the ones last handed to it, so no raise; the removal is recorded.
    d.edit([&](scene::Board& board, BoardCx&) {
        board.model.selection = b.id;
        board.model.doc.bring_to_front(b.id);
        board.model.doc.remove(c.id);
    });
    EXPECT_EQ(d.ink().pending_changes.at(b.id)->z_index, 1) << "no raise";
    ASSERT_TRUE(d.ink().pending_changes.contains(c.id));
    EXPECT_FALSE(d.ink().pending_changes.at(c.id)) << "the removal";
    // The same raise on its own goes through.
    d.edit([&](scene::Board& board, BoardCx&) {
        board.model.selection = b.id;
        board.model.doc.bring_to_front(b.id);
    });
    EXPECT_EQ(d.ink().pending_changes.at(b.id)->z_index, 4);
}

TEST(ChangeDetection, StrokesOnARemovedMaterialLoseTheirPendingWork) {
    Detection d(true, true, true);
    const auto on = stroke(20, 60, scene::Attachment{PICTURE, std::nullopt, {200, 150}});
    const auto free = stroke(100, 450);
    d.edit([&](scene::Board& b, BoardCx&) {
        b.model.doc.add(on);
        b.model.doc.add(free);
    });
    ASSERT_TRUE(d.ink().pending_creates.contains(on.id));
    d.edit([&](scene::Board& b, BoardCx& cx) {
        b.model.selection = PICTURE;
        b.delete_selection(cx);
    });
    EXPECT_FALSE(d.ink().pending_creates.contains(on.id));
    EXPECT_FALSE(d.ink().pending_changes.contains(on.id));
    EXPECT_TRUE(d.ink().pending_creates.contains(free.id));
    // The material's removal is recorded in the same change.
    ASSERT_TRUE(d.replica().desired.contains(PICTURE));
    EXPECT_FALSE(d.replica().desired.at(PICTURE));
}

TEST(ChangeDetection, MaterialEditsFollowTheEditAndTeacherRights) {
    enum Edit { Move, Remove, Raise, TurnPage };
    struct Case {
        const char* what;
        bool teacher, editable;
        Edit edit;
        bool recorded;
    } cases[] = {
        {"a move without the edit right", false, false, Move, false},
        {"a student's move", false, true, Move, true},
        {"a student's removal", false, true, Remove, true},
        {"a raise", true, true, Raise, true},
        {"a student's page turn", false, true, TurnPage, false},
        {"a teacher's page turn", true, true, TurnPage, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Detection d(c.teacher, c.editable, false);
        d.edit([&](scene::Board& b, BoardCx&) {
            switch (c.edit) {
            case Move: b.model.doc.get(PICTURE)->rect.x += 40; break;
            case Remove: b.model.doc.remove(PICTURE); break;
            case Raise:
                b.model.selection = PICTURE;
                b.model.doc.bring_to_front(PICTURE);
                break;
            case TurnPage: b.model.doc.set_page(PDF, 2); break;
            }
        });
        const auto& r = d.replica();
        if (c.edit == TurnPage) {
            EXPECT_EQ(r.pages.contains(PDF), c.recorded);
            if (c.recorded) {
                EXPECT_EQ(r.pages.at(PDF), page_id(2));
            }
            EXPECT_TRUE(r.desired.empty());
            continue;
        }
        EXPECT_TRUE(r.pages.empty());
        ASSERT_EQ(r.desired.contains(PICTURE), c.recorded);
        EXPECT_EQ(r.desired.size(), c.recorded ? 1u : 0u) << "only the edited material";
        if (!c.recorded) continue;
        const auto& wanted = r.desired.at(PICTURE);
        if (c.edit == Remove) {
            EXPECT_FALSE(wanted);
            continue;
        }
        ASSERT_TRUE(wanted);
        EXPECT_EQ(wanted->x, c.edit == Move ? 40.0f : 0.0f);
        // A raise goes one above the highest zIndex of the replica; a move keeps its own.
        EXPECT_EQ(wanted->z_index, c.edit == Raise ? 3 : 0);
    }
}

// A student who may edit materials turns a shared PDF on the board: the turn is not
// shared, so the next room state puts the PDF back on the shared page, also when it
// brings no change of the objects.
TEST(ChangeDetection, AnUnsharedPageTurnGoesBackAtTheNextRoomState) {
    Detection d(false, false, false);
    const auto client = unreachable_client();
    const control::Json me{{"id", ME.to_string()}, {"canEditMaterials", true}};
    auto intake = [&] {
        d.shared.update([&](CloudScene& s, Cx& cx) {
            s.apply_room_state(client, false, me, control::Json::array(), control::Json(), control::Json(), cx);
        });
    };
    auto page = [&] { return d.window->read().pdf_pages().at(PDF).second; };
    intake();
    ASSERT_TRUE(d.shared.read().core.editable);
    ASSERT_FALSE(d.window->read().is_read_only(PDF));
    d.edit([&](scene::Board& b, BoardCx& cx) {
        b.model.selection = PDF;
        b.turn_page(1, cx);
    });
    ASSERT_EQ(page(), 1u) << "the board turned the page";
    EXPECT_TRUE(d.replica().pages.empty()) << "a student's turn is not recorded";
    intake();
    EXPECT_EQ(page(), 0u);
}

// The board's layout undo and redo: refused without the edit permission or a room
// connection and during a gesture, refused by the history, or shown at once and handed
// to the write; every outcome is the notice and the board's status text.
TEST(ChangeDetection, LayoutUndoAndRedoTellTheirOutcomeOnTheBoard) {
    enum History { Empty, Undoable, Redoable };
    struct Case {
        const char* what;
        bool editable, connected, dragging;
        History history;
        std::uint8_t redo;
        std::string text;
        std::optional<float> shown_x;  // the picture's x on the board afterwards, when written
    } cases[] = {
        {"no edit permission", false, true, false, Undoable, 0, "当前没有课件操作权限", std::nullopt},
        {"no room connection", true, false, false, Undoable, 0, "当前没有课件操作权限", std::nullopt},
        {"during a drag", true, true, true, Undoable, 0, "请先结束当前绘制或拖动", std::nullopt},
        {"nothing to undo", true, true, false, Empty, 0, "没有可撤销或重做的共享布局", std::nullopt},
        {"nothing to redo", true, true, false, Undoable, 1, "没有可撤销或重做的共享布局", std::nullopt},
        {"an undo", true, true, false, Undoable, 0, "已在本机撤销布局 · 正在同步", -60.0f},
        {"a redo", true, true, false, Redoable, 1, "已在本机重做布局 · 正在同步", 90.0f},
    };
    const auto client = unreachable_client();
    const model::Placement here{0, 40, 200, 150, 0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Detection d(true, c.editable, false);
        d.shared.update([&](CloudScene& s, Cx&) {
            if (c.connected) s.core.client = client;
            auto& h = s.core.replica.history;
            if (c.history == Undoable) h.record(PICTURE, model::Placement{-60, 40, 200, 150, 0}, here, "1");
            if (c.history == Redoable) {
                // Undone before, and confirmed back where the redo starts from.
                h.record(PICTURE, here, model::Placement{90, 40, 200, 150, 0}, "0");
                ASSERT_TRUE(h.begin(control::scene::Direction::Undo, model::Placement{90, 40, 200, 150, 0}, "0"));
                h.complete(PICTURE, here, "1");
            }
        });
        if (c.dragging)
            d.window->update([](scene::Board& b, BoardCx&) { b.model.gesture.value = scene::Gesture::Pan{}; });
        d.shared.update([&](CloudScene& s, Cx& cx) { (void)s.layout_undo_redo(c.redo, cx); });
        EXPECT_EQ(d.shared.read().notice, c.text);
        EXPECT_EQ(d.window->read().hint, c.text);
        const auto& r = d.replica();
        EXPECT_EQ(r.in_flight.has_value(), c.shown_x.has_value()) << "the step is written at once";
        EXPECT_EQ(d.window->read().model.doc.get(PICTURE)->rect.x, c.shown_x.value_or(0));
    }
}

}  // namespace
