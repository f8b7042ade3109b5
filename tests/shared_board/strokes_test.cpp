// The shared ink reaches the board as what changed since the last reconcile. Over
// random edits of the ink (strokes added, removed, moved, reordered, put on other
// pages, their points arriving, strokes drawn here, parents coming and going) the
// board and the ink state end each step as the whole stroke list leaves them.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "board/fixture.hpp"
#include "shared_board/ids.hpp"
#include "workspace/cloud_scene/cloud_scene.hpp"
#include "workspace/cloud_scene/strokes.hpp"

namespace {

using namespace workspace::cloud_scene;
using scene::BoardObject;
using scene::Content;
using shared_board_test::id_n;

// The test's ids lie in separate ranges: strokes take 1 to 12, pages 700 to 702 and these fixed
// ids 800 and up, so no random edit can hit a material, a page or LOCAL by accident.
const core::Uuid ME = id_n(900);
const core::Uuid PEER = id_n(901);
const core::Uuid PICTURE = id_n(800);  // a material strokes are attached to
const core::Uuid PDF = id_n(801);      // a material with pages
const core::Uuid GONE = id_n(802);     // a parent that is never on the board
const core::Uuid LOCAL = id_n(803);    // a stroke of the board alone

// Takes position and size only. Where a stroke stands among the others comes from ink.sort_key in
// whole_list.
scene::Rect rect_of(const model::Placement& p) { return scene::Rect{p.x, p.y, p.width, p.height}; }

std::vector<scene::Vec2> board_points(const std::vector<model::Point>& points) {
    std::vector<scene::Vec2> out;
    for (const auto& p : points) out.push_back({p.x, p.y});
    return out;
}

// The whole stroke list, worked out from nothing: the reference the changes must match.
struct Whole {
    std::vector<BoardObject> list;
    // Wider than the list: it also holds strokes that are known but can't be shown now, such as
    // one whose points haven't arrived or whose parent is missing.
    std::unordered_set<core::Uuid> live;
    // Counts the heads left out because their parent isn't on the board. A stroke left out because
    // its page can't be found isn't counted.
    std::size_t detached = 0;
};
// Reads the ink without changing it, and the board for two things: whether a parent is there, and
// which strokes already shown must stay while their points are missing. An empty result from pages
// means the page list isn't known yet.
Whole whole_list(const InkState& ink, const scene::Board& b,
                 const std::function<std::optional<std::vector<core::Uuid>>(const core::Uuid&)>& pages) {
    Whole out;
    // Strokes known from the last applied step count as live even if their head has gone since, so
    // this must be read before the caller clears known_strokes.
    std::unordered_set<core::Uuid> live(ink.known_strokes.begin(), ink.known_strokes.end());
    for (const auto& [id, h] : ink.heads) live.insert(id);
    for (const auto& [id, c] : ink.pending_creates) live.insert(id);
    // Points into ink.archive, which stays as it is for the whole call. It remains null unless a
    // restore is being written and its head is in the archive.
    const std::pair<const core::Uuid, model::Head>* restored = nullptr;
    if (ink.history_write)
        if (const auto* r = std::get_if<InkJob::Restore>(&ink.history_write->job.value))
            if (auto a = ink.archive.find(r->id); a != ink.archive.end()) {
                restored = &*a;
                live.insert(r->id);
            }
    std::vector<std::pair<std::pair<std::int32_t, core::Uuid>, BoardObject>> list;
    // Adds one stroke that has a head, or leaves it out at the first condition that fails. The
    // checks run from the stroke's own state to its parent, so a stroke without points is never
    // counted as detached.
    auto take_head = [&](const core::Uuid& id, const model::Head& head) {
        // The loop over pending_creates below lists these, so taking the head as well would put
        // the same id in the list twice.
        if (ink.pending_creates.contains(id)) return;
        model::Placement placement = head.placement;
        if (auto c = ink.pending_changes.find(id); c != ink.pending_changes.end()) {
            // A pending change without a placement is a removal asked for here. It hides the
            // stroke while the head still exists.
            if (!c->second) return;
            placement = *c->second;
        }
        auto content = ink.content.find(id);
        if (content == ink.content.end() || !content->second) return;
        std::optional<scene::Attachment> attachment;
        if (head.parent_id) {
            if (!b.model.doc.get(*head.parent_id)) {
                // Adds 1 only for a stroke among the heads; one that exists just as a restore in
                // progress is left out without being counted.
                out.detached += ink.heads.contains(id);
                return;
            }
            std::optional<std::uint64_t> page;
            if (head.page_id) {
                auto ids = pages(*head.parent_id);
                // With no page list the iterator is an empty one that must not be compared; the
                // test of ids on the next line comes first for that reason.
                auto at = ids ? std::find(ids->begin(), ids->end(), *head.page_id) : std::vector<core::Uuid>::iterator{};
                if (!ids || at == ids->end()) return;
                // The board knows a page by its index, the head by its id. With pages 700, 701 and
                // 702 known, a head on 701 gets page 1.
                page = static_cast<std::uint64_t>(at - ids->begin());
            }
            const auto base = head.base_size.value_or(head.size);
            attachment = scene::Attachment{*head.parent_id, page, {base.x, base.y}};
        }
        auto points = std::make_shared<const std::vector<scene::Vec2>>(board_points(*content->second));
        // The id is the second half of the key, so strokes with equal sort keys still have one
        // fixed order, whatever order the maps are walked in.
        list.push_back({{ink.sort_key(id), id},
                        BoardObject{id, std::string(texts::INK_STROKE_NAME), attachment,
                                    Content::Ink{points, {head.size.x, head.size.y}, head.color, head.width},
                                    rect_of(placement)}});
    };
    // A stroke being restored is drawn from its archived head even if a live head exists. The next
    // line covers the case without a live head, so it is taken once either way.
    for (const auto& [id, head] : ink.heads) take_head(id, restored && restored->first == id ? restored->second : head);
    if (restored && !ink.heads.contains(restored->first)) take_head(restored->first, restored->second);
    for (const auto& [id, create] : ink.pending_creates) {
        auto c = ink.pending_changes.find(id);
        // A stroke drawn here gets its placement from the pending change, not from the drawn
        // frame. Without a change, or with a removal, it isn't listed.
        if (c == ink.pending_changes.end() || !c->second) continue;
        const auto& d = create.drawn;
        std::optional<scene::Attachment> attachment;
        if (d.parent_id) {
            const auto base = d.base_size.value_or(d.size);
            // Neither the parent nor the page is looked up here, unlike for heads: the stroke
            // already carries a page index, and it is listed even if its parent isn't on the
            // board.
            attachment = scene::Attachment{*d.parent_id, d.page_index, {base.x, base.y}};
        }
        auto points = std::make_shared<const std::vector<scene::Vec2>>(board_points(d.points ? *d.points : std::vector<model::Point>{}));
        list.push_back({{ink.sort_key(id), id},
                        BoardObject{id, "笔迹", attachment, Content::Ink{points, {d.size.x, d.size.y}, d.color, d.width},
                                    rect_of(*c->second)}});
    }
    // Keeps strokes already on the board whose head is known but whose points aren't, for example
    // when a removal was put off and the head then came back without points. They stay as they are
    // but take their current sort key. LOCAL has no head and so never gets in.
    for (const auto& o : b.model.doc.objects) {
        if (std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.second.id == o.id; }) ||
            !ink.heads.contains(o.id) || ink.content.contains(o.id))
            continue;
        // A removal asked for here wins over keeping the old picture of the stroke.
        if (auto c = ink.pending_changes.find(o.id); c != ink.pending_changes.end() && !c->second) continue;
        list.push_back({{ink.sort_key(o.id), o.id}, o});
    }
    // Compares the keys alone; ids are unique in the list, so no two entries are equal.
    std::sort(list.begin(), list.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (auto& [key, o] : list) out.list.push_back(std::move(o));
    out.live = std::move(live);
    return out;
}

// Writes the board as text, so that a failed comparison shows which stroke differs. Objects keep
// their board order, which makes a wrong stacking a difference too. Only what is written here
// takes part in the comparison, so a new property of strokes is checked only once it is added.
std::string describe(const scene::Board& b) {
    std::string out;
    for (const auto& o : b.model.doc.objects) {
        out += o.id.to_string().substr(28) + " " + o.name;
        if (o.attachment) out += " on " + o.attachment->parent.to_string().substr(28) + "/" +
                                 (o.attachment->page ? std::to_string(*o.attachment->page) : "-");
        out += " " + std::to_string(o.rect.x) + "," + std::to_string(o.rect.y) + "," + std::to_string(o.rect.width);
        if (const auto* ink = o.content.as<Content::Ink>()) {
            out += " points";
            if (ink->points)
                for (const auto& p : *ink->points) out += " " + std::to_string(p.x);
            out += " color " + std::to_string(ink->color);
        }
        out += "\n";
    }
    // Equal unordered sets may be walked in different orders, so the ids are sorted before they
    // are written.
    auto sorted = [](const std::unordered_set<core::Uuid>& s) {
        std::vector<core::Uuid> v(s.begin(), s.end());
        std::sort(v.begin(), v.end());
        std::string t;
        for (const auto& id : v) t += id.to_string().substr(28) + " ";
        return t;
    };
    out += "shared " + sorted(b.shared_strokes) + "\neditable " + sorted(b.editable_strokes) + "\norder ";
    for (const auto& id : b.shared_stroke_order) out += id.to_string().substr(28) + " ";
    // The number of undo steps is compared as well, so a reconcile that adds to the history on one
    // side alone shows up.
    out += "\nhistory " + std::to_string(b.model.doc.undo.size());
    return out;
}

TEST(StrokeProjection, ChangesLeaveTheBoardAsTheWholeListDoes) {
    auto& app = board_test::app();
    auto media = app.create<scene::media::MediaSession>(
        [](gui::Context<scene::media::MediaSession>& cx) { return scene::media::MediaSession::create(cx); });
    auto make_board = [&] {
        return app.create<scene::Board>([&](gui::Context<scene::Board>& cx) { return scene::Board::create(media, cx); });
    };
    // The fixed seed makes a failing run and step come up again with the same standard library.
    // Adding or removing a call of pick shifts all later choices.
    std::mt19937 rng(20261219);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const std::vector<core::Uuid> pdf_pages{id_n(700), id_n(701), id_n(702)};

    for (int run = 0; run < 40; ++run) {
        auto whole = make_board(), changed = make_board();
        InkState ink_whole, ink_changed;
        // Lives as long as the run, so each step builds on the ones before, while whole_list
        // starts from nothing every time.
        StrokeProjection projection;
        bool pages_known = false;
        std::set<core::Uuid> materials{PICTURE, PDF};
        std::uint64_t revision = 0;
        // Reads pages_known by reference, so flipping it takes effect in the same step for both
        // sides.
        auto pages = [&](const core::Uuid& id) -> std::optional<std::vector<core::Uuid>> {
            if (id != PDF || !pages_known) return std::nullopt;
            return pdf_pages;
        };
        // Changes that aren't shared ink go to both boards through here, leaving the way strokes
        // arrive as the only difference between them.
        auto boards = [&](const std::function<void(scene::Board&, gui::Context<scene::Board>&)>& f) {
            for (auto* b : {&whole, &changed}) b->update(f);
        };
        auto show_materials = [&] {
            std::vector<scene::SceneItem> items;
            for (const auto& id : materials)
                items.push_back(scene::SceneItem{id, {10, 10, 400, 300}, 1, scene::SceneItem::File{id}, "material"});
            boards([&](scene::Board& b, gui::Context<scene::Board>& cx) { b.apply_scene_objects(items, true, {}, cx); });
        };
        show_materials();
        // A stroke of this board alone, which keeps its place among the shared ones.
        boards([&](scene::Board& b, gui::Context<scene::Board>&) {
            b.model.doc.objects.push_back(BoardObject{LOCAL, "local", std::nullopt,
                                                      Content::Ink{std::make_shared<const std::vector<scene::Vec2>>(), {1, 1}, 0, 1},
                                                      {0, 0, 5, 5}});
        });
        InkAccess access{true, ME, false};

        for (int step = 0; step < 80; ++step) {
            // With only twelve ids, edits meet the same stroke again and again, which brings up
            // combinations such as a removal asked for while a new head arrives.
            const core::Uuid id = id_n(1 + pick(12));
            auto placement = [&] {
                return model::Placement{float(pick(50)), float(pick(50)), float(10 + pick(20)), float(10 + pick(20)),
                                        pick(6)};
            };
            // Gives one to three points. The result is shared by pointer, so both ink states hold
            // the same points.
            auto points = [&] {
                auto p = std::make_shared<std::vector<model::Point>>();
                for (int i = 0, n = 1 + pick(3); i < n; ++i) p->push_back({float(pick(30)), float(pick(30))});
                return Points(p);
            };
            // Each of the four cases is equally likely. A page is given only with the PDF, and
            // GONE yields the strokes that end up detached.
            auto parent = [&]() -> std::pair<std::optional<core::Uuid>, std::optional<core::Uuid>> {
                switch (pick(4)) {
                    case 0: return {std::nullopt, std::nullopt};
                    case 1: return {PICTURE, std::nullopt};
                    case 2: return {PDF, pdf_pages[std::size_t(pick(3))]};
                    default: return {GONE, std::nullopt};
                }
            };
            // One edit, made to both ink states alike.
            const int op = pick(14);
            SCOPED_TRACE("run " + std::to_string(run) + " step " + std::to_string(step) + " edit " + std::to_string(op) +
                         " of stroke " + id.to_string().substr(28));
            // Random values must be drawn before the lambda is made and captured by copy. It runs
            // once for each ink state, so a pick inside it would give the two different edits. It
            // stays empty for edits that don't touch the ink.
            std::function<void(InkState&)> edit;
            switch (op) {
                case 0:
                case 1: {  // a stroke's head arrives, with or without its points
                    model::Head h{id, pick(2) ? ME : PEER, placement(), {20, 20}, float(1 + pick(3)),
                                  std::uint32_t(pick(5)), std::to_string(++revision), {}, {}, std::nullopt};
                    std::tie(h.parent_id, h.page_id) = parent();
                    const bool with_points = pick(3) != 0;
                    auto p = points();
                    edit = [=](InkState& ink) {
                        ink.heads[id] = h;
                        // Without new points, earlier ones stay if there are any; otherwise the
                        // stroke waits for edit 2.
                        if (with_points) ink.content[id] = p;
                    };
                    break;
                }
                case 2: {  // the points of a stroke arrive
                    auto p = points();
                    edit = [=](InkState& ink) {
                        if (ink.heads.contains(id) && !ink.content.contains(id)) ink.content[id] = p;
                    };
                    break;
                }
                case 3:  // a stroke is removed
                    // Pending changes, known strokes and the archive are left alone, so a head
                    // that returns under this id still meets an old pending change.
                    edit = [=](InkState& ink) {
                        ink.heads.erase(id);
                        ink.content.erase(id);
                    };
                    break;
                case 4: {  // moved or reordered here, or its removal asked for
                    std::optional<model::Placement> to;
                    // One time in four the change stays empty, which stands for a removal. The id
                    // needn't have a head; the change then waits for one.
                    if (pick(4)) to = placement();
                    edit = [=](InkState& ink) { ink.pending_changes[id] = to; };
                    break;
                }
                case 5:  // the change is written
                    edit = [=](InkState& ink) {
                        auto c = ink.pending_changes.find(id);
                        if (c == ink.pending_changes.end()) return;
                        // A written placement moves into the head before the change is dropped, so
                        // the stroke stays where it was put. An empty change is just dropped and
                        // leaves the head, so the stroke can show again.
                        if (auto h = ink.heads.find(id); h != ink.heads.end() && c->second) h->second.placement = *c->second;
                        ink.pending_changes.erase(c);
                    };
                    break;
                case 6: {  // moved, reordered or put on another page by someone else
                    auto to = placement();
                    auto page = pdf_pages[std::size_t(pick(3))];
                    const bool turn = pick(2);
                    edit = [=](InkState& ink) {
                        auto h = ink.heads.find(id);
                        if (h == ink.heads.end()) return;
                        // The page changes only for a stroke on the PDF; for any other the edit
                        // falls back to a move.
                        if (turn && h->second.parent_id == PDF) h->second.page_id = page;
                        else h->second.placement = to;
                        // The lambda holds the counter from before the increment below. With
                        // revision at 4 it writes "5" and the counter then becomes 5, so the next
                        // head gets "6".
                        h->second.revision = std::to_string(revision + 1);
                    };
                    ++revision;
                    break;
                }
                case 7: {  // drawn here
                    auto p = points();
                    auto at = placement();
                    auto [on, page] = parent();
                    std::optional<std::size_t> page_index;
                    if (page) page_index = std::size_t(std::find(pdf_pages.begin(), pdf_pages.end(), *page) - pdf_pages.begin());
                    edit = [=](InkState& ink) {
                        if (ink.heads.contains(id) || ink.pending_creates.contains(id)) return;
                        DrawnStroke drawn{at, {20, 20}, 2, 7, p, on, page_index, std::nullopt};
                        ink.pending_creates[id] = PendingCreate{control::Json::object(), drawn};
                        // Needed for the stroke to show: a pending create without a pending change
                        // isn't listed.
                        ink.pending_changes[id] = at;
                        ink.known_strokes.insert(id);
                    };
                    break;
                }
                case 8:  // a stroke drawn here is confirmed
                    // The pending change is kept and goes on overriding the frame now in the head.
                    // The head gets no page id, so a stroke drawn on a page is then attached to
                    // the parent as a whole, and one drawn on GONE now counts as detached.
                    edit = [=](InkState& ink) {
                        auto c = ink.pending_creates.find(id);
                        if (c == ink.pending_creates.end()) return;
                        const auto& d = c->second.drawn;
                        ink.heads[id] = model::Head{id, ME, d.frame, d.size, d.width, d.color, "c", d.parent_id, std::nullopt,
                                                    d.base_size};
                        ink.content[id] = d.points;
                        ink.pending_creates.erase(c);
                    };
                    break;
                case 9: {  // a removed stroke is being restored
                    model::Head h{id, ME, placement(), {20, 20}, 2, 3, "a", std::nullopt, std::nullopt, std::nullopt};
                    auto p = points();
                    const bool drop = pick(2);
                    edit = [=](InkState& ink) {
                        if (drop) {
                            // Only the write is dropped. The archived head and the points stay,
                            // but without the write the archive no longer shows the stroke.
                            ink.history_write.reset();
                            return;
                        }
                        ink.archive[id] = h;
                        if (!ink.content.contains(id)) ink.content[id] = p;
                        ink.history_write = HistoryWrite{InkJob{InkJob::Restore{id, "a", h.placement}}};
                    };
                    break;
                }
                case 10:  // the PDF's page list becomes known, or a material comes or goes
                    if (pick(2)) {
                        pages_known = !pages_known;
                    } else {
                        const auto m = pick(2) ? PICTURE : PDF;
                        // erase returns 0 when the material was absent, in which case it is put
                        // back.
                        if (!materials.erase(m)) materials.insert(m);
                        show_materials();
                    }
                    break;
                case 11:  // who may write changes
                    access = InkAccess{pick(4) != 0, pick(3) ? std::optional(ME) : std::nullopt, pick(4) == 0};
                    break;
                case 12:  // a material brought to the front here
                    boards([&](scene::Board& b, gui::Context<scene::Board>&) { b.model.doc.bring_to_front(PICTURE); });
                    break;
                default:  // nothing changed
                    break;
            }
            if (edit) {
                edit(ink_whole);
                edit(ink_changed);
            }
            // A gesture puts the strokes off; the editable ones are taken all the same.
            const bool deferred = pick(8) == 0;

            // The reference side: the list is worked out afresh and handed over whole.
            whole.update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
                auto [list, live, detached] = whole_list(ink_whole, b, pages);
                std::unordered_set<core::Uuid> editable;
                if (access.can_write)
                    for (const auto& s : live)
                        if (ink_whole.is_own(s, access.me, access.teacher)) editable.insert(s);
                // Comes before the return for a put-off step, so access is current even during a
                // gesture.
                b.set_ink_access(access.can_write, editable, cx);
                if (deferred) return;
                // These fields describe what was last applied, so a put-off step leaves them
                // alone. They are filled from the list before it is moved into the board below.
                ink_whole.board_order.clear();
                ink_whole.known_strokes.clear();
                for (const auto& o : list) {
                    ink_whole.board_order.push_back(o.id);
                    ink_whole.known_strokes.insert(o.id);
                }
                ink_whole.detached_strokes = detached;
                b.apply_shared_strokes(std::move(list), live, cx);
            });
            // The side under test has the same split: update and access run at every step, and
            // only applying the strokes is put off. Changes from put-off steps must therefore
            // still reach the board at a later one.
            changed.update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
                const StrokeBoard lookups{[&](const core::Uuid& s) { return b.model.doc.get(s); }, pages};
                projection.update(ink_changed, lookups, access);
                projection.apply_access(access.can_write, b, cx);
                if (!deferred) projection.apply_strokes(ink_changed, b, cx);
            });

            // Checked after put-off steps too. ASSERT ends the test at the first difference, so no
            // later step runs from states that have already parted.
            ASSERT_EQ(describe(changed.read()), describe(whole.read()));
            ASSERT_EQ(ink_changed.board_order, ink_whole.board_order);
            ASSERT_EQ(ink_changed.known_strokes, ink_whole.known_strokes);
            ASSERT_EQ(ink_changed.detached_strokes, ink_whole.detached_strokes);
        }
    }
}

}  // namespace
