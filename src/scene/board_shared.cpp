// What the shared board does to the board: replicated objects and strokes, their
// content, the permissions, and the questions of its settle check.
#include <algorithm>

#include "scene/board.hpp"

namespace scene {

namespace {

// Replicated objects take the item order within the list positions they occupy.
void reorder(std::vector<BoardObject>& objects, const std::vector<Id>& order) {
    // For objects A, x, B, C and the order C, A, B the slots are 0, 2 and 3, and the result is C,
    // x, A, B: an object not in the order stays where it is. An id repeated in the order keeps its
    // first rank.
    std::unordered_map<Id, std::size_t> rank;
    rank.reserve(order.size());
    for (const auto& id : order) rank.emplace(id, rank.size());
    // The positions the ordered objects hold, and which object (first of its id) goes
    // to each in turn.
    std::vector<std::size_t> slots;
    // objects.size() stands for "not on the board". Ids of the order that match no object keep
    // this value and are passed over when the objects are collected.
    std::vector<std::size_t> first(order.size(), objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
        auto r = rank.find(objects[i].id);
        if (r == rank.end()) continue;
        slots.push_back(i);
        if (first[r->second] == objects.size()) first[r->second] = i;
    }
    // Without repeated ids every slot is written again, so the objects can be moved.
    const auto placed = static_cast<std::size_t>(
        std::count_if(first.begin(), first.end(), [&](std::size_t i) { return i < objects.size(); }));
    // With a repeated id there are more slots than collected objects, and the last slots keep what
    // they hold. Those objects must still be intact, so copies are taken in that case.
    const bool move = placed == slots.size();
    std::vector<BoardObject> copies;
    copies.reserve(slots.size());
    for (auto i : first)
        if (i < objects.size()) copies.push_back(move ? std::move(objects[i]) : objects[i]);
    for (std::size_t k = 0; k < slots.size() && k < copies.size(); ++k) objects[slots[k]] = std::move(copies[k]);
}

// Removes an entry as a whole as soon as it names one of the ids, from undo and redo alike, so
// stepping through the local history does not touch replicated items.
void prune_history(BoardDoc& doc, const std::unordered_set<Id>& ids) {
    for (auto* stack : {&doc.undo, &doc.redo})
        std::erase_if(*stack, [&](const BoardHistoryEntry& e) { return e.names_any(ids); });
}

}  // namespace

// Brings the board in line with the full list of shared items: it removes what is no longer
// listed, updates what is there, appends what is new and then restores the common order.
// shared_objects holds the previous list until near the end, because the removals and the history
// pruning are worked out from it.
void Board::apply_scene_objects(const std::vector<SceneItem>& items, bool is_editable,
                                const std::unordered_map<Id, Publisher>& publishers, gui::Context<Board>& cx) {
    editable = is_editable;
    std::unordered_set<Id> d;
    for (const auto& it : items) d.insert(it.id);
    std::unordered_set<Id> e;
    for (const auto& id : shared_objects)
        if (!d.contains(id)) e.insert(id);
    // A drag ends when its object has left the list or the board may no longer be edited. This has
    // to come before the loop below reads the gesture to protect the dragged object.
    if (auto* mv = std::get_if<Gesture::Move>(&model.gesture.value))
        if (e.contains(mv->id) || (!editable && d.contains(mv->id))) model.gesture.value = Gesture::Idle{};
    if (model.selection && e.contains(*model.selection)) model.selection.reset();
    std::erase_if(model.doc.objects, [&](const BoardObject& o) {
        // Whatever is attached to a removed object goes with it. Shared strokes lost this way are
        // counted, since their own list did not ask for their removal.
        const bool gone = e.contains(o.id) || (o.attachment && e.contains(o.attachment->parent));
        shared_strokes_lost += gone && shared_strokes.contains(o.id);
        return gone;
    });
    for (const auto& id : e) model.doc.pdf_views.erase(id);
    // Old and new ids together, so entries about objects that have just left are pruned as well.
    std::unordered_set<Id> named = shared_objects;
    named.insert(d.begin(), d.end());
    prune_history(model.doc, named);
    const Gesture::Move* moving = std::get_if<Gesture::Move>(&model.gesture.value);
    for (const auto& item : items) {
        std::optional<Content> live;
        if (const auto* l = std::get_if<SceneItem::Live>(&item.kind)) {
            auto p = publishers.find(l->participant);
            // A participant without a publisher entry still gets a live object, with an empty room
            // and the participant's id as user.
            live = p != publishers.end() ? Content(Content::Live{p->second.room, p->second.user})
                                         : Content(Content::Live{"", l->participant.to_string()});
        }
        if (auto* o = model.doc.get(item.id)) {
            // An object already on the board changes its content only if it is live. A file keeps
            // what it has, so an installed PDF is not turned back into a placeholder.
            if (live) o->content = *live;
            // A proposal shows its title until it is confirmed; an installed PDF or video
            // keeps the name it was given then.
            if (!o->content.is<Content::Pdf>() && !o->content.is<Content::Video>()) o->name = item.label;
            // The object under the pointer keeps its local place; the replicated one would make it
            // jump back during the drag.
            if (!(moving && moving->id == item.id)) o->rect = item.rect;
            continue;
        }
        Content content = Content::Image{};
        if (live) {
            content = *live;
        } else {
            // The first kind that knows the resource wins: web link, video, PDF. Otherwise it
            // becomes an image, which also serves as the placeholder that install_pdf later turns
            // into a PDF.
            Id r = std::get<SceneItem::File>(item.kind).resource;
            if (auto w = web_links.find(r); w != web_links.end()) content = Content::Web{w->second, r};
            else if (video_files.contains(r)) content = Content::Video{r, 0};
            else if (auto p = pdfs.find(r); p != pdfs.end())
                content = Content::Pdf{std::make_shared<const std::vector<std::pair<float, float>>>(p->second.page_sizes), r, 0};
            else content = Content::Image{r};
        }
        model.doc.objects.push_back(BoardObject{item.id, item.label, std::nullopt, std::move(content), item.rect});
    }
    // The order is applied after the new objects were appended, because reordering works on the
    // places the objects already hold.
    shared_object_order.clear();
    for (const auto& it : items) shared_object_order.push_back(it.id);
    order_shared_objects();
    shared_objects = std::move(d);
    if (check_stroke_parent()) cx.emit(BoardChanged{});
    sync_media(cx);
    cx.notify();
}

// Replaces the shared strokes by a complete list. During a gesture it returns before changing
// anything, so the list has no effect then. Otherwise strokes that were or are shared but are
// missing from the list leave the board along with their bitmaps.
void Board::apply_shared_strokes(std::vector<BoardObject> strokes, const std::unordered_set<Id>& ids,
                                 gui::Context<Board>& cx) {
    if (!std::holds_alternative<Gesture::Idle>(model.gesture.value)) return;
    ++stroke_lists;
    std::unordered_set<Id> incoming;
    for (const auto& s : strokes) incoming.insert(s.id);
    // The old set is replaced below: taken, not copied (unless it is what is handed in).
    std::unordered_set<Id> u = &ids == &shared_strokes ? std::unordered_set<Id>(ids) : std::move(shared_strokes);
    u.insert(ids.begin(), ids.end());
    std::erase_if(model.doc.objects, [&](const BoardObject& o) { return u.contains(o.id) && !incoming.contains(o.id); });
    shared_stroke_order.clear();
    // Built after the removal, which shifts positions. Appended strokes are entered too, so an id
    // that comes twice in the list replaces its first copy and does not add a second object.
    std::unordered_map<Id, std::size_t> at;
    at.reserve(model.doc.objects.size());
    for (std::size_t i = 0; i < model.doc.objects.size(); ++i) at.emplace(model.doc.objects[i].id, i);
    for (auto& s : strokes) {
        shared_stroke_order.push_back(s.id);
        if (auto i = at.find(s.id); i != at.end()) {
            model.doc.objects[i->second] = std::move(s);
        } else {
            at.emplace(s.id, model.doc.objects.size());
            model.doc.objects.push_back(std::move(s));
        }
    }
    // The materials keep their order as it is on the board: a material brought to the
    // front here stays in front of the others until its new place is written.
    shared_object_order.clear();
    for (const auto& o : model.doc.objects)
        if (shared_objects.contains(o.id)) shared_object_order.push_back(o.id);
    order_shared_objects();
    prune_history(model.doc, u);
    for (const auto& id : u)
        if (!incoming.contains(id)) drop_texture(TextureKey::ink(id), cx.app());
    shared_strokes = ids;
    if (model.selection && shared_strokes.contains(*model.selection)) history_focus_ink = true;
    if (model.selection && !model.doc.get(*model.selection)) model.selection.reset();
    cx.notify();
}

// Applies a small difference in place of the full list. During a gesture it returns false with
// nothing changed. A false from the checks further down comes after objects were already removed
// and replaced, while the orders, the id set, the history and the textures are still the old ones,
// so apply_shared_strokes has to follow.
bool Board::apply_stroke_changes(StrokeChanges changes, gui::Context<Board>& cx) {
    if (!std::holds_alternative<Gesture::Idle>(model.gesture.value)) return false;
    ++stroke_lists;
    auto& objects = model.doc.objects;
    // A few strokes change at a time: they are found by their ids, not through an index
    // of the board.
    if (changes.removed.size() > 8) {
        std::unordered_set<Id> gone(changes.removed.begin(), changes.removed.end());
        std::erase_if(objects, [&](const BoardObject& o) { return gone.contains(o.id); });
    } else if (!changes.removed.empty()) {
        const auto& gone = changes.removed;
        std::erase_if(objects, [&](const BoardObject& o) { return std::find(gone.begin(), gone.end(), o.id) != gone.end(); });
    }
    for (auto& s : changes.upserts) {
        auto at = std::find_if(objects.begin(), objects.end(), [&](const BoardObject& o) { return o.id == s.id; });
        if (at != objects.end()) *at = std::move(s);
        else objects.push_back(std::move(s));
    }
    // This may refer into changes.order, so that list is moved away only after the last use of the
    // reference.
    const std::vector<Id>& order = changes.order ? *changes.order : shared_stroke_order;
    // Materials before the shared strokes, the strokes in their order: as the whole list
    // leaves them. Anything else was changed here, and the whole list puts it right.
    std::vector<Id> materials;
    // next counts the strokes met in their right turn. M1, M2, S1, S2 with the order S1, S2 passes
    // and gives the materials M1, M2. M1, S1, M2, S2 fails at M2, because a stroke has already
    // been met. Strokes and objects that are not shared may stand anywhere.
    std::size_t next = 0;
    for (const auto& o : objects) {
        if (next < order.size() && o.id == order[next]) {
            ++next;
            continue;
        }
        if (o.content.is<Content::Ink>()) {
            if (shared_strokes.contains(o.id) ||
                std::find(changes.shared_added.begin(), changes.shared_added.end(), o.id) != changes.shared_added.end())
                return false;
        } else if (shared_objects.contains(o.id)) {
            if (next > 0) return false;
            materials.push_back(o.id);
        }
    }
    // Some stroke of the order is not on the board or was not reached in its turn.
    if (next != order.size()) return false;
    if (changes.order) shared_stroke_order = std::move(*changes.order);
    shared_object_order = std::move(materials);
    // The ids named before and now, as the whole list prunes them.
    prune_history(model.doc, shared_strokes);
    // Only after the pruning above, which still needs the ids that are leaving.
    for (const auto& id : changes.shared_removed) shared_strokes.erase(id);
    shared_strokes.insert(changes.shared_added.begin(), changes.shared_added.end());
    if (!changes.shared_added.empty())
        prune_history(model.doc, std::unordered_set<Id>(changes.shared_added.begin(), changes.shared_added.end()));
    for (const auto& id : changes.removed) drop_texture(TextureKey::ink(id), cx.app());
    if (model.selection && shared_strokes.contains(*model.selection)) history_focus_ink = true;
    if (model.selection && !model.doc.get(*model.selection)) model.selection.reset();
    cx.notify();
    return true;
}

// Joins both orders, materials first, so the shared strokes end up in front of every shared
// material. Local objects keep their positions in the list.
void Board::order_shared_objects() {
    std::vector<Id> order = shared_object_order;
    order.insert(order.end(), shared_stroke_order.begin(), shared_stroke_order.end());
    reorder(model.doc.objects, order);
}

void Board::set_ink_access(bool can_write, std::unordered_set<Id> editable_ids, gui::Context<Board>& cx) {
    editable_strokes = std::move(editable_ids);
    ink_access_changed(can_write, cx);
}

void Board::change_ink_access(bool can_write, const std::vector<Id>& added, const std::vector<Id>& removed,
                              gui::Context<Board>& cx) {
    // Removal comes first, so an id named in both lists ends up editable.
    for (const auto& id : removed) editable_strokes.erase(id);
    editable_strokes.insert(added.begin(), added.end());
    ink_access_changed(can_write, cx);
}

// Both callers update editable_strokes before this runs, because a move in progress is judged here
// by is_read_only.
void Board::ink_access_changed(bool can_write, gui::Context<Board>& cx) {
    annotation_permission = can_write ? AnnotationPermission::Allowed : AnnotationPermission::Refused;
    if (!can_write && std::holds_alternative<Gesture::Draw>(model.gesture.value)) {
        model.gesture.value = Gesture::Idle{};
    } else if (auto* mv = std::get_if<Gesture::Move>(&model.gesture.value); mv && is_read_only(mv->id)) {
        // A move that lost its permission is undone: the object returns to where the drag began.
        // An unfinished stroke above is simply discarded, as it is not yet an object.
        if (auto* o = model.doc.get(mv->id)) o->rect = mv->start_rect;
        model.gesture.value = Gesture::Idle{};
    }
    cx.notify();
}

void Board::apply_images(const std::unordered_map<Id, gui::Image>& pictures, gui::Context<Board>& cx) {
    bool changed = false;
    // The keys handed in last time and those given now. Pictures that came into images in another
    // way are in neither set and are left alone.
    std::unordered_set<Id> keys = shared_image_keys;
    for (const auto& [k, v] : pictures) keys.insert(k);
    for (const auto& key : keys) {
        auto old = images.find(key);
        auto given = pictures.find(key);
        if (given != pictures.end()) {
            // The same picture under the same key is recognised by its image id, so handing in an
            // unchanged set causes no redraw.
            if (old != images.end() && old->second.id() == given->second.id()) continue;
            if (old != images.end()) cx.app().drop_image(old->second);
            images.insert_or_assign(key, given->second);
            changed = true;
        } else if (old != images.end()) {
            // This key was in the previous set and is missing now, so its picture is released and
            // removed.
            cx.app().drop_image(old->second);
            images.erase(old);
            changed = true;
        }
    }
    shared_image_keys.clear();
    for (const auto& [k, v] : pictures) shared_image_keys.insert(k);
    if (changed) cx.notify();
}

void Board::apply_load_failures(std::unordered_map<Id, std::string> failures, gui::Context<Board>& cx) {
    if (failures == load_failures) return;
    load_failures = std::move(failures);
    cx.notify();
}

// The reason an object cannot be shown, if there is one. An image reports its failure only while
// no picture is held for it; a PDF reports the first failed page among those it currently lays
// out.
std::optional<std::string> Board::load_failure(const BoardObject& o) const {
    if (const auto* img = o.content.as<Content::Image>(); img && !images.contains(img->image)) {
        if (auto f = load_failures.find(img->image); f != load_failures.end()) return f->second;
    } else if (const auto* pdf = o.content.as<Content::Pdf>()) {
        for (const auto& [page, rect] : object_page_rect(o))
            if (auto f = failed_textures.find(TextureKey::pdf_page(pdf->document, page)); f != failed_textures.end())
                return f->second;
    }
    return std::nullopt;
}

void Board::apply_page_indexes(const std::unordered_map<Id, std::uint64_t>& pages, gui::Context<Board>& cx) {
    bool changed = false;
    // Every room state comes here: the kind is read before the id is looked up, so the
    // strokes of a long lesson cost a test each.
    for (auto& o : model.doc.objects) {
        auto* pdf = o.content.as<Content::Pdf>();
        if (!pdf || !pdf->pages) continue;
        auto it = pages.find(o.id);
        if (it == pages.end()) continue;
        // An index outside the document is ignored: with 12 pages, 0 to 11 are accepted. An index
        // equal to the current page does not count as a change.
        if (it->second < pdf->pages->size() && it->second != pdf->page) {
            pdf->page = it->second;
            changed = true;
        }
    }
    if (check_stroke_parent()) cx.emit(BoardChanged{});
    if (changed) cx.notify();
}

void Board::install_pdf(const Id& resource, pdf::PdfDocument record, gui::Context<Board>& cx) {
    // Copied out before the record is moved into pdfs, and shared by all objects that show this
    // resource.
    auto pages = std::make_shared<const std::vector<std::pair<float, float>>>(record.page_sizes);
    // A document installed before under this resource goes with its record: the workers
    // let go of it (a resting one was let go of already).
    if (auto old = pdfs.find(resource);
        old != pdfs.end() && old->second.key != record.key && !resting_pdfs.contains(resource))
        pdf::close_document(old->second);
    pdfs.insert_or_assign(resource, std::move(record));
    resting_pdfs.erase(resource);
    loaded_pdf_keys.insert(resource);
    for (auto& o : model.doc.objects) {
        const auto* img = o.content.as<Content::Image>();
        // Shared objects that stood in as images for this resource become PDFs at page 0. Objects
        // that are PDFs already are not touched and keep their page.
        if (img && img->image == resource && shared_objects.contains(o.id)) {
            o.content = Content::Pdf{pages, resource, 0};
            o.name = "课堂 PDF";
        }
    }
    cx.notify();
}

void Board::retain_pdfs(const std::unordered_set<Id>& keep, gui::Context<Board>& cx) {
    // Collected first, because erasing from loaded_pdf_keys while walking it would invalidate the
    // iterator.
    std::vector<Id> gone;
    for (const auto& k : loaded_pdf_keys)
        if (!keep.contains(k)) gone.push_back(k);
    for (const auto& k : gone) {
        loaded_pdf_keys.erase(k);
        resting_pdfs.erase(k);
        if (auto p = pdfs.find(k); p != pdfs.end()) {
            pdf::close_document(p->second);
            pdfs.erase(p);
        }
        // Rendered pages and recorded failures of the document are both gathered, again before
        // erasing. Clearing the failures lets the pages be tried anew if the document is installed
        // again.
        std::vector<TextureKey> keys;
        for (const auto& [t, tex] : textures)
            if (t.kind == TextureKey::Kind::PdfPage && t.id == k) keys.push_back(t);
        for (const auto& [t, text] : failed_textures)
            if (t.kind == TextureKey::Kind::PdfPage && t.id == k) keys.push_back(t);
        for (const auto& t : keys) drop_texture(t, cx.app());
    }
}

void Board::retain_video_files(const std::unordered_set<Id>& keep, gui::Context<Board>& cx) {
    // Runs while the files about to be dropped are still listed in video_files.
    sync_media(cx);
    std::erase_if(video_files, [&](const auto& e) { return !keep.contains(e.first); });
}

std::unordered_map<Id, std::pair<Id, std::uint64_t>> Board::pdf_pages() const {
    std::unordered_map<Id, std::pair<Id, std::uint64_t>> out;
    for (const auto& o : model.doc.objects)
        if (const auto* pdf = o.content.as<Content::Pdf>(); pdf && shared_objects.contains(o.id))
            out.emplace(o.id, std::pair{pdf->document, pdf->page});
    return out;
}

namespace {
// Touching is not enough. With zoom 2, pan 10, x = -55 and width 50 the right edge lies at (-55 +
// 50) * 2 + 10 = 0 from the board's left edge, and 0 > 0 is false, so the rectangle counts as out
// of view.
bool strictly_visible(const Rect& f, float z, Vec2 pan, const gui::Bounds& b) {
    float left = f.x * z + pan.x + b.origin.x, top = f.y * z + pan.y + b.origin.y;
    return left < b.origin.x + b.size.width && left + f.width * z > b.origin.x && top < b.origin.y + b.size.height &&
           top + f.height * z > b.origin.y;
}
}  // namespace

std::vector<std::pair<Id, Id>> Board::visible_materials() const {
    std::vector<std::pair<Id, Id>> out;
    // Walked from the end, so the frontmost comes first, and the selected one is put ahead of all.
    // For A, B, C from back to front with A selected the result is A, C, B.
    for (auto it = model.doc.objects.rbegin(); it != model.doc.objects.rend(); ++it) {
        const auto& o = *it;
        // The content first: it passes over the strokes without a lookup each.
        std::optional<Id> r;
        if (const auto* c = o.content.as<Content::Pdf>()) r = c->document;
        else if (const auto* c = o.content.as<Content::Image>()) r = c->image;
        else if (const auto* c = o.content.as<Content::Video>()) r = c->video;
        else if (const auto* c = o.content.as<Content::Web>()) r = c->link;
        if (!r || !shared_objects.contains(o.id)) continue;
        auto f = model.doc.frame(o);
        if (!f || !strictly_visible(*f, model.zoom, model.pan, bounds)) continue;
        if (model.selection == o.id) out.insert(out.begin(), {o.id, *r});
        else out.emplace_back(o.id, *r);
    }
    return out;
}

// True when every shared stroke in view has its bitmap in textures; one still being rastered does
// not count. Strokes out of view or without a frame are not waited for, and a board without shared
// strokes is ready.
bool Board::stroke_textures_ready() const {
    if (model.doc.objects.empty() || shared_strokes.empty()) return true;
    for (const auto& o : model.doc.objects) {
        if (!shared_strokes.contains(o.id)) continue;
        auto f = model.doc.frame(o);
        if (!f || !strictly_visible(*f, model.zoom, model.pan, bounds)) continue;
        if (!textures.contains(TextureKey::ink(o.id))) return false;
    }
    return true;
}

bool Board::pdf_textures_ready() const {
    if (model.doc.objects.empty() || shared_objects.empty()) return true;
    for (const auto& o : model.doc.objects) {
        const auto* pdf = o.content.as<Content::Pdf>();
        if (!pdf || !shared_objects.contains(o.id)) continue;
        auto f = model.doc.frame(o);
        if (!f || !strictly_visible(*f, model.zoom, model.pan, bounds)) continue;
        // Each page laid out for the object has to be there, so a reading view with several pages
        // waits for all of them.
        for (const auto& [page, rect] : object_page_rect(o))
            if (!textures.contains(TextureKey::pdf_page(pdf->document, page))) return false;
    }
    return true;
}

}  // namespace scene
