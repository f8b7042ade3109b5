// The board element, the per-frame pass and the texture cache of PDF pages and ink
// bitmaps.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "pdf/image.hpp"
#include "scene/board.hpp"

namespace scene {

namespace {

// Upper bound on entries in labels_: paint_label empties the whole map when it holds this many and
// one more text is needed, so the map stays at 512 or below without any record of use.
constexpr std::size_t LABEL_CACHE = 512;
// Shorter runs of strokes are painted stroke by stroke.
constexpr std::size_t INK_LAYER_RUN = 8;

const gui::Hsla CANVAS = gui::rgb(0x242628);
const gui::Hsla PDF_BACKGROUND = gui::rgb(0x3A3E40);
const gui::Hsla PAGE = gui::rgb(0xFFFFFF);

// Job and outcome cross threads boxed: GCC 12 mishandles objects moved into lambdas
// inside coroutines.
std::function<std::shared_ptr<core::Result<Raster>>()> raster_job(std::shared_ptr<const RenderJob> job) {
    // The lambda holds its own reference to the job, so the job stays alive on the worker even if
    // the coroutine that built the lambda is gone.
    return [job] { return std::make_shared<core::Result<Raster>>(run_render_job(*job)); };
}

// Waits for the raster off the board's thread, then hands the result to accept_texture. The key
// travels by value because the coroutine outlives the call that started it, and the board is held
// weakly so a running raster does not keep it alive.
gui::Task<> raster_task(gui::WeakEntity<Board> board, TextureKey key, std::shared_ptr<const RenderJob> job) {
    auto result = co_await gui::background(raster_job(job));
    (void)board.update([&](Board& b, gui::Context<Board>& cx) { b.accept_texture(key, std::move(*result), cx); });
}

// One delayed redraw for all bitmaps that arrive during the wait. show_bitmaps starts it and
// bitmaps_frame_ended clears the flag that keeps a second one from starting.
gui::Task<> bitmaps_frame(gui::WeakEntity<Board> board) {
    co_await gui::timer(Board::BITMAP_FRAME_WAIT);
    (void)board.update([](Board& b, gui::Context<Board>& cx) { b.bitmaps_frame_ended(cx); });
}

// Largest rectangle of the image's proportions inside w, centred. A 1600x900 image in a 400x300
// box gives s = min(0.25, 0.333) = 0.25, so it is 400x225 and sits 37.5 below the top. An image
// without a size gets the whole box, which also keeps the division from a zero.
gui::Bounds fitted(const gui::Bounds& w, int iw, int ih) {
    if (iw <= 0 || ih <= 0) return w;
    float s = std::min(w.size.width / static_cast<float>(iw), w.size.height / static_cast<float>(ih));
    float fw = iw * s, fh = ih * s;
    return {{w.origin.x + (w.size.width - fw) / 2, w.origin.y + (w.size.height - fh) / 2}, {fw, fh}};
}

bool usable(const gui::Image& image) { return !image.is_null() && image.width() > 0 && image.height() > 0; }

// What the painter could not draw goes to standard error; painting goes on.
void paint_image(gui::Painter& painter, const gui::Image& image, gui::Bounds at, const char* error_tag) {
    // Fill stretches the picture to the given rectangle, so a caller that must keep the
    // proportions passes the rectangle through fitted first. PDF pages and ink bitmaps are given
    // their own full rectangle.
    if (auto painted = painter.paint_image(image, at, gui::ObjectFit::Fill); !painted)
        std::fprintf(stderr, "%s %s\n", error_tag, painted.error().c_str());
}

}  // namespace

gui::AnyElement Board::render(gui::Window&, gui::Context<Board>& cx) {
    gui::WeakEntity<Board> weak = cx.weak_entity();
    // The callback runs during painting, after render has returned, so it reaches the board
    // through a weak handle and not through a captured this.
    auto canvas = gui::canvas([weak](gui::Bounds b, gui::Window& w, gui::Painter& p) {
                      (void)weak.update([&](Board& board, gui::Context<Board>& bcx) { board.layout_and_paint(b, w, p, bcx); });
                  }).size_full();
    return std::make_unique<gui::Div>(
        gui::div()
            .id("object-board")
            .key_context("Board")
            .track_focus(focus)
            .size_full()
            .overflow_hidden()
            .child(std::move(canvas))
            .on_mouse_down(gui::MouseButton::Left,
                           cx.listener([](Board& b, const gui::MouseDownEvent& e, gui::Window& w, gui::Context<Board>& c) {
                               b.on_mouse_down(e, w, c);
                           }))
            .on_mouse_move(cx.listener([](Board& b, const gui::MouseMoveEvent& e, gui::Window& w, gui::Context<Board>& c) {
                b.on_mouse_move(e, w, c);
            }))
            .on_mouse_up(gui::MouseButton::Left,
                         cx.listener([](Board& b, const gui::MouseUpEvent& e, gui::Window& w, gui::Context<Board>& c) {
                             b.on_mouse_up(e, w, c);
                         }))
            .on_mouse_up_out(gui::MouseButton::Left,
                             cx.listener([](Board& b, const gui::MouseUpEvent& e, gui::Window& w, gui::Context<Board>& c) {
                                 b.on_mouse_up_out(e, w, c);
                             }))
            .on_scroll_wheel(cx.listener([](Board& b, const gui::ScrollWheelEvent& e, gui::Window& w, gui::Context<Board>& c) {
                b.on_wheel(e, w, c);
            }))
            .on_key_down(cx.listener([](Board& b, const gui::KeyDownEvent& e, gui::Window& w, gui::Context<Board>& c) {
                b.on_key_down(e, w, c);
            })));
}

// One pass in a fixed order: take the new bounds, place the web views, collect the visible
// objects, ask for missing rasters, then paint. The collected list points into the document's
// objects and into the texture map, so neither may gain or lose entries between the collecting
// loop and the end of paint_objects.
void Board::layout_and_paint(gui::Bounds canvas, gui::Window& window, gui::Painter& painter, gui::Context<Board>& cx) {
    // Views around the board lay out by its size: a new size is news to them.
    const bool resized = bounds.size != canvas.size;
    // Set before anything else because the web view placement, the visibility test and the clips
    // below all measure against bounds.
    bounds = canvas;
    if (resized) cx.notify();
    prune_web_views(cx.app());
    // Interaction with a page lasts while the Select tool is active and that same page is
    // selected. Another tool, no selection or a different selection ends it.
    if (web_interaction && (model.tool != Tool::Select || !model.selection ||
                            *model.selection != *web_interaction))
        hide_web_views();
    // Web views: created while fewer than 4 exist, placed on every pass.
    for (const auto& o : model.doc.objects) {
        const auto* page = o.content.as<Content::Web>();
        if (!page) continue;
        auto it = web_views.find(o.id);
        // A failed creation puts its error in hint and leaves no entry, so the next pass tries
        // again. Pages beyond the limit have no entry either and are skipped below.
        if (it == web_views.end() && web_views.size() < MAX_WEB_VIEWS) {
            auto view = web::NativeWebView::create(window.native_handle(), page->url);
            if (view) it = web_views.emplace(o.id, WebView{{}, std::move(*view), std::nullopt}).first;
            else hint = view.error();
        }
        if (it == web_views.end()) continue;
        gui::Bounds r = window_rect(o.rect);
        // All four edges must lie within the board. A page that sticks out by one edge is still
        // given its bounds, but with shown false.
        bool inside = r.left() >= bounds.left() && r.top() >= bounds.top() && r.right() <= bounds.right() &&
                      r.bottom() <= bounds.bottom();
        bool shown = web_interaction == o.id && model.tool == Tool::Select && inside;
        it->second.view->set_bounds(r.origin.x, r.origin.y, r.size.width, r.size.height, shown);
    }
    // What just changed may be a page or a video to follow (a running loop goes on as it is:
    // a redraw is no change to the media).
    if (!media_polling()) wake_media(cx);
    // Painting reads the objects in place: nothing changes them during the pass. Strokes
    // in paint order mostly share their parent's page: a page not shown now (a PDF's
    // other pages) is found so once for the run, not again for each stroke on it.
    std::vector<Shown>& visible = shown_;
    // The list is a member so its storage is kept from frame to frame; clear leaves the capacity
    // in place.
    visible.clear();
    // The shown strokes mostly stay from one frame to the next (a pen moving, a preview):
    // while no bitmap came or went, each takes the last frame's lookup, in paint order.
    std::swap(last_bitmaps_, shown_bitmaps_);
    shown_bitmaps_.clear();
    const std::uint64_t epoch = textures.epoch();
    // The remembered entries are bare pointers into textures. Once the epoch differs, an entry may
    // have been erased and its pointer left dangling, so the whole list is given up and each
    // stroke is looked up by key.
    if (bitmaps_epoch_ != epoch) last_bitmaps_.clear();
    std::size_t last = 0;
    // Looks at the next remembered entry and the one after it. With A, B, C, D remembered and B
    // deleted, A matches at 0, C is found at 2 after stepping over B, and D at 3. If two
    // neighbours vanish the position stays where it is and the later strokes go through the map,
    // which is slower but gives the same answer. A remembered null is a valid answer too: that
    // stroke had no bitmap and none has come since.
    auto bitmap_of = [&](const Id& id) -> Texture* {
        // One stroke gone from the last list (deleted, hidden) is stepped over.
        for (std::size_t k = last; k < last_bitmaps_.size() && k <= last + 1; ++k)
            if (last_bitmaps_[k].first == id) {
                last = k + 1;
                return last_bitmaps_[k].second;
            }
        auto t = textures.find(TextureKey::ink(id));
        return t != textures.end() ? &t->second : nullptr;
    };
    std::optional<std::pair<Id, std::optional<std::uint64_t>>> hidden_target;
    previews_on_board_.assign(ink_previews.size(), false);
    for (const auto& o : model.doc.objects) {
        // Marked before any of the skips below, so a stroke that is on the board but out of view
        // or on a hidden page still keeps its preview from being painted.
        for (std::size_t i = 0; i < ink_previews.size(); ++i)
            if (o.id == ink_previews[i].first.stroke_id) previews_on_board_[i] = true;
        if (o.attachment) {
            const std::pair<Id, std::optional<std::uint64_t>> target{o.attachment->parent, o.attachment->page};
            if (hidden_target && *hidden_target == target) continue;
        }
        auto f = model.doc.frame(o);
        if (!f) {
            // A frame can be missing although the page is shown. The target is remembered only
            // when the parent frame itself is missing; otherwise one such stroke would hide every
            // following stroke on the same page.
            if (o.attachment && !model.doc.parent_frame(o.attachment->parent, o.attachment->page))
                hidden_target.emplace(o.attachment->parent, o.attachment->page);
            continue;
        }
        if (!object_visible(*f, model.zoom, model.pan, bounds)) continue;
        Texture* texture = nullptr;
        if (o.content.is<Content::Ink>()) {
            texture = bitmap_of(o.id);
            // The stamp makes bitmaps on screen the newest, so accept_texture evicts those out of
            // view first. PDF pages get theirs in admit.
            if (texture) texture->used = ++texture_clock;
            shown_bitmaps_.emplace_back(o.id, texture);
        }
        visible.push_back({&o, *f, texture});
    }
    // Ties the pointers collected in this pass to the state of the map they were read from; the
    // next pass compares against it.
    bitmaps_epoch_ = epoch;
    // Rasters asked for now land in later updates: the textures stay as they are here.
    waiting_bitmaps_.clear();
    for (const auto& v : visible) {
        const BoardObject& o = *v.object;
        if (const auto* pdf = o.content.as<Content::Pdf>()) {
            // Every page laid out for the object is requested each frame, held ones too, because
            // admit renews their use stamp on the way.
            for (const auto& [page, rect] : object_page_rect(o)) request_pdf_page(pdf->document, page, cx);
        } else if (o.content.is<Content::Ink>() && !v.texture) {
            request_texture(o, cx);
            // Not pending after the request means the raster limit was reached or an earlier
            // attempt failed. Both go on the list; admit refuses the failed ones again when
            // next_bitmaps gets to them.
            if (!pending_textures.contains(TextureKey::ink(o.id))) waiting_bitmaps_.push_back(o.id);
        }
    }
    // next_bitmaps takes from the back, so reversing the list makes the strokes come in paint
    // order without shifting the vector at each step.
    std::reverse(waiting_bitmaps_.begin(), waiting_bitmaps_.end());
    painter.push_mask(bounds);
    paint_objects(painter, visible);
    painter.pop_mask();
    ++draws;
}

// For a PDF this asks for the object's current page alone; the frame pass goes to request_pdf_page
// itself for each page it lays out.
void Board::request_texture(const BoardObject& object, gui::Context<Board>& cx) {
    if (const auto* pdf = object.content.as<Content::Pdf>()) {
        request_pdf_page(pdf->document, pdf->page, cx);
    } else if (object.content.is<Content::Ink>()) {
        TextureKey key = TextureKey::ink(object.id);
        if (!admit(key)) return;
        RenderJob job;
        job.ink = object;
        start_raster(key, std::move(job), cx);
    }
}

void Board::request_pdf_page(const Id& document, std::uint64_t page, gui::Context<Board>& cx) {
    TextureKey key = TextureKey::pdf_page(document, page);
    if (!admit(key)) return;
    RenderJob job;
    job.page = page;
    // Without a record for the document the job starts with none set, and whatever comes of it is
    // handled in accept_texture like any other outcome.
    if (auto it = pdfs.find(document); it != pdfs.end()) job.document = it->second;
    start_raster(key, std::move(job), cx);
}

// Decides whether a raster may start now. A held texture is renamed the most recently used and
// refused, since nothing needs to be made. A key that failed stays refused until drop_texture
// clears the failure, so a broken page is not tried again on every frame.
bool Board::admit(const TextureKey& key) {
    if (auto it = textures.find(key); it != textures.end()) {
        it->second.used = ++texture_clock;
        return false;
    }
    // At most four run at once: with three pending a fourth is let in, with four pending the next
    // is refused.
    if (pending_textures.size() > 3) return false;
    return !pending_textures.contains(key) && !failed_textures.contains(key);
}

void Board::start_raster(const TextureKey& key, RenderJob job, gui::Context<Board>& cx) {
    // Entered before the task is spawned, so a second request for the same key in this pass is
    // refused by admit. accept_texture takes it out again.
    pending_textures.insert(key);
    gui::spawn(raster_task(cx.weak_entity(), key, std::make_shared<const RenderJob>(std::move(job)))).detach();
}

// Releases the image, takes its size off texture_bytes and forgets a failure, so the key can be
// requested afresh. A raster still running for the key is not stopped; accept_texture decides
// about its result by asking whether the document still refers to the id.
void Board::drop_texture(const TextureKey& key, gui::App& app) {
    if (auto it = textures.find(key); it != textures.end()) {
        app.drop_image(it->second.image);
        texture_bytes -= it->second.bytes;
        textures.erase(it);
    }
    failed_textures.erase(key);
}

void Board::next_bitmaps(gui::Context<Board>& cx) {
    // The frame that found these strokes without bitmaps could start only four rasters;
    // each raster that ends starts the next at once, so a page of strokes is not rastered
    // four per frame while every frame paints the rest of them as paths.
    while (pending_textures.size() <= 3 && !waiting_bitmaps_.empty()) {
        const Id id = waiting_bitmaps_.back();
        waiting_bitmaps_.pop_back();
        const BoardObject* o = model.doc.get(id);
        // The list dates from the last frame, so the stroke is looked up again: it may have been
        // deleted or have received its bitmap since. Each turn removes one id, so the loop ends
        // even if every request is refused.
        if (o && o->content.is<Content::Ink>() && !textures.contains(TextureKey::ink(id))) request_texture(*o, cx);
    }
}

// Takes in one finished raster: it frees the slot, stores the image or the failure, brings the
// cache back under its budget, starts the next waiting strokes and arranges a redraw.
void Board::accept_texture(const TextureKey& key, core::Result<Raster> result, gui::Context<Board>& cx) {
    // First of all steps, because next_bitmaps counts the pending entries on every way out of here
    // and needs this slot to be free.
    pending_textures.erase(key);
    // The object or document went away while the raster ran. Its result is discarded, but the slot
    // is still passed on, or the waiting strokes would stand still until the next frame.
    if (!model.doc.references(key.id)) return next_bitmaps(cx);
    if (!result) {
        hint = result.error();
        // The text is kept with the key: admit refuses the key because of it, and load_failure
        // reads it for the message painted on a PDF.
        failed_textures.insert_or_assign(key, result.error());
        next_bitmaps(cx);
        show_bitmaps(cx);
        return;
    }
    // Size and id are both read before the moves that empty their sources: the size here, the
    // image id before the image goes into the Texture.
    std::size_t n = result->bytes.size();
    gui::Image image = pdf::bgra_to_image(std::move(result->bytes), result->width, result->height);
    // An older image under the same key is released and its bytes deducted first, or texture_bytes
    // would count the key twice.
    if (auto it = textures.find(key); it != textures.end()) {
        cx.app().drop_image(it->second.image);
        texture_bytes -= it->second.bytes;
    }
    const std::uint64_t image_id = image.id();
    textures[key] = Texture{std::move(image), n, ++texture_clock, image_id};
    texture_bytes += n;
    if (texture_bytes > TEXTURE_BUDGET) {
        // Over budget: the least recently used go until the rest fits.
        std::vector<std::pair<std::uint64_t, TextureKey>> by_use;
        by_use.reserve(textures.size());
        for (const auto& [k, t] : textures) by_use.emplace_back(t.used, k);
        std::sort(by_use.begin(), by_use.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [used, k] : by_use) {
            if (texture_bytes <= TEXTURE_BUDGET) break;
            auto it = textures.find(k);
            texture_bytes -= it->second.bytes;
            cx.app().drop_image(it->second.image);
            textures.erase(it);
        }
    }
    // Before show_bitmaps, which redraws at once when nothing is pending. In the other order the
    // gap between two rasters would look like the end of the work.
    next_bitmaps(cx);
    show_bitmaps(cx);
}

void Board::show_bitmaps(gui::Context<Board>& cx) {
    // A frame per bitmap would paint every stroke still waiting as a path again each time:
    // while rasters run, what came in is shown by one frame a little later.
    if (pending_textures.empty()) {
        // The last raster is shown without delay. A timer started earlier still runs out and asks
        // for one more frame.
        bitmaps_frame_due_ = false;
        cx.notify();
    } else if (!bitmaps_frame_due_) {
        bitmaps_frame_due_ = true;
        gui::spawn(bitmaps_frame(cx.weak_entity())).detach();
    }
}

void Board::bitmaps_frame_ended(gui::Context<Board>& cx) {
    bitmaps_frame_due_ = false;
    cx.notify();
}

std::optional<gui::Path> Board::stroke_path(const std::vector<Vec2>& points, Vec2 origin, Vec2 size, Vec2 base,
                                            float zoom, Vec2 pan, gui::Point canvas) {
    // Scales a point from the base size to the object's size, moves it to the board position, then
    // applies zoom, pan and canvas origin. With x = 50, base 100, size 200, origin 10, zoom 2, pan
    // 5 and canvas 20 the result is (50 * 2 + 10) * 2 + 5 + 20 = 245. The base must not be zero in
    // either direction.
    if (points.empty()) return std::nullopt;
    float sx = size.x / base.x, sy = size.y / base.y;
    auto at = [&](Vec2 p) {
        return gui::Point{(p.x * sx + origin.x) * zoom + pan.x + canvas.x, (p.y * sy + origin.y) * zoom + pan.y + canvas.y};
    };
    gui::Path path;
    path.move_to(at(points[0]));
    // A single point has no length to stroke, so a tiny second step turns it into a visible dot.
    if (points.size() == 1) path.line_to(at({points[0].x + 0.01f, points[0].y + 0.01f}));
    for (std::size_t i = 1; i < points.size(); ++i) path.line_to(at(points[i]));
    return path;
}

void Board::paint_label(gui::Painter& painter, const std::string& text, float x, float y, std::uint32_t color) {
    // The colour is part of the shaped line, so each colour needs its own entry. The common colour
    // uses the bare text as key, and the others add a control character and the number to stay
    // apart from it.
    const std::string key = color == LABEL_COLOR ? text : text + '\x1f' + std::to_string(color);
    auto it = labels_.find(key);
    if (it == labels_.end()) {
        if (labels_.size() >= LABEL_CACHE) labels_.clear();
        gui::TextRun run{text.size(), gui::Font{".AppleSystemUIFont", 400, false}, gui::rgb(color)};
        auto line = gui::text_system::shape_line(text, 12, std::span(&run, 1));
        // A line that could not be shaped is not stored, so it is tried again the next time the
        // label is painted.
        if (!line.data()) {
            std::fprintf(stderr, "SCENE_TEXT_ERROR %s\n", "text could not be shaped");
            return;
        }
        it = labels_.emplace(key, std::move(line)).first;
    }
    if (auto painted = painter.paint_line(it->second, {x, y}, 18); !painted)
        std::fprintf(stderr, "SCENE_TEXT_ERROR %s\n", painted.error().c_str());
}

// Keeps many ink bitmaps composed in one image. The run is compared with what the layer at this
// index held before: if equal, the image is painted as it is; if strokes were only added at the
// end, just those are drawn on top; otherwise everything is composed again.
void Board::paint_ink_layer(gui::Painter& painter, std::size_t index, const gui::Bounds& clip,
                            const std::vector<std::pair<const Texture*, gui::Bounds>>& run) {
    if (ink_layers_.size() <= index) ink_layers_.resize(index + 1);
    InkLayer& layer = ink_layers_[index];
    const float scale = painter.device_scale();
    const bool same_frame = layer.clip == clip && layer.scale == scale && !layer.image.is_null();
    std::size_t kept = 0;
    // With 10 strokes held and 12 now, the first 10 equal, kept is 10 and two are drawn. If the
    // fifth has moved, the walk stops at 4 and kept falls to 0, because an old stroke cannot be
    // taken out of the composed image. A shorter run skips the comparison and is composed anew for
    // the same reason.
    if (same_frame && layer.items.size() <= run.size()) {
        while (kept < layer.items.size() && layer.items[kept].first == run[kept].first->image_id &&
               layer.items[kept].second == run[kept].second)
            ++kept;
        if (kept < layer.items.size()) kept = 0;
    }
    if (!same_frame || kept < layer.items.size() || kept < run.size()) {
        const bool extend = same_frame && kept == layer.items.size() && kept > 0;
        if (!extend) kept = 0;
        std::vector<std::pair<gui::Image, gui::Bounds>> drawn;
        drawn.reserve(run.size() - kept);
        for (std::size_t k = kept; k < run.size(); ++k) drawn.emplace_back(run[k].first->image, run[k].second);
        // Rounded up to whole device pixels: a width of 100.3 at scale 2 is 200.6 and becomes 201.
        // The lower limit of 1 covers a clip without area.
        const int width = std::max(1, static_cast<int>(std::ceil(clip.size.width * scale)));
        const int height = std::max(1, static_cast<int>(std::ceil(clip.size.height * scale)));
        layer.image = gui::compose_images(width, height, clip.origin, scale, drawn, extend ? &layer.image : nullptr);
        ink_layer_draws += drawn.size();
        layer.clip = clip;
        layer.scale = scale;
        layer.items.clear();
        // Image ids and places are kept, not texture pointers, since the layer outlives the frame
        // and a texture may be evicted meanwhile.
        for (const auto& [texture, at] : run) layer.items.emplace_back(texture->image_id, at);
    }
    // The size comes from the pixels of the image and not from the clip, so 201 pixels at scale 2
    // cover 100.5 units and no resampling takes place. The mask around the call cuts off the
    // surplus.
    const gui::Bounds at{clip.origin, {static_cast<float>(layer.image.width()) / scale,
                                       static_cast<float>(layer.image.height()) / scale}};
    paint_image(painter, layer.image, at, "SCENE_IMAGE_ERROR");
}

// Paints from back to front: the board's objects, then the strokes others are drawing, then the
// stroke being drawn here. The caller has already set a mask to the board.
void Board::paint_objects(gui::Painter& painter, const std::vector<Shown>& visible) {
    const gui::Point origin = bounds.origin;
    painter.paint_quad(gui::fill(bounds, CANVAS));
    // Strokes in paint order mostly share their parent's page: its clip is reused while
    // the page stays the same (nothing changes during the pass).
    std::optional<std::pair<std::pair<Id, std::optional<std::uint64_t>>, gui::Bounds>> last_clip;
    auto clip_of = [&](const BoardObject& o) {
        gui::Bounds clip = bounds;
        if (o.attachment) {
            const std::pair<Id, std::optional<std::uint64_t>> page{o.attachment->parent, o.attachment->page};
            if (last_clip && last_clip->first == page) return last_clip->second;
            const auto* parent = model.doc.get(o.attachment->parent);
            auto pf = parent ? model.doc.frame(*parent) : std::nullopt;
            auto t = parent ? model.doc.parent_frame(o.attachment->parent, o.attachment->page) : std::nullopt;
            // A child shows where its parent object and the page it sits on overlap. An object
            // from 0 to 100 and a page from 20 to 150 give 20 to 100, a width of 80, which is then
            // cut to the board.
            if (pf && t && pf->overlaps(*t)) {
                float l = std::max(pf->x, t->x), tp = std::max(pf->y, t->y);
                float r = std::min(pf->x + pf->width, t->x + t->width), b = std::min(pf->y + pf->height, t->y + t->height);
                clip = window_rect({l, tp, r - l, b - tp}).intersect(bounds);
            }
            last_clip = {page, clip};
        }
        return clip;
    };
    // A stroke shown from its bitmap and not selected can join an ink layer.
    auto layered = [&](const Shown& v) -> const Texture* {
        // The selected stroke is kept out because the layer branch skips the rest of the loop
        // body, where the selection outline is painted.
        return !v.texture || model.selection == v.object->id ? nullptr : v.texture;
    };
    std::vector<std::pair<const Texture*, gui::Bounds>> run;
    std::size_t layers = 0;
    for (std::size_t i = 0; i < visible.size(); ++i) {
        const BoardObject& o = *visible[i].object;
        const Rect& f = visible[i].frame;
        gui::Bounds w = window_rect(f);
        float x = w.origin.x, y = w.origin.y;
        const gui::Bounds clip = clip_of(o);
        if (const auto* first = layered(visible[i])) {
            run.clear();
            run.emplace_back(first, w);
            std::size_t j = i + 1;
            for (; j < visible.size(); ++j) {
                const auto* next = layered(visible[j]);
                // The run ends at the first object that cannot join or has another clip. Going
                // past it would change the paint order, and one mask has to serve the whole layer.
                if (!next || !(clip_of(*visible[j].object) == clip)) break;
                run.emplace_back(next, window_rect(visible[j].frame));
            }
            // A shorter run is not used: this object is painted alone below and the next turn
            // collects again from its neighbour.
            if (run.size() >= INK_LAYER_RUN) {
                const bool own_mask = !(clip == bounds);
                if (own_mask) painter.push_mask(clip);
                // Layers are numbered in the order they occur in the frame, which is how a run
                // meets its own image from the frame before.
                paint_ink_layer(painter, layers++, clip, run);
                if (own_mask) painter.pop_mask();
                ink_bitmap_paints += run.size();
                // j is the first object outside the run, and the loop's increment leads to it.
                i = j - 1;
                continue;
            }
        }
        // A free object's clip is the canvas, which the enclosing mask already is.
        const bool own_mask = !(clip == bounds);
        if (own_mask) painter.push_mask(clip);
        auto label = [&](const std::string& text) { paint_label(painter, text, x, y - 22); };
        auto status = [&](const std::string& text, std::uint32_t color = LABEL_COLOR) {
            paint_label(painter, text, x + 12, y + 24, color);
        };
        std::visit(
            [&](const auto& c) {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, Content::Pdf>) {
                    // The page list may be absent, which counts as 0 pages. Page numbers start at
                    // 0, so page 0 of 12 is labelled 1/12, and a reading view's page takes
                    // precedence over the object's own.
                    std::uint64_t count = c.pages ? c.pages->size() : 0;
                    auto view = model.doc.pdf_views.find(o.id);
                    std::uint64_t shown = view != model.doc.pdf_views.end() ? view->second.page : c.page;
                    label(o.name + " · " + std::to_string(shown + 1) + "/" + std::to_string(count) +
                          (view != model.doc.pdf_views.end() ? " · 连续阅读" : ""));
                    // A reading view's pages run past the object: they show only inside it.
                    const bool cut = view != model.doc.pdf_views.end() || !(w.intersect(bounds) == w);
                    if (cut) painter.push_mask(w.intersect(bounds));
                    painter.paint_quad(gui::fill(w, PDF_BACKGROUND));
                    for (const auto& [page, rect] : object_page_rect(o)) {
                        gui::Bounds pr = window_rect(rect);
                        // The white sheet goes down first, so a page whose texture has not arrived
                        // shows as blank paper on the background.
                        painter.paint_quad(gui::fill(pr, PAGE));
                        if (auto t = textures.find(TextureKey::pdf_page(c.document, page)); t != textures.end()) {
                            paint_image(painter, t->second.image, pr, "PDF_IMAGE_ERROR");
                            ++pdf_paints;
                        }
                    }
                    if (cut) painter.pop_mask();
                    if (auto failure = load_failure(o)) status(*failure);
                } else if constexpr (std::is_same_v<C, Content::Image>) {
                    auto img = images.find(c.image);
                    // Objects from the shared board get a label and, until the picture is there, a
                    // filled box with the failure or a loading note. Any other image without a
                    // picture paints nothing.
                    if (shared_objects.contains(o.id)) {
                        if (img != images.end()) {
                            label(o.name);
                        } else if (auto failure = load_failure(o)) {
                            painter.paint_quad(gui::fill(w, gui::rgb(0x34413A)));
                            label(o.name);
                            status(*failure);
                        } else {
                            painter.paint_quad(gui::fill(w, gui::rgb(0x34413A)));
                            label(o.name + " · 正在加载");
                        }
                    }
                    if (img != images.end())
                        paint_image(painter, img->second, fitted(w, img->second.width(), img->second.height()),
                                    "SCENE_IMAGE_ERROR");
                } else if constexpr (std::is_same_v<C, Content::Ink>) {
                    if (const Texture* t = visible[i].texture) {
                        ++ink_bitmap_paints;
                        paint_image(painter, t->image, w, "SCENE_IMAGE_ERROR");
                    } else {
                        ++ink_path_paints;
                        if (c.points) {
                            auto path = stroke_path(*c.points, {f.x, f.y}, {f.width, f.height}, c.size, model.zoom,
                                                    model.pan, origin);
                            // The pen width follows the smaller of the two scales. A stroke of
                            // base 100x100 shown at 200x300 has s = 2, so a width of 3 at zoom 1.5
                            // is painted 9 wide.
                            float s = std::min(f.width / c.size.x, f.height / c.size.y);
                            if (path) painter.stroke_path(*path, c.width * s * model.zoom, gui::rgb(c.color));
                        }
                    }
                } else if constexpr (std::is_same_v<C, Content::Video>) {
                    painter.paint_quad(gui::fill(w, gui::rgb(0x101515)));
                    auto v = videos.find(o.id);
                    // Three cases: a decoded picture is shown, an entry without one shows its
                    // error or the loading text, and no entry at all shows that the video is
                    // unavailable.
                    if (v != videos.end() && v->second.image) {
                        ++movie_paints;
                        label("视频 · " + o.name);
                        const auto& img = *v->second.image;
                        paint_image(painter, img, fitted(w, img.width(), img.height()), "SCENE_IMAGE_ERROR");
                    } else if (v != videos.end()) {
                        status(v->second.state.error.empty() ? "正在读取视频…" : v->second.state.error);
                        label("视频 · " + o.name);
                    } else {
                        status("视频不可用");
                        label("视频 · " + o.name);
                    }
                } else if constexpr (std::is_same_v<C, Content::Web>) {
                    painter.paint_quad(gui::fill(w, gui::rgb(0xFFFFFF)));
                    label("网页 · " + o.name + " · 独立浏览");
                    auto v = web_views.find(o.id);
                    if (v != web_views.end() && v->second.snapshot) {
                        const auto& img = *v->second.snapshot;
                        paint_image(painter, img, fitted(w, img.width(), img.height()), "SCENE_IMAGE_ERROR");
                    } else if (v == web_views.end()) {
                        status("最多同时打开 4 个网页", ON_WHITE_COLOR);
                    } else {
                        // On the page's white, not on the dark board.
                        status(v->second.state.error.empty() ? "正在打开网页…" : v->second.state.error, ON_WHITE_COLOR);
                    }
                } else {
                    painter.paint_quad(gui::fill(w, gui::rgb(0x152A2C)));
                    auto frame = media.read().video_frame({c.room, c.user});
                    // A frame without width or height counts as no frame, so the waiting text
                    // appears instead.
                    if (frame && usable(*frame)) {
                        ++live_paints;
                        paint_image(painter, *frame, fitted(w, frame->width(), frame->height()), "SCENE_IMAGE_ERROR");
                    } else {
                        paint_label(painter, "等待视频 · 关闭摄像头或未连接", x + 12, y + 20);
                    }
                    label(o.name);
                }
            },
            o.content.value);
        // After the content, so the outline lies on top of it, and inside the object's own mask,
        // so it is cut at the page like the stroke it surrounds.
        if (model.selection == o.id) painter.paint_quad(gui::outline(w, gui::rgb(0x7DBEA0), 2));
        if (own_mask) painter.pop_mask();
    }
    // Layers beyond the number used in this frame are released together with their images.
    ink_layers_.resize(layers);
    // Other participants' strokes being drawn.
    for (std::size_t i = 0; i < ink_previews.size(); ++i) {
        const auto& [preview, target] = ink_previews[i];
        if (previews_on_board_[i]) continue;
        ++preview_paints;
        gui::Bounds clip = bounds;
        const BoardObject* parent = preview.parent_id ? model.doc.get(*preview.parent_id) : nullptr;
        if (parent) {
            if (auto pf = model.doc.frame(*parent); pf && pf->overlaps(target)) {
                float l = std::max(pf->x, target.x), t = std::max(pf->y, target.y);
                float r = std::min(pf->x + pf->width, target.x + target.width),
                      b = std::min(pf->y + pf->height, target.y + target.height);
                clip = window_rect({l, t, r - l, b - t}).intersect(bounds);
            }
        }
        // A preview without a parent carries no base size to divide by. With 1 by 1 the target's
        // size alone is the scale.
        Vec2 base = preview.parent_id ? preview.base_size : Vec2{1, 1};
        auto path = stroke_path(preview.points, {target.x, target.y}, {target.width, target.height}, base, model.zoom,
                                model.pan, origin);
        if (!path) continue;
        float s = std::min(target.width / base.x, target.height / base.y);
        painter.push_mask(clip);
        painter.stroke_path(*path, preview.width * s * model.zoom, gui::rgb(preview.color));
        painter.pop_mask();
    }
    // The stroke being drawn, re-tessellated only in its unfinished last chunk.
    if (const auto* d = std::get_if<Gesture::Draw>(&model.gesture.value)) {
        // These defaults make stroke_path leave the points as board coordinates, which is right
        // for a stroke that is not attached to anything.
        Vec2 fo{0, 0}, fs{1, 1}, base{1, 1};
        gui::Bounds clip = bounds;
        if (d->attachment && d->target) {
            fo = {d->target->x, d->target->y};
            fs = {d->target->width, d->target->height};
            base = d->attachment->base;
            if (const auto* parent = model.doc.get(d->attachment->parent)) {
                if (auto pf = model.doc.frame(*parent); pf && pf->overlaps(*d->target)) {
                    const Rect& t = *d->target;
                    float l = std::max(pf->x, t.x), tp = std::max(pf->y, t.y);
                    float r = std::min(pf->x + pf->width, t.x + t.width), b = std::min(pf->y + pf->height, t.y + t.height);
                    clip = window_rect({l, tp, r - l, b - tp}).intersect(bounds);
                }
            }
        }
        // The cached chunks are in window coordinates, so a change of pan, zoom or canvas origin
        // makes them useless, as does another stroke. The cache then starts again from the first
        // point.
        if (stroke_cache.stroke != d->id || !(stroke_cache.pan == model.pan) || stroke_cache.zoom != model.zoom ||
            !(stroke_cache.origin == origin)) {
            stroke_cache = StrokeCache{d->id, model.pan, model.zoom, origin, {}, 0};
        }
        std::size_t& l = stroke_cache.processed;
        while (d->points.size() > l + CHUNK_POINTS) {
            std::vector<Vec2> chunk(d->points.begin() + static_cast<std::ptrdiff_t>(l),
                                    d->points.begin() + static_cast<std::ptrdiff_t>(l + CHUNK_POINTS));
            if (auto p = stroke_path(chunk, fo, fs, base, model.zoom, model.pan, origin)) stroke_cache.chunks.push_back(*p);
            // Neighbouring chunks share one point, or the line would have a gap there. If chunks
            // held 4 points, a stroke of 6 would cache points 0 to 3, move l to 3 and leave 3 to 5
            // as the tail. The strict comparison in the loop leaves at least two points for the
            // tail after each chunk.
            l += CHUNK_POINTS - 1;
        }
        float width = d->width * std::min(fs.x / base.x, fs.y / base.y) * model.zoom;
        painter.push_mask(clip);
        for (const auto& chunk : stroke_cache.chunks) painter.stroke_path(chunk, width, gui::rgb(d->color));
        // The limit covers a point list that is shorter than what was already cached: the tail is
        // then empty and stroke_path returns nothing for it.
        std::vector<Vec2> tail(d->points.begin() + static_cast<std::ptrdiff_t>(std::min(l, d->points.size())), d->points.end());
        if (auto p = stroke_path(tail, fo, fs, base, model.zoom, model.pan, origin))
            painter.stroke_path(*p, width, gui::rgb(d->color));
        painter.pop_mask();
    }
}

}  // namespace scene
