/*
 * Holds the operations on a board: adding, removing, reordering, paging, placing, hit testing and
 * undo. The objects vector is also the stacking order, with the last object on top. An attached
 * object keeps its rect in its parent's own units, and frame() converts it to board coordinates or
 * reports that it is not shown. Edits push an entry on the undo stack and clear redo;
 * step_history() moves entries between the two stacks. Page changes only raise the revision.
 * Resource queries search the board and both stacks, since an undo can bring a removed object
 * back.
 */
#include "scene/model.hpp"

// GCC 12 misreads the history entries' variant of vectors as maybe uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <algorithm>

namespace scene {

namespace {

// Ids missing from the order go last and keep their relative order, as the sort is stable. With
// the order a, b, c, the objects c, x, a get the keys 2, 3, 0 and become a, c, x.
void sort_by(std::vector<BoardObject>& objects, const std::vector<Id>& order) {
    if (objects.size() < 2) return;
    std::unordered_map<Id, std::size_t> pos;
    for (std::size_t i = 0; i < order.size(); ++i) pos.emplace(order[i], i);
    auto key = [&](const BoardObject& o) {
        auto it = pos.find(o.id);
        return it == pos.end() ? order.size() : it->second;
    };
    std::stable_sort(objects.begin(), objects.end(),
                     [&](const BoardObject& a, const BoardObject& b) { return key(a) < key(b); });
}

// Callers must check first that the two overlap: for spans 0 to 10 and 20 to 25 the width comes
// out as -10, not as an empty result.
std::optional<Rect> overlap_part(const Rect& t, const Rect& p) {
    float l = std::max(t.x, p.x), top = std::max(t.y, p.y);
    float r = std::min(t.x + t.width, p.x + p.width), b = std::min(t.y + t.height, p.y + p.height);
    return Rect{l, top, r - l, b - top};
}

}  // namespace

bool BoardHistoryEntry::names_any(const std::unordered_set<Id>& ids) const {
    auto hit = [&](const BoardObject& o) {
        return ids.contains(o.id) || (o.attachment && ids.contains(o.attachment->parent));
    };
    if (auto* a = std::get_if<Added>(&value)) return hit(a->object);
    if (auto* r = std::get_if<Removed>(&value))
        return std::any_of(r->objects.begin(), r->objects.end(), [&](const auto& p) { return hit(p.second); });
    if (auto* m = std::get_if<Moved>(&value)) return ids.contains(m->id);
    // bring_to_front() records the whole board, so such an entry names each object that was on it
    // at that time, not just the one moved.
    const auto& r = std::get<Reordered>(value);
    return std::any_of(r.before.begin(), r.before.end(), [&](const Id& id) { return ids.contains(id); });
}

// The pointer leads into the objects vector, so adding, removing or reordering objects makes it
// invalid or points it at another object.
const BoardObject* BoardDoc::get(const Id& id) const {
    for (const auto& o : objects)
        if (o.id == id) return &o;
    return nullptr;
}

BoardObject* BoardDoc::get(const Id& id) {
    for (auto& o : objects)
        if (o.id == id) return &o;
    return nullptr;
}

Id BoardDoc::add(BoardObject object) {
    Id id = object.id;
    // The history takes its copy before the object is moved into the list; the other way round it
    // would store an emptied one.
    undo.push_back({BoardHistoryEntry::Added{object}});
    objects.push_back(std::move(object));
    redo.clear();
    ++revision;
    return id;
}

void BoardDoc::remove(const Id& id) {
    pdf_views.erase(id);
    BoardHistoryEntry::Removed entry;
    // Indices are those before the removal, in rising order, so undo can insert them front to
    // back. Removing b from a, b, c, d with d attached to it records 1 and 3; undo turns a, c into
    // a, b, c and then a, b, c, d.
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const auto& o = objects[i];
        if (o.id == id || (o.attachment && o.attachment->parent == id)) entry.objects.emplace_back(i, o);
    }
    if (entry.objects.empty()) return;
    std::erase_if(objects, [&](const BoardObject& o) { return o.id == id || (o.attachment && o.attachment->parent == id); });
    undo.push_back({std::move(entry)});
    redo.clear();
    ++revision;
}

void BoardDoc::bring_to_front(const Id& id) {
    if (objects.empty() || !get(id)) return;
    BoardHistoryEntry::Reordered entry;
    for (const auto& o : objects) entry.before.push_back(o.id);
    auto moving = [&](const BoardObject& o) { return o.id == id || (o.attachment && o.attachment->parent == id); };
    // The object and those attached to it move to the end, which is the top, and both groups keep
    // their inner order: a, b, a1, c with a1 attached to a becomes b, c, a, a1.
    std::stable_partition(objects.begin(), objects.end(), [&](const BoardObject& o) { return !moving(o); });
    for (const auto& o : objects) entry.after.push_back(o.id);
    undo.push_back({std::move(entry)});
    redo.clear();
    ++revision;
}

void BoardDoc::set_page(const Id& id, std::uint64_t page) {
    pdf_views.erase(id);
    auto* o = get(id);
    if (!o) return;
    auto* pdf = o->content.as<Content::Pdf>();
    if (!pdf || !pdf->pages || pdf->pages->empty()) return;
    const auto& pages = *pdf->pages;
    std::uint64_t n = std::min<std::uint64_t>(page, pages.size() - 1);
    // The scale of the page shown now is carried over to the new one. A 600 by 800 page shown 300
    // wide gives k = 0.5, so an 800 by 600 page becomes 400 by 300. Both page numbers are limited
    // to the last page.
    float k = o->rect.width / pages[std::min<std::uint64_t>(pdf->page, pages.size() - 1)].first;
    pdf->page = n;
    o->rect.width = pages[n].first * k;
    o->rect.height = pages[n].second * k;
    ++revision;
}

namespace {

// The target on a parent already found: frame() finds it once for both.
std::optional<Rect> target_on(const BoardDoc& doc, const BoardObject& parent, std::optional<std::uint64_t> page) {
    // A PDF takes only attachments that name a page, and other parents only those that name none.
    // With a stored view the page lies where the view puts it; without one, just the current page
    // is shown and it fills the parent's rect.
    if (const auto* pdf = parent.content.as<Content::Pdf>()) {
        if (!page) return std::nullopt;
        auto view = doc.pdf_views.find(parent.id);
        if (view != doc.pdf_views.end()) {
            auto r = view->second.page_rect(*page, parent.rect);
            if (!r || !r->overlaps(parent.rect)) return std::nullopt;
            return r;
        }
        if (*page != pdf->page) return std::nullopt;
        return parent.rect;
    }
    if (page) return std::nullopt;
    return parent.rect;
}

}  // namespace

std::optional<Rect> BoardDoc::parent_frame(const Id& parent_id, std::optional<std::uint64_t> page) const {
    const auto* parent = get(parent_id);
    if (!parent) return std::nullopt;
    return target_on(*this, *parent, page);
}

std::optional<Rect> BoardDoc::frame(const BoardObject& object) const {
    if (!object.attachment) return object.rect;
    const auto& a = *object.attachment;
    const auto* parent = get(a.parent);
    if (!parent) return std::nullopt;
    auto t = target_on(*this, *parent, a.page);
    if (!t) return std::nullopt;
    Vec2 base = a.base;
    if (const auto* pdf = parent->content.as<Content::Pdf>(); pdf && a.page) {
        if (!pdf->pages || *a.page >= pdf->pages->size()) return std::nullopt;
        base = {(*pdf->pages)[*a.page].first, (*pdf->pages)[*a.page].second};
    }
    const Rect& p = parent->rect;
    if (!p.overlaps(*t)) return std::nullopt;
    // For a base of 600 by 800 shown at (100, 50) as 300 by 400, both scales are 0.5, and a rect
    // at (60, 80) sized 20 by 40 lands at (130, 90) sized 10 by 20.
    float sx = t->width / base.x, sy = t->height / base.y;
    Rect r{t->x + object.rect.x * sx, t->y + object.rect.y * sy, object.rect.width * sx, object.rect.height * sy};
    Rect v = *overlap_part(*t, p);
    // An object that merely touches the edge of the visible part counts as not shown. One partly
    // inside is returned whole, without clipping.
    if (r.x >= v.x + v.width || r.y >= v.y + v.height || v.x >= r.x + r.width || v.y >= r.y + r.height)
        return std::nullopt;
    return r;
}

std::optional<Id> BoardDoc::hit_test(Vec2 p, bool include_ink) const {
    // Attached objects mostly come in runs on one parent's page: a page not shown (a
    // PDF's other pages) or a parent not on the board is found once for the run.
    std::optional<std::pair<Id, std::optional<std::uint64_t>>> hidden;
    // Runs from the end of the list, so the topmost object under the point wins.
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
        const auto& o = *it;
        if (!include_ink && o.content.is<Content::Ink>()) continue;
        if (o.attachment) {
            std::pair<Id, std::optional<std::uint64_t>> target{o.attachment->parent, o.attachment->page};
            if (hidden && *hidden == target) continue;
            const auto* parent = get(o.attachment->parent);
            auto t = parent ? target_on(*this, *parent, o.attachment->page) : std::nullopt;
            if (!t) {
                // Without a target there is no frame either.
                hidden = std::move(target);
                continue;
            }
            // Only the part over the visible part of its parent takes the pointer.
            if (parent->rect.overlaps(*t) && !overlap_part(*t, parent->rect)->contains(p)) continue;
        }
        auto f = frame(o);
        if (f && f->contains(p)) return o.id;
    }
    return std::nullopt;
}

void BoardDoc::step_history(bool is_redo) {
    auto& from = is_redo ? redo : undo;
    auto& to = is_redo ? undo : redo;
    if (from.empty()) return;
    // The entry holds both directions, so the same one moves to the other stack. The other stack
    // is not cleared, unlike after a new edit.
    BoardHistoryEntry entry = std::move(from.back());
    from.pop_back();
    std::visit(
        [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, BoardHistoryEntry::Added>) {
                if (is_redo) objects.push_back(e.object);
                else std::erase_if(objects, [&](const BoardObject& o) { return o.id == e.object.id; });
                // Turns the PDF to the page the object is attached to, so the step is visible
                // there. set_page() writes no history, so the stacks stay as they are.
                if (e.object.attachment && e.object.attachment->page)
                    set_page(e.object.attachment->parent, *e.object.attachment->page);
            } else if constexpr (std::is_same_v<E, BoardHistoryEntry::Removed>) {
                if (is_redo) {
                    std::unordered_set<Id> ids;
                    for (const auto& [i, o] : e.objects) ids.insert(o.id);
                    std::erase_if(objects, [&](const BoardObject& o) { return ids.contains(o.id); });
                } else {
                    // The index is limited to the current size, so an object whose old place is
                    // past the end is appended.
                    for (const auto& [i, o] : e.objects)
                        objects.insert(objects.begin() + static_cast<std::ptrdiff_t>(std::min(i, objects.size())), o);
                }
            } else if constexpr (std::is_same_v<E, BoardHistoryEntry::Moved>) {
                if (auto* o = get(e.id)) o->rect = is_redo ? e.after : e.before;
            } else {
                sort_by(objects, is_redo ? e.after : e.before);
            }
        },
        entry.value);
    to.push_back(std::move(entry));
    ++revision;
}

namespace {

// The resource an object shows: a PDF's document, a picture's or video's file, a web
// page's link, a stroke's own bitmap; a call tile has none.
std::optional<Id> resource_of(const BoardObject& o) {
    return std::visit(
        [&](const auto& c) -> std::optional<Id> {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, Content::Pdf>) return c.document;
            else if constexpr (std::is_same_v<C, Content::Image>) return c.image;
            else if constexpr (std::is_same_v<C, Content::Video>) return c.video;
            else if constexpr (std::is_same_v<C, Content::Web>) return c.link;
            else if constexpr (std::is_same_v<C, Content::Ink>) return o.id;
            else return std::nullopt;
        },
        o.content.value);
}

// Whether `f` holds for an object of the board or of an undo or redo entry; stops at the first.
template <class F>
bool any_held(const BoardDoc& doc, F&& f) {
    for (const auto& o : doc.objects)
        if (f(o)) return true;
    for (const auto* stack : {&doc.undo, &doc.redo})
        for (const auto& e : *stack) {
            // Moved and reordered entries hold ids rather than objects, so they add nothing to the
            // search.
            if (auto* a = std::get_if<BoardHistoryEntry::Added>(&e.value); a && f(a->object)) return true;
            if (auto* r = std::get_if<BoardHistoryEntry::Removed>(&e.value))
                for (const auto& [i, o] : r->objects)
                    if (f(o)) return true;
        }
    return false;
}

}  // namespace

std::unordered_set<Id> BoardDoc::referenced_resources() const {
    std::unordered_set<Id> out;
    any_held(*this, [&](const BoardObject& o) {
        if (auto r = resource_of(o)) out.insert(*r);
        // Returning false keeps the search going, so it visits every held object instead of
        // stopping at the first.
        return false;
    });
    return out;
}

bool BoardDoc::references(const Id& id) const {
    // An object without a resource gives an empty optional, which equals no id.
    return any_held(*this, [&](const BoardObject& o) { return resource_of(o) == id; });
}

// Pairs each shown page with its place on the board: the visible pages of a stored view, or else
// the current page over the whole rect. An object that is not a PDF gives an empty list.
std::vector<std::pair<std::uint64_t, Rect>> page_rects(const BoardDoc& doc, const BoardObject& object) {
    const auto* pdf = object.content.as<Content::Pdf>();
    if (!pdf) return {};
    if (auto it = doc.pdf_views.find(object.id); it != doc.pdf_views.end()) return it->second.visible_pages(object.rect);
    return {{pdf->page, object.rect}};
}

}  // namespace scene
