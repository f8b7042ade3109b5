#pragma once
// `scene::Board`: the entity behind every board: its document and view, tools and
// pointer gestures, PDF pages, pictures, videos, web pages, call tiles and ink, its
// painting caches and what the shared board keeps on it. Everything runs on the UI
// thread inside updates of the entity; file loads and rasters run on the background
// executor and come back as one update each.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "gui/gui.hpp"
#include "pdf/pdf.hpp"
#include "scene/geometry.hpp"
#include "scene/ink_preview.hpp"
#include "scene/media/media_session.hpp"
#include "scene/model.hpp"
#include "scene/pdf_view.hpp"
#include "scene/resting_picture.hpp"
#include "scene/video.hpp"
#include "scene/web.hpp"

namespace scene {

// ---- events ----
struct BoardChanged {};
struct LayoutHistoryRequest {
    std::uint8_t redo = 0;
};
struct InkHistoryRequest {
    std::uint8_t redo = 0;
};
struct PlaybackRequest {
    Id object;
    std::uint64_t position_ms = 0;
    bool playing = false;
};
struct PdfViewChanged {
    pdf_view::PdfViewPosition position;
    Id object;
};
// The local reader of a PDF went back to the class page.
struct PdfReadingEnded {
    Id object;
};
struct MediaChanged {};

enum class Tool : std::uint8_t { Pen = 0, Select = 1, Pan = 2 };

struct Gesture {
    struct Idle {};
    struct Draw {
        std::optional<Attachment> attachment;
        std::vector<Vec2> points;
        Id id;
        std::optional<Rect> target;
        std::uint32_t color = 0;
        float width = 3.0f;
    };
    struct Move {
        Id id;
        Rect start_rect;
        Vec2 start_point;
        Vec2 ratio;
    };
    struct Pan {
        Vec2 start_element;
        Vec2 start_pan;
    };
    std::variant<Idle, Draw, Move, Pan> value;
};

struct BoardModel {
    Gesture gesture;
    BoardDoc doc;
    Vec2 pan;
    std::uint32_t pen_color = 0xDF8A72;
    float zoom = 1.0f;
    std::optional<Id> selection;
    Tool tool = Tool::Pen;
};

struct TextureKey {
    enum class Kind : std::uint8_t { PdfPage, InkBitmap } kind = Kind::InkBitmap;
    Id id;
    std::uint64_t page = 0;
    static TextureKey pdf_page(Id document, std::uint64_t page) { return {Kind::PdfPage, document, page}; }
    static TextureKey ink(Id object) { return {Kind::InkBitmap, object, 0}; }
    bool operator==(const TextureKey&) const = default;
};
struct TextureKeyHash {
    std::size_t operator()(const TextureKey& k) const noexcept {
        // Looked up for every shown stroke each frame: the id's two halves, not a byte loop.
        std::uint64_t a = 0, b = 0;
        std::memcpy(&a, k.id.bytes().data(), 8);
        std::memcpy(&b, k.id.bytes().data() + 8, 8);
        return a ^ (b * 0xC2B2AE3D27D4EB4Full) ^ (k.page * 0x9E3779B97F4A7C15ull) ^ static_cast<std::size_t>(k.kind);
    }
};

struct Texture {
    gui::Image image;
    std::size_t bytes = 0;
    // When the texture was last used, on the board's use clock: a use writes it, and only
    // a cache over its budget looks for the oldest.
    std::uint64_t used = 0;
    std::uint64_t image_id = 0;  // the image's, read once: the ink layers compare it every frame
};

// The board's bitmaps by key. Every change that adds, removes or replaces entries moves
// the epoch: a frame takes the last frame's lookups while it stays, and an entry it holds
// can only be gone once it has moved. Values change in place unnoted (a use, a new image
// for the same key): they stay where they are.
class TextureMap {
    using Map = std::unordered_map<TextureKey, Texture, TextureKeyHash>;

public:
    using iterator = Map::iterator;
    using const_iterator = Map::const_iterator;

    TextureMap() = default;
    TextureMap(const TextureMap&) = default;
    TextureMap& operator=(const TextureMap& other) {
        map_ = other.map_;
        ++epoch_;
        return *this;
    }

    iterator begin() { return map_.begin(); }
    iterator end() { return map_.end(); }
    const_iterator begin() const { return map_.begin(); }
    const_iterator end() const { return map_.end(); }
    std::size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    iterator find(const TextureKey& key) { return map_.find(key); }
    const_iterator find(const TextureKey& key) const { return map_.find(key); }
    bool contains(const TextureKey& key) const { return map_.contains(key); }
    Texture& operator[](const TextureKey& key) {
        ++epoch_;
        return map_[key];
    }
    iterator erase(iterator it) {
        ++epoch_;
        return map_.erase(it);
    }
    void clear() {
        ++epoch_;
        map_.clear();
    }
    std::uint64_t epoch() const { return epoch_; }

private:
    Map map_;
    std::uint64_t epoch_ = 0;
};

struct VideoPlayer {
    std::unique_ptr<video::Player> player;
    video::VideoPlayerState state;
    std::optional<gui::Image> image;
    std::uint64_t frame_count = 0;
};

struct WebView {
    web::WebViewState state;
    std::unique_ptr<web::NativeWebView> view;
    std::optional<gui::Image> snapshot;
};

struct StrokeCache {
    std::optional<Id> stroke;
    Vec2 pan;
    float zoom = 0;
    gui::Point origin;
    std::vector<gui::Path> chunks;
    std::size_t processed = 0;
};

enum class AnnotationPermission : std::uint8_t { Unset, Allowed, Refused };

// A replicated object handed over by the shared board.
struct SceneItem {
    struct File {
        Id resource;
    };
    struct Live {
        Id participant;
    };
    Id id;
    Rect rect;
    std::int32_t z_index = 0;
    std::variant<File, Live> kind;
    std::string label;
};

// What changed in the shared ink since the board last took it.
struct StrokeChanges {
    std::vector<BoardObject> upserts;  // strokes new to the board or changed
    std::vector<Id> removed;           // strokes the board shows no more
    std::vector<Id> shared_added, shared_removed;
    std::optional<std::vector<Id>> order;  // the shared strokes' paint order, when it moved
    bool empty() const {
        return upserts.empty() && removed.empty() && shared_added.empty() && shared_removed.empty() && !order;
    }
};

struct Publisher {
    std::string room;
    std::string user;
};

struct LoadedPicture {
    std::string name;
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct Raster {
    std::vector<std::uint8_t> bytes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A render job: a PDF page (document copy and index) or an ink object copy.
struct RenderJob {
    std::optional<pdf::PdfDocument> document;
    std::uint64_t page = 0;
    std::optional<BoardObject> ink;
};

inline constexpr std::size_t TEXTURE_BUDGET = 100'663'296;  // 96 MiB
inline constexpr std::size_t PICTURE_BUDGET = 100'663'296;
inline constexpr std::uint64_t MAX_PICTURE_FILE = 33'554'432;
inline constexpr std::uint64_t PICTURE_ALLOCATION_LIMIT = 134'217'728;
inline constexpr std::uint32_t PICTURE_BOUND = 2048;
inline constexpr std::size_t MAX_WEB_VIEWS = 4;
inline constexpr std::size_t MAX_VIDEOS = 4;
inline constexpr std::size_t CHUNK_POINTS = 97;

// Background halves of the loaders; they touch no board.
core::Result<LoadedPicture> load_picture(const std::string& path);
core::Result<Raster> run_render_job(const RenderJob& job);

class Board {
public:
    using Clock = std::chrono::steady_clock;
    static Board create(gui::Entity<media::MediaSession> media, gui::Context<Board>& cx);

    BoardModel model;
    std::vector<std::pair<InkPreview, Rect>> ink_previews;
    std::vector<std::uint8_t> frame_buffer;
    std::string hint;
    StrokeCache stroke_cache;
    Clock::time_point media_stamp = Clock::now();
    gui::FocusHandle focus;
    gui::Entity<media::MediaSession> media;
    std::map<Id, WebView> web_views;
    std::unordered_map<Id, std::string> web_links;
    std::unordered_map<Id, pdf::PdfDocument> pdfs;
    std::unordered_map<std::string, Id> pdf_sources;
    // Documents no object shows: their workers were told to forget them.
    std::unordered_set<Id> resting_pdfs;
    std::unordered_map<Id, gui::Image> images;
    // The board's own pictures that no object shows (the undo history may bring them
    // back): they wait in a file, and come back when an object shows them again. Still
    // counted in the picture budget. `moving_pictures`: being written out or read back.
    std::unordered_map<Id, std::shared_ptr<const RestingPicture>> resting_pictures;
    std::unordered_set<Id> moving_pictures;
    std::unordered_set<Id> shared_objects, shared_image_keys, loaded_pdf_keys, shared_strokes, editable_strokes;
    // The paint order of the shared materials and of the shared ink as last handed over.
    std::vector<Id> shared_object_order, shared_stroke_order;
    TextureMap textures;
    std::size_t texture_bytes = 0;  // of `textures`
    std::uint64_t texture_clock = 0;
    std::unordered_set<TextureKey, TextureKeyHash> pending_textures;
    std::unordered_map<TextureKey, std::string, TextureKeyHash> failed_textures;  // with the renderer's text
    std::unordered_map<Id, std::string> load_failures;  // by resource: why its content did not load
    // Declared before the players: a player closes before the cached file it reads is let
    // go of (a file the media engine still holds open cannot be deleted on every platform).
    std::unordered_map<Id, std::shared_ptr<const video::CacheFile>> video_files;
    std::map<Id, VideoPlayer> videos;
    std::unordered_map<Id, std::string> video_paths;
    gui::Bounds bounds;
    std::uint64_t draws = 0, movie_paints = 0, pdf_paints = 0, ink_bitmap_paints = 0, ink_path_paints = 0,
                  preview_paints = 0, live_paints = 0;
    // Shared stroke lists and changes taken; strokes drawn into ink layers.
    std::uint64_t stroke_lists = 0, ink_layer_draws = 0;
    // Shared strokes taken off with the objects they are attached to.
    std::uint64_t shared_strokes_lost = 0;
    std::optional<Id> web_interaction;
    bool editable = false;
    bool history_focus_ink = false;
    bool loading = false;
    AnnotationPermission annotation_permission = AnnotationPermission::Unset;

    // ---- view and tools ----
    gui::AnyElement render(gui::Window& window, gui::Context<Board>& cx);
    void zoom_view(float factor, gui::Context<Board>& cx);
    void fit_content(gui::Context<Board>& cx);
    void set_tool(Tool tool, gui::Window* window, gui::Context<Board>& cx);
    void set_pen_color(std::uint32_t color, gui::Context<Board>& cx);

    // ---- gestures (element points) ----
    void pointer_down(Vec2 e);
    void pointer_move(Vec2 e);
    void finish_gesture();
    bool check_stroke_parent();
    Vec2 to_board(Vec2 e) const;
    Vec2 to_element(Vec2 b) const;  // a board point as the element point the gestures take

    // ---- objects ----
    Id add_object(Content content, std::string name, float width, float height, std::optional<Vec2> at,
                  gui::Context<Board>& cx);
    Id insert_live_video(Content::Live live, std::optional<Vec2> at, gui::Context<Board>& cx);
    void delete_selection(gui::Context<Board>& cx);
    void remove_with_children(const Id& id, gui::Context<Board>& cx);
    void scale_selection(float factor, gui::Context<Board>& cx);
    void bring_selection_to_front(gui::Context<Board>& cx);
    void undo_redo(std::uint8_t redo, gui::Context<Board>& cx);
    bool is_read_only(const Id& id) const;
    bool pdf_reading() const;
    void sync_resources(gui::Context<Board>& cx);
    // The media loop polls videos and web pages every MEDIA_PERIOD while one of them can
    // change: a page on the board, a video loading, playing or seeking. It ends a few quiet
    // ticks after the last; wake_media starts it again (any change to the media calls it).
    static constexpr std::chrono::milliseconds MEDIA_PERIOD{33};
    static constexpr int MEDIA_QUIET_TICKS = 8;
    // While more rasters run, the bitmaps that came in are shown together at most this
    // late, not a frame each.
    static constexpr std::chrono::milliseconds BITMAP_FRAME_WAIT{50};
    bool media_busy() const;
    bool media_polling() const { return media_polling_; }
    void wake_media(gui::Context<Board>& cx);
    bool media_tick(gui::Context<Board>& cx);  // false: the loop ends

    // ---- painting ----
    void layout_and_paint(gui::Bounds canvas, gui::Window& window, gui::Painter& painter, gui::Context<Board>& cx);
    void request_texture(const BoardObject& object, gui::Context<Board>& cx);
    void accept_texture(const TextureKey& key, core::Result<Raster> result, gui::Context<Board>& cx);
    // Starts the rasters the last frame's strokes still wait for, while fewer than 4 run.
    void next_bitmaps(gui::Context<Board>& cx);
    // The wait for the bitmaps' frame is over: the frame is asked for.
    void bitmaps_frame_ended(gui::Context<Board>& cx);
    static std::optional<gui::Path> stroke_path(const std::vector<Vec2>& points, Vec2 origin, Vec2 size, Vec2 base,
                                                float zoom, Vec2 pan, gui::Point canvas);

    // ---- input listeners ----
    void on_key_down(const gui::KeyDownEvent& e, gui::Window& w, gui::Context<Board>& cx);
    void on_mouse_down(const gui::MouseDownEvent& e, gui::Window& w, gui::Context<Board>& cx);
    void on_mouse_move(const gui::MouseMoveEvent& e, gui::Window& w, gui::Context<Board>& cx);
    void on_mouse_up(const gui::MouseUpEvent& e, gui::Window& w, gui::Context<Board>& cx);
    void on_mouse_up_out(const gui::MouseUpEvent& e, gui::Window& w, gui::Context<Board>& cx);
    void on_wheel(const gui::ScrollWheelEvent& e, gui::Window& w, gui::Context<Board>& cx);

    // ---- PDF ----
    void open_pdf(std::optional<std::string> path, std::optional<Vec2> at, gui::Context<Board>& cx);
    void accept_pdf(core::Result<pdf::PdfDocument> outcome, const std::string& source_key, std::optional<Vec2> at,
                    gui::Context<Board>& cx);
    std::optional<std::pair<std::uint64_t, std::uint64_t>> selected_pdf() const;
    void turn_page(std::int64_t delta, gui::Context<Board>& cx);
    bool enter_pdf_reading(const Id& id, Vec2 scroll, std::optional<std::pair<Vec2, float>> zoom_request,
                           gui::Context<Board>& cx);
    void return_to_class_page(gui::Context<Board>& cx);
    void leave_pdf_view(const Id& id, gui::Context<Board>& cx);
    void set_pdf_page(const Id& id, const pdf_view::PdfViewPosition& position, gui::Context<Board>& cx);
    std::vector<std::pair<std::uint64_t, Rect>> object_page_rect(const BoardObject& object) const;

    // ---- pictures ----
    void open_image(const std::string& path, gui::Context<Board>& cx);
    void accept_picture(core::Result<LoadedPicture> outcome, gui::Context<Board>& cx);
    // Puts the pictures no object shows to rest and brings back those shown again.
    void rest_pictures(gui::Context<Board>& cx);
    void accept_rested(const Id& id, std::uint64_t image, core::Result<std::shared_ptr<const RestingPicture>> outcome,
                       gui::Context<Board>& cx);
    void accept_woken(const Id& id, core::Result<std::vector<std::uint8_t>> pixels, gui::Context<Board>& cx);

    // ---- videos ----
    void insert_video(const std::string& path, gui::Context<Board>& cx);
    void sync_media(gui::Context<Board>& cx);
    void video_command(int op, double value, gui::Context<Board>& cx);
    std::optional<video::VideoPlayerState> video_selection() const;
    void apply_playback(const Id& id, double position, bool playing, gui::Context<Board>& cx);
    void install_video(const Id& video, std::shared_ptr<const video::CacheFile> file, gui::Context<Board>& cx);
    void suspend_media(gui::Context<Board>& cx);
    bool media_idle() const;

    // ---- web pages ----
    void web_command(int code, gui::Context<Board>& cx);
    void hide_web_views();
    void prune_web_views(gui::App& app);
    void install_web_link(const Id& link, std::string address, gui::Context<Board>& cx);
    void retain_web_links(const std::unordered_set<Id>& keep, gui::Context<Board>& cx);
    std::unordered_set<Id> web_view_ids() const;
    std::vector<std::pair<Id, web::WebViewState>> web_view_states() const;
    bool web_idle() const;

    // ---- the shared board ----
    void apply_scene_objects(const std::vector<SceneItem>& items, bool editable,
                             const std::unordered_map<Id, Publisher>& publishers, gui::Context<Board>& cx);
    void apply_shared_strokes(std::vector<BoardObject> strokes, const std::unordered_set<Id>& ids,
                              gui::Context<Board>& cx);
    // The same as the whole list would do, from what changed since it. False when the
    // board does not hold what the changes build on (a stroke went, the order was
    // changed here): the whole list is to be handed over then.
    bool apply_stroke_changes(StrokeChanges changes, gui::Context<Board>& cx);
    // Shared objects paint alike on every board, in whatever order they reached this
    // one: the materials and call tiles in their shared order, the shared ink above them.
    void order_shared_objects();
    void set_ink_access(bool can_write, std::unordered_set<Id> editable_strokes, gui::Context<Board>& cx);
    void change_ink_access(bool can_write, const std::vector<Id>& added, const std::vector<Id>& removed,
                           gui::Context<Board>& cx);
    void apply_images(const std::unordered_map<Id, gui::Image>& pictures, gui::Context<Board>& cx);
    void apply_load_failures(std::unordered_map<Id, std::string> failures, gui::Context<Board>& cx);
    // Why the object's content cannot be shown (its layer's own text), or none.
    std::optional<std::string> load_failure(const BoardObject& o) const;
    void apply_page_indexes(const std::unordered_map<Id, std::uint64_t>& pages, gui::Context<Board>& cx);
    void install_pdf(const Id& resource, pdf::PdfDocument record, gui::Context<Board>& cx);
    void retain_pdfs(const std::unordered_set<Id>& keep, gui::Context<Board>& cx);
    void retain_video_files(const std::unordered_set<Id>& keep, gui::Context<Board>& cx);
    std::unordered_map<Id, std::pair<Id, std::uint64_t>> pdf_pages() const;
    std::vector<std::pair<Id, Id>> visible_materials() const;
    bool stroke_textures_ready() const;
    bool pdf_textures_ready() const;

    // Window rectangle of a board rectangle (left, top, width, height).
    gui::Bounds window_rect(const Rect& r) const;

private:
    void ink_access_changed(bool can_write, gui::Context<Board>& cx);
    void drop_texture(const TextureKey& key, gui::App& app);
    void drop_unreferenced_textures(gui::App& app);
    void request_pdf_page(const Id& document, std::uint64_t page, gui::Context<Board>& cx);
    bool admit(const TextureKey& key);
    void start_raster(const TextureKey& key, RenderJob job, gui::Context<Board>& cx);
    void remove_video_entry(std::map<Id, VideoPlayer>::iterator it, gui::App& app);
    void web_tick(gui::Context<Board>& cx);
    bool video_tick(gui::Context<Board>& cx);
    // An object the pass paints: its frame and, for a stroke, its cached bitmap (looked up
    // once a frame).
    struct Shown {
        const BoardObject* object;
        Rect frame;
        const Texture* texture = nullptr;
    };
    void paint_objects(gui::Painter& painter, const std::vector<Shown>& visible);
    static constexpr std::uint32_t LABEL_COLOR = 0xC5D3CA, ON_WHITE_COLOR = 0x4A5560;
    void paint_label(gui::Painter& painter, const std::string& text, float x, float y,
                     std::uint32_t color = LABEL_COLOR);
    std::unordered_map<std::string, gui::ShapedLine> labels_;
    // A run of strokes in paint order, each shown from its bitmap within one clip, is
    // painted as one composed layer: a frame that changes nothing in it paints the layer,
    // a stroke added on top is drawn onto it alone. One per run of the last frame.
    struct InkLayer {
        gui::Bounds clip;
        float scale = 0;
        std::vector<std::pair<std::uint64_t, gui::Bounds>> items;  // bitmap id, window rect
        gui::Image image;
    };
    std::vector<InkLayer> ink_layers_;
    // Paints the run's layer (made or extended as needed).
    void paint_ink_layer(gui::Painter& painter, std::size_t index, const gui::Bounds& clip,
                         const std::vector<std::pair<const Texture*, gui::Bounds>>& run);
    std::vector<Shown> shown_;  // the pass's list, kept for its capacity
    // The last pass's shown strokes with their bitmaps, taken again by the next while
    // `textures` has not changed since (its epoch then).
    std::vector<std::pair<Id, Texture*>> shown_bitmaps_, last_bitmaps_;
    std::uint64_t bitmaps_epoch_ = 0;
    // Shown strokes of the last frame without a bitmap or a raster yet, the next at the back.
    std::vector<Id> waiting_bitmaps_;
    bool bitmaps_frame_due_ = false;
    void show_bitmaps(gui::Context<Board>& cx);
    // Which of `ink_previews` show a stroke the board already holds (found on the pass's walk).
    std::vector<bool> previews_on_board_;
    gui::Subscription media_changed_, media_frames_;
    bool media_polling_ = false;
    int media_quiet_ticks_ = 0;
};

// Paths of the board's drawing as f32 window rectangles; exposed for tests.
bool object_visible(const Rect& frame, float zoom, Vec2 pan, gui::Bounds bounds);

// Every ink object of the board, in paint order.
std::vector<const BoardObject*> ink_objects(const Board& board);

}  // namespace scene
