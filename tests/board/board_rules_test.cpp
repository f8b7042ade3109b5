// View maths, object operations, pictures, ink bitmaps, cached video files, the driver
// rules, and videos and web pages on the real native players and views.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "checks/board_drivers.hpp"
#include "fixture.hpp"
#include "gui/image_decode.hpp"
#include "scene/checks.hpp"
#include "workspace/classroom/rules.hpp"
#include "workspace/ui/swatch.hpp"
#include "yalo_native.h"

using namespace scene;
using board_test::open_board;

namespace {

std::string temp_file(const std::string& name) { return ::testing::TempDir() + name; }

BoardObject ink_of_size(float w, float h) {
    auto pts = std::make_shared<std::vector<Vec2>>(std::vector<Vec2>{{w / 2, h / 2}});
    return BoardObject{Id::random(), "笔迹", std::nullopt, Content::Ink{pts, {w, h}, 0xFF0000, 3}, {0, 0, w, h}};
}

}  // namespace

TEST(BoardView, ZoomFitScaleAndCascade) {
    auto t = open_board({1110, 1100});
    t->update([](Board& b, auto& cx) {
        b.model.zoom = 2.8f;
        b.zoom_view(1.15f, cx);
    });
    EXPECT_EQ(t->read().model.zoom, 3.0f);
    t->update([](Board& b, auto& cx) {
        b.model.zoom = 0.21f;
        b.zoom_view(1.0f / 1.15f, cx);
    });
    EXPECT_EQ(t->read().model.zoom, 0.2f);
    // At zoom 2 and pan (100, 50), the element point (300, 250) is the board point (100, 100).
    t->update([](Board& b, auto&) {
        b.model.zoom = 2;
        b.model.pan = {100, 50};
    });
    EXPECT_EQ(t->read().to_board({300, 250}), (Vec2{100, 100}));
    t->update([](Board& b, auto& cx) { b.fit_content(cx); });
    EXPECT_EQ(t->read().model.zoom, 1.0f);
    EXPECT_EQ(t->read().model.pan, (Vec2{0, 0}));
    Id small;
    t->update([&](Board& b, auto& cx) {
        small = b.add_object(Content::Image{Id::random()}, "图", 10, 10, Vec2{0, 0}, cx);
        b.fit_content(cx);
    });
    EXPECT_EQ(t->read().model.zoom, 2.0f);
    EXPECT_EQ(t->read().model.pan, (Vec2{520, 540}));
    // The sixth object without a point lands where the first did.
    std::vector<Rect> placed;
    t->update([&](Board& b, auto& cx) {
        b.model.zoom = 1;
        b.model.pan = {0, 0};
        b.model.doc.objects.clear();
        for (int i = 0; i < 6; ++i) {
            Id id = b.add_object(Content::Image{Id::random()}, "图", 10, 10, std::nullopt, cx);
            placed.push_back(b.model.doc.get(id)->rect);
        }
    });
    EXPECT_EQ(placed[0], (Rect{60, 60, 10, 10}));
    EXPECT_EQ(placed[1], (Rect{96, 88, 10, 10}));
    EXPECT_EQ(placed[5], placed[0]);
    struct Case {
        Rect rect;
        float factor;
        Rect after;
        bool recorded;
    } cases[] = {
        {{0, 0, 10, 5}, 0.5f, {0, 0, 12, 6}, true},
        {{0, 0, 3000, 1000}, 2, {0, 0, 4000, 4000.0f / 3000.0f * 1000}, true},
        {{0, 0, 100, 50}, 0, {0, 0, 100, 50}, false},
        {{0, 0, 100, 50}, -1, {0, 0, 100, 50}, false},
        {{0, 0, 100, 50}, INFINITY, {0, 0, 100, 50}, false},
    };
    for (const auto& c : cases) {
        std::size_t undo = 0;
        t->update([&](Board& b, auto& cx) {
            b.add_object(Content::Image{Id::random()}, "图", c.rect.width, c.rect.height, Vec2{0, 0}, cx);
            undo = b.model.doc.undo.size();
            b.scale_selection(c.factor, cx);
        });
        const auto& o = t->read().model.doc.objects.back();
        EXPECT_FLOAT_EQ(o.rect.width, c.after.width) << c.factor;
        EXPECT_FLOAT_EQ(o.rect.height, c.after.height) << c.factor;
        EXPECT_EQ(t->read().model.doc.undo.size(), undo + (c.recorded ? 1 : 0)) << c.factor;
    }
    (void)small;
}

TEST(BoardView, PenOnPdfPagesAndDragsThatEndWhereTheyStarted) {
    auto t = open_board();
    Id pdf;
    t->update([&](Board& b, auto& cx) {
        auto p = std::make_shared<const std::vector<std::pair<float, float>>>(
            std::vector<std::pair<float, float>>{{600, 800}, {600, 800}});
        pdf = b.add_object(Content::Pdf{p, Id::random(), 0}, "课件", 300, 400, Vec2{0, 0}, cx);
        b.set_tool(Tool::Pen, nullptr, cx);
        b.pointer_down({30, 40});
    });
    const auto& g = std::get<Gesture::Draw>(t->read().model.gesture.value);
    ASSERT_TRUE(g.attachment);
    EXPECT_EQ(g.attachment->page, 0u);
    EXPECT_EQ(g.points[0], (Vec2{60, 80}));
    // Pen-down on a reading PDF outside its pages starts nothing.
    t->update([&](Board& b, auto& cx) {
        b.finish_gesture();
        b.enter_pdf_reading(pdf, {0, -2000}, std::nullopt, cx);  // past the end: the column is clamped
        b.set_tool(Tool::Pen, nullptr, cx);
    });
    auto pages = t->read().object_page_rect(*t->read().model.doc.get(pdf));
    ASSERT_FALSE(pages.empty());
    Rect last = pages.back().second;
    float below = last.y + last.height + 4;  // in the gap or outside
    if (below < 400) {
        t->update([&](Board& b, auto&) { b.pointer_down({150, below}); });
        EXPECT_TRUE(std::holds_alternative<Gesture::Idle>(t->read().model.gesture.value));
    }
    // A drag back to its start records nothing; every step counts in the revision.
    t->update([&](Board& b, auto& cx) {
        b.model.doc.pdf_views.clear();
        b.set_tool(Tool::Select, nullptr, cx);
        auto undo = b.model.doc.undo.size();
        auto rev = b.model.doc.revision;
        b.pointer_down({50, 50});
        b.pointer_move({80, 90});
        b.pointer_move({50, 50});
        b.finish_gesture();
        EXPECT_EQ(b.model.doc.undo.size(), undo);
        EXPECT_EQ(b.model.doc.revision, rev + 2);
    });
}

// A pointer-down at a point that is not finite ends the gesture in progress and starts
// none, whatever the tool: no stroke, no pick, no pan from it.
TEST(BoardView, PointerDownOffThePlaneStartsNothing) {
    auto t = open_board();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        Tool tool;
        Vec2 at;
    } cases[] = {
        {Tool::Pen, {NAN, 10}}, {Tool::Pen, {10, inf}},   {Tool::Select, {NAN, NAN}},
        {Tool::Select, {-inf, 10}}, {Tool::Pan, {NAN, 10}}, {Tool::Pan, {10, -inf}},
    };
    for (const auto& c : cases) {
        t->update([&](Board& b, auto& cx) {
            b.model.doc = BoardDoc{};
            b.model.pan = {5, 6};
            Id picture = b.add_object(Content::Image{Id::random()}, "图", 100, 100, Vec2{0, 0}, cx);
            b.set_tool(c.tool, nullptr, cx);
            b.model.selection = picture;
            b.pointer_down({50, 50});  // a gesture in progress: the refused one still ends it
            b.pointer_move({60, 70});
            b.pointer_down(c.at);
            EXPECT_TRUE(std::holds_alternative<Gesture::Idle>(b.model.gesture.value));
            b.pointer_move({90, 90});
            b.finish_gesture();
            EXPECT_EQ(b.model.selection, std::optional<Id>{picture});
            EXPECT_TRUE(std::isfinite(b.model.pan.x) && std::isfinite(b.model.pan.y));
            for (const auto& o : b.model.doc.objects)
                EXPECT_TRUE(std::isfinite(o.rect.x) && std::isfinite(o.rect.width)) << o.name;
        });
        SCOPED_TRACE(static_cast<int>(c.tool));
        // Only the first gesture made anything: the pen's stroke on the picture.
        const auto& b = t->read();
        EXPECT_EQ(b.model.doc.objects.size(), c.tool == Tool::Pen ? 2u : 1u);
    }
}

// Page turns stop at the first and last page, in page mode and in local reading; a
// read-only PDF turns only in local reading.
TEST(BoardView, PdfPageTurnsStopAtTheEnds) {
    auto t = open_board();
    Id pdf;
    t->update([&](Board& b, auto& cx) {
        auto p = std::make_shared<const std::vector<std::pair<float, float>>>(
            std::vector<std::pair<float, float>>{{600, 800}, {600, 800}, {800, 600}});
        pdf = b.add_object(Content::Pdf{p, Id::random(), 0}, "课件", 300, 400, Vec2{0, 0}, cx);
    });
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    constexpr auto least = std::numeric_limits<std::int64_t>::min();
    struct Case {
        bool reading, read_only;
        std::uint64_t start;
        std::int64_t delta;
        std::uint64_t page;
    } cases[] = {
        {false, false, 0, -1, 0}, {false, false, 0, 1, 1},   {false, false, 1, 1, 2},
        {false, false, 2, 1, 2},  {false, false, 1, least, 0}, {false, false, 1, most, 2},
        {true, false, 0, -1, 0},  {true, false, 0, 1, 1},    {true, false, 2, 1, 2},
        {true, false, 1, least, 0}, {true, false, 1, most, 2}, {false, true, 0, 1, 0},
        {true, true, 0, 1, 1},
    };
    for (const auto& c : cases) {
        std::uint64_t shown = 0;
        t->update([&](Board& b, auto& cx) {
            b.model.doc.pdf_views.clear();
            b.shared_objects.clear();
            b.model.doc.set_page(pdf, 0);
            b.model.doc.get(pdf)->rect = {0, 0, 300, 400};
            b.model.doc.set_page(pdf, c.start);
            if (c.reading) b.set_pdf_page(pdf, {c.start, {0.5f, 0.5f}, {0.5f, 0.5f}, 1}, cx);
            if (c.read_only) b.shared_objects.insert(pdf);
            b.model.selection = pdf;
            b.turn_page(c.delta, cx);
            shown = b.selected_pdf().value().first;
            EXPECT_EQ(b.model.doc.pdf_views.contains(pdf), c.reading);
        });
        EXPECT_EQ(shown, c.page) << c.reading << c.read_only << " " << c.start << " " << c.delta;
    }
    // The last page (800 x 600) keeps the first page's horizontal scale.
    EXPECT_EQ(t->read().model.doc.get(pdf)->rect, (Rect{0, 0, 300, 400}));
    t->update([&](Board& b, auto& cx) {
        b.model.doc.pdf_views.clear();
        b.shared_objects.clear();
        b.turn_page(2, cx);
    });
    EXPECT_EQ(t->read().model.doc.get(pdf)->rect, (Rect{0, 0, 400, 300}));
    // The same position applied again changes nothing: a stroke begun in between goes on.
    const pdf_view::PdfViewPosition at{1, {0.25f, 0.75f}, {0.5f, 0.5f}, 1.5f};
    t->update([&](Board& b, auto& cx) {
        b.set_pdf_page(pdf, at, cx);
        b.set_tool(Tool::Pen, nullptr, cx);
        b.pointer_down({900, 700});
        b.set_pdf_page(pdf, at, cx);
        EXPECT_TRUE(std::holds_alternative<Gesture::Draw>(b.model.gesture.value));
        EXPECT_EQ(b.model.doc.pdf_views.at(pdf).position(), at);
        b.set_pdf_page(pdf, {1, {0.25f, 0.75f}, {0.5f, 0.5f}, 2}, cx);
        EXPECT_TRUE(std::holds_alternative<Gesture::Idle>(b.model.gesture.value));
    });
}

TEST(BoardView, ReadOnlyRuleAndSharedOperationsDuringGestures) {
    auto t = open_board();
    Id material = Id::random(), mine = Id::random(), theirs = Id::random(), resource = Id::random();
    auto stroke = [&](Id id) {
        auto o = ink_of_size(20, 20);
        o.id = id;
        o.name = "共享笔迹";
        return o;
    };
    t->update([&](Board& b, gui::Context<Board>& cx) {
        b.apply_scene_objects({SceneItem{material, {0, 0, 200, 100}, 0, SceneItem::File{resource}, "课堂素材"}}, false,
                              {}, cx);
        b.apply_shared_strokes({stroke(mine), stroke(theirs)}, {mine, theirs}, cx);
        b.set_ink_access(true, {mine}, cx);
    });
    const Board& b = t->read();
    EXPECT_TRUE(b.is_read_only(material));
    EXPECT_FALSE(b.is_read_only(mine));
    EXPECT_TRUE(b.is_read_only(theirs));
    EXPECT_FALSE(b.is_read_only(Id::random()));
    EXPECT_TRUE(b.model.doc.get(material)->content.is<Content::Image>());
    // Deleting another's stroke does nothing; a student's drag is lost on the next replica.
    t->update([&](Board& bd, auto& cx) {
        bd.model.selection = theirs;
        bd.delete_selection(cx);
    });
    EXPECT_TRUE(b.model.doc.get(theirs));
    t->update([&](Board& bd, gui::Context<Board>& cx) {
        bd.set_tool(Tool::Select, nullptr, cx);
        bd.model.gesture.value = Gesture::Move{material, {0, 0, 200, 100}, {10, 10}, {1, 1}};
        bd.model.doc.get(material)->rect.x = 40;
        bd.apply_scene_objects({SceneItem{material, {5, 5, 200, 100}, 0, SceneItem::File{resource}, "课堂素材"}}, false,
                               {}, cx);
    });
    EXPECT_TRUE(std::holds_alternative<Gesture::Idle>(b.model.gesture.value));
    EXPECT_EQ(b.model.doc.get(material)->rect, (Rect{5, 5, 200, 100}));
    // Strokes applied during a gesture are not taken; losing the write permission drops a stroke.
    t->update([&](Board& bd, gui::Context<Board>& cx) {
        bd.set_tool(Tool::Pen, nullptr, cx);
        bd.pointer_down({500, 500});
        bd.apply_shared_strokes({}, {}, cx);
    });
    EXPECT_TRUE(b.model.doc.get(mine));
    t->update([&](Board& bd, gui::Context<Board>& cx) { bd.set_ink_access(false, {}, cx); });
    EXPECT_TRUE(std::holds_alternative<Gesture::Idle>(b.model.gesture.value));
    EXPECT_EQ(b.model.doc.objects.size(), 3u);
    // Installing the PDF turns the placeholder into a "课堂 PDF"; a removed material takes its strokes.
    t->update([&](Board& bd, gui::Context<Board>& cx) {
        pdf::PdfDocument doc;
        doc.name = "x.pdf";
        doc.page_sizes = {{600, 800}};
        bd.install_pdf(resource, doc, cx);
    });
    EXPECT_EQ(b.model.doc.get(material)->name, "课堂 PDF");
    t->update([&](Board& bd, gui::Context<Board>& cx) {
        auto on = ink_of_size(5, 5);
        on.attachment = Attachment{material, 0, {600, 800}};
        bd.model.doc.add(on);
        bd.apply_scene_objects({}, true, {}, cx);
    });
    EXPECT_FALSE(b.model.doc.get(material));
    EXPECT_EQ(b.model.doc.objects.size(), 2u);  // the two shared strokes
}

// Installed content turns the placeholders into their kind; later replica updates caption
// the others (a proposal's title gives way to the confirmed label) but keep the names an
// installed PDF or video was given. The retain calls let go of what they do not name.
TEST(BoardShared, ReplicaUpdatesKeepTheNamesOfInstalledContent) {
    auto t = open_board();
    const Id pdf_object = Id::random(), video_object = Id::random(), web_object = Id::random(),
             tile = Id::random(), pdf_res = Id::random(), video_res = Id::random(), web_res = Id::random(),
             participant = Id::random();
    std::vector<SceneItem> items{
        {pdf_object, {0, 0, 100, 100}, 0, SceneItem::File{pdf_res}, "课堂素材"},
        {video_object, {0, 0, 100, 100}, 1, SceneItem::File{video_res}, "课堂素材"},
        {web_object, {0, 0, 100, 100}, 2, SceneItem::File{web_res}, "讲义网页"},
        {tile, {0, 0, 100, 100}, 3, SceneItem::Live{participant}, "通话画面"},
    };
    auto cached = video::cache_file("not really a video");
    ASSERT_TRUE(cached) << cached.error();
    const auto cached_path = (*cached)->path();
    t->update([&](Board& b, gui::Context<Board>& cx) {
        b.apply_scene_objects(items, true, {}, cx);
        pdf::PdfDocument doc;
        doc.page_sizes = {{600, 800}};
        b.install_pdf(pdf_res, doc, cx);
        b.install_video(video_res, std::move(*cached), cx);
        b.install_web_link(web_res, "https://example.com/", cx);
    });
    const auto* live = t->read().model.doc.get(tile)->content.as<Content::Live>();
    ASSERT_TRUE(live);
    EXPECT_EQ(live->room, "");
    EXPECT_EQ(live->user, participant.to_string());
    EXPECT_EQ(t->read().model.doc.get(web_object)->name, "讲义网页");
    items[2].label = "课堂素材";
    t->update([&](Board& b, gui::Context<Board>& cx) {
        b.apply_scene_objects(items, true, {{participant, Publisher{"room-1", "user-1"}}}, cx);
    });
    struct Case {
        Id id;
        const char* name;
        std::size_t kind;
    } cases[] = {
        {pdf_object, "课堂 PDF", Content{Content::Pdf{}}.value.index()},
        {video_object, "课堂视频", Content{Content::Video{}}.value.index()},
        {web_object, "课堂素材", Content{Content::Web{}}.value.index()},
        {tile, "通话画面", Content{Content::Live{}}.value.index()},
    };
    for (const auto& c : cases) {
        const auto* o = t->read().model.doc.get(c.id);
        ASSERT_TRUE(o) << c.name;
        EXPECT_EQ(o->name, c.name);
        EXPECT_EQ(o->content.value.index(), c.kind) << c.name;
    }
    live = t->read().model.doc.get(tile)->content.as<Content::Live>();
    EXPECT_EQ(live->room, "room-1");
    EXPECT_EQ(live->user, "user-1");
    EXPECT_TRUE(t->read().videos.contains(video_object));
    // An empty set lets go of every address; the cached video goes with its last handle.
    t->update([&](Board& b, gui::Context<Board>& cx) {
        b.retain_web_links({}, cx);
        b.retain_video_files({}, cx);
    });
    EXPECT_TRUE(t->read().web_links.empty());
    EXPECT_TRUE(t->read().video_files.empty());
    EXPECT_FALSE(std::filesystem::exists(cached_path));
}

// The shared board's pictures follow its map by identity and leave the board's own;
// a page index at or past the page count is ignored.
TEST(BoardShared, PicturesAndPagesFollowTheSharedBoard) {
    auto t = open_board();
    auto picture = [] { return gui::Image::from_bgra(2, 2, std::vector<std::uint8_t>(16, 90)); };
    const Id a = Id::random(), b = Id::random(), shared_pdf = Id::random(), local_pdf = Id::random(),
             doc = Id::random();
    const gui::Image pa = picture(), pb = picture();
    t->update([&](Board& bd, gui::Context<Board>& cx) {
        bd.accept_picture(LoadedPicture{"own.png", std::vector<std::uint8_t>(16, 1), 2, 2}, cx);
        bd.apply_images({{a, pa}, {b, pb}}, cx);
    });
    EXPECT_EQ(t->read().images.size(), 3u);
    t->update([&](Board& bd, gui::Context<Board>& cx) { bd.apply_images({{a, pa}}, cx); });
    EXPECT_EQ(t->read().images.size(), 2u);
    EXPECT_EQ(t->read().images.at(a).id(), pa.id());
    EXPECT_FALSE(t->read().images.contains(b));
    t->update([&](Board& bd, gui::Context<Board>& cx) { bd.apply_images({}, cx); });
    ASSERT_EQ(t->read().images.size(), 1u);
    EXPECT_FALSE(t->read().images.contains(a));

    t->update([&](Board& bd, gui::Context<Board>& cx) {
        bd.apply_scene_objects({SceneItem{shared_pdf, {0, 0, 100, 100}, 0, SceneItem::File{doc}, "课堂素材"}}, true, {},
                               cx);
        pdf::PdfDocument record;
        record.page_sizes = {{600, 800}, {600, 800}, {600, 800}};
        bd.install_pdf(doc, record, cx);
        auto pages = std::make_shared<const std::vector<std::pair<float, float>>>(record.page_sizes);
        bd.model.doc.add(BoardObject{local_pdf, "本地", std::nullopt, Content::Pdf{pages, doc, 0}, {0, 0, 60, 80}});
    });
    auto page = [&](const Id& id) { return t->read().model.doc.get(id)->content.as<Content::Pdf>()->page; };
    struct Case {
        std::uint64_t given, shared, local;
    } cases[] = {{3, 0, 0}, {2, 2, 2}, {1, 1, 1}, {99, 1, 1}};
    for (const auto& c : cases) {
        t->update([&](Board& bd, gui::Context<Board>& cx) {
            bd.apply_page_indexes({{shared_pdf, c.given}, {local_pdf, c.given}}, cx);
        });
        EXPECT_EQ(page(shared_pdf), c.shared) << c.given;
        EXPECT_EQ(page(local_pdf), c.local) << c.given;
    }
    // Only the shared board's objects are reported.
    const auto reported = t->read().pdf_pages();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported.at(shared_pdf), (std::pair<Id, std::uint64_t>{doc, 1}));
}

// A document installed again under the same resource replaces the one before, and the
// workers let go of that one; the one now installed stays open.
TEST(BoardShared, AReinstalledPdfLetsGoOfTheDocumentBefore) {
    auto t = open_board();
    const Id resource = Id::random();
    auto first = pdf::open_test_document();
    ASSERT_TRUE(first) << first.error();
    auto second = pdf::open_test_document();
    ASSERT_TRUE(second) << second.error();
    ASSERT_NE(first->key, second->key);
    // An object shows the resource, so the board keeps its document open.
    t->update([&](Board& b, gui::Context<Board>& cx) {
        b.apply_scene_objects({SceneItem{Id::random(), {0, 0, 100, 100}, 0, SceneItem::File{resource}, "课堂素材"}},
                              true, {}, cx);
        b.install_pdf(resource, *first, cx);
    });
    ASSERT_TRUE(pdf::worker_holds(*first));
    // Nothing is drawn in between: no page render keeps a worker busy, and what the
    // workers hold is known at once.
    t->update([&](Board& b, gui::Context<Board>& cx) { b.install_pdf(resource, *second, cx); });
    EXPECT_EQ(t->read().pdfs.at(resource).key, second->key);
    EXPECT_FALSE(pdf::worker_holds(*first)) << "the replaced document is still open";
    EXPECT_TRUE(pdf::worker_holds(*second));
    // The same record installed again is the document in use: it stays open.
    t->update([&](Board& b, gui::Context<Board>& cx) { b.install_pdf(resource, *second, cx); });
    EXPECT_TRUE(pdf::worker_holds(*second));
}

// The settle checks: only the shared board's videos count for the media, every page
// for the web; an empty board is settled.
TEST(BoardShared, MediaAndPagesSettleChecks) {
    struct Case {
        const char* name;
        bool video, video_shared, video_entry, page, other_shared;
        bool media_idle, web_idle;
    } cases[] = {
        {"an empty board", false, false, false, false, false, true, true},
        {"a shared video not yet arrived", true, true, false, false, false, false, true},
        {"a shared video that failed to open", true, true, true, false, false, false, true},
        {"a local video among shared materials", true, false, false, false, true, true, true},
        {"a page without its view", false, false, false, true, true, true, false},
    };
    auto t = open_board();
    for (const auto& c : cases) {
        t->update([&](Board& b, auto& cx) {
            b.model.doc.objects.clear();
            b.shared_objects.clear();
            b.videos.clear();
            if (c.video) {
                const Id id = b.add_object(Content::Video{Id::random(), 0}, "视频", 480, 270, std::nullopt, cx);
                if (c.video_shared) b.shared_objects.insert(id);
                if (c.video_entry) {
                    VideoPlayer failed;
                    failed.state.error = "找不到视频文件，请重新插入";
                    b.videos.emplace(id, std::move(failed));
                }
            }
            // Added after the last frame: no view is made for it.
            if (c.page) b.model.doc.add(BoardObject{Id::random(), "网页", std::nullopt,
                                                    Content::Web{"https://example.com/", Id::random()}, {0, 0, 200, 150}});
            if (c.other_shared)
                b.shared_objects.insert(
                    b.model.doc.add(BoardObject{Id::random(), "课堂素材", std::nullopt, Content::Image{Id::random()}, {}}));
        });
        EXPECT_EQ(t->read().media_idle(), c.media_idle) << c.name;
        EXPECT_EQ(t->read().web_idle(), c.web_idle) << c.name;
    }
}

TEST(BoardPictures, DecodedSizesPremultiplicationAndTheBudget) {
    // Sizes of the loaded picture (one side 2048) and of the placed object (fits 600 x 500).
    struct Case {
        int w, h;
        std::uint32_t lw, lh;
        float ow, oh;
    } cases[] = {{100, 50, 2048, 1024, 600, 300}, {4000, 3000, 2048, 1536, 600, 450}, {1000, 3000, 683, 2048, 166.748047f, 500}};
    auto t = open_board();
    for (const auto& c : cases) {
        std::string path = temp_file("picture-" + std::to_string(c.w) + ".png");
        std::vector<std::uint8_t> px(static_cast<std::size_t>(c.w) * c.h * 4, 0xFF);
        ASSERT_TRUE(gui::Image::from_bgra(c.w, c.h, px).save_png(path));
        auto loaded = load_picture(path);
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(loaded->width, c.lw);
        EXPECT_EQ(loaded->height, c.lh);
        t->update([&](Board& b, auto& cx) {
            b.images.clear();
            b.accept_picture(std::move(*loaded), cx);
        });
        const auto& o = t->read().model.doc.objects.back();
        EXPECT_NEAR(o.rect.width, c.ow, 0.01) << c.w;
        EXPECT_NEAR(o.rect.height, c.oh, 0.01) << c.w;
    }
    std::vector<std::uint8_t> rgba{0, 0, 0, 0, 255, 0, 0, 128};
    gui::rgba_to_premultiplied_bgra(rgba);
    EXPECT_EQ(rgba, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 128, 128}));
    // The budget counts every picture; exactly 96 MiB is taken.
    auto picture_of = [](std::size_t w, std::size_t h) {
        return LoadedPicture{"p.png", std::vector<std::uint8_t>(w * h * 4), static_cast<std::uint32_t>(w),
                             static_cast<std::uint32_t>(h)};
    };
    t->update([&](Board& b, auto& cx) {
        b.images.clear();
        b.model.doc.objects.clear();
        b.accept_picture(picture_of(2048, 2048 * 5), cx);  // 80 MiB
        b.accept_picture(picture_of(2048, 1152), cx);      // 9 MiB: 89 MiB
        b.accept_picture(picture_of(2048, 1152), cx);      // would be 98 MiB
    });
    EXPECT_EQ(t->read().model.doc.objects.size(), 2u);
    EXPECT_EQ(t->read().hint, "当前课堂图片缓存已达 96 MB，请开启新的课堂");
    t->update([&](Board& b, auto& cx) { b.accept_picture(picture_of(1024, 7 * 256), cx); });  // 7 MiB: exactly 96
    EXPECT_EQ(t->read().model.doc.objects.size(), 3u);
    // Files: 32 MiB is the limit; a PNG name holding JPEG data opens; a text file does not.
    std::string big = temp_file("big.png");
    {
        std::ofstream(big, std::ios::binary).close();
    }
    std::filesystem::resize_file(big, 33'554'433);
    EXPECT_EQ(load_picture(big).error(), "图片超过 32 MB");
    std::string misnamed = temp_file("really-a-png.jpg");
    ASSERT_TRUE(gui::Image::from_bgra(8, 8, std::vector<std::uint8_t>(256, 200)).save_png(misnamed));
    EXPECT_TRUE(load_picture(misnamed));
    std::string text = temp_file("text.png");
    std::ofstream(text) << "not a picture";
    EXPECT_FALSE(load_picture(text));
}

TEST(BoardPictures, InkBitmapSizesAndARoundDot) {
    struct Case {
        float w, h;
        std::uint32_t bw, bh;
    } cases[] = {{7, 7, 14, 14}, {4096, 100, 2048, 50}, {0.2f, 0.2f, 1, 1}};
    for (const auto& c : cases) {
        auto r = run_render_job(RenderJob{std::nullopt, 0, ink_of_size(c.w, c.h)});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->width, c.bw) << c.w;
        EXPECT_EQ(r->height, c.bh) << c.w;
    }
    RenderJob not_ink{std::nullopt, 0, BoardObject{Id::random(), "图", std::nullopt, Content::Image{Id::random()}, {}}};
    EXPECT_EQ(run_render_job(not_ink).error(), "不是笔迹对象");
    // A one-point stroke of width 3 at factor 2: a round dot 6 px across, red, premultiplied.
    auto dot = *run_render_job(RenderJob{std::nullopt, 0, ink_of_size(7, 7)});
    auto at = [&](int x, int y) { return &dot.bytes[(static_cast<std::size_t>(y) * dot.width + x) * 4]; };
    EXPECT_EQ(at(7, 7)[3], 255);
    EXPECT_EQ(at(7, 7)[2], 255);  // R in BGRA
    EXPECT_EQ(at(7, 7)[0], 0);
    EXPECT_EQ(at(0, 0)[3], 0);
    EXPECT_LT(at(10, 10)[3], 128);  // the corner of the dot's box is outside the circle
}

TEST(BoardVideoFiles, CacheFileSizesAndLifetime) {
    EXPECT_EQ(video::cache_file("").error(), "视频超过 64 MiB");
    std::string too_big(video::MAX_CACHE_BYTES + 1, 'x');
    EXPECT_EQ(video::cache_file(too_big).error(), "视频超过 64 MiB");
    too_big.pop_back();
    auto file = video::cache_file(too_big);
    ASSERT_TRUE(file) << file.error();
    auto path = (*file)->path();
    EXPECT_TRUE(path.filename().string().starts_with("yalo-class-video-"));
    EXPECT_EQ(path.filename().string().size(), std::string("yalo-class-video-").size() + 6 + 4);
    EXPECT_EQ(std::filesystem::file_size(path), video::MAX_CACHE_BYTES);
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    file->reset();
    EXPECT_FALSE(std::filesystem::exists(path));
    // State records: missing fields default, repeated keys fail, the array form works.
    auto s = video::parse_state(R"({"ready":true,"position":1.5,"extra":1})");
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->ready);
    EXPECT_EQ(s->position, 1.5);
    EXPECT_FALSE(video::parse_state(R"({"ready":true,"ready":false})"));
    auto a = video::parse_state(R"([true,true])");
    ASSERT_TRUE(a) << a.error();
    EXPECT_TRUE(a->playing);
    EXPECT_FALSE(web::parse_state(R"({"frames":1,"frames":2})"));
}

TEST(BoardDrivers, TimeoutsFlagsAndFixtures) {
    using namespace std::chrono;
    struct Case {
        const ::checks::DriverSpec* spec;
        milliseconds elapsed;
        std::int32_t stage;
        std::optional<std::string> failure;
    } cases[] = {
        {&::checks::SCENE_IMPORT_DRIVER, 24'999ms, 10, std::nullopt},
        {&::checks::SCENE_IMPORT_DRIVER, 25'000ms, 12, "scene smoke timeout at 12"},
        {&::checks::VIDEO_OBJECT_DRIVER, 49'999ms, 3, std::nullopt},
        {&::checks::VIDEO_OBJECT_DRIVER, 50'000ms, 3, "video smoke timeout at 3"},
        {&::checks::SCENE_RTC_DRIVER, 70'500ms, 1, "scene RTC timeout at 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(::checks::timeout_failure(*c.spec, c.elapsed, c.stage), c.failure);
    shell::ViewFlags f;
    EXPECT_EQ(::checks::board_driver(f), ::checks::BoardDriver::None);
    f.scene_rtc_smoke = true;
    EXPECT_EQ(::checks::board_driver(f), ::checks::BoardDriver::SceneRtc);
    f.scene_smoke = true;
    EXPECT_EQ(::checks::board_driver(f), ::checks::BoardDriver::SceneImport);
    f.video_object_smoke = true;
    EXPECT_EQ(::checks::board_driver(f), ::checks::BoardDriver::VideoObject);
    // Two fixture names never meet; the PNG is 64 x 48 of one colour.
    auto a = ::checks::import_fixture_pdf_path(), b = ::checks::import_fixture_pdf_path();
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.filename().u8string().starts_with(u8"yalo-课件-"));
    auto png = a;
    png.replace_extension("png");
    ASSERT_TRUE(::checks::write_import_fixtures(a, png));
    auto loaded = load_picture(png.string());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->width * 48, loaded->height * 64);
    EXPECT_EQ(loaded->pixels[2], 180);
    EXPECT_EQ(loaded->pixels[1], 80);
    EXPECT_EQ(loaded->pixels[0], 40);
    // A full disk fails the run at the fixture it could not write, not later at its import.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(::checks::write_import_fixtures("/dev/full", png));
        EXPECT_FALSE(::checks::write_import_fixtures(a, "/dev/full"));
    }
    std::filesystem::remove(a);
    std::filesystem::remove(png);
    setenv("YALO_VIDEO_TEST_PATH", "", 1);
    EXPECT_EQ(::checks::video_test_path(), "");
    unsetenv("YALO_VIDEO_TEST_PATH");
    EXPECT_TRUE(::checks::video_test_path().ends_with("assets/video-test.mp4"));
    // The build's copy, wherever the running program is (this test's is not beside it).
    const std::filesystem::path packaged(::checks::video_test_path());
    EXPECT_EQ(packaged, std::filesystem::path(YALO_EXECUTABLE).parent_path() / "assets" / "video-test.mp4");
    EXPECT_TRUE(std::filesystem::is_regular_file(packaged)) << packaged;
}

TEST(BoardMedia, VideosOnTheRealPlayer) {
    auto t = open_board();
    const std::string clip = std::string(YALO_SOURCE_DIR) + "/assets/video-test.mp4";
    std::string upper = temp_file("clip.MP4");
    std::filesystem::copy_file(clip, upper, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::create_directories(temp_file("folder.mp4"));
    for (const auto& bad : {temp_file("clip.mp4v"), temp_file("folder.mp4"), temp_file("missing.mp4")}) {
        t->update([&](Board& b, auto& cx) { b.insert_video(bad, cx); });
        EXPECT_EQ(t->read().hint, "请选择可读取的 MP4 / MOV / M4V 视频文件") << bad;
    }
    EXPECT_TRUE(t->read().model.doc.objects.empty());
    for (int i = 0; i < 4; ++i) t->update([&](Board& b, auto& cx) { b.insert_video(upper, cx); });
    EXPECT_EQ(t->read().model.doc.objects.size(), 4u);
    EXPECT_EQ(t->read().model.doc.objects[0].rect.width, 480);
    t->update([&](Board& b, auto& cx) { b.insert_video(temp_file("clip.mp4v"), cx); });
    EXPECT_EQ(t->read().hint, "本轮每张白板最多 4 个视频素材，请先删除一个");
    Id first = t->read().model.doc.objects[0].id, second = t->read().model.doc.objects[1].id;
    ASSERT_TRUE(t->wait([&] { return t->read().videos.at(first).state.ready && t->read().videos.at(second).state.ready; }));
    // Playing one pauses the others; a shared video tells the shared board, a local one does not.
    t->update([&](Board& b, auto& cx) {
        b.model.selection = first;
        b.video_command(1, 0, cx);
        b.model.selection = second;
        b.video_command(1, 0, cx);
    });
    EXPECT_FALSE(t->read().videos.at(first).state.playing);
    EXPECT_TRUE(t->read().videos.at(second).state.playing);
    // Deleting a video destroys its player at once; undo brings it back paused where it was.
    auto resume = [&] { return t->read().model.doc.get(second)->content.as<Content::Video>()->position; };
    ASSERT_TRUE(t->wait([&] { return t->read().videos.at(second).state.position > 0.3; }));
    t->update([&](Board& b, auto& cx) { b.video_command(0, 0, cx); });
    ASSERT_TRUE(t->wait([&] {
        const auto& s = t->read().videos.at(second).state;
        return !s.playing && !s.seeking && resume() == s.position;
    }));
    const double left_at = resume();
    t->update([&](Board& b, auto& cx) {
        b.model.selection = second;
        b.delete_selection(cx);
    });
    EXPECT_FALSE(t->read().videos.contains(second));
    t->update([&](Board& b, auto& cx) { b.undo_redo(0, cx); });
    ASSERT_TRUE(t->wait([&] {
        const auto& s = t->read().videos.at(second).state;
        return s.ready && !s.seeking && std::fabs(s.position - left_at) < 0.1;
    })) << "back at " << t->read().videos.at(second).state.position << ", left at " << left_at;
    EXPECT_FALSE(t->read().videos.at(second).state.playing);
    t->update([&](Board& b, auto& cx) { b.suspend_media(cx); });
    for (const auto& [id, v] : t->read().videos) EXPECT_FALSE(v.state.playing);
}

// A shared playback moves the player only beyond the drift it tolerates (0.35 s while
// playing, 0.08 s while paused), and never while the player seeks.
TEST(BoardMedia, SharedPlaybackToleratesSmallDrifts) {
    auto t = open_board();
    t->update([&](Board& b, auto& cx) { b.insert_video(std::string(YALO_SOURCE_DIR) + "/assets/video-test.mp4", cx); });
    const Id id = t->read().model.doc.objects.at(0).id;
    auto state = [&] { return t->read().videos.at(id).state; };
    ASSERT_TRUE(t->wait([&] { return state().ready && !state().seeking && state().duration > 1; }));
    ASSERT_FALSE(state().playing);
    // A state left as it was shows that the player was not asked.
    auto mark = [&](bool seeking) {
        t->update([&](Board& b, auto&) {
            b.videos.at(id).state.width = 7;
            b.videos.at(id).state.seeking = seeking;
        });
    };
    const double start = state().position;
    struct Case {
        const char* name;
        bool seeking;
        double offset;
        bool playing;
        bool asked;
    } cases[] = {
        {"within the paused drift", false, 0.07, false, false},
        {"within the playing drift but paused", false, 0.07, true, true},
        {"while seeking", true, 0.9, true, false},
    };
    for (const auto& c : cases) {
        mark(c.seeking);
        t->update([&](Board& b, auto& cx) { b.apply_playback(id, start + c.offset, c.playing, cx); });
        EXPECT_EQ(state().width != 7, c.asked) << c.name;
        t->update([&](Board& b, auto& cx) {
            b.videos.at(id).state.seeking = false;
            b.model.selection = id;
            b.video_command(0, 0, cx);
        });
        ASSERT_TRUE(t->wait([&] { return !state().playing && !state().seeking; })) << c.name;
    }
    // Paused, 0.5 s away: the player seeks there and stays paused.
    const double target = std::min(state().position + 0.5, state().duration);
    t->update([&](Board& b, auto& cx) { b.apply_playback(id, target, false, cx); });
    EXPECT_TRUE(t->wait([&] { return !state().seeking && std::fabs(state().position - target) < 0.08; }))
        << "at " << state().position << " for " << target;
    EXPECT_FALSE(state().playing);
}

// The media loop wakes the board every 33 ms only while a video can change: an empty
// board and a paused video with its picture shown schedule nothing.
TEST(BoardMedia, TheMediaLoopRunsOnlyWhileAVideoCanChange) {
    auto t = open_board();
    auto settled = [&] { return !t->read().media_polling() && gui::detail::pending_timers() == 0; };
    t->draw();
    EXPECT_TRUE(t->wait(settled)) << "an empty board: " << gui::detail::pending_timers() << " timer(s)";
    t->update([&](Board& b, auto& cx) { b.insert_video(std::string(YALO_SOURCE_DIR) + "/assets/video-test.mp4", cx); });
    const Id id = t->read().model.doc.objects.at(0).id;
    EXPECT_TRUE(t->read().media_polling()) << "a loading video is followed";
    ASSERT_TRUE(t->wait([&] { return t->read().videos.at(id).state.ready && t->read().videos.at(id).image; }));
    EXPECT_TRUE(t->wait(settled)) << "a paused video with its picture: " << gui::detail::pending_timers()
                                  << " timer(s), polling " << t->read().media_polling();
    t->update([&](Board& b, auto& cx) {
        b.model.selection = id;
        b.video_command(1, 0, cx);
    });
    const auto frames = t->read().videos.at(id).frame_count;
    ASSERT_TRUE(t->wait([&] { return t->read().videos.at(id).frame_count >= frames + 3; }))
        << "a playing video gets its pictures";
    EXPECT_TRUE(t->read().media_polling());
    t->update([&](Board& b, auto& cx) { b.video_command(0, 0, cx); });
    EXPECT_TRUE(t->wait(settled)) << "after the pause";
    EXPECT_FALSE(t->read().videos.at(id).state.playing);
}

TEST(BoardMedia, AtMostFourWebViewsOnTheRealView) {
    setenv("YALO_WEB_SCENE_TEST", "1", 1);
    auto t = open_board({1300, 900});
    std::vector<Id> pages;
    t->update([&](Board& b, auto& cx) {
        for (int i = 0; i < 5; ++i)
            pages.push_back(b.add_object(Content::Web{yalo_web_fixture_address(), Id::random()}, "网页", 200, 150,
                                         Vec2{20.0f + 220 * i, 50}, cx));
    });
    t->draw();
    EXPECT_EQ(t->read().web_views.size(), 4u);
    EXPECT_FALSE(t->read().web_view_ids().contains(pages[4]));
    // Entering interaction needs the page wholly in view; one pixel out is refused.
    t->update([&](Board& b, auto& cx) {
        b.model.selection = pages[0];
        b.model.pan = {-21, 0};
        b.web_command(4, cx);
    });
    EXPECT_EQ(t->read().hint, "请先将网页完整移入画布视野，再点击操作网页");
    EXPECT_FALSE(t->read().web_interaction);
    t->update([&](Board& b, auto& cx) {
        b.model.pan = {-20, 0};
        b.web_command(4, cx);
    });
    EXPECT_EQ(t->read().web_interaction, pages[0]);
    // With the pen, interaction ends at the next frame; deleting a page frees a view.
    t->update([&](Board& b, auto& cx) { b.set_tool(Tool::Pen, nullptr, cx); });
    t->draw();
    EXPECT_FALSE(t->read().web_interaction);
    t->update([&](Board& b, auto& cx) {
        b.model.selection = pages[1];
        b.delete_selection(cx);
    });
    t->draw();
    EXPECT_TRUE(t->read().web_view_ids().contains(pages[4]));
    EXPECT_EQ(t->read().web_views.size(), 4u);
    ASSERT_TRUE(t->wait([&] { return t->read().web_idle(); }, std::chrono::seconds(20)));
    t->update([&](Board& b, auto& cx) { b.suspend_media(cx); });
    EXPECT_TRUE(t->read().web_views.empty());
    unsetenv("YALO_WEB_SCENE_TEST");
}

// The toolbar's factors, swatches and seek targets as the classroom view hands them to
// the board.
TEST(BoardToolbar, CapturedValuesAndArguments) {
    namespace cr = workspace::classroom;
    EXPECT_EQ(cr::ZOOM_OUT, 0.8695652484893798828125f);
    EXPECT_EQ(cr::ZOOM_OUT, 1.0f / cr::ZOOM_IN);
    EXPECT_EQ(cr::ZOOM_IN, 1.14999997615814208984375f);
    EXPECT_EQ(std::vector<std::uint32_t>(std::begin(cr::PEN_COLOURS), std::end(cr::PEN_COLOURS)),
              (std::vector<std::uint32_t>{0xD36D61, 0x78A9CF, 0x9EC694, 0xE5CB72, 0xE5E7E1}));
    // Only the swatch of the pen colour is ringed; the board's first pen colour rings none.
    struct Ring {
        std::uint32_t pen;
        int ringed;  // swatch index, -1: none
    } rings[] = {{0xD36D61, 0}, {0xE5E7E1, 4}, {BoardModel{}.pen_color, -1}};
    for (auto c : rings)
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(workspace::ui::swatch_ring(cr::PEN_COLOURS[i], c.pen) == gui::rgb(0xFFFFFF), i == c.ringed)
                << std::hex << c.pen << " swatch " << i;
    struct Seek {
        double position, duration, back, forward;
    } seeks[] = {{58, 60, 53, 60}, {3, 60, 0, 8}, {10, NAN, 5, 15}, {NAN, 60, 0, 60}};
    for (auto c : seeks) {
        EXPECT_EQ(cr::seek_back_target(c.position), c.back) << c.position;
        EXPECT_EQ(cr::seek_forward_target(c.position, c.duration), c.forward) << c.position;
    }
    // View zoom in and out in single precision: 1.0 comes back, 0.8 does not.
    auto t = open_board();
    for (auto [from, back] : {std::pair{1.0f, 1.0f}, std::pair{0.8f, 0.80000007f}}) {
        t->update([&](Board& b, auto& cx) {
            b.model.zoom = from;
            b.zoom_view(cr::ZOOM_IN, cx);
            b.zoom_view(cr::ZOOM_OUT, cx);
        });
        EXPECT_EQ(t->read().model.zoom, back) << from;
    }
    // Bringing a read-only object to the front does nothing, not even end a gesture.
    Id material = Id::random();
    t->update([&](Board& b, gui::Context<Board>& cx) {
        b.apply_scene_objects({SceneItem{material, {0, 0, 10, 10}, 0, SceneItem::File{Id::random()}, "课堂素材"}}, false, {},
                              cx);
        b.model.selection = material;
        b.set_tool(Tool::Pen, nullptr, cx);
        b.pointer_down({500, 500});
        b.bring_selection_to_front(cx);
    });
    EXPECT_TRUE(std::holds_alternative<Gesture::Draw>(t->read().model.gesture.value));
}

TEST(BoardCallChecks, StatusPhaseAudioAndExit) {
    using nlohmann::ordered_json;
    struct Case {
        const char* status;
        std::uint64_t phase;
        std::optional<std::uint64_t> audio;
        bool left;
    } cases[] = {
        {R"({"phase":2,"decodedAudioFrames":12})", 2, 12, false},
        {R"({"phase":3,"exitSeen":true})", 3, std::nullopt, false},  // still leaving
        {R"({"phase":"2"})", 0, std::nullopt, true},
        {R"({"exitSeen":true})", 0, std::nullopt, true},  // a missing phase counts as 0
        {R"({"exitSeen":true,"phase":0})", 0, std::nullopt, true},
        {R"({"exitSeen":false,"phase":0})", 0, std::nullopt, true},  // the phase alone decides
        {R"(null)", 0, std::nullopt, true},
    };
    for (const auto& c : cases) {
        auto s = ordered_json::parse(c.status);
        EXPECT_EQ(scene::checks::status_phase(s), c.phase) << c.status;
        EXPECT_EQ(scene::checks::status_decoded_audio(s), c.audio) << c.status;
        EXPECT_EQ(scene::checks::call_left(s), c.left) << c.status;
    }
}
