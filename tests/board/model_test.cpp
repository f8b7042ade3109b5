// The board document, reading geometry and live payloads as tables.
#include <gtest/gtest.h>

#include <cmath>

#include "scene/ink_preview.hpp"
#include "scene/model.hpp"
#include "scene/pdf_live_view.hpp"
#include "scene/pdf_view.hpp"

using namespace scene;

namespace {

// Page sizes as width and height pairs, in page units. The list is shared and const, so objects
// and views can hold it together.
PageSizes pages(std::vector<std::pair<float, float>> list) {
    return std::make_shared<const std::vector<std::pair<float, float>>>(std::move(list));
}

BoardObject picture(Rect r) { return BoardObject{Id::random(), "图", std::nullopt, Content::Image{Id::random()}, r}; }

// The object and its document get different ids, which the resource test relies on. The page index
// counts from 0.
BoardObject pdf_object(Rect r, PageSizes p, std::uint64_t page = 0) {
    return BoardObject{Id::random(), "课件", std::nullopt, Content::Pdf{std::move(p), Id::random(), page}, r};
}

// With an attachment, r is in the units of the attachment's base size and not in board units. The
// ink's own size equals r's, so the stroke itself is not stretched.
BoardObject stroke(Rect r, std::optional<Attachment> a = std::nullopt) {
    auto pts = std::make_shared<std::vector<Vec2>>(std::vector<Vec2>{{3.5f, 3.5f}});
    return BoardObject{Id::random(), "笔迹", a, Content::Ink{pts, {r.width, r.height}, 0xDF8A72, 3}, r};
}

// Ids in document order, which is also the stacking order: a later object lies on top.
std::vector<Id> ids(const BoardDoc& d) {
    std::vector<Id> out;
    for (const auto& o : d.objects) out.push_back(o.id);
    return out;
}

}  // namespace

TEST(BoardDoc, FramesOfFreeAttachedAndPageStrokes) {
    BoardDoc d;
    auto pic = picture({100, 100, 200, 100});
    auto pdf = pdf_object({0, 0, 300, 400}, pages({{600, 800}, {600, 800}, {600, 800}}), 2);
    // The base size equals the picture's size, so the scale is 1 and the frame is just shifted by
    // the picture's corner: 100 + 20 and 100 + 10.
    auto on_pic = stroke({20, 10, 40, 20}, Attachment{pic.id, std::nullopt, {200, 100}});
    auto page3 = stroke({60, 80, 100, 100}, Attachment{pdf.id, 2, {600, 800}});
    auto page2 = stroke({60, 80, 100, 100}, Attachment{pdf.id, 1, {600, 800}});
    auto orphan = stroke({1, 1, 5, 5}, Attachment{Id::random(), std::nullopt, {10, 10}});
    // An attachment has to fit its parent's kind: one with a page on a picture, or one without a
    // page on a PDF, gets no frame.
    auto page_on_picture = stroke({1, 1, 5, 5}, Attachment{pic.id, 0, {200, 100}});
    auto object_on_pdf = stroke({1, 1, 5, 5}, Attachment{pdf.id, std::nullopt, {300, 400}});
    auto outside = stroke({250, 10, 20, 20}, Attachment{pic.id, std::nullopt, {200, 100}});
    for (auto* o : {&pic, &pdf, &on_pic, &page3, &page2, &orphan, &page_on_picture, &object_on_pdf, &outside}) d.add(*o);
    struct Case {
        const BoardObject* object;
        std::optional<Rect> frame;
    } cases[] = {
        {&pic, Rect{100, 100, 200, 100}},
        {&on_pic, Rect{120, 110, 40, 20}},
        {&page3, Rect{30, 40, 50, 50}},  // page 3 shown: 600 x 800 page units onto 300 x 400
        {&page2, std::nullopt},          // another page than the shown one
        {&orphan, std::nullopt},
        {&page_on_picture, std::nullopt},
        {&object_on_pdf, std::nullopt},
        {&outside, std::nullopt},  // wholly right of its parent's visible part
    };
    // A stroke holds only its parent's id, so frame looks the parent up in the document; that is
    // why the strokes' results change below without the strokes being touched.
    for (const auto& c : cases) EXPECT_EQ(d.frame(*c.object), c.frame) << c.object->name;
    // Turning to page 2 shows the other stroke; moving the picture moves its stroke.
    d.set_page(pdf.id, 1);
    EXPECT_TRUE(d.frame(*d.get(page2.id)).has_value());
    EXPECT_FALSE(d.frame(*d.get(page3.id)).has_value());
    // Twice the base size of 200 x 100 doubles the stroke's offset and size: {20, 10, 40, 20}
    // becomes {40, 20, 80, 40}.
    d.get(pic.id)->rect = {0, 0, 400, 200};
    EXPECT_EQ(d.frame(*d.get(on_pic.id)), (Rect{40, 20, 80, 40}));
}

// Index 7 is clamped to the last page, 1. The old scale is 300 / 600 = 0.5, so the 800 x 600 page
// gets a 400 x 300 rectangle with the same top left corner.
TEST(BoardDoc, SetPageClampsAndKeepsTheHorizontalScale) {
    BoardDoc d;
    auto pdf = pdf_object({10, 20, 300, 400}, pages({{600, 800}, {800, 600}}));
    d.add(pdf);
    auto rev = d.revision;
    d.set_page(pdf.id, 7);
    const auto* o = d.get(pdf.id);
    EXPECT_EQ(o->content.as<Content::Pdf>()->page, 1u);
    EXPECT_EQ(o->rect, (Rect{10, 20, 400, 300}));
    EXPECT_EQ(d.revision, rev + 1);
    // The single entry is the one from add.
    EXPECT_EQ(d.undo.size(), 1u);  // no history entry for a page turn
}

TEST(BoardDoc, HitTestTakesTheTopmostAndSkipsInkWhenAsked) {
    BoardDoc d;
    auto a = picture({0, 0, 100, 100});
    auto b = picture({100, 0, 100, 100});
    auto ink = stroke({10, 10, 80, 80}, Attachment{a.id, std::nullopt, {100, 100}});
    // In board units this stroke covers x from 150 to 250 and y from 50 to 70, but its parent ends
    // at x = 200. So 170 hits it and 210 hits nothing.
    auto wide = stroke({50, 50, 100, 20}, Attachment{b.id, std::nullopt, {100, 100}});  // half outside b
    for (auto* o : {&a, &b, &ink, &wide}) d.add(*o);
    struct Case {
        Vec2 p;
        bool ink;
        std::optional<Id> hit;
    } cases[] = {
        {{100, 50}, true, b.id},  // shared edge: the later object
        {{50, 50}, true, ink.id},
        {{50, 50}, false, a.id},
        {{170, 60}, true, wide.id},
        {{210, 60}, true, std::nullopt},  // the stroke's part outside its parent
        {{500, 500}, true, std::nullopt},
    };
    // With ink set to false the strokes are passed over and the object beneath answers, as at (50,
    // 50), where the picture is found instead of its stroke.
    for (const auto& c : cases) EXPECT_EQ(d.hit_test(c.p, c.ink), c.hit) << c.p.x << "," << c.p.y;
}

// Strokes of a PDF's other pages and of a parent not on the board come in runs between
// those shown: they are passed over without hiding what follows them.
TEST(BoardDoc, HitTestPassesOverStrokesOfPagesNotShown) {
    BoardDoc d;
    auto pdf = pdf_object({0, 0, 100, 100}, pages({{100, 100}, {100, 100}, {100, 100}}));
    // The base size equals the PDF's rectangle, so stroke coordinates are board coordinates.
    auto on = [&](std::uint64_t page, Rect r) { return stroke(r, Attachment{pdf.id, page, {100, 100}}); };
    auto p1_full = on(1, {0, 0, 100, 100});
    auto p0_full = on(0, {0, 0, 100, 100});
    auto p1_corner = on(1, {0, 0, 20, 20});
    auto p2_corner = on(2, {0, 0, 20, 20});
    auto orphan = stroke({0, 0, 100, 100}, Attachment{Id::random(), std::nullopt, {100, 100}});
    // Attached to nothing, so it shows whatever page the PDF is on, and as the last object it wins
    // at (85, 85) on pages 0 and 1.
    auto free = stroke({80, 80, 10, 10});
    for (auto* o : {&pdf, &p1_full, &p0_full, &p1_corner, &p2_corner, &orphan, &free}) d.add(*o);
    struct Case {
        std::uint64_t page;
        Vec2 p;
        bool ink;
        std::optional<Id> hit;
    } cases[] = {
        {0, {50, 50}, true, p0_full.id},  {0, {10, 10}, true, p0_full.id},   {0, {85, 85}, true, free.id},
        {1, {50, 50}, true, p1_full.id},  {1, {10, 10}, true, p1_corner.id}, {1, {85, 85}, true, free.id},
        {2, {10, 10}, true, p2_corner.id}, {2, {50, 50}, true, pdf.id},      {1, {50, 50}, false, pdf.id},
        {0, {150, 50}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        // The pages are equal in size, so turning changes which strokes show but not the PDF's
        // rectangle. On page 0 at (10, 10), the orphan and the two corner strokes lie above
        // p0_full and have to be skipped to reach it. On page 2 at (50, 50), the only stroke of
        // that page is too small, so the PDF itself is hit.
        d.set_page(pdf.id, c.page);
        EXPECT_EQ(d.hit_test(c.p, c.ink), c.hit) << "page " << c.page << " at " << c.p.x << "," << c.p.y;
    }
}

TEST(BoardDoc, RemoveReorderAndHistoryStepBackAndForth) {
    BoardDoc d;
    auto pdf = pdf_object({0, 0, 300, 400}, pages({{600, 800}}));
    auto a = picture({0, 0, 10, 10});
    auto s1 = stroke({1, 1, 5, 5}, Attachment{pdf.id, 0, {600, 800}});
    auto s2 = stroke({2, 2, 5, 5}, Attachment{pdf.id, 0, {600, 800}});
    for (auto* o : {&pdf, &a, &s1, &s2}) d.add(*o);
    const auto all = ids(d);
    // Removing a parent takes its attached strokes along in one history entry, so a single step
    // back restores all three in their old places.
    d.remove(pdf.id);
    EXPECT_EQ(ids(d), (std::vector<Id>{a.id}));
    auto rev = d.revision;
    d.remove(Id::random());  // nothing collected: no entry, no revision
    EXPECT_EQ(d.revision, rev);
    // The argument picks the direction: false undoes, true redoes.
    d.step_history(false);
    EXPECT_EQ(ids(d), all);
    d.step_history(true);
    EXPECT_EQ(ids(d), (std::vector<Id>{a.id}));
    // Puts the PDF and its strokes back, so that the reordering below starts from the full list.
    d.step_history(false);
    // Bringing the topmost to the front still records; undo restores the order.
    d.bring_to_front(s2.id);
    EXPECT_EQ(ids(d), all);
    // The PDF moves to the front as a group: its strokes follow it in their old relative order, or
    // they would end up beneath it.
    d.bring_to_front(pdf.id);
    EXPECT_EQ(ids(d), (std::vector<Id>{a.id, pdf.id, s1.id, s2.id}));
    d.step_history(false);
    EXPECT_EQ(ids(d), all);
    // This second step undoes the entry of s2's move, which changed nothing. Had that move not
    // been recorded, the step would undo the insertion of s2 and the list would be one short.
    d.step_history(false);
    EXPECT_EQ(ids(d), all);
    // Undoing an insertion removes that object only; its strokes stay without a frame.
    BoardDoc e;
    auto p = picture({0, 0, 10, 10});
    auto on = stroke({1, 1, 2, 2}, Attachment{p.id, std::nullopt, {10, 10}});
    e.add(p);
    e.add(on);
    // Drops the entry for the stroke's insertion, which leaves the picture's insertion as the next
    // one to undo while the stroke is still on the board.
    e.undo.erase(e.undo.end() - 1);
    e.step_history(false);
    // The object left is the stroke. Its parent is gone, so it has no frame until the redo brings
    // the picture back.
    ASSERT_EQ(e.objects.size(), 1u);
    EXPECT_FALSE(e.frame(e.objects[0]).has_value());
    e.step_history(true);
    EXPECT_TRUE(e.frame(*e.get(on.id)).has_value());
}

TEST(BoardDoc, HistoryEntriesNameTheirObjectsAndParents) {
    BoardDoc d;
    auto a = picture({0, 0, 10, 10});
    auto b = picture({0, 0, 10, 10});
    auto on_a = stroke({1, 1, 2, 2}, Attachment{a.id, std::nullopt, {10, 10}});
    d.add(a);
    d.add(b);
    d.add(on_a);
    // The reorder entry is named by b and the stroke as well as by a, although only a was asked to
    // move.
    d.bring_to_front(a.id);
    d.remove(b.id);
    // Pushed by hand to cover the kind of entry that no call in this test makes.
    d.undo.push_back({BoardHistoryEntry::Moved{b.id, {}, {}}});
    // added a, added b, added stroke on a, reordered, removed b, moved b
    struct Case {
        std::unordered_set<Id> ids;
        std::vector<bool> named;
    } cases[] = {
        {{a.id}, {true, false, true, true, false, false}},
        {{b.id}, {false, true, false, true, true, true}},
        {{on_a.id}, {false, false, true, true, false, false}},
        {{Id::random()}, {false, false, false, false, false, false}},
    };
    for (const auto& c : cases) {
        std::vector<bool> named;
        // An insertion is named by the new object or by its parent: asking for a finds the entry
        // that added the stroke on it, while asking for the stroke does not find the one that
        // added a.
        for (const auto& e : d.undo) named.push_back(e.names_any(c.ids));
        EXPECT_EQ(named, c.named);
    }
}

// A PDF refers to its document's id and a video to its video's id. Ink has no separate id in its
// content and counts under the object's own; a live picture refers to nothing. That makes three
// ids for four objects.
TEST(BoardDoc, ReferencedResourcesCoverObjectsAndHistory) {
    BoardDoc d;
    auto pdf = pdf_object({0, 0, 3, 4}, pages({{6, 8}}));
    auto v = BoardObject{Id::random(), "v", std::nullopt, Content::Video{Id::random(), 0}, {0, 0, 1, 1}};
    auto live = BoardObject{Id::random(), "通话画面", std::nullopt, Content::Live{"r", "u"}, {0, 0, 1, 1}};
    auto s = stroke({0, 0, 1, 1});
    for (auto* o : {&pdf, &v, &live, &s}) d.add(*o);
    d.remove(v.id);
    auto refs = d.referenced_resources();
    EXPECT_TRUE(refs.contains(pdf.content.as<Content::Pdf>()->document));
    EXPECT_TRUE(refs.contains(v.content.as<Content::Video>()->video));  // kept by the undo entry
    EXPECT_TRUE(refs.contains(s.id));
    EXPECT_EQ(refs.size(), 3u);
    // The single-id check agrees with the set, for what it holds and what it does not.
    for (const Id& id : refs) EXPECT_TRUE(d.references(id));
    // The object ids of a PDF and a video are not resource ids, so asking with them finds nothing.
    for (const Id& id : {live.id, pdf.id, v.id, Id::random()}) EXPECT_FALSE(d.references(id));
    // The removed video was held only by its undo entry, so it goes with the history; the stroke
    // is still on the board and stays referenced.
    d.undo.clear();
    EXPECT_FALSE(d.references(v.content.as<Content::Video>()->video));
    EXPECT_TRUE(d.references(s.id));
}

TEST(PdfView, LayoutAnchorsAndPageGeometry) {
    auto p = pages({{100, 100}, {100, 200}, {100, 100}});
    Rect rect{0, 0, 100, 100};
    auto v = pdf_view::PdfView::make(p, 0, rect);
    ASSERT_TRUE(v);
    // Pages are stacked with a gap of 16: 100 + 16 = 116, then 116 + 200 + 16 = 332, and the last
    // page ends at 332 + 100 = 432.
    EXPECT_EQ(v->layout->tops, (std::vector<double>{0, 116, 332}));
    EXPECT_EQ(v->layout->height, 432);
    // The view's centre 7 below the bottom of page 2 stays there; 9 below moves on.
    struct Case {
        double centre_y;
        std::uint64_t page;
    } cases[] = {{316 + 7, 1}, {316 + 9, 2}, {50, 0}, {10000, 2}};
    for (auto c : cases) {
        // scroll_to takes the top of the view. At scale 1 the view is 100 high, so its top is 50
        // above the wanted centre.
        v->scroll_to(0, c.centre_y - 50, rect);
        EXPECT_EQ(v->page, c.page) << c.centre_y;
        // The anchor is a fraction of the page. With the centre in the gap at 323 a plain division
        // would give 207 / 200, so it has to be held at 1.
        EXPECT_GE(v->point.y, 0.0f);
        EXPECT_LE(v->point.y, 1.0f);
    }
    // No view is made for a page index past the end, or for a page size that is zero or not a
    // number.
    EXPECT_FALSE(pdf_view::PdfView::make(p, 3, rect));
    EXPECT_FALSE(pdf_view::PdfView::make(pages({{100, 0}}), 0, rect));
    EXPECT_FALSE(pdf_view::PdfView::make(pages({{NAN, 10}}), 0, rect));
    // A page rectangle and visible pages after scrolling half a page down.
    auto w = *pdf_view::PdfView::make(p, 0, rect);
    // The view now spans 60 to 160 of the column: the end of page 0, and page 1 from 116 on, which
    // appears at 116 - 60 = 56.
    w.scroll_to(0, 60, rect);
    auto visible = w.visible_pages(rect);
    ASSERT_EQ(visible.size(), 2u);
    EXPECT_EQ(visible[0].first, 0u);
    EXPECT_EQ(visible[1].first, 1u);
    EXPECT_FLOAT_EQ(visible[1].second.y, 56);
    // The origin is computed in 64 bits from the stored 32-bit anchor.
    auto o = *pdf_view::PdfView::make(pages({{612.3f, 791.7f}}), 0, Rect{0, 0, 333.3f, 444.4f});
    o.point = {0.1f, 0.7f};
    o.viewport = {0.3f, 0.9f};
    const double os = o.scale(Rect{0, 0, 333.3f, 444.4f});
    const auto [ox, oy] = o.origin(Rect{0, 0, 333.3f, 444.4f});
    // Compared exactly, so arithmetic in 32 bits anywhere along the way could show up as a
    // difference in the last digits.
    EXPECT_EQ(ox, double(0.1f) * double(612.3f) - double(0.3f) * double(333.3f) / os);
    EXPECT_EQ(oy, double(0.7f) * double(791.7f) - double(0.9f) * double(444.4f) / os);
    // Zoom stops at its bounds.
    auto z = *pdf_view::PdfView::make(p, 0, rect);
    z.zoom_at(0, 0, 100, rect);
    EXPECT_EQ(z.zoom, 8.0f);
    // From 8 the factor would lead to 0.008, which is held at the lower bound.
    z.zoom_at(0, 0, 0.001f, rect);
    EXPECT_EQ(z.zoom, 0.5f);
    // The content point under the pointer stays under it (the corner keeps the origin),
    // on a rectangle away from the board's origin.
    const Rect off{10, 20, 100, 100};
    struct Zoom {
        float x, y, factor;
    } zooms[] = {{10, 20, 2}, {60, 70, 1.5f}, {105, 115, 1.25f}};
    for (auto c : zooms) {
        // Starting on the middle of three pages leaves content above and below the view.
        auto v = *pdf_view::PdfView::make(pages({{100, 100}, {100, 100}, {100, 100}}), 1, off);
        // The content point under the pointer is the origin plus the pointer's distance from the
        // rectangle's corner, divided by the scale. For (60, 70) that distance is 50 in both
        // directions; zooming by 1.5 shrinks it to about 33.3 in content units, so the origin has
        // to grow by about 16.7 to keep the point in place.
        auto under = [&] {
            auto [ox, oy] = v.origin(off);
            const double s = v.scale(off);
            return std::pair{ox + (c.x - off.x) / s, oy + (c.y - off.y) / s};
        };
        const auto before = under();
        v.zoom_at(c.x, c.y, c.factor, off);
        EXPECT_FLOAT_EQ(v.zoom, c.factor);
        // The view stores its anchor in 32 bits, so the point comes back only approximately.
        EXPECT_NEAR(under().first, before.first, 1e-3) << c.x;
        EXPECT_NEAR(under().second, before.second, 1e-3) << c.y;
    }
    // A column shorter than the view is centred (origin above 0) and anchored to the
    // page at its middle.
    const Rect tall{0, 0, 100, 1000};
    auto c = *pdf_view::PdfView::make(pages({{100, 100}, {100, 200}}), 0, tall);
    c.scroll_to(0, 0, tall);
    // The column is 100 + 16 + 200 = 316 high, which puts the origin at -342. The middle of the
    // view is then at 158 in the column, inside the second page, which starts at 116.
    EXPECT_NEAR(c.origin(tall).second, (316.0 - 1000) / 2, 1e-4);
    EXPECT_EQ(c.page, 1u);
}

TEST(InkPreview, WireFormAndValidity) {
    InkPreview p;
    p.class_session_id = Id::random();
    p.stroke_id = Id::random();
    p.media_epoch = 3;
    p.sequence = 4;
    p.participant_version = 5;
    p.color = 0xD36D61;
    p.width = 3;
    p.points = {{1, 2}, {3, 4}};
    auto bytes = p.encode();
    ASSERT_TRUE(bytes);
    // A fixed header of 110 bytes, then two 32-bit coordinates for each point.
    EXPECT_EQ(bytes->size(), 110u + 16u);
    EXPECT_EQ(InkPreview::decode(*bytes), p);
    struct Case {
        const char* name;
        void (*change)(InkPreview&);
    } invalid[] = {
        {"page without parent", [](InkPreview& q) { q.page_id = Id::random(); }},
        {"parent base below 1", [](InkPreview& q) { q.parent_id = Id::random(), q.base_size = {0.5f, 10}; }},
        {"width 0", [](InkPreview& q) { q.width = 0; }},
        {"width 100.5", [](InkPreview& q) { q.width = 100.5f; }},
        {"colour", [](InkPreview& q) { q.color = 0x1000000; }},
        {"coordinate", [](InkPreview& q) { q.points[0].x = 1'000'001; }},
        {"no points", [](InkPreview& q) { q.points.clear(); }},
        {"sequence 0", [](InkPreview& q) { q.sequence = 0; }},
    };
    for (const auto& c : invalid) {
        // A fresh copy for each case, so that only the one changed field can be the reason for
        // refusal.
        InkPreview q = p;
        c.change(q);
        EXPECT_FALSE(q.encode()) << c.name;
    }
    InkPreview edge = p;
    // The limits themselves are allowed: width 100 and coordinates of plus or minus a million
    // still encode.
    edge.width = 100;
    edge.points[0] = {-1'000'000, 1'000'000};
    EXPECT_TRUE(edge.encode());
    auto bad = *bytes;
    // Byte 4 is the finished flag, for which 2 is refused.
    bad[4] = 2;
    EXPECT_FALSE(InkPreview::decode(bad));
    bad = *bytes;
    bad.pop_back();
    EXPECT_FALSE(InkPreview::decode(bad));
    bad = *bytes;
    // Byte 109, the last of the header, holds the number of points. Zero is refused, and 101 is
    // over the limit as well as at odds with the length.
    bad[109] = 0;
    EXPECT_FALSE(InkPreview::decode(bad));
    bad = *bytes;
    bad[109] = 101;
    EXPECT_FALSE(InkPreview::decode(bad));
    // The length bounds: 100 points (910 bytes) decode, one byte more or a header with
    // no room for a point does not.
    InkPreview full = p;
    full.points.assign(100, Vec2{5, 6});
    auto longest = *full.encode();
    ASSERT_EQ(longest.size(), 910u);
    EXPECT_EQ(InkPreview::decode(longest), full);
    longest.push_back(0);
    EXPECT_FALSE(InkPreview::decode(longest));
    bad = *bytes;
    // 117 bytes are the header and 7 more, one short of the single point that the count then
    // claims.
    bad.resize(117);
    bad[109] = 1;
    EXPECT_FALSE(InkPreview::decode(bad));
    std::vector<Vec2> long_stroke;
    for (int i = 0; i < 250; ++i) long_stroke.push_back({static_cast<float>(i), 0});
    // Keeps 100 of 250 points, spread evenly with both ends included. Point i comes from index i *
    // 249 / 99, rounded down: 2.5 gives 2, 5.03 gives 5, 7.5 gives 7, and the last gives 249.
    auto sampled = ink_preview::resample_stroke(long_stroke, {0, 0});
    ASSERT_EQ(sampled.size(), 100u);
    EXPECT_EQ(sampled[1].x, 2);
    EXPECT_EQ(sampled[2].x, 5);
    EXPECT_EQ(sampled[3].x, 7);
    EXPECT_EQ(sampled.back().x, 249);
}

// Other clients read these bytes: every field at its offset, little-endian, ids in the
// order of their text. A round trip alone would not notice two fields trading places.
TEST(InkPreview, FieldsStandAtTheirOffsets) {
    auto id = [](const char* text) { return *core::Uuid::parse(text); };
    InkPreview p;
    p.finished = true;
    p.class_session_id = id("00112233-4455-6677-8899-aabbccddeeff");
    // The three 64-bit numbers have different digits throughout, so swapped fields or a wrong byte
    // order change the bytes.
    p.media_epoch = 0x0102030405060708;
    p.stroke_id = id("10000000-0000-4000-8000-0000000000f1");
    p.sequence = 0x1112131415161718;
    p.participant_version = 0x2122232425262728;
    p.parent_id = id("20000000-0000-4000-8000-0000000000f2");
    p.page_id = id("30000000-0000-4000-8000-0000000000f3");
    p.base_size = {2, 4};            // 0x40000000, 0x40800000
    p.color = 0x00D36D61;
    p.width = 1.5f;                  // 0x3FC00000
    p.points = {{-2, 0.5f}, {8, 16}};  // 0xC0000000 0x3F000000, 0x41000000 0x41800000
    // Ids are written in the order of their text, numbers from their lowest byte: the colour
    // 0x00D36D61 becomes 61 6D D3 00. The lone 2 before the coordinates is the number of points.
    std::vector<std::uint8_t> expected = {'T', 'I', 'P', '1', 1,
        0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF,
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
        0x10, 0, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 0xF1,
        0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11,
        0x28, 0x27, 0x26, 0x25, 0x24, 0x23, 0x22, 0x21,
        0x20, 0, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 0xF2,
        0x30, 0, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 0xF3,
        0, 0, 0, 0x40, 0, 0, 0x80, 0x40,
        0x61, 0x6D, 0xD3, 0x00,
        0, 0, 0xC0, 0x3F,
        2,
        0, 0, 0, 0xC0, 0, 0, 0, 0x3F,
        0, 0, 0, 0x41, 0, 0, 0x80, 0x41};
    ASSERT_EQ(expected.size(), 110u + 2 * 8);
    auto bytes = p.encode();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, expected);
    EXPECT_EQ(InkPreview::decode(expected), p);
    // A free stroke writes its parent and page as zero bytes and reads back without them.
    InkPreview free = p;
    free.parent_id.reset();
    free.page_id.reset();
    free.finished = false;
    auto plain = *free.encode();
    EXPECT_EQ(plain[4], 0);
    // The parent starts at 4 + 1 + 16 + 8 + 16 + 8 + 8 = 61 and the page follows it, which makes
    // 32 bytes up to 93.
    EXPECT_EQ(std::vector<std::uint8_t>(plain.begin() + 61, plain.begin() + 93), std::vector<std::uint8_t>(32, 0));
    EXPECT_EQ(InkPreview::decode(plain), free);
}

TEST(InkPreviews, OrderSendersAndFinishedStrokes) {
    using C = InkPreviews::Clock;
    InkPreviews store;
    auto now = C::now();
    // Fills in only what the store orders by; the other fields keep their defaults.
    auto make = [](std::uint64_t version, std::uint64_t seq, Id stroke) {
        InkPreview p;
        p.participant_version = version;
        p.sequence = seq;
        p.stroke_id = stroke;
        return p;
    };
    Id s1 = Id::random();
    EXPECT_TRUE(store.accept("a", make(1, 5, s1), now));
    EXPECT_FALSE(store.accept("a", make(1, 4, s1), now));
    // A newer participant version starts its own sequence, so 1 is accepted after 5.
    EXPECT_TRUE(store.accept("a", make(2, 1, s1), now));
    // Together with "a" these make 32 senders, which fills the store.
    for (int i = 0; i < 31; ++i) EXPECT_TRUE(store.accept("s" + std::to_string(i), make(1, 1, Id::random()), now));
    EXPECT_FALSE(store.accept("late", make(1, 1, Id::random()), now));  // a 33rd sender
    // Forgetting a stroke bars that stroke and not its sender: sequence 9 for s1 is refused
    // although it is higher, while a new stroke with sequence 10 is taken.
    store.forget("a", s1);
    EXPECT_FALSE(store.accept("a", make(2, 9, s1), now));  // a re-send of the finished stroke
    EXPECT_TRUE(store.accept("a", make(2, 10, Id::random()), now));
    // "a" is listed with its current version, so its preview can go only because of its age.
    std::map<std::string, std::uint64_t> allowed{{"a", 2}, {"late", 1}};
    store.prune(allowed, now + std::chrono::seconds(3));
    EXPECT_TRUE(store.latest().empty());  // three seconds old
    // The prune has freed the places, so the sender refused earlier now gets in.
    EXPECT_TRUE(store.accept("late", make(1, 1, Id::random()), now));
}

TEST(PdfLiveView, WireFormValidityAndMatching) {
    PdfLiveView v;
    v.class_session_id = Id::random();
    v.instance_id = Id::random();
    v.asset_version_id = Id::random();
    v.connection_id = Id::random();
    v.media_epoch = 2;
    v.lease_term = 3;
    v.control_epoch = 4;
    v.sequence = 5;
    v.anchor.page_id = Id::random();
    v.anchor.point = {0.99999999999, 0.25};
    v.anchor.viewport = {-128, 129};
    v.anchor.zoom = 8;
    auto bytes = v.encode();
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 136u);
    auto back = PdfLiveView::decode(*bytes);
    ASSERT_TRUE(back);
    // The wire form is coarser than a double, so a value this close to 1 arrives as exactly 1.
    EXPECT_EQ(back->anchor.point.x, 1.0);
    EXPECT_EQ(back->connection_id, v.connection_id);
    EXPECT_EQ(back->sequence, 5);
    auto w = v;
    // Rounded to 32 bits this would be 8 and pass, so the limit has to be tested on the value
    // before it is narrowed.
    w.anchor.zoom = 8.0000001;
    EXPECT_FALSE(w.encode());
    w = v;
    // The sequence is signed here; this value has the same bits as 2^63 and is refused as
    // negative.
    w.sequence = INT64_MIN;
    EXPECT_FALSE(w.encode());
    auto shorter = *bytes;
    shorter.pop_back();
    EXPECT_FALSE(PdfLiveView::decode(shorter));
    auto longer = *bytes;
    longer.push_back(0);
    EXPECT_FALSE(PdfLiveView::decode(longer));
    auto magic = *bytes;
    magic[3] = '2';
    EXPECT_FALSE(PdfLiveView::decode(magic));
    // A bad value neither encodes nor decodes: written over a good record at its offset.
    struct Bad {
        const char* name;
        std::size_t offset;
        std::vector<std::uint8_t> wire;  // the field as written, little-endian
        void (*change)(PdfLiveView&);
    } bad_values[] = {
        {"zero page id", 100, std::vector<std::uint8_t>(16, 0), [](PdfLiveView& q) { q.anchor.page_id = Id{}; }},
        {"zero lease term", 76, std::vector<std::uint8_t>(8, 0), [](PdfLiveView& q) { q.lease_term = 0; }},
        {"sequence 2^63", 92, {0, 0, 0, 0, 0, 0, 0, 0x80}, [](PdfLiveView& q) { q.sequence = INT64_MIN; }},
    };
    for (const auto& c : bad_values) {
        auto q = v;
        c.change(q);
        EXPECT_FALSE(q.encode()) << c.name;
        auto patched = *bytes;
        // Overwrites the field in place. The length stays 136 and the other fields stay valid, so
        // the refusal comes from this value.
        std::copy(c.wire.begin(), c.wire.end(), patched.begin() + static_cast<std::ptrdiff_t>(c.offset));
        EXPECT_FALSE(PdfLiveView::decode(patched)) << c.name;
    }

    // The reading state and its controller repeat the view's ids, lease term and control epoch;
    // the cases below then break one condition at a time.
    model::State state;
    state.instance_id = v.instance_id;
    state.asset_version_id = v.asset_version_id;
    state.class_session_id = v.class_session_id;
    state.control_epoch = *core::uint63::make(4);
    // The last two numbers are the participant version and the lease term, and the controller has
    // to carry the same ones.
    model::ReadingIdentity sender{Id::random(), v.connection_id, 7, 3};
    model::Controller c;
    c.participant_id = sender.participant_id;
    c.participant_version = *core::uint63::make(7);
    c.connection_id = sender.connection_id;
    c.lease_term = *core::uint63::make(3);
    c.expires_at = "2030-01-01T00:00:00Z";
    state.controller = c;
    // Milliseconds since 1970. This lies in 2023, before the lease ends; the 1'900'000'000'000
    // used last lies in March 2030, after it.
    const std::int64_t now = 1'700'000'000'000;
    EXPECT_TRUE(v.matches(state, sender, v.class_session_id, 2, now));
    EXPECT_FALSE(v.matches(state, sender, v.class_session_id, 3, now));
    EXPECT_FALSE(v.matches(state, sender, Id::random(), 2, now));
    auto older = state;
    // The state has moved on to control epoch 5 while the view was sent under 4, so the view is
    // out of date.
    older.control_epoch = *core::uint63::make(5);
    EXPECT_FALSE(v.matches(older, sender, v.class_session_id, 2, now));
    EXPECT_FALSE(v.matches(state, sender, v.class_session_id, 2, 1'900'000'000'000));  // lease expired
}
