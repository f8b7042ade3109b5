// PDF objects and reading, pictures, videos, web pages and the background loaders.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>

#include "scene/media/native_host.hpp"
#include "gui/image_decode.hpp"
#include "gui/stroke_raster.hpp"
#include "pdf/image.hpp"
#include "scene/board.hpp"
#include "core/platform.hpp"

namespace scene {

namespace {

// Inputs and outcomes cross threads boxed: GCC 12 mishandles objects moved into
// lambdas inside coroutines.
std::function<std::shared_ptr<core::Result<pdf::PdfDocument>>()> pdf_job(std::shared_ptr<const std::optional<std::string>> path) {
    // The job captures its own reference to the path, so it can run on a worker after the caller
    // has returned. An empty optional selects the built-in document.
    return [path] {
        return std::make_shared<core::Result<pdf::PdfDocument>>(
            *path ? pdf::open_local_file(std::filesystem::u8path(**path)) : pdf::open_test_document());
    };
}

std::function<std::shared_ptr<core::Result<LoadedPicture>>()> picture_job(std::shared_ptr<const std::string> path) {
    return [path] { return std::make_shared<core::Result<LoadedPicture>>(load_picture(*path)); };
}

// The board is held weakly, so a running load does not keep it alive. Path, key and position are
// taken by value because they must live in the coroutine frame across the wait.
gui::Task<> pdf_task(gui::WeakEntity<Board> board, std::shared_ptr<const std::optional<std::string>> path,
                     std::string key, std::optional<Vec2> at) {
    auto outcome = co_await gui::background(pdf_job(path));
    auto applied = board.update([&](Board& b, gui::Context<Board>& cx) { b.accept_pdf(std::move(*outcome), key, at, cx); });
    // The board went while the file was read: the workers let go of the document.
    if (!applied && *outcome) pdf::close_document(**outcome);
}

// If the board is gone the update does not run, and the decoded pixels are freed together with the
// outcome.
gui::Task<> picture_task(gui::WeakEntity<Board> board, std::shared_ptr<const std::string> path) {
    auto outcome = co_await gui::background(picture_job(path));
    (void)board.update([&](Board& b, gui::Context<Board>& cx) { b.accept_picture(std::move(*outcome), cx); });
}

using Rested = core::Result<std::shared_ptr<const RestingPicture>>;
using Woken = core::Result<std::vector<std::uint8_t>>;

// Input for both directions: resting a picture fills image and leaves picture null, waking one
// fills picture and leaves image empty.
struct Resting {
    Id id;
    gui::Image image;
    std::shared_ptr<const RestingPicture> picture;
};

std::function<std::shared_ptr<Rested>()> rest_job(std::shared_ptr<const Resting> what) {
    return [what] { return std::make_shared<Rested>(RestingPicture::write(what->image)); };
}

std::function<std::shared_ptr<Woken>()> wake_job(std::shared_ptr<const Resting> what) {
    return [what] { return std::make_shared<Woken>(what->picture->read()); };
}

// The id of the image that was written travels back with the outcome, so accept_rested can tell
// whether the board still holds that same image under the key.
gui::Task<> rest_task(gui::WeakEntity<Board> board, std::shared_ptr<const Resting> what) {
    auto outcome = co_await gui::background(rest_job(what));
    (void)board.update(
        [&](Board& b, gui::Context<Board>& cx) { b.accept_rested(what->id, what->image.id(), std::move(*outcome), cx); });
}

gui::Task<> wake_task(gui::WeakEntity<Board> board, std::shared_ptr<const Resting> what) {
    auto outcome = co_await gui::background(wake_job(what));
    (void)board.update([&](Board& b, gui::Context<Board>& cx) { b.accept_woken(what->id, std::move(*outcome), cx); });
}

// Invalid UTF-8 replaced.
std::string lossy(const std::string& s) { return media::c_text_to_string(s.c_str()); }

// Only the bytes A to Z change, so multi-byte UTF-8 sequences pass through untouched and the
// result does not depend on the locale.
std::string lower_ascii(std::string s) {
    for (auto& ch : s)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return s;
}

// Adds a signed step to an unsigned page without wrapping: page 0 with -1 stays 0, and a sum past
// the top stays at the maximum.
std::uint64_t saturating_add(std::uint64_t page, std::int64_t delta) {
    if (delta < 0) {
        // Negating the smallest int64 directly would overflow, so one is added before the negation
        // and again after it: -3 becomes 2, then 3.
        auto d = static_cast<std::uint64_t>(-(delta + 1)) + 1;
        return page < d ? 0 : page - d;
    }
    auto d = static_cast<std::uint64_t>(delta);
    return page > std::numeric_limits<std::uint64_t>::max() - d ? std::numeric_limits<std::uint64_t>::max() : page + d;
}

}  // namespace

// ---- background halves ----

core::Result<LoadedPicture> load_picture(const std::string& path) {
    namespace fs = std::filesystem;
    // With an error code the size query reports a missing or unreadable file as a value instead of
    // throwing on the worker.
    std::error_code ec;
    auto p = fs::u8path(path);
    auto size = fs::file_size(p, ec);
    if (ec) return core::fail(ec.message());
    if (size > MAX_PICTURE_FILE) return core::fail("图片超过 32 MB");
    // The system's own reason (an unreadable file is no missing one).
    errno = 0;
    std::ifstream in(p, std::ios::binary);
    if (!in) return core::fail(std::generic_category().message(errno ? errno : ENOENT));
    std::string bytes;
    // One byte more than the limit is requested. A file that grew after the size check is then
    // noticed by the second test, and no more than this is ever read into memory.
    bytes.resize(static_cast<std::size_t>(MAX_PICTURE_FILE) + 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets the end and fail flags on a normal read, so only the bad
    // flag counts as an error here.
    if (in.bad()) return core::fail(std::make_error_code(std::errc::io_error).message());
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > MAX_PICTURE_FILE) return core::fail("图片超过 32 MB");
    auto decoded = gui::decode_image_fitted(bytes, PICTURE_ALLOCATION_LIMIT, PICTURE_BOUND);
    if (!decoded) {
        if (decoded.error().unknown_format) return core::fail(decoded.error().text);
        return core::fail("图片无法解码：" + decoded.error().text);
    }
    LoadedPicture out;
    out.name = lossy(p.filename().string());
    out.pixels = std::move(decoded->bytes);
    out.width = decoded->width;
    out.height = decoded->height;
    return out;
}

// Renders either a PDF page or an ink stroke into a bitmap. A document takes precedence; the ink
// is looked at only when the job carries none.
core::Result<Raster> run_render_job(const RenderJob& job) {
    if (job.document) {
        // The page is capped before narrowing to 32 bits; a plain cast would wrap a huge number
        // round to some unrelated page.
        auto r = pdf::render_page(*job.document, static_cast<std::uint32_t>(std::min<std::uint64_t>(job.page, 0xFFFFFFFFu)));
        if (!r) return core::fail(r.error());
        return Raster{std::move(r->bytes), r->width, r->height};
    }
    if (!job.document && !job.ink) return core::fail("PDF 渲染失败");
    const auto* ink = job.ink->content.as<Content::Ink>();
    if (!ink) return core::fail("不是笔迹对象");
    double w = ink->size.x, h = ink->size.y;
    // The longer side gets at most 2048 pixels and the scale never exceeds 2. A 400 x 300 stroke
    // uses 2 and becomes 800 x 600; a 4096 x 1024 stroke uses 0.5 and becomes 2048 x 512.
    double s = std::min(2048.0 / std::max(w, h), 2.0);
    auto side = [&](double v) {
        double c = std::ceil(v * s);
        // The negated test also catches NaN, so a stroke with no height, or with a broken size,
        // still gets a bitmap side of one pixel.
        if (!(c >= 1)) return std::uint32_t{1};
        // Converting a double beyond the uint32 range is undefined behaviour, hence the cap before
        // the cast.
        return static_cast<std::uint32_t>(std::min(c, 4294967295.0));
    };
    std::uint32_t bw = side(w), bh = side(h);
    std::vector<gui::Point> points;
    if (ink->points)
        for (auto p : *ink->points) points.push_back({p.x, p.y});
    auto pixels = gui::rasterize_stroke(points, ink->width, ink->color, static_cast<float>(s), bw, bh);
    if (!pixels) return core::fail("无法分配笔迹位图");
    return Raster{std::move(pixels->bytes), pixels->width, pixels->height};
}

// ---- PDF ----

std::vector<std::pair<std::uint64_t, Rect>> Board::object_page_rect(const BoardObject& object) const {
    return page_rects(model.doc, object);
}

// Adds a PDF to the board. A source that was opened before and is still held is reused under its
// existing id, with no second read; otherwise a background task loads it and accept_pdf finishes
// the work.
void Board::open_pdf(std::optional<std::string> path, std::optional<Vec2> at, gui::Context<Board>& cx) {
    // PDFs and pictures share this flag, so one load runs at a time and a request made meanwhile
    // is dropped.
    if (loading) return;
    std::string key = path ? *path : "builtin:pdf";
    if (auto src = pdf_sources.find(key); src != pdf_sources.end()) {
        if (auto doc = pdfs.find(src->second); doc != pdfs.end()) {
            auto pages = std::make_shared<const std::vector<std::pair<float, float>>>(doc->second.page_sizes);
            // The first page sets the size of the new object. accept_pdf turns away documents
            // without pages, so what it registered has an element 0.
            auto [w, h] = (*pages)[0];
            add_object(Content::Pdf{pages, src->second, 0}, doc->second.name, w, h, at, cx);
            return;
        }
    }
    loading = true;
    hint = "正在读取 PDF…";
    sync_resources(cx);
    // The key is a separate copy of the path made above, so both can be moved into the task.
    // accept_pdf needs the key to register the source.
    gui::spawn(pdf_task(cx.weak_entity(), std::make_shared<const std::optional<std::string>>(std::move(path)), std::move(key), at)).detach();
}

void Board::accept_pdf(core::Result<pdf::PdfDocument> outcome, const std::string& source_key, std::optional<Vec2> at,
                       gui::Context<Board>& cx) {
    // Cleared before the outcome is examined, because a failed load must also let the next
    // open_pdf or open_image through.
    loading = false;
    if (!outcome || outcome->page_sizes.empty()) {
        hint = outcome ? "PDF 没有页面" : outcome.error();
        sync_resources(cx);
        return;
    }
    Id id = Id::random();
    // The page sizes are copied, and the name below too, before the document itself is moved into
    // the map; both are still needed for the new object.
    auto pages = std::make_shared<const std::vector<std::pair<float, float>>>(outcome->page_sizes);
    std::string name = outcome->name;
    pdfs.insert_or_assign(id, std::move(*outcome));
    // Lets the next open_pdf of the same source find the loaded document instead of reading it
    // again.
    pdf_sources[source_key] = id;
    hint = name;
    auto [w, h] = (*pages)[0];
    add_object(Content::Pdf{pages, id, 0}, name, w, h, at, cx);
}

// Gives the zero-based page on show and the page count of the selected PDF. An open reading view
// decides the page; without one it is the page stored in the object.
std::optional<std::pair<std::uint64_t, std::uint64_t>> Board::selected_pdf() const {
    if (!model.selection) return std::nullopt;
    const auto* o = model.doc.get(*model.selection);
    const auto* pdf = o ? o->content.as<Content::Pdf>() : nullptr;
    if (!pdf) return std::nullopt;
    auto v = model.doc.pdf_views.find(o->id);
    return std::pair{v != model.doc.pdf_views.end() ? v->second.page : pdf->page,
                     static_cast<std::uint64_t>(pdf->pages ? pdf->pages->size() : 0)};
}

// Turns pages in one of two places. With a reading view open the step changes that view and
// announces it; otherwise it changes the page stored in the object.
void Board::turn_page(std::int64_t delta, gui::Context<Board>& cx) {
    if (!model.selection) return;
    const Id id = *model.selection;
    auto pdf_of = [&](BoardObject* o) { return o ? o->content.as<Content::Pdf>() : nullptr; };
    const auto* first = pdf_of(model.doc.get(id));
    if (!first || !first->pages || first->pages->empty()) return;
    const bool reading = model.doc.pdf_views.contains(id);
    // A read-only PDF can still be paged inside its reading view, since that leaves the object
    // alone. Changing the object's own page is refused.
    if (!reading && is_read_only(id)) return;
    // A stroke open on the page closes there first. Closing it appends to the object
    // list, so the PDF is looked up again after it.
    finish_gesture();
    auto* o = model.doc.get(id);
    auto* pdf = pdf_of(o);
    if (!pdf) return;
    if (reading) {
        auto& view = model.doc.pdf_views.at(id);
        // The step saturates at 0 and is then held to the last page: with three pages, page 2 and
        // a step of 1 gives 3, cut back to 2. The check for an empty page list above keeps size -
        // 1 from wrapping.
        view.page = std::min<std::uint64_t>(pdf->pages->size() - 1, saturating_add(view.page, delta));
        // A newly turned page starts from its centre, whatever part of the previous page was in
        // view. The zoom is left as it was.
        view.point = {0.5f, 0.5f};
        view.viewport = {0.5f, 0.5f};
        auto [ox, oy] = view.origin(o->rect);
        view.scroll_to(ox, oy, o->rect);
        cx.emit(PdfViewChanged{view.position(), id});
        sync_resources(cx);
        return;
    }
    model.doc.set_page(id, saturating_add(pdf->page, delta));
    sync_resources(cx);
}

// Scrolls or zooms inside a PDF, creating its reading view from the object's page on first use.
// The scroll is in board units, and a zoom request is a board point with a factor and wins over
// the scroll. Returns false when the object is no PDF or no view can be made for it.
bool Board::enter_pdf_reading(const Id& id, Vec2 scroll, std::optional<std::pair<Vec2, float>> zoom_request,
                              gui::Context<Board>& cx) {
    // Comes before the lookup, because closing a stroke may grow the object list and would leave o
    // pointing at old storage.
    finish_gesture();
    const auto* o = model.doc.get(id);
    const auto* pdf = o ? o->content.as<Content::Pdf>() : nullptr;
    if (!pdf) return false;
    auto it = model.doc.pdf_views.find(id);
    if (it == model.doc.pdf_views.end()) {
        auto view = pdf_view::PdfView::make(pdf->pages, pdf->page, o->rect);
        if (!view) return false;
        it = model.doc.pdf_views.emplace(id, std::move(*view)).first;
    }
    auto& view = it->second;
    if (zoom_request) {
        view.zoom_at(zoom_request->first.x, zoom_request->first.y, zoom_request->second, o->rect);
    } else if (std::isfinite(scroll.x) && std::isfinite(scroll.y)) {
        auto [ox, oy] = view.origin(o->rect);
        double s = view.scale(o->rect);
        // Board units are divided by the view's scale to get page units: a scroll of 30 at scale
        // 1.5 moves the origin by 20. It is subtracted because a positive delta pushes the content
        // down or right, which shows what lies before it.
        view.scroll_to(ox - scroll.x / s, oy - scroll.y / s, o->rect);
    }
    model.selection = id;
    hint = "PDF 阅读 · 滚轮翻阅，⌘滚轮缩放内容";
    cx.emit(PdfViewChanged{view.position(), id});
    sync_resources(cx);
    return true;
}

void Board::return_to_class_page(gui::Context<Board>& cx) {
    finish_gesture();
    // The event goes out only if a reading view was really removed; the hint below appears either
    // way.
    if (model.selection && model.doc.pdf_views.erase(*model.selection)) cx.emit(PdfReadingEnded{*model.selection});
    hint = "已回到课堂页码 · 课件内滚轮为本机阅读，⌘滚轮缩放内容，手形工具移动白板";
    sync_resources(cx);
}

// The view that a shared reading set is dropped: the PDF shows its page whole again.
void Board::leave_pdf_view(const Id& id, gui::Context<Board>& cx) {
    // Without a view there is nothing to drop, and returning here keeps an open stroke from being
    // cut short. Unlike return_to_class_page, this emits no PdfReadingEnded.
    if (!model.doc.pdf_views.contains(id)) return;
    finish_gesture();
    model.doc.pdf_views.erase(id);
    sync_resources(cx);
}

// Puts a reading view at a given position, replacing the one that is there. It emits no
// PdfViewChanged, so a position applied from outside is not announced again as a local one. A page
// past the end is ignored.
void Board::set_pdf_page(const Id& id, const pdf_view::PdfViewPosition& position, gui::Context<Board>& cx) {
    const auto* o = model.doc.get(id);
    const auto* pdf = o ? o->content.as<Content::Pdf>() : nullptr;
    if (!pdf || !pdf->pages || position.page >= pdf->pages->size()) return;
    // A repeat of the current position must change nothing; going on would close the user's open
    // gesture each time it arrives.
    if (auto v = model.doc.pdf_views.find(id); v != model.doc.pdf_views.end() && v->second.position() == position) return;
    auto view = pdf_view::PdfView::make(pdf->pages, position.page, o->rect);
    if (!view) return;
    view->point = position.point;
    view->viewport = position.viewport;
    view->zoom = position.zoom;
    // The gesture closes only once the new view is certain. From here on o and pdf are not used,
    // since closing may move the object list.
    finish_gesture();
    model.doc.pdf_views.insert_or_assign(id, std::move(*view));
    sync_resources(cx);
}

// ---- pictures ----

void Board::open_image(const std::string& path, gui::Context<Board>& cx) {
    if (loading) return;
    loading = true;
    hint = "正在读取图片…";
    sync_resources(cx);
    gui::spawn(picture_task(cx.weak_entity(), std::make_shared<const std::string>(path))).detach();
}

// Takes a decoded picture into the board if it fits the memory budget and its pixel buffer matches
// its size, then adds an object for it.
void Board::accept_picture(core::Result<LoadedPicture> outcome, gui::Context<Board>& cx) {
    loading = false;
    if (!outcome) {
        hint = outcome.error();
        sync_resources(cx);
        return;
    }
    // The budget counts the new picture, those in memory and those at rest, so resting a picture
    // frees no room in it. Each pixel takes four bytes: 1920 x 1080 counts as 8294400.
    std::size_t total = outcome->pixels.size();
    for (const auto& [id, img] : images)
        total += static_cast<std::size_t>(img.width()) * static_cast<std::size_t>(img.height()) * 4;
    for (const auto& [id, picture] : resting_pictures) total += picture->bytes();
    if (total > PICTURE_BUDGET) {
        hint = "当前课堂图片缓存已达 96 MB，请开启新的课堂";
        sync_resources(cx);
        return;
    }
    // A side of zero would divide by zero in the scaling below, and a buffer with fewer than four
    // bytes per pixel could not fill the image built from it.
    if (outcome->width == 0 || outcome->height == 0 ||
        outcome->pixels.size() < static_cast<std::size_t>(outcome->width) * outcome->height * 4) {
        hint = "图片无法解码：尺寸无效";
        sync_resources(cx);
        return;
    }
    Id id = Id::random();
    float w = static_cast<float>(outcome->width), h = static_cast<float>(outcome->height);
    images.emplace(id, pdf::bgra_to_image(std::move(outcome->pixels), outcome->width, outcome->height));
    hint = outcome->name;
    // Fits the object into 600 x 500 and never enlarges it. A 1200 x 800 picture gets min(0.5,
    // 0.625, 1) = 0.5 and is placed at 600 x 400; a 300 x 200 one keeps its size.
    float s = std::min({600.0f / w, 500.0f / h, 1.0f});
    add_object(Content::Image{id}, outcome->name, w * s, h * s, std::nullopt, cx);
}

// Compares the pictures shown by objects with those in memory: unshown ones are written to files,
// shown ones at rest are read back. The work runs in the background and ends in accept_rested or
// accept_woken.
void Board::rest_pictures(gui::Context<Board>& cx) {
    if (images.empty() && resting_pictures.empty()) return;
    // Several objects may show the same picture, so this collects picture ids and not object ids.
    std::unordered_set<Id> shown;
    for (const auto& o : model.doc.objects)
        if (const auto* img = o.content.as<Content::Image>()) shown.insert(img->image);
    // The shared board's pictures come and go with its materials.
    for (const auto& [id, image] : images)
        if (!shown.contains(id) && !shared_image_keys.contains(id) && moving_pictures.insert(id).second)
            gui::spawn(rest_task(cx.weak_entity(), std::make_shared<const Resting>(Resting{id, image, nullptr}))).detach();
    // Inserting into moving_pictures succeeds only when no job for the id is under way, so
    // repeated calls never start a second one. The accept methods take the id out again.
    for (const auto& [id, picture] : resting_pictures)
        if (shown.contains(id) && moving_pictures.insert(id).second)
            gui::spawn(wake_task(cx.weak_entity(), std::make_shared<const Resting>(Resting{id, {}, picture}))).detach();
}

void Board::accept_rested(const Id& id, std::uint64_t image, core::Result<std::shared_ptr<const RestingPicture>> outcome,
                          gui::Context<Board>& cx) {
    moving_pictures.erase(id);
    auto it = images.find(id);
    // Kept in memory when the file could not be written, or when an object shows the
    // picture again meanwhile.
    const bool shown = std::any_of(model.doc.objects.begin(), model.doc.objects.end(), [&](const BoardObject& o) {
        const auto* img = o.content.as<Content::Image>();
        return img && img->image == id;
    });
    // A different image id means that the picture was replaced under the same key during the
    // write. The file then holds the old pixels and must not take the place of the new ones.
    if (!outcome || it == images.end() || it->second.id() != image || shown) {
        rest_pictures(cx);
        return;
    }
    // The app lets go of the image first, while the map entry still holds it; only then is the
    // entry erased and the file-backed picture recorded.
    cx.app().drop_image(it->second);
    images.erase(it);
    resting_pictures.insert_or_assign(id, std::move(*outcome));
    core::platform::release_free_memory();
}

// Brings a picture back into memory. If the read fails it stays at rest and the reason is shown as
// the hint.
void Board::accept_woken(const Id& id, core::Result<std::vector<std::uint8_t>> pixels, gui::Context<Board>& cx) {
    moving_pictures.erase(id);
    auto it = resting_pictures.find(id);
    if (it == resting_pictures.end()) return;
    if (!pixels) {
        hint = pixels.error();
        cx.notify();
        return;
    }
    // The file read returns bare bytes, so width and height come from the resting record, which is
    // therefore erased only afterwards.
    images.insert_or_assign(id, pdf::bgra_to_image(std::move(*pixels), it->second->width(), it->second->height()));
    resting_pictures.erase(it);
    // Removed again meanwhile: it goes back to rest.
    rest_pictures(cx);
    cx.notify();
}

// ---- videos ----

void Board::insert_video(const std::string& path, gui::Context<Board>& cx) {
    std::size_t count = std::count_if(model.doc.objects.begin(), model.doc.objects.end(),
                                      [](const BoardObject& o) { return o.content.is<Content::Video>(); });
    if (count >= MAX_VIDEOS) {
        hint = "本轮每张白板最多 4 个视频素材，请先删除一个";
        sync_resources(cx);
        return;
    }
    auto p = std::filesystem::u8path(path);
    std::string ext = p.extension().string();
    // The extension is compared without its dot and in lower case, so "Clip.MP4" is tested as
    // "mp4".
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    ext = lower_ascii(lossy(ext));
    std::error_code ec;
    if ((ext != "mp4" && ext != "mov" && ext != "m4v") || !std::filesystem::is_regular_file(p, ec)) {
        hint = "请选择可读取的 MP4 / MOV / M4V 视频文件";
        sync_resources(cx);
        return;
    }
    std::string name = lossy(p.filename().string());
    Id video_id = Id::random();
    // The path is registered before the object is added, because sync_media opens a player only
    // for a video id that it finds here.
    video_paths[video_id] = path;
    add_object(Content::Video{video_id, 0}, name, 480, 270, std::nullopt, cx);
    hint = "视频素材已插入，点击播放；声音只在本机播放";
}

// Releases the last frame from the app before the entry that holds it goes. The iterator is
// invalid afterwards, so a caller in a loop must take the next one first.
void Board::remove_video_entry(std::map<Id, VideoPlayer>::iterator it, gui::App& app) {
    if (it->second.image) app.drop_image(*it->second.image);
    videos.erase(it);
}

// Brings the players in line with the video objects: players whose object is gone are removed,
// objects without one get a player, and paths that nothing refers to are forgotten. Players are
// keyed by object id and paths by video id, so two objects can play the same file separately.
void Board::sync_media(gui::Context<Board>& cx) {
    std::vector<std::tuple<Id, Id, double>> listed;
    for (const auto& o : model.doc.objects)
        if (const auto* v = o.content.as<Content::Video>()) listed.emplace_back(o.id, v->video, v->position);
    for (auto it = videos.begin(); it != videos.end();) {
        bool keep = std::any_of(listed.begin(), listed.end(), [&](const auto& l) { return std::get<0>(l) == it->first; });
        if (keep) ++it;
        else {
            auto next = std::next(it);
            remove_video_entry(it, cx.app());
            it = next;
        }
    }
    for (const auto& [object, video, position] : listed) {
        if (videos.contains(object)) continue;
        auto path = video_paths.find(video);
        // A video whose file is not known yet is passed over; install_video supplies the path and
        // calls this again.
        if (path == video_paths.end()) continue;
        VideoPlayer entry;
        auto player = video::open_local(path->second, position);
        // A file that fails to open still gets an entry, without a player but with the error in
        // its state. The entry keeps later calls from trying to open it again.
        if (player) entry.player = std::move(*player);
        else entry.state.error = player.error();
        videos.emplace(object, std::move(entry));
    }
    // Run by the shared board's every cycle: the scan over every object only when a video
    // file could go.
    if (video_paths.empty()) return;
    auto referenced = model.doc.referenced_resources();
    // Runs after the players are opened and tests against the document's references, so a path
    // stays as long as the document still refers to its video.
    std::erase_if(video_paths, [&](const auto& e) { return !referenced.contains(e.first); });
    wake_media(cx);
}

// Applies a command to the selected video: 0 pauses, 1 plays, 2 seeks to value in seconds, and
// other codes go straight to the player. For a shared object the first three are also sent out as
// a PlaybackRequest.
void Board::video_command(int op, double value, gui::Context<Board>& cx) {
    if (!model.selection) return;
    Id id = *model.selection;
    // Pause, play and seek are the material's playback; the volume is this machine's.
    const bool playback = op >= 0 && op <= 2;
    if (playback && is_read_only(id)) {
        hint = "请老师允许课件操作，音量可单独调整";
        cx.notify();
        return;
    }
    auto it = videos.find(id);
    if (it == videos.end() || !it->second.state.ready) return;
    double p = it->second.state.position, d = it->second.state.duration;
    bool playing = it->second.state.playing;
    // P and F hold the position and playing flag that the command aims at. The request below sends
    // these and not the state read back from the player, which may not have caught up yet.
    double P = p;
    bool F = playing;
    if (op == 0) {
        F = false;
    } else if (op == 1) {
        // Pauses every video, the selected one included, so that at most one plays after the
        // command.
        for (auto& [oid, v] : videos)
            if (v.player) {
                v.player->action(0, 0);
                v.state = video::state(*v.player);
            }
        // Play within 40 ms of the end starts over: with a duration of 10, position 9.97 gives 0
        // while 9.9 is kept.
        P = p >= d - 0.04 ? 0 : p;
        F = true;
    } else if (op == 2) {
        // The upper bound is kept at 0 or more, since clamp requires ordered bounds. A NaN value
        // passes through clamp unchanged, so the next line falls back to the current position.
        P = std::clamp(value, 0.0, std::max(0.0, d));
        if (std::isnan(value)) P = p;
    }
    if (it->second.player) {
        it->second.player->action(op, value);
        it->second.state = video::state(*it->second.player);
    }
    if (playback && shared_objects.contains(id)) {
        double ms = std::round(P * 1000);
        // Seconds become whole milliseconds, 2.5 giving 2500. The negated test sends NaN and
        // negatives to 0, and values at the top of the range are capped because the cast would be
        // undefined.
        std::uint64_t pos = !(ms > 0) ? 0 : ms >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                                         : static_cast<std::uint64_t>(ms);
        cx.emit(PlaybackRequest{id, pos, F});
    }
    wake_media(cx);
    cx.emit(BoardChanged{});
    cx.notify();
}

std::optional<video::VideoPlayerState> Board::video_selection() const {
    if (!model.selection) return std::nullopt;
    auto it = videos.find(*model.selection);
    if (it == videos.end()) return std::nullopt;
    return it->second.state;
}

// Brings a player to a given position and playing state. It emits no PlaybackRequest, so a state
// applied here is not sent back out as a new command.
void Board::apply_playback(const Id& id, double position, bool playing, gui::Context<Board>& cx) {
    auto it = videos.find(id);
    if (it == videos.end() || !it->second.player) return;
    auto& s = it->second.state;
    // While the player is loading or seeking its position means little, and a correction now would
    // pile one seek on another; a later call can still correct it.
    if (!s.ready || s.seeking) return;
    double t = std::clamp(position, 0.0, std::max(0.0, s.duration));
    // A playing video may drift by 0.35 s before it is moved, since each seek interrupts it; a
    // paused one is held to 0.08 s. At 10.0 with 10.2 wanted, a playing video is left alone and a
    // paused one seeks.
    double tolerance = playing ? 0.35 : 0.08;
    if (std::fabs(s.position - t) > tolerance) {
        it->second.player->action(2, t);
        if (s.playing != playing) it->second.player->action(playing ? 1 : 0, 0);
    } else {
        if (s.playing == playing) return;
        it->second.player->action(playing ? 1 : 0, 0);
    }
    s = video::state(*it->second.player);
    wake_media(cx);
    cx.notify();
}

// Makes a fetched video file playable. Shared picture objects that carry the video's id as their
// image are turned into videos in place, and sync_media then opens their players.
void Board::install_video(const Id& video_id, std::shared_ptr<const video::CacheFile> file, gui::Context<Board>& cx) {
    video_paths[video_id] = file->path().string();
    // The board keeps the cache file object next to its path. The path is read first because this
    // line moves the pointer away.
    video_files[video_id] = std::move(file);
    for (auto& o : model.doc.objects) {
        const auto* img = o.content.as<Content::Image>();
        if (img && img->image == video_id && shared_objects.contains(o.id)) {
            o.content = Content::Video{video_id, 0};
            o.name = "课堂视频";
        }
    }
    sync_media(cx);
    cx.notify();
}

// Drops the web views with their snapshots, but only pauses the videos: their players stay, so
// playback can go on without opening the files again.
void Board::suspend_media(gui::Context<Board>& cx) {
    web_interaction.reset();
    for (auto& [id, v] : web_views)
        if (v.snapshot) cx.app().drop_image(*v.snapshot);
    web_views.clear();
    for (auto& [id, v] : videos)
        if (v.player) {
            v.player->action(0, 0);
            v.state = video::state(*v.player);
        }
    wake_media(cx);
    cx.emit(BoardChanged{});
    cx.notify();
}

// Tells whether the shared videos have settled: each needs a player that is ready, not seeking and
// free of errors, and a first frame already copied. A board with no objects or nothing shared
// counts as idle.
bool Board::media_idle() const {
    if (model.doc.objects.empty() || shared_objects.empty()) return true;
    for (const auto& o : model.doc.objects) {
        if (!shared_objects.contains(o.id) || !o.content.is<Content::Video>()) continue;
        auto it = videos.find(o.id);
        if (it == videos.end() || !it->second.player) return false;
        const auto& s = it->second.state;
        if (!s.ready || s.seeking || !s.error.empty() || !it->second.image) return false;
    }
    return true;
}

// Polls each player, stores its state and copies a new frame when there is one. The result reports
// only a change in readiness, playing or error; new frames and positions do not count.
bool Board::video_tick(gui::Context<Board>& cx) {
    bool changed = false;
    for (auto& [id, v] : videos) {
        if (!v.player) continue;
        // The old flags are saved first, because the next state overwrites them and the comparison
        // needs both.
        bool was_ready = v.state.ready, was_playing = v.state.playing;
        std::string was_error = v.state.error;
        v.state = video::state(*v.player);
        if (v.state.ready != was_ready || v.state.playing != was_playing || v.state.error != was_error) changed = true;
        // The object remembers the last settled position, which is where sync_media starts a
        // player that it has to open later. Positions during a seek are left out.
        if (v.state.ready && !v.state.seeking)
            if (auto* o = model.doc.get(id))
                if (auto* c = o->content.as<Content::Video>()) c->position = v.state.position;
        if (auto frame = video::copy_frame(*v.player, frame_buffer)) {
            // The previous frame is released before its handle is overwritten; afterwards nothing
            // here could name it.
            if (v.image) cx.app().drop_image(*v.image);
            v.image = pdf::bgra_to_image(std::move(frame->bytes), frame->width, frame->height);
            ++v.frame_count;
            cx.notify();
        }
    }
    auto now = Clock::now();
    bool any_playing = std::any_of(videos.begin(), videos.end(), [](const auto& e) { return e.second.state.playing; });
    // A change is announced at once. Mere progress of a playing video is announced at most every
    // 250 ms, so listeners do not run for each frame.
    if (changed || (!videos.empty() && now - media_stamp >= std::chrono::milliseconds(250) && any_playing)) {
        media_stamp = now;
        cx.emit(MediaChanged{});
        cx.notify();
    }
    return changed;
}

// ---- web pages ----

void Board::web_command(int code, gui::Context<Board>& cx) {
    if (!model.selection) return;
    Id id = *model.selection;
    // Code 4 starts operating the selected page, 0 ends it, and other codes are passed to the
    // page's view if it has one.
    if (code == 4) {
        const auto* o = model.doc.get(id);
        if (!o) return;
        gui::Bounds r = window_rect(o->rect);
        // The whole page has to lie inside the board element; one that sticks out on any side is
        // refused with a hint.
        if (!(r.left() >= bounds.left() && r.top() >= bounds.top() && r.right() <= bounds.right() &&
              r.bottom() <= bounds.bottom())) {
            hint = "请先将网页完整移入画布视野，再点击操作网页";
            cx.notify();
            return;
        }
        // hide_web_views clears web_interaction, so it has to run before the new id is set below.
        hide_web_views();
        finish_gesture();
        model.tool = Tool::Select;
        web_interaction = id;
    } else if (code == 0) {
        web_interaction.reset();
        if (auto it = web_views.find(id); it != web_views.end()) it->second.view->action(0);
    } else {
        if (auto it = web_views.find(id); it != web_views.end()) it->second.view->action(code);
    }
    wake_media(cx);
    cx.notify();
    cx.emit(MediaChanged{});
}

// Ends the interaction and sends action 0 to each view, not just to the one being operated. The
// views and their snapshots stay.
void Board::hide_web_views() {
    web_interaction.reset();
    for (auto& [id, v] : web_views) v.view->action(0);
}

// Removes the views whose object is gone or no longer holds a web page, releasing each snapshot
// first. An interaction with such an object ends too, so web_interaction does not name a page that
// has left the board.
void Board::prune_web_views(gui::App& app) {
    std::unordered_set<Id> pages;
    for (const auto& o : model.doc.objects)
        if (o.content.is<Content::Web>()) pages.insert(o.id);
    for (auto it = web_views.begin(); it != web_views.end();) {
        if (pages.contains(it->first)) {
            ++it;
            continue;
        }
        if (it->second.snapshot) app.drop_image(*it->second.snapshot);
        it = web_views.erase(it);
    }
    if (web_interaction && !pages.contains(*web_interaction)) web_interaction.reset();
}

// Records the address and turns the picture objects that carry the link's id into web pages in
// place. Unlike install_video, this does not ask whether the object is shared.
void Board::install_web_link(const Id& link, std::string address, gui::Context<Board>& cx) {
    web_links[link] = address;
    for (auto& o : model.doc.objects) {
        const auto* img = o.content.as<Content::Image>();
        if (img && img->image == link) o.content = Content::Web{address, link};
    }
    cx.notify();
}

void Board::retain_web_links(const std::unordered_set<Id>& keep, gui::Context<Board>& cx) {
    if (keep.empty()) web_links.clear();
    else std::erase_if(web_links, [&](const auto& e) { return !keep.contains(e.first); });
    // Pruning goes by the objects on the board and not by the links kept, so a view survives while
    // its web object does.
    prune_web_views(cx.app());
}

std::unordered_set<Id> Board::web_view_ids() const {
    std::unordered_set<Id> out;
    for (const auto& [id, v] : web_views) out.insert(id);
    return out;
}

// These are the states stored by the last web_tick; the views themselves are not asked.
std::vector<std::pair<Id, web::WebViewState>> Board::web_view_states() const {
    std::vector<std::pair<Id, web::WebViewState>> out;
    for (const auto& [id, v] : web_views) out.emplace_back(id, v.state);
    return out;
}

// Idle means that each web object has a view that is ready, without error, and with a snapshot to
// draw. Without any views the board is idle only if it holds no web object.
bool Board::web_idle() const {
    if (model.doc.objects.empty()) return true;
    bool any_web = std::any_of(model.doc.objects.begin(), model.doc.objects.end(),
                               [](const BoardObject& o) { return o.content.is<Content::Web>(); });
    if (web_views.empty()) return !any_web;
    for (const auto& o : model.doc.objects) {
        if (!o.content.is<Content::Web>()) continue;
        auto it = web_views.find(o.id);
        if (it == web_views.end() || !it->second.state.ready || !it->second.state.error.empty() || !it->second.snapshot)
            return false;
    }
    return true;
}

void Board::web_tick(gui::Context<Board>& cx) {
    if (web_views.empty()) return;
    bool changed = false;
    for (auto& [id, v] : web_views) {
        web::WebViewState s = v.view->state();
        // The frame counter tells whether the page has drawn something new, so the costly snapshot
        // copy is skipped when it has not.
        bool frames_changed = s.frames != v.state.frames;
        if (frames_changed || s.ready != v.state.ready || s.interactive != v.state.interactive || s.error != v.state.error)
            changed = true;
        v.state = s;
        if (frames_changed) {
            // A fresh buffer is needed each time, because the image takes it over by move. If the
            // copy yields nothing, the previous snapshot stays on show.
            std::vector<std::uint8_t> buffer(web::SNAPSHOT_BYTES, 0);
            if (v.view->copy_snapshot(buffer.data(), web::SNAPSHOT_BYTES) > 0) {
                if (v.snapshot) cx.app().drop_image(*v.snapshot);
                v.snapshot = pdf::bgra_to_image(std::move(buffer), web::SNAPSHOT_WIDTH, web::SNAPSHOT_HEIGHT);
            }
        }
    }
    // While a page is being operated the board is redrawn on each tick, even when no state has
    // changed.
    if (web_interaction) cx.notify();
    if (changed) {
        cx.emit(MediaChanged{});
        cx.notify();
    }
}

}  // namespace scene
