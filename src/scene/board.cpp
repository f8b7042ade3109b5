#include "scene/board.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/platform.hpp"

namespace scene {

namespace {

gui::Task<> media_loop(gui::WeakEntity<Board> board) {
    for (bool more = true; more;) {
        co_await gui::timer(Board::MEDIA_PERIOD);
        if (!board.update([&](Board& b, gui::Context<Board>& cx) { more = b.media_tick(cx); })) co_return;
    }
}

bool finite(Vec2 p) { return std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace

std::vector<const BoardObject*> ink_objects(const Board& board) {
    std::vector<const BoardObject*> out;
    for (const auto& object : board.model.doc.objects)
        if (object.content.is<Content::Ink>()) out.push_back(&object);
    return out;
}

bool object_visible(const Rect& f, float zoom, Vec2 pan, gui::Bounds b) {
    float left = f.x * zoom + pan.x + b.origin.x, top = f.y * zoom + pan.y + b.origin.y;
    float right = left + f.width * zoom, bottom = top + f.height * zoom;
    return right >= b.origin.x && bottom >= b.origin.y && left <= b.origin.x + b.size.width &&
           top <= b.origin.y + b.size.height;
}

Board Board::create(gui::Entity<media::MediaSession> media_session, gui::Context<Board>& cx) {
    Board b;
    b.focus = gui::FocusHandle::create();
    b.media = media_session;
    auto redraw = [](Board&, const gui::Entity<media::MediaSession>&, const auto&, gui::Context<Board>& cx) {
        cx.notify();
    };
    b.media_changed_ = cx.subscribe<media::MediaSessionChanged>(media_session, redraw);
    b.media_frames_ = cx.subscribe<media::MediaFramesChanged>(media_session, redraw);
    cx.on_release([](Board& board, gui::App& app) {
        board.web_interaction.reset();
        for (auto& [id, v] : board.web_views)
            if (v.snapshot) app.drop_image(*v.snapshot);
        board.web_views.clear();
        for (auto& [id, v] : board.videos)
            if (v.image) app.drop_image(*v.image);
        board.videos.clear();
        for (auto& [id, img] : board.images) app.drop_image(img);
        board.images.clear();
        board.resting_pictures.clear();
        for (auto& [key, t] : board.textures) app.drop_image(t.image);
        board.textures.clear();
        board.texture_bytes = 0;
        for (const auto& [id, document] : board.pdfs) pdf::close_document(document);
        board.pdfs.clear();
    });
    return b;
}

Vec2 Board::to_board(Vec2 e) const {
    float inv = 1.0f / model.zoom;
    return {(e.x - model.pan.x) * inv, (e.y - model.pan.y) * inv};
}

Vec2 Board::to_element(Vec2 b) const { return {b.x * model.zoom + model.pan.x, b.y * model.zoom + model.pan.y}; }

gui::Bounds Board::window_rect(const Rect& r) const {
    float left = r.x * model.zoom + model.pan.x + bounds.origin.x;
    float top = r.y * model.zoom + model.pan.y + bounds.origin.y;
    return {{left, top}, {r.width * model.zoom, r.height * model.zoom}};
}

// ---- view and tools ----

void Board::zoom_view(float factor, gui::Context<Board>& cx) {
    finish_gesture();
    float z = std::clamp(model.zoom * factor, 0.2f, 3.0f);
    Vec2 c{bounds.size.width / 2, bounds.size.height / 2};
    model.pan = {c.x - z * ((c.x - model.pan.x) / model.zoom), c.y - z * ((c.y - model.pan.y) / model.zoom)};
    model.zoom = z;
    sync_resources(cx);
}

void Board::fit_content(gui::Context<Board>& cx) {
    finish_gesture();
    std::vector<Rect> frames;
    for (const auto& o : model.doc.objects)
        if (auto f = model.doc.frame(o)) frames.push_back(*f);
    if (frames.empty()) {
        model.zoom = 1;
        model.pan = {0, 0};
    } else {
        float aw = bounds.size.width - 110, ah = bounds.size.height - 100;
        if (aw > 0 && ah > 0) {
            float min_x = frames[0].x, min_y = frames[0].y, max_x = frames[0].x + frames[0].width,
                  max_y = frames[0].y + frames[0].height;
            for (const auto& f : frames) {
                min_x = std::min(min_x, f.x);
                min_y = std::min(min_y, f.y);
                max_x = std::max(max_x, f.x + f.width);
                max_y = std::max(max_y, f.y + f.height);
            }
            float cw = std::max(max_x - min_x, 1.0f), ch = std::max(max_y - min_y, 1.0f);
            float z = std::clamp(std::min(aw / cw, ah / ch), 0.25f, 2.0f);
            model.zoom = z;
            model.pan = {(aw - (max_x - min_x) * z) * 0.5f + 30 - min_x * z, (ah - (max_y - min_y) * z) * 0.5f + 50 - min_y * z};
        }
    }
    sync_resources(cx);
}

void Board::set_tool(Tool tool, gui::Window* window, gui::Context<Board>& cx) {
    finish_gesture();
    model.tool = tool;
    if (window) focus.focus(*window);
    finish_gesture();
    sync_resources(cx);
}

void Board::set_pen_color(std::uint32_t color, gui::Context<Board>& cx) {
    finish_gesture();
    sync_resources(cx);
    model.pen_color = color;
    cx.notify();
}

// ---- gestures ----

void Board::pointer_down(Vec2 e) {
    finish_gesture();
    // Nothing is started from a point off the plane: a stroke, a pick or a pan from it
    // would carry it into the board.
    if (!finite(e)) return;
    Vec2 p = to_board(e);
    auto& doc = model.doc;
    if (model.tool == Tool::Pen) {
        Gesture::Draw draw;
        draw.id = Id::random();
        draw.color = model.pen_color;
        draw.width = 3.0f;
        auto t = doc.hit_test(p, false);
        const BoardObject* o = t ? doc.get(*t) : nullptr;
        if (!o) {
            draw.points.push_back(p);
        } else {
            Rect r;
            Vec2 base;
            std::optional<std::uint64_t> page;
            if (const auto* pdf = o->content.as<Content::Pdf>()) {
                bool found = false;
                for (const auto& [k, rect] : object_page_rect(*o)) {
                    if (!rect.contains(p)) continue;
                    found = true;
                    page = k;
                    r = rect;
                    base = {(*pdf->pages)[k].first, (*pdf->pages)[k].second};
                    break;
                }
                if (!found) return;
            } else {
                r = o->rect;
                base = {o->rect.width, o->rect.height};
            }
            draw.attachment = Attachment{o->id, page, base};
            draw.target = r;
            draw.points.push_back({(p.x - r.x) * base.x / r.width, (p.y - r.y) * base.y / r.height});
        }
        model.gesture.value = std::move(draw);
    } else if (model.tool == Tool::Select) {
        model.selection = doc.hit_test(p, true);
        if (!model.selection) return;
        const BoardObject* o = doc.get(*model.selection);
        auto f = doc.frame(*o);
        Vec2 ratio{1, 1};
        if (f) ratio = {o->rect.width / f->width, o->rect.height / f->height};
        model.gesture.value = Gesture::Move{o->id, o->rect, p, ratio};
    } else {
        model.gesture.value = Gesture::Pan{e, model.pan};
    }
}

void Board::pointer_move(Vec2 e) {
    if (!finite(e)) return;
    Vec2 p = to_board(e);
    std::visit(
        [&](auto& g) {
            using G = std::decay_t<decltype(g)>;
            if constexpr (std::is_same_v<G, Gesture::Draw>) {
                Vec2 q = p;
                if (g.attachment && g.target) {
                    const Rect& r = *g.target;
                    q = {(p.x - r.x) * g.attachment->base.x / r.width, (p.y - r.y) * g.attachment->base.y / r.height};
                }
                if (g.points.empty() || !(g.points.back() == q)) g.points.push_back(q);
            } else if constexpr (std::is_same_v<G, Gesture::Move>) {
                auto* o = model.doc.get(g.id);
                if (!o) return;
                o->rect.x = g.start_rect.x + (p.x - g.start_point.x) * g.ratio.x;
                o->rect.y = g.start_rect.y + (p.y - g.start_point.y) * g.ratio.y;
                ++model.doc.revision;
            } else if constexpr (std::is_same_v<G, Gesture::Pan>) {
                model.pan = {g.start_pan.x + (e.x - g.start_element.x), g.start_pan.y + (e.y - g.start_element.y)};
            }
        },
        model.gesture.value);
}

void Board::finish_gesture() {
    Gesture old = std::move(model.gesture);
    model.gesture.value = Gesture::Idle{};
    if (auto* d = std::get_if<Gesture::Draw>(&old.value)) {
        if (d->points.empty()) return;
        float m = 0.5f * d->width + 2;
        float min_x = std::numeric_limits<float>::infinity(), min_y = min_x, max_x = -min_x, max_y = -min_x;
        for (auto q : d->points) {
            if (!std::isnan(q.x)) min_x = std::min(min_x, q.x), max_x = std::max(max_x, q.x);
            if (!std::isnan(q.y)) min_y = std::min(min_y, q.y), max_y = std::max(max_y, q.y);
        }
        Rect rect{min_x - m, min_y - m, (max_x + m) - (min_x - m), (max_y + m) - (min_y - m)};
        auto points = std::make_shared<std::vector<Vec2>>();
        points->reserve(d->points.size());
        for (auto q : d->points) points->push_back({q.x - rect.x, q.y - rect.y});
        BoardObject o{d->id, "笔迹", d->attachment,
                      Content::Ink{std::move(points), {rect.width, rect.height}, d->color, d->width}, rect};
        model.doc.add(std::move(o));
    } else if (auto* mv = std::get_if<Gesture::Move>(&old.value)) {
        auto* o = model.doc.get(mv->id);
        if (!o || o->rect == mv->start_rect) return;
        model.doc.undo.push_back({BoardHistoryEntry::Moved{mv->id, mv->start_rect, o->rect}});
        model.doc.redo.clear();
        ++model.doc.revision;
    }
}

bool Board::check_stroke_parent() {
    auto* d = std::get_if<Gesture::Draw>(&model.gesture.value);
    if (!d || !d->attachment) return false;
    if (!model.doc.get(d->attachment->parent)) {
        model.gesture.value = Gesture::Idle{};
        return true;
    }
    auto t = model.doc.parent_frame(d->attachment->parent, d->attachment->page);
    if (t && d->target && *t == *d->target) return false;
    finish_gesture();
    return true;
}

// ---- objects ----

Id Board::add_object(Content content, std::string name, float width, float height, std::optional<Vec2> at,
                     gui::Context<Board>& cx) {
    finish_gesture();
    Vec2 pos;
    if (at) {
        pos = *at;
    } else {
        int k = static_cast<int>(model.doc.objects.size() % 5);
        pos = to_board({static_cast<float>(60 + 36 * k), static_cast<float>(60 + 28 * k)});
    }
    BoardObject o{Id::random(), std::move(name), std::nullopt, std::move(content), {pos.x, pos.y, width, height}};
    Id id = model.doc.add(std::move(o));
    model.selection = id;
    model.tool = Tool::Select;
    sync_resources(cx);
    return id;
}

Id Board::insert_live_video(Content::Live live, std::optional<Vec2> at, gui::Context<Board>& cx) {
    return add_object(std::move(live), "通话画面", 320, 180, at, cx);
}

void Board::delete_selection(gui::Context<Board>& cx) {
    if (model.selection && is_read_only(*model.selection)) return;
    finish_gesture();
    if (model.selection) {
        Id id = *model.selection;
        model.selection.reset();
        history_focus_ink = shared_strokes.contains(id);
        model.doc.remove(id);
    }
    sync_resources(cx);
}

void Board::remove_with_children(const Id& id, gui::Context<Board>&) {
    finish_gesture();
    if (model.selection == id) model.selection.reset();
    model.doc.remove(id);
}

void Board::scale_selection(float factor, gui::Context<Board>& cx) {
    if (model.selection && is_read_only(*model.selection)) return;
    finish_gesture();
    if (model.selection && std::isfinite(factor) && factor > 0) {
        if (auto* o = model.doc.get(*model.selection)) {
            Rect before = o->rect;
            float l = std::max(o->rect.width, o->rect.height);
            float g = std::clamp(factor * l, 12.0f, 4000.0f) / l;
            if (std::isfinite(g)) {
                o->rect.width *= g;
                o->rect.height *= g;
                model.doc.undo.push_back({BoardHistoryEntry::Moved{o->id, before, o->rect}});
                model.doc.redo.clear();
                ++model.doc.revision;
            }
        }
    }
    sync_resources(cx);
}

void Board::bring_selection_to_front(gui::Context<Board>& cx) {
    if (model.selection && is_read_only(*model.selection)) return;
    finish_gesture();
    if (model.selection) model.doc.bring_to_front(*model.selection);
    sync_resources(cx);
}

void Board::undo_redo(std::uint8_t redo, gui::Context<Board>& cx) {
    finish_gesture();
    enum class Route { Local, Ink, Layout } route = Route::Local;
    if (annotation_permission != AnnotationPermission::Unset) {
        if (model.selection) {
            if (shared_strokes.contains(*model.selection)) route = Route::Ink;
            else if (shared_objects.contains(*model.selection)) route = Route::Layout;
        } else if (history_focus_ink || model.tool == Tool::Pen) {
            route = Route::Ink;
        } else if (!shared_objects.empty()) {
            route = Route::Layout;
        }
    }
    if (route == Route::Ink) {
        history_focus_ink = true;
        cx.emit(BoardChanged{});
        cx.emit(InkHistoryRequest{redo});
    } else if (route == Route::Layout) {
        history_focus_ink = false;
        cx.emit(BoardChanged{});
        cx.emit(LayoutHistoryRequest{redo});
    } else {
        model.doc.step_history(redo != 0);
        sync_resources(cx);
    }
}

bool Board::is_read_only(const Id& id) const {
    if (!editable && shared_objects.contains(id)) return true;
    if (shared_strokes.contains(id)) return !editable_strokes.contains(id);
    return false;
}

bool Board::pdf_reading() const { return model.selection && model.doc.pdf_views.contains(*model.selection); }

void Board::sync_resources(gui::Context<Board>& cx) {
    if (model.selection) {
        if (shared_strokes.contains(*model.selection)) history_focus_ink = true;
        else if (shared_objects.contains(*model.selection)) history_focus_ink = false;
    }
    std::erase_if(model.doc.pdf_views, [&](const auto& e) { return !model.doc.get(e.first); });
    drop_unreferenced_textures(cx.app());
    rest_pictures(cx);
    prune_web_views(cx.app());
    sync_media(cx);
    cx.emit(BoardChanged{});
    cx.notify();
}

void Board::drop_unreferenced_textures(gui::App& app) {
    // Page and ink rasters are made again when needed: those of objects no longer on the
    // board go at once, not when the budget pushes them out (an object the undo history
    // brings back gets its raster again).
    std::unordered_set<Id> shown;
    for (const auto& o : model.doc.objects) {
        if (const auto* pdf = o.content.as<Content::Pdf>()) shown.insert(pdf->document);
        else if (o.content.is<Content::Ink>()) shown.insert(o.id);
    }
    std::vector<TextureKey> gone;
    for (const auto& [key, texture] : textures)
        if (!shown.contains(key.id)) gone.push_back(key);
    for (const auto& key : gone) drop_texture(key, app);
    // A document no object shows leaves the workers (the history may bring it back: it
    // is sent to them again then).
    for (const auto& [id, document] : pdfs) {
        if (shown.contains(id)) resting_pdfs.erase(id);
        else if (resting_pdfs.insert(id).second) pdf::close_document(document);
    }
    if (!gone.empty()) core::platform::release_free_memory();
}

bool Board::media_busy() const {
    // A page renders on its own: its pictures are fetched while it is on the board.
    if (!web_views.empty()) return true;
    return std::any_of(videos.begin(), videos.end(), [](const auto& e) {
        const VideoPlayer& v = e.second;
        if (!v.player || !v.state.error.empty()) return false;
        return !v.state.ready || v.state.playing || v.state.seeking || !v.image;
    });
}

void Board::wake_media(gui::Context<Board>& cx) {
    media_quiet_ticks_ = 0;
    if (media_polling_ || !media_busy()) return;
    media_polling_ = true;
    gui::spawn(media_loop(cx.weak_entity())).detach();
}

bool Board::media_tick(gui::Context<Board>& cx) {
    web_tick(cx);
    video_tick(cx);
    // A paused or finished video may still hand over its last picture: the loop waits a
    // few more ticks before it ends; the next change to the media starts it again.
    media_quiet_ticks_ = media_busy() ? 0 : media_quiet_ticks_ + 1;
    media_polling_ = media_quiet_ticks_ < MEDIA_QUIET_TICKS;
    return media_polling_;
}

}  // namespace scene
