// The board entity offscreen: real input through the window, its events, painting read
// back from a frame, background loads, the shared-board operations and the media.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QThreadPool>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/wait_scale.hpp"
#include "fixture.hpp"
#include "gui/qt_detail.hpp"
#include "pdf/image.hpp"
#include "pdf/pdf.hpp"
#include "scene/checks.hpp"
#include "yalo_native.h"

using namespace scene;
using board_test::open_board;

namespace {

PageSizes pages(std::vector<std::pair<float, float>> list) {
    return std::make_shared<const std::vector<std::pair<float, float>>>(std::move(list));
}

// Records the events a board emits.
struct Listener {
    std::vector<std::string> seen;
    std::vector<gui::Subscription> subs;
};

gui::Entity<Listener> listen(const gui::Entity<Board>& board) {
    return board_test::app().create<Listener>([&](gui::Context<Listener>& cx) {
        Listener l;
        l.subs.push_back(cx.subscribe<BoardChanged>(board, [](Listener& me, const auto&, const auto&, auto&) {
            me.seen.push_back("changed");
        }));
        l.subs.push_back(cx.subscribe<InkHistoryRequest>(board, [](Listener& me, const auto&, const InkHistoryRequest& e, auto&) {
            me.seen.push_back("ink" + std::to_string(e.redo));
        }));
        l.subs.push_back(cx.subscribe<LayoutHistoryRequest>(
            board, [](Listener& me, const auto&, const LayoutHistoryRequest& e, auto&) { me.seen.push_back("layout" + std::to_string(e.redo)); }));
        l.subs.push_back(cx.subscribe<MediaChanged>(board, [](Listener& me, const auto&, const auto&, auto&) {
            me.seen.push_back("media");
        }));
        l.subs.push_back(cx.subscribe<PlaybackRequest>(board, [](Listener& me, const auto&, const PlaybackRequest& e, auto&) {
            me.seen.push_back("play " + std::to_string(e.position_ms) + (e.playing ? " on" : " off"));
        }));
        l.subs.push_back(cx.subscribe<PdfViewChanged>(board, [](Listener& me, const auto&, const PdfViewChanged& e, auto&) {
            me.seen.push_back("view" + std::to_string(e.position.page));
        }));
        return l;
    });
}

gui::Rgba pixel(gui::Window& w, float x, float y) {
    auto image = w.render_to_image();
    return image.pixel(static_cast<int>(x), static_cast<int>(y));
}

}  // namespace

TEST(BoardInput, PenStrokesClicksAndDoubleClicksThroughTheWindow) {
    auto t = open_board();
    auto& w = t->window();
    checks::draw_stroke(w, {100, 100}, {200, 150});
    auto strokes = ink_objects(t->read());
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_EQ(strokes[0]->name, "笔迹");
    EXPECT_EQ(strokes[0]->rect, (Rect{96.5f, 96.5f, 107, 57}));
    const auto* ink = strokes[0]->content.as<Content::Ink>();
    EXPECT_EQ(ink->color, 0xDF8A72u);
    EXPECT_EQ(ink->width, 3.0f);
    // A click is a dot of one point 7 x 7 around it; each press of a double click is one.
    t->draw();
    w.simulate_click({300, 300});
    ASSERT_EQ(ink_objects(t->read()).size(), 2u);
    EXPECT_EQ(ink_objects(t->read())[1]->rect, (Rect{296.5f, 296.5f, 7, 7}));
    t->draw();
    w.simulate_double_click({400, 300});
    EXPECT_EQ(ink_objects(t->read()).size(), 4u);
}

TEST(BoardInput, ReleaseOutsideEndsTheStrokeAndLaterMovesChangeNothing) {
    auto t = open_board({600, 400});
    auto& w = t->window();
    w.simulate_mouse_move({100, 100});
    w.simulate_mouse_down({100, 100});
    w.simulate_mouse_move({150, 120}, gui::MouseButton::Left);
    EXPECT_TRUE(std::holds_alternative<Gesture::Draw>(t->read().model.gesture.value));
    w.simulate_mouse_up({900, 900});  // outside the window
    EXPECT_TRUE(std::holds_alternative<Gesture::Idle>(t->read().model.gesture.value));
    ASSERT_EQ(ink_objects(t->read()).size(), 1u);
    auto revision = t->read().model.doc.revision;
    w.simulate_mouse_move({200, 200});
    EXPECT_EQ(t->read().model.doc.revision, revision);
    EXPECT_EQ(ink_objects(t->read()).size(), 1u);
}

TEST(BoardInput, WheelZoomsPansAndReadsPdfs) {
    auto t = open_board();
    auto& w = t->window();
    // Platform + one wheel line over empty board: e^(-0.12), the point under the pointer stays.
    gui::Modifiers platform;
    platform.platform = true;
    Vec2 before = t->read().to_board({300, 200});
    w.simulate_scroll({300, 200}, gui::ScrollDelta{true, {0, 1}}, platform);
    EXPECT_NEAR(t->read().model.zoom, std::exp(-0.12f), 1e-6);
    Vec2 after = t->read().to_board({300, 200});
    EXPECT_NEAR(after.x, before.x, 1e-3);
    EXPECT_NEAR(after.y, before.y, 1e-3);
    for (int i = 0; i < 40; ++i) w.simulate_scroll({300, 200}, gui::ScrollDelta{true, {0, 1}}, platform);
    EXPECT_EQ(t->read().model.zoom, 0.2f);
    for (int i = 0; i < 40; ++i) w.simulate_scroll({300, 200}, gui::ScrollDelta{true, {0, -1}}, platform);
    EXPECT_EQ(t->read().model.zoom, 3.0f);
    after = t->read().to_board({300, 200});
    EXPECT_NEAR(after.x, before.x, 1e-2);
    EXPECT_NEAR(after.y, before.y, 1e-2);
    // Over a PDF the wheel reads it, also over a stroke on its page; with the hand tool it pans.
    Id pdf;
    t->update([&](Board& b, auto& cx) {
        b.model.zoom = 1;
        b.model.pan = {0, 0};
        pdf = b.add_object(Content::Pdf{pages({{600, 800}, {600, 800}}), Id::random(), 0}, "课件", 300, 400, Vec2{0, 0}, cx);
        b.set_tool(Tool::Pen, nullptr, cx);
    });
    t->draw();
    checks::draw_stroke(w, {100, 100}, {120, 110});
    ASSERT_EQ(ink_objects(t->read()).size(), 1u);
    t->draw();
    w.simulate_scroll({105, 102}, gui::ScrollDelta{false, {0, -100}});
    EXPECT_TRUE(t->read().model.doc.pdf_views.contains(pdf));
    EXPECT_EQ(t->read().hint, "PDF 阅读 · 滚轮翻阅，⌘滚轮缩放内容");
    t->update([&](Board& b, auto& cx) {
        b.return_to_class_page(cx);
        b.set_tool(Tool::Pan, nullptr, cx);
    });
    t->draw();
    w.simulate_scroll({105, 102}, gui::ScrollDelta{false, {0, -100}});
    EXPECT_FALSE(t->read().model.doc.pdf_views.contains(pdf));
    EXPECT_EQ(t->read().model.pan, (Vec2{0, -100}));
}

TEST(BoardInput, KeysUndoRedoAndChooseTools) {
    auto t = open_board();
    auto& w = t->window();
    checks::draw_stroke(w, {100, 100}, {200, 150});
    t->draw();
    w.simulate_keystrokes("z");
    EXPECT_EQ(ink_objects(t->read()).size(), 1u);
    w.simulate_keystrokes("cmd-z");
    EXPECT_EQ(ink_objects(t->read()).size(), 0u);
    w.simulate_keystrokes("shift-cmd-z");
    EXPECT_EQ(ink_objects(t->read()).size(), 1u);
    struct Case {
        const char* keys;
        Tool tool;
    } cases[] = {{"v", Tool::Select}, {"h", Tool::Pan}, {"p", Tool::Pen}, {"cmd-v", Tool::Select}, {"cmd-p", Tool::Pen}};
    for (auto c : cases) {
        w.simulate_keystrokes(c.keys);
        EXPECT_EQ(t->read().model.tool, c.tool) << c.keys;
    }
    t->update([&](Board& b, auto&) { b.model.selection = b.model.doc.objects[0].id; });
    w.simulate_keystrokes("escape");
    EXPECT_FALSE(t->read().model.selection);
    t->update([&](Board& b, auto&) { b.model.selection = b.model.doc.objects[0].id; });
    w.simulate_keystrokes("backspace");
    EXPECT_TRUE(t->read().model.doc.objects.empty());
    // The arrow keys turn the selected PDF's pages; "delete" removes it like "backspace".
    Id pdf;
    t->update([&](Board& b, auto& cx) {
        pdf = b.add_object(Content::Pdf{pages({{600, 800}, {600, 800}}), Id::random(), 0}, "课件", 300, 400, Vec2{0, 0}, cx);
        b.model.selection = pdf;
    });
    auto page = [&] { return t->read().model.doc.get(pdf)->content.as<Content::Pdf>()->page; };
    w.simulate_keystrokes("right");
    EXPECT_EQ(page(), 1u);
    w.simulate_keystrokes("left");
    EXPECT_EQ(page(), 0u);
    w.simulate_keystrokes("delete");
    EXPECT_TRUE(t->read().model.doc.objects.empty());
}

TEST(BoardInput, RefusalsGoToTheHint) {
    auto t = open_board();
    auto& w = t->window();
    t->update([&](Board& b, auto& cx) {
        b.add_object(Content::Web{"https://example.invalid/", Id::random()}, "网页", 200, 150, Vec2{500, 400}, cx);
        b.set_tool(Tool::Pen, nullptr, cx);
        b.set_ink_access(false, {}, cx);
    });
    t->draw();
    w.simulate_click({550, 450});
    EXPECT_EQ(t->read().hint, "普通网页的内容和滚动各自独立，暂不能附着共享笔迹");
    w.simulate_click({100, 100});
    EXPECT_EQ(t->read().hint, "当前不能标注 · 请等待老师授权或连接恢复");
    EXPECT_TRUE(ink_objects(t->read()).empty());
}

TEST(BoardInput, ASelectPressOnAReadOnlyObjectSelectsItWithoutMovingIt) {
    auto t = open_board();
    auto& w = t->window();
    Id material = Id::random();
    const Rect at{100, 100, 200, 100};
    t->update([&](Board& b, gui::Context<Board>& cx) {
        b.apply_scene_objects({SceneItem{material, at, 0, SceneItem::File{Id::random()}, "课堂素材"}}, false, {}, cx);
        b.set_tool(Tool::Select, nullptr, cx);
    });
    ASSERT_TRUE(t->read().is_read_only(material));
    t->draw();
    w.simulate_mouse_move({150, 150});
    w.simulate_mouse_down({150, 150});
    EXPECT_EQ(t->read().model.selection, material);
    EXPECT_TRUE(std::holds_alternative<Gesture::Idle>(t->read().model.gesture.value));
    w.simulate_mouse_move({250, 220}, gui::MouseButton::Left);
    w.simulate_mouse_up({250, 220});
    EXPECT_EQ(t->read().model.doc.get(material)->rect, at);
    EXPECT_EQ(t->read().model.tool, Tool::Select);
}

TEST(BoardEvents, UndoRoutesAndPdfViewEvents) {
    auto t = open_board();
    auto events = listen(t->board);
    Id shared_stroke = Id::random(), material = Id::random();
    t->update([&](Board& b, auto& cx) {
        b.undo_redo(0, cx);  // not a shared board: a local step
    });
    board_test::app().run_for(std::chrono::milliseconds(5));
    EXPECT_EQ(events.read().seen, (std::vector<std::string>{"changed"}));
    struct Case {
        std::optional<Id> selection;
        Tool tool;
        bool focus_ink;
        std::uint8_t redo;
        std::string route;
    } cases[] = {
        {std::nullopt, Tool::Pen, false, 0, "ink0"},        // pen, no selection: shared ink
        {std::nullopt, Tool::Select, false, 1, "layout1"},  // select tool, shared objects present
        {std::nullopt, Tool::Select, true, 0, "ink0"},      // ink in focus
        {shared_stroke, Tool::Select, false, 1, "ink1"},
        {material, Tool::Pen, true, 0, "layout0"},
        {Id::random(), Tool::Pen, false, 0, "changed"},     // a local object: local step
    };
    for (const auto& c : cases) {
        t->update([&](Board& b, gui::Context<Board>& cx) {
            b.apply_scene_objects({SceneItem{material, {0, 0, 10, 10}, 0, SceneItem::File{Id::random()}, "课堂素材"}},
                                  true, {}, cx);
            b.apply_shared_strokes({}, {shared_stroke}, cx);
            b.set_ink_access(true, {}, cx);
            b.model.selection = c.selection;
            b.model.tool = c.tool;
            b.history_focus_ink = c.focus_ink;
        });
        board_test::app().run_for(std::chrono::milliseconds(5));
        events.update([](Listener& l, auto&) { l.seen.clear(); });
        t->update([&](Board& b, auto& cx) { b.undo_redo(c.redo, cx); });
        board_test::app().run_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(events.read().seen.empty());
        EXPECT_EQ(events.read().seen.back(), c.route) << c.route;
    }
    // A local reading move is told; a position applied from outside is not.
    Id pdf;
    t->update([&](Board& b, auto& cx) {
        pdf = b.add_object(Content::Pdf{pages({{600, 800}, {600, 800}, {600, 800}}), Id::random(), 0}, "课件", 300, 400,
                           Vec2{0, 0}, cx);
    });
    board_test::app().run_for(std::chrono::milliseconds(5));
    events.update([](Listener& l, auto&) { l.seen.clear(); });
    t->update([&](Board& b, auto& cx) {
        b.set_pdf_page(pdf, {2, {0.5f, 0.5f}, {0.5f, 0.5f}, 1}, cx);
        b.turn_page(-1, cx);
    });
    board_test::app().run_for(std::chrono::milliseconds(5));
    auto views = std::count_if(events.read().seen.begin(), events.read().seen.end(),
                               [](const std::string& s) { return s.starts_with("view"); });
    EXPECT_EQ(views, 1);
    EXPECT_EQ(std::find(events.read().seen.begin(), events.read().seen.end(), "view1") != events.read().seen.end(), true);
}

// What a video command tells, from the player state the board keeps: the shared
// board hears the playback of its own materials only, and a refusal only sets the hint.
TEST(BoardEvents, VideoCommandsTellTheSharedBoardTheirPlayback) {
    struct Case {
        const char* name;
        int op;
        double value;
        double position, duration;
        bool playing, ready, shared, editable;
        std::vector<std::string> seen;
        const char* hint;
    } cases[] = {
        {"pause", 0, 0, 12.3456, 60, true, true, true, true, {"play 12346 off", "changed"}, ""},
        {"play at the end starts over", 1, 0, 59.97, 60, false, true, true, true, {"play 0 on", "changed"}, ""},
        {"play", 1, 0, 59.9, 60, false, true, true, true, {"play 59900 on", "changed"}, ""},
        {"seek past the end", 2, 75, 3, 60, true, true, true, true, {"play 60000 on", "changed"}, ""},
        {"seek before the start", 2, -3, 3, 60, false, true, true, true, {"play 0 off", "changed"}, ""},
        {"a half rounds up", 2, 1.0625, 3, 60, false, true, true, true, {"play 1063 off", "changed"}, ""},
        // The player does not move for it: the others are told where it stays.
        {"a seek to no number", 2, NAN, 3, 60, true, true, true, true, {"play 3000 on", "changed"}, ""},
        {"volume", 3, 1, 3, 60, true, true, true, true, {"changed"}, ""},
        {"an unknown op", 7, 0, 3, 60, true, true, true, true, {"changed"}, ""},
        {"a local video", 1, 0, 3, 60, false, true, false, false, {"changed"}, ""},
        {"read-only", 1, 0, 3, 60, false, true, true, false, {}, "请老师允许课件操作，音量可单独调整"},
        {"read-only volume", 3, 0, 3, 60, false, true, true, false, {"changed"}, ""},
        {"not ready", 1, 0, 3, 60, false, false, true, true, {}, ""},
    };
    auto t = open_board();
    auto events = listen(t->board);
    for (const auto& c : cases) {
        t->update([&](Board& b, auto& cx) {
            b.model.doc.objects.clear();
            b.shared_objects.clear();
            // A video whose file has not arrived: the board opens no player for it.
            const Id id = b.add_object(Content::Video{Id::random(), 0}, "视频", 480, 270, std::nullopt, cx);
            video::VideoPlayerState state;
            state.ready = c.ready;
            state.playing = c.playing;
            state.position = c.position;
            state.duration = c.duration;
            b.videos.insert_or_assign(id, VideoPlayer{nullptr, state, std::nullopt, 0});
            if (c.shared) b.shared_objects.insert(id);
            b.editable = c.editable;
            b.hint.clear();
        });
        // Events reach the listener when the update ends.
        events.update([](Listener& l, auto&) { l.seen.clear(); });
        t->update([&](Board& b, auto& cx) { b.video_command(c.op, c.value, cx); });
        EXPECT_EQ(events.read().seen, c.seen) << c.name;
        EXPECT_EQ(t->read().hint, c.hint) << c.name;
    }
}

// Web commands on a page that has no native view yet (no frame was laid out since it
// came): they still set or clear the interaction and tell it, unless the page does not
// lie wholly in view.
TEST(BoardEvents, WebCommandsWithoutAViewStillTellTheirMode) {
    struct Case {
        const char* name;
        int code;
        float x;
        bool interacting_before;
        bool interacting_after;
        std::vector<std::string> seen;
        const char* hint;
    } cases[] = {
        {"leave", 0, 10, true, false, {"media"}, ""},
        {"enter", 4, 10, false, true, {"media"}, ""},
        {"enter, partly out of view", 4, -1, false, false, {}, "请先将网页完整移入画布视野，再点击操作网页"},
        {"reload", 1, 10, false, false, {"media"}, ""},
    };
    auto t = open_board();
    auto events = listen(t->board);
    for (const auto& c : cases) {
        Id page;
        t->update([&](Board& b, auto& cx) {
            b.model.doc.objects.clear();
            page = b.add_object(Content::Web{"https://example.com/", Id::random()}, "网页", 200, 150, Vec2{c.x, 10}, cx);
            b.model.tool = Tool::Pen;
            b.web_interaction.reset();
            if (c.interacting_before) b.web_interaction = page;
            b.hint.clear();
        });
        events.update([](Listener& l, auto&) { l.seen.clear(); });
        t->update([&](Board& b, auto& cx) { b.web_command(c.code, cx); });
        EXPECT_TRUE(t->read().web_views.empty()) << c.name;
        EXPECT_EQ(t->read().web_interaction.has_value(), c.interacting_after) << c.name;
        if (c.interacting_after) {
            EXPECT_EQ(t->read().model.tool, Tool::Select) << c.name;
        }
        EXPECT_EQ(events.read().seen, c.seen) << c.name;
        EXPECT_EQ(t->read().hint, c.hint) << c.name;
    }
}

TEST(BoardPaint, AFrameReadBackShowsBackgroundPagesInkAndSelection) {
    auto t = open_board({800, 600});
    Id pdf_doc = Id::random();
    t->update([&](Board& b, auto& cx) {
        b.add_object(Content::Pdf{pages({{300, 400}}), pdf_doc, 0}, "课件", 300, 400, Vec2{100, 100}, cx);
        auto pts = std::make_shared<std::vector<Vec2>>(std::vector<Vec2>{{10, 50}, {190, 50}});
        b.model.doc.add(BoardObject{Id::random(), "笔迹", std::nullopt, Content::Ink{pts, {200, 100}, 0x0000FF, 20},
                                    {500, 100, 200, 100}});
        b.model.selection = b.model.doc.objects[0].id;
    });
    t->draw();
    auto bg = pixel(t->window(), 20, 550);
    EXPECT_EQ(bg.r, 0x24);
    EXPECT_EQ(bg.g, 0x26);
    EXPECT_EQ(bg.b, 0x28);
    auto page = pixel(t->window(), 250, 300);  // the page without a render: white
    EXPECT_EQ(page.r, 0xFF);
    EXPECT_EQ(page.g, 0xFF);
    auto mark = pixel(t->window(), 100.5f, 300);  // the selection mark on the left edge
    EXPECT_EQ(mark.r, 0x7D);
    EXPECT_EQ(mark.g, 0xBE);
    // The stroke, drawn as a path or from its bitmap, is blue along its middle.
    ASSERT_TRUE(t->wait([&] { return t->read().pending_textures.empty() && t->read().textures.size() >= 1; }));
    auto ink = pixel(t->window(), 600, 150);
    EXPECT_GT(ink.b, 200);
    EXPECT_LT(ink.r, 60);
}

// Read closer up, a PDF's pages run past its object: what shows of them is inside it.
TEST(BoardPaint, AReadingViewShowsItsPagesOnlyInsideTheObject) {
    auto t = open_board({800, 600});
    t->update([&](Board& b, auto& cx) {
        Id pdf = b.add_object(Content::Pdf{pages({{300, 400}, {300, 400}}), Id::random(), 0}, "课件", 300, 400,
                              Vec2{200, 100}, cx);
        b.model.selection.reset();
        // At twice the size the first page covers (50, -100) to (650, 700).
        b.set_pdf_page(pdf, {0, {0.5f, 0.5f}, {0.5f, 0.5f}, 2}, cx);
    });
    t->draw();
    struct Case {
        float x, y;
        std::uint8_t r;
    } cases[] = {
        {350, 300, 0xFF},  // inside the object: the page
        {100, 300, 0x24},  // left of it, on the page's rectangle: the board
        {600, 300, 0x24},
        {350, 550, 0x24},
    };
    auto frame = t->window().render_to_image();
    for (const auto& c : cases) EXPECT_EQ(frame.pixel(int(c.x), int(c.y)).r, c.r) << c.x << "," << c.y;
}

// A line or image the painter cannot draw is written with the painter's own text, and
// the pass goes on to the rest; a frame painted whole writes none of them.
TEST(BoardPaint, WhatCannotBePaintedIsWrittenWithThePaintersText) {
    auto t = open_board({800, 600});
    const Id document = Id::random(), picture = Id::random();
    t->update([&](Board& b, auto& cx) {
        b.add_object(Content::Pdf{pages({{300, 400}}), document, 0}, "课件", 300, 400, Vec2{50, 50}, cx);
        b.add_object(Content::Image{picture}, "图", 100, 100, Vec2{450, 50}, cx);
        b.model.selection.reset();
        auto image = [] { return pdf::bgra_to_image(std::vector<std::uint8_t>(4 * 4 * 4, 0x80), 4, 4); };
        b.images.insert_or_assign(picture, image());
        gui::Image page = image();
        const auto page_id = page.id();
        b.textures[TextureKey::pdf_page(document, 0)] = Texture{std::move(page), 64, 0, page_id};
        b.texture_bytes += 64;
    });
    std::string written;
    t->update([&](Board& b, gui::Context<Board>& cx) {
        QImage unallocated;
        QPainter qp(&unallocated);
        gui::detail::PainterImpl impl{&qp, {}, {}};
        gui::Painter painter(&impl);
        ::testing::internal::CaptureStderr();
        b.layout_and_paint(gui::Bounds{{0, 0}, {800, 600}}, t->window(), painter, cx);
        written = ::testing::internal::GetCapturedStderr();
    });
    for (const char* line : {"SCENE_TEXT_ERROR the painter is not active\n", "PDF_IMAGE_ERROR the painter is not active\n",
                             "SCENE_IMAGE_ERROR the painter is not active\n"})
        EXPECT_NE(written.find(line), std::string::npos) << line << " in: " << written;
    // The page's image is painted before the picture: the pass went on past it.
    EXPECT_LT(written.find("PDF_IMAGE_ERROR"), written.find("SCENE_IMAGE_ERROR"));
    ::testing::internal::CaptureStderr();
    t->draw();
    written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(written.find("_ERROR"), std::string::npos) << written;
}

// Many strokes shown from their bitmaps are painted from one composed layer: made once,
// a stroke added on top is drawn onto it alone, and what shows is what each stroke shows.
TEST(BoardPaint, RunsOfStrokesPaintFromALayerDrawnOnce) {
    auto t = open_board({800, 600});
    auto stroke = [&](int i, std::uint32_t color) {
        auto pts = std::make_shared<std::vector<Vec2>>(std::vector<Vec2>{{2, 20}, {38, 20}});
        Id id = Id::random();
        t->update([&](Board& b, auto& cx) {
            b.model.doc.add(BoardObject{id, "笔迹", std::nullopt, Content::Ink{pts, {40, 40}, color, 8},
                                        {20.0f + 50.0f * static_cast<float>(i), 100, 40, 40}});
            cx.notify();
        });
        return id;
    };
    auto loaded = [&](std::size_t n) {
        return t->wait([&] { return t->read().pending_textures.empty() && t->read().textures.size() >= n; });
    };
    auto at = [&](int i) { return pixel(t->window(), 40.0f + 50.0f * static_cast<float>(i), 120); };
    std::vector<Id> ids;
    for (int i = 0; i < 12; ++i) ids.push_back(stroke(i, i % 2 ? 0x0000FF : 0xFF0000));
    ASSERT_TRUE(loaded(12));
    // Frames drawn while the bitmaps came in may have composed the layer from part of
    // them (on a busy machine they come one by one); a moved view composes it anew.
    t->draw();
    const auto before = t->read().ink_layer_draws;
    t->update([&](Board& b, auto& cx) {
        b.model.pan.x += 1;
        cx.notify();
    });
    t->draw();
    const auto made = t->read().ink_layer_draws;
    EXPECT_EQ(made - before, 12u) << "each stroke drawn into the layer once";
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        auto p = at(i);
        EXPECT_GT(i % 2 ? p.b : p.r, 200);
        EXPECT_LT(i % 2 ? p.r : p.b, 60);
    }
    t->draw();
    t->draw();
    EXPECT_EQ(t->read().ink_layer_draws, made) << "unchanged frames paint the layer as it is";

    ids.push_back(stroke(12, 0x00FF00));
    ASSERT_TRUE(loaded(13));
    t->draw();
    EXPECT_EQ(t->read().ink_layer_draws, made + 1) << "the stroke on top is drawn onto the layer alone";
    EXPECT_GT(at(12).g, 200);
    EXPECT_GT(at(0).r, 200);

    // A stroke removed from the middle leaves the board's background where it was.
    t->update([&](Board& b, auto& cx) {
        b.model.doc.remove(ids[5]);
        cx.notify();
    });
    t->draw();
    auto gone = at(5);
    EXPECT_EQ(gone.r, 0x24);
    EXPECT_EQ(gone.b, 0x28);
    EXPECT_GT(at(6).r, 200);
    EXPECT_GT(at(7).b, 200);
}

// A web page's failure is drawn on the page's white: it has to be dark enough to read.
TEST(BoardPaint, AWebPageFailureIsReadableOnItsWhitePage) {
    auto t = open_board({800, 600});
    Id page;
    t->update([&](Board& b, auto& cx) {
        page = b.add_object(Content::Web{"https://example.invalid/", Id::random()}, "网页", 300, 200, Vec2{100, 100}, cx);
        b.model.selection.reset();
    });
    t->draw();
    Rect frame{};
    t->update([&](Board& b, auto&) {
        ASSERT_TRUE(b.web_views.contains(page));
        auto& view = b.web_views.at(page);
        view.snapshot.reset();
        view.state.error = "网页加载失败，请检查网络或地址";
        frame = b.model.doc.get(page)->rect;
    });
    auto image = t->window().render_to_image();
    // The darkest pixel inside the white page is the failure text's.
    int darkest = 255 * 3;
    for (int y = int(frame.y) + 4; y < int(frame.y + frame.height) - 4; ++y)
        for (int x = int(frame.x) + 4; x < int(frame.x + frame.width) - 4; ++x) {
            auto p = image.pixel(x, y);
            darkest = std::min(darkest, int(p.r) + int(p.g) + int(p.b));
        }
    EXPECT_LT(darkest, 3 * 120) << "the failure text stands out from white";
}

TEST(BoardPaint, CullingTouchingEdgesCountsAsVisible) {
    gui::Bounds b{{10, 20}, {400, 300}};
    struct Case {
        Rect frame;
        float zoom;
        Vec2 pan;
        bool visible;
    } cases[] = {
        {{-100, 0, 100, 10}, 1, {0, 0}, true},   // right edge on the canvas's left edge
        {{-100.5f, 0, 100, 10}, 1, {0, 0}, false},
        {{400, 300, 10, 10}, 1, {0, 0}, true},   // top-left on the far corner
        {{401, 0, 10, 10}, 1, {0, 0}, false},
        {{200, 0, 10, 10}, 2, {0, 0}, true},
        {{201, 0, 10, 10}, 2, {0, 0}, false},
        {{0, 0, 10, 10}, 1, {-11, 0}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(object_visible(c.frame, c.zoom, c.pan, b), c.visible) << c.frame.x << " zoom " << c.zoom;
}

TEST(BoardPaint, StrokeChunksOf97PointsShareOnePoint) {
    auto t = open_board();
    auto& w = t->window();
    w.simulate_mouse_move({10, 10});
    w.simulate_mouse_down({10, 10});
    auto drag_to = [&](std::size_t count) {
        while (std::get<Gesture::Draw>(t->read().model.gesture.value).points.size() < count) {
            float n = static_cast<float>(std::get<Gesture::Draw>(t->read().model.gesture.value).points.size());
            w.simulate_mouse_move({10 + n, 10 + n * 0.5f}, gui::MouseButton::Left);
        }
        t->draw();
    };
    struct Case {
        std::size_t points, chunks, processed;
    } cases[] = {{97, 0, 0}, {98, 1, 96}, {193, 1, 96}, {194, 2, 192}};
    for (auto c : cases) {
        drag_to(c.points);
        EXPECT_EQ(t->read().stroke_cache.chunks.size(), c.chunks) << c.points;
        EXPECT_EQ(t->read().stroke_cache.processed, c.processed) << c.points;
    }
    // A change of view drops the chunks and builds them again.
    t->update([](Board& b, auto&) { b.model.pan = {5, 5}; });
    t->draw();
    EXPECT_EQ(t->read().stroke_cache.chunks.size(), 2u);
    EXPECT_EQ(t->read().stroke_cache.pan, (Vec2{5, 5}));
    w.simulate_mouse_up({400, 400});
}

// Each frame paints the strokes of the page shown, once each, and asks bitmaps for
// those alone; the other pages' strokes, in runs between them, wait for their page.
TEST(BoardPaint, OnlyTheShownPagesStrokesArePaintedAndRasterised) {
    auto t = open_board();
    Id pdf;
    std::vector<Id> by_page[2];
    t->update([&](Board& b, gui::Context<Board>& cx) {
        pdf = b.add_object(Content::Pdf{pages({{600, 800}, {600, 800}}), Id::random(), 0}, "课件", 300, 400, Vec2{0, 0}, cx);
        for (std::uint64_t page : {0, 1, 1, 0, 1, 0}) {
            auto pts = std::make_shared<std::vector<Vec2>>(std::vector<Vec2>{{1, 1}, {20, 30}});
            by_page[page].push_back(b.model.doc.add(BoardObject{Id::random(), "笔迹", Attachment{pdf, page, {600, 800}},
                                                                Content::Ink{pts, {40, 40}, 0xDF8A72, 3},
                                                                {50.0f * static_cast<float>(by_page[page].size()), 100, 40, 40}}));
        }
        b.model.selection.reset();
    });
    bool first = true;
    for (std::uint64_t page : {0, 1, 0}) {
        t->update([&](Board& b, gui::Context<Board>&) { b.model.doc.set_page(pdf, page); });
        ASSERT_TRUE(t->wait([&] {
            const auto& b = t->read();
            for (const auto& id : by_page[page])
                if (!b.textures.contains(TextureKey::ink(id))) return false;
            return b.pending_textures.empty();
        })) << "page " << page;
        // Before the other page was ever shown, none of its strokes has a bitmap.
        for (const auto& id : by_page[1 - page])
            EXPECT_FALSE(first && t->read().textures.contains(TextureKey::ink(id)));
        first = false;
        const auto before = t->read().ink_bitmap_paints + t->read().ink_path_paints;
        t->draw();
        EXPECT_EQ(t->read().ink_bitmap_paints + t->read().ink_path_paints - before, by_page[page].size()) << "page " << page;
    }
}

// `count` strokes of 40 x 40 in a row, `step` apart, all in view; none selected.
template <class T>
std::vector<Id> add_shown_strokes(T& t, int count, float step) {
    std::vector<Id> ids;
    t.update([&](Board& b, auto&) {
        for (int i = 0; i < count; ++i) {
            auto pts = std::make_shared<std::vector<Vec2>>(std::vector<Vec2>{{1, 1}, {20, 30}});
            ids.push_back(b.model.doc.add(BoardObject{Id::random(), "笔迹", std::nullopt,
                                                      Content::Ink{pts, {40, 40}, 0xDF8A72, 3},
                                                      {step * static_cast<float>(i), 100, 40, 40}}));
        }
        b.model.selection.reset();
    });
    return ids;
}

TEST(BoardTextures, AnEndedRasterStartsTheNextShownStrokeWithoutAFrame) {
    auto t = open_board();
    const std::vector<Id> ids = add_shown_strokes(*t, 10, 50);
    t->draw();
    auto pending = [&](std::size_t i) { return t->read().pending_textures.contains(TextureKey::ink(ids[i])); };
    ASSERT_EQ(t->read().pending_textures.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(pending(i)) << i;
    // One raster ends: the next shown stroke starts at once (a removed one is passed over),
    // four still run, and no frame was needed for it; nor is one asked for while they run.
    const auto draws = t->read().draws;
    const bool frame_before = t->window().frame_pending();
    t->update([&](Board& b, gui::Context<Board>& cx) {
        b.model.doc.remove(ids[4]);
        b.accept_texture(TextureKey::ink(ids[0]), Raster{std::vector<std::uint8_t>(16), 2, 2}, cx);
    });
    EXPECT_EQ(t->read().draws, draws);
    EXPECT_EQ(t->window().frame_pending(), frame_before);
    EXPECT_EQ(t->read().pending_textures.size(), 4u);
    EXPECT_FALSE(pending(4));
    EXPECT_TRUE(pending(5));
    // The rest arrive while the loop runs, and the last of them shows in a frame.
    const auto frames = t->window().frame_count();
    EXPECT_TRUE(board_test::app().run_until(
        [&] {
            for (std::size_t i = 0; i < ids.size(); ++i)
                if (i != 4 && !t->read().textures.contains(TextureKey::ink(ids[i]))) return false;
            return t->read().pending_textures.empty() && t->window().frame_count() > frames &&
                   !t->window().frame_pending();
        },
        core::scaled_wait(std::chrono::seconds(10))));
    EXPECT_FALSE(t->read().textures.contains(TextureKey::ink(ids[4])));
    const auto paths = t->read().ink_path_paints;
    const auto bitmaps = t->read().ink_bitmap_paints;
    t->draw();
    EXPECT_EQ(t->read().ink_path_paints, paths);
    EXPECT_EQ(t->read().ink_bitmap_paints - bitmaps, ids.size() - 1);
}

// A frame takes the last frame's bitmaps while none came or went: a bitmap that came,
// went or was replaced in between is what the next frame paints, never the old one.
TEST(BoardTextures, AFrameFollowsTheBitmapsThatCameOrWentSinceTheLast) {
    auto t = open_board();
    const std::vector<Id> ids = add_shown_strokes(*t, 3, 60);
    auto give = [&](std::size_t i) {
        t->update([&](Board& b, gui::Context<Board>& cx) {
            b.accept_texture(TextureKey::ink(ids[i]), Raster{std::vector<std::uint8_t>(16), 2, 2}, cx);
        });
    };
    // Paths and bitmaps one frame paints.
    auto frame = [&] {
        const auto paths = t->read().ink_path_paints, bitmaps = t->read().ink_bitmap_paints;
        t->draw();
        return std::pair{t->read().ink_path_paints - paths, t->read().ink_bitmap_paints - bitmaps};
    };
    t->draw();
    give(0);
    give(1);
    EXPECT_EQ(frame(), std::pair(std::uint64_t{1}, std::uint64_t{2}));
    EXPECT_EQ(frame(), std::pair(std::uint64_t{1}, std::uint64_t{2}));  // the same lookups again
    give(2);
    EXPECT_EQ(frame(), std::pair(std::uint64_t{0}, std::uint64_t{3}));
    // The middle stroke taken off, its bitmap dropped, and the stroke put back: painted
    // as a path, not from the freed bitmap.
    t->update([&](Board& b, gui::Context<Board>& cx) {
        const BoardObject middle = *b.model.doc.get(ids[1]);
        b.model.doc.remove(ids[1]);
        b.model.doc.undo.clear();
        b.sync_resources(cx);
        b.model.doc.add(middle);
    });
    EXPECT_FALSE(t->read().textures.contains(TextureKey::ink(ids[1])));
    EXPECT_EQ(frame(), std::pair(std::uint64_t{1}, std::uint64_t{2}));
    // A bitmap replaced under the same key: still one bitmap for it.
    give(1);
    const auto image = t->read().textures.find(TextureKey::ink(ids[2]))->second.image_id;
    give(2);
    EXPECT_NE(t->read().textures.find(TextureKey::ink(ids[2]))->second.image_id, image);
    EXPECT_EQ(frame(), std::pair(std::uint64_t{0}, std::uint64_t{3}));
    // A whole map put in place of the board's: the next frame looks its bitmaps up again.
    const auto kept = t->read().textures;
    t->update([](Board& b, auto&) { b.textures = TextureMap{}; });
    EXPECT_EQ(frame(), std::pair(std::uint64_t{3}, std::uint64_t{0}));
    t->update([&](Board& b, auto&) { b.textures = kept; });
    EXPECT_EQ(frame(), std::pair(std::uint64_t{0}, std::uint64_t{3}));
}

TEST(BoardTextures, EvictionKeepsTheCacheWithin96MiB) {
    auto t = open_board();
    // Rasters of 2048 x 2048 BGRA (16 MiB) for strokes that the board holds.
    std::vector<Id> ids;
    t->update([&](Board& b, auto&) {
        for (int i = 0; i < 8; ++i) {
            auto pts = std::make_shared<std::vector<Vec2>>(std::vector<Vec2>{{1, 1}});
            ids.push_back(b.model.doc.add(
                BoardObject{Id::random(), "笔迹", std::nullopt, Content::Ink{pts, {2, 2}, 0, 1}, {5000, 5000, 2, 2}}));
        }
    });
    const std::size_t big = 2048u * 2048u * 4u;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        t->update([&](Board& b, gui::Context<Board>& cx) {
            b.pending_textures.insert(TextureKey::ink(ids[i]));
            b.accept_texture(TextureKey::ink(ids[i]), Raster{std::vector<std::uint8_t>(big), 2048, 2048}, cx);
        });
        std::size_t total = 0;
        for (const auto& [k, tex] : t->read().textures) total += tex.bytes;
        EXPECT_LE(total, TEXTURE_BUDGET);
    }
    // Six of 16 MiB fit exactly (100,663,296 bytes); the two oldest went first.
    EXPECT_EQ(t->read().textures.size(), 6u);
    EXPECT_FALSE(t->read().textures.contains(TextureKey::ink(ids[0])));
    EXPECT_FALSE(t->read().textures.contains(TextureKey::ink(ids[1])));
    EXPECT_TRUE(t->read().textures.contains(TextureKey::ink(ids[7])));
    // A failed raster is not asked for again; an outcome for a stroke no longer held is dropped.
    Id gone = Id::random();
    t->update([&](Board& b, gui::Context<Board>& cx) {
        b.pending_textures.insert(TextureKey::ink(ids[0]));
        b.accept_texture(TextureKey::ink(ids[0]), core::fail("无法分配笔迹位图"), cx);
        b.pending_textures.insert(TextureKey::ink(gone));
        b.accept_texture(TextureKey::ink(gone), Raster{std::vector<std::uint8_t>(16), 2, 2}, cx);
        b.request_texture(*b.model.doc.get(ids[0]), cx);
    });
    EXPECT_EQ(t->read().hint, "无法分配笔迹位图");
    EXPECT_TRUE(t->read().failed_textures.contains(TextureKey::ink(ids[0])));
    EXPECT_FALSE(t->read().pending_textures.contains(TextureKey::ink(ids[0])));
    EXPECT_FALSE(t->read().textures.contains(TextureKey::ink(gone)));
}

TEST(BoardLoads, AReleasedBoardDropsItsOutcomes) {
    // Documents are numbered as they are opened: the board's read takes the next number.
    pdf::PdfDocument dropped;
    {
        auto probe = pdf::open_test_document();
        ASSERT_TRUE(probe) << probe.error();
        pdf::close_document(*probe);
        dropped.key = probe->key + 1;
    }
    auto t = open_board();
    gui::WeakEntity<Board> weak = t->board.downgrade();
    t->update([](Board& b, auto& cx) { b.open_pdf(std::nullopt, std::nullopt, cx); });
    EXPECT_TRUE(t->read().loading);
    // A second request while loading is ignored.
    t->update([](Board& b, auto& cx) { b.open_image("/nonexistent.png", cx); });
    EXPECT_EQ(t->read().hint, "正在读取 PDF…");
    t->settle = false;
    t.reset();
    EXPECT_TRUE(weak.is_released());
    // The read ends after the board: the document it opened is let go of.
    ASSERT_TRUE(board_test::app().run_until([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; },
                                            core::scaled_wait(std::chrono::seconds(10))));
    EXPECT_TRUE(board_test::app().run_until([&] { return !pdf::worker_holds(dropped); },
                                            core::scaled_wait(std::chrono::seconds(5))))
        << "the workers still hold the document read for the released board";
    // The same request on a live board lands as one PDF object, and again at once.
    auto u = open_board();
    u->update([](Board& b, auto& cx) { b.open_pdf(std::nullopt, Vec2{10, 10}, cx); });
    ASSERT_TRUE(u->wait([&] { return !u->read().loading; }));
    ASSERT_EQ(u->read().model.doc.objects.size(), 1u);
    EXPECT_EQ(u->read().model.doc.objects[0].name, pdf::TEST_DOCUMENT_NAME);
    u->update([](Board& b, auto& cx) { b.open_pdf(std::nullopt, std::nullopt, cx); });
    EXPECT_FALSE(u->read().loading);
    EXPECT_EQ(u->read().model.doc.objects.size(), 2u);
    EXPECT_EQ(u->read().pdfs.size(), 1u);
    EXPECT_EQ(u->read().pdfs.begin()->second.key, dropped.key + 1) << "the released board's read took its number";
}

// The UI-thread half of a load: an outcome becomes one object (or only a hint), and the
// loading flag is cleared whatever came back.
TEST(BoardLoads, OutcomesBecomeObjectsOfTheirSize) {
    auto t = open_board();
    pdf::PdfDocument doc;
    doc.name = "讲义.pdf";
    doc.page_sizes = {{595, 842}, {842, 595}};
    struct Case {
        const char* name;
        core::Result<pdf::PdfDocument> pdf;
        std::optional<core::Result<LoadedPicture>> picture;
        std::optional<Vec2> at;
        const char* hint;
        std::optional<Rect> rect;
    } cases[] = {
        {"a PDF at its point", doc, std::nullopt, Vec2{30, 40}, "讲义.pdf", Rect{30, 40, 595, 842}},
        {"a PDF at the cascade", doc, std::nullopt, std::nullopt, "讲义.pdf", Rect{60, 60, 595, 842}},
        {"a failed read", core::fail("PDF 无法打开"), std::nullopt, std::nullopt, "PDF 无法打开", std::nullopt},
        {"a small picture is not enlarged", doc,
         core::Result<LoadedPicture>(LoadedPicture{"图.png", std::vector<std::uint8_t>(400 * 300 * 4), 400, 300}),
         std::nullopt, "图.png", Rect{60, 60, 400, 300}},
        {"a failed picture", doc, core::Result<LoadedPicture>(core::fail("图片超过 32 MB")), std::nullopt,
         "图片超过 32 MB", std::nullopt},
    };
    for (auto& c : cases) {
        t->update([&](Board& b, auto& cx) {
            b.model.doc.objects.clear();
            b.loading = true;
            if (c.picture) b.accept_picture(std::move(*c.picture), cx);
            else b.accept_pdf(std::move(c.pdf), "/lesson/讲义.pdf", c.at, cx);
        });
        const Board& b = t->read();
        EXPECT_FALSE(b.loading) << c.name;
        EXPECT_EQ(b.hint, c.hint) << c.name;
        ASSERT_EQ(b.model.doc.objects.size(), c.rect ? 1u : 0u) << c.name;
        if (c.rect) {
            EXPECT_EQ(b.model.doc.objects[0].rect, *c.rect) << c.name;
            EXPECT_EQ(b.model.doc.objects[0].name, c.hint) << c.name;
        }
    }
    // Each PDF read is a document of its own; the source names the last.
    const Board& b = t->read();
    EXPECT_EQ(b.pdfs.size(), 2u);
    ASSERT_TRUE(b.pdf_sources.contains("/lesson/讲义.pdf"));
    EXPECT_TRUE(b.pdfs.contains(b.pdf_sources.at("/lesson/讲义.pdf")));
}

TEST(BoardPaint, LivePreviewsOfOthersAndCallTilesWithoutAFrame) {
    auto t = open_board({800, 600});
    InkPreview free;
    free.stroke_id = Id::random();
    free.points = {{100, 300}, {400, 300}};
    free.color = 0x00FF00;
    free.width = 12;
    InkPreview landed = free;
    landed.stroke_id = Id::random();
    t->update([&](Board& b, auto& cx) {
        auto pts = std::make_shared<std::vector<Vec2>>(std::vector<Vec2>{{1, 1}});
        b.model.doc.add(BoardObject{landed.stroke_id, "共享笔迹", std::nullopt, Content::Ink{pts, {2, 2}, 0, 1},
                                    {700, 500, 2, 2}});
        b.ink_previews = {{free, Rect{0, 0, 1, 1}}, {landed, Rect{0, 0, 1, 1}}};
        b.insert_live_video({"r", "nobody"}, Vec2{450, 50}, cx);
        b.model.selection.reset();
    });
    t->draw();
    EXPECT_EQ(t->read().preview_paints, 1u);  // the stroke that is already a board object is not previewed
    EXPECT_EQ(t->read().live_paints, 0u);
    auto p = pixel(t->window(), 250, 300);
    EXPECT_GT(p.g, 200);
    EXPECT_LT(p.r, 60);
    auto tile = pixel(t->window(), 700, 200);  // the tile's fill where no text lies
    EXPECT_EQ(tile.r, 0x15);
    EXPECT_EQ(tile.g, 0x2A);
    EXPECT_EQ(tile.b, 0x2C);
}
