/*
 * Draws the classroom screen around a whiteboard and turns its clicks, drops and keys into calls
 * on the board, the media session and, once attached, the shared cloud scene. render() builds a
 * new element tree from what those entities hold at that moment; the handlers it installs change
 * them through entity updates, and the observers set up in open() notify the view so that the next
 * render shows the result. The view's own state is small: open menus, the last join error and a
 * few values about the lesson. Two switches shape the screen: live hides the local header and the
 * join buttons, while an attached cloud scene takes over the drawer, the reading controls and the
 * save state in the footer. open() has to come first, as it creates the board and the
 * subscriptions; attach_cloud_scene() may follow later.
 */
#include "workspace/classroom/classroom_view.hpp"

#include <algorithm>

#include "workspace/ui/swatch.hpp"
#include "workspace/ui/buttons.hpp"

namespace workspace::classroom {

namespace ui = workspace::ui;
using Cx = gui::Context<ClassroomView>;
using scene::media::MediaSession;
using MediaCx = gui::Context<MediaSession>;
using BoardCx = gui::Context<scene::Board>;

namespace {

constexpr ui::Rgb ROOT_BG{0x242628};
constexpr ui::Rgb ROOT_TEXT{0xDAE0DF};
constexpr ui::Rgb LINE_DARK{0x393C3C};
constexpr ui::Rgb HEADER_LINE{0x363A3B};
constexpr ui::Rgb LABEL{0x91A1B1};
constexpr ui::Rgb NOTE{0x7F90A1};
constexpr ui::Rgb TILE_BG{0x303637};
constexpr ui::Rgb TILE_TEXT{0x98A9B9};
// Shared background of the light surfaces: the floating menus, the object bar and both drawers.
// Text on them uses ui::MUTED or ui::INK, because the pale greys defined here are meant for the
// dark background.
constexpr ui::Rgb PANEL_BG{0xF4F7FB};
constexpr ui::Rgb TOOL_BG{0x333739};
constexpr ui::Rgb TOOL_LINE{0x424D59};
constexpr ui::Rgb HINT_TITLE{0x9BAFC2};
constexpr ui::Rgb ZOOM_LABEL{0x9FB3C6};
constexpr ui::Rgb STATUS_TEXT{0xAAB8C6};

// Reads a status flag and treats a missing key or a value that is not a boolean as false, so
// "mic": 1 counts as off. The type is tested before get<bool>(), which would throw on another
// type.
bool flag_of(const nlohmann::ordered_json& status, const char* key) {
    auto v = status.find(key);
    return v != status.end() && v->is_boolean() && v->get<bool>();
}

// Gives two stacked layers of black at 10 % alpha, both with a horizontal offset of 0. The first
// three arguments describe one layer and the last three the other.
std::vector<gui::BoxShadow> shadow(float y1, float b1, float s1, float y2, float b2, float s2) {
    const gui::Hsla black = gui::Hsla{0, 0, 0, 0.1f};
    return {gui::BoxShadow{black, {0, y1}, b1, s1}, gui::BoxShadow{black, {0, y2}, b2, s2}};
}

constexpr ui::Rgb VIDEO_ERROR{0xB74444};

gui::Div separator() { return gui::div().h(gui::px(1)).m(gui::rems(0.25)).bg(TOOL_LINE); }

// A standard button of the light menus and the object bar.
template <class H>
gui::Div plain(gui::ElementId id, std::string label, Cx& cx, H handler) {
    return ui::pressed(ui::button(std::move(id), std::move(label), false, ui::ACCENT, cx, std::move(handler)), false);
}

// The light panels over the board's bottom left: the reading menu and the imports menu.
gui::Div floating_menu(const char* id, float width) {
    // Positioned absolutely, so the caller has to add it to a relatively positioned parent, as
    // board_area() does. Both drawers use the same corner offsets and would overlap a menu that is
    // open at the same time.
    return gui::div()
        .id(id)
        .absolute()
        .bottom(gui::rems(0.75))
        .left(gui::rems(1))
        .w(gui::px(width))
        .flex_col()
        .p(gui::rems(0.5))
        .gap(gui::rems(0.25))
        .bg(PANEL_BG)
        .rounded(gui::rems(0.5))
        .shadow(shadow(10, 15, -3, 4, 6, -4));
}

}  // namespace

// Creates the board first, because the view is constructed around it, then moves the preparation
// into the view before anything can render it. The subscriptions are added in a second update,
// once the view exists as an entity, and their handles are kept in subscriptions_.
gui::Entity<ClassroomView> ClassroomView::open(gui::App& app, std::string title,
                                               gui::Entity<scene::media::MediaSession> media, Preparation preparation,
                                               std::shared_ptr<const Samples> samples) {
    auto board = app.create<scene::Board>([&](BoardCx& cx) { return scene::Board::create(media, cx); });
    auto view = app.create<ClassroomView>([&](Cx&) {
        ClassroomView v(std::move(title), media, board);
        v.prepared = std::move(preparation.prepared);
        v.course_number = preparation.course_number;
        // A null argument leaves the member as the constructor set it. prepared_row() dereferences
        // samples without a check, so a null pointer must not replace it here.
        if (samples) v.samples = std::move(samples);
        return v;
    });
    view.update([](ClassroomView& v, Cx& cx) {
        // Board and call changes redraw the view (the object bar, the tiles, the texts).
        v.subscriptions_.push_back(
            cx.observe(v.board, [](ClassroomView& v, const auto&, Cx& cx) { v.on_board_or_media_event(cx); }));
        // The board reports some changes without notifying (a stroke that lost its parent).
        v.subscriptions_.push_back(cx.template subscribe<scene::BoardChanged>(
            v.board, [](ClassroomView& v, const auto&, const auto&, Cx& cx) { v.on_board_or_media_event(cx); }));
        v.subscriptions_.push_back(
            cx.observe(v.media, [](ClassroomView& v, const auto&, Cx& cx) { v.on_board_or_media_event(cx); }));
        // Works beside the observer above: an emitted MediaFramesChanged redraws the view too, and
        // live_tiles() then asks the session for the current frame of each user.
        v.subscriptions_.push_back(cx.template subscribe<scene::media::MediaFramesChanged>(
            v.media, [](ClassroomView& v, const auto&, const auto&, Cx& cx) { v.on_board_or_media_event(cx); }));
    });
    return view;
}

// Switches the view over to a shared scene. From then on the reading controls, material drops, the
// drawer and the save state in the footer use it, and so do call tiles when live is set. The
// notify makes this visible at once instead of at the scene's first change.
void ClassroomView::attach_cloud_scene(gui::Entity<cloud_scene::CloudScene> cloud, Cx& cx) {
    cloud_scene = cloud;
    // A shared board replaced by another no longer redraws the view.
    cloud_events_ = cx.observe(cloud, [](ClassroomView& v, const auto&, Cx& cx) { v.on_cloud_scene_event(cx); });
    cx.notify();
}

// Takes no note of what changed. The render methods read the board and the session afresh, so
// asking for a redraw is enough.
void ClassroomView::on_board_or_media_event(Cx& cx) { cx.notify(); }

void ClassroomView::on_cloud_scene_event(Cx& cx) { cx.notify(); }

// Closes the imports menu as it opens the drawer, since both sit in the bottom left corner of the
// board. The reading menu's flag is left as it is.
void ClassroomView::open_drawer_update(Cx& cx) {
    menus.drawer_open = true;
    menus.imports_open = false;
    cx.notify();
}

// An explicit room_key wins; without one the key comes from the course number, so course 12 gives
// "course-12". The same key is used to join a room and to decide whether the session's call
// belongs to this classroom, so both uses have to go through this method or the call buttons would
// not match the call.
std::string ClassroomView::call_room_key() const {
    return room_key ? *room_key : "course-" + std::to_string(course_number);
}

void ClassroomView::on_join_call(gui::Window& window, Cx& cx) { join_test_call(false, window, cx); }

void ClassroomView::on_test_picture(gui::Window& window, Cx& cx) { join_test_call(true, window, cx); }

// Emits Back and leaves the call and the board's media running. on_back() is the other way out: it
// suspends the media, may hang up and emits Close.
void ClassroomView::on_return_to_workbench(Cx& cx) {
    cx.emit(ClassroomEvent{ClassroomEvent::Kind::Back});
    cx.notify();
}

// Both join buttons end here and differ in the synthetic flag alone. test_call_error is
// overwritten either way, so a successful join also clears the text of an earlier failure, which
// the footer would otherwise keep passing to the status line.
void ClassroomView::join_test_call(bool synthetic, gui::Window& window, Cx& cx) {
    auto joined = on_test_call(call_room_key(), synthetic, window);
    test_call_error = joined ? std::string() : joined.error();
    cx.notify();
}

// Hands the session's own result back through the entity update, so that join_test_call() can tell
// success from failure and read the error text.
core::Status ClassroomView::on_test_call(std::string key, bool synthetic, gui::Window& window) {
    return media.update([&](MediaSession& s, MediaCx& mcx) {
        return s.join_test_room(std::move(key), synthetic, window, mcx);
    });
}

// mic_on is the state the button showed when it was drawn, not the state wanted after the click.
// call_strip() captures it by value; the camera handler follows the same rule.
void ClassroomView::on_toggle_mic(bool mic_on) {
    media.update([&](MediaSession& s, MediaCx& mcx) { s.toggle_mic(mic_on, mcx); });
}

void ClassroomView::on_toggle_camera(bool camera_on) {
    media.update([&](MediaSession& s, MediaCx& mcx) { s.toggle_camera(camera_on, mcx); });
}

void ClassroomView::on_leave_call() { media.update(MediaSession::hang_up_closure()); }

void ClassroomView::on_retry_camera() {
    media.update([](MediaSession& s, MediaCx& mcx) { s.restart_camera(mcx); });
}

void ClassroomView::on_room_name(gui::Window& window) {
    media.update([&](MediaSession& s, MediaCx& mcx) { s.adopt_host_room_name(window, mcx); });
}

// Leaves the classroom in a fixed order: the board's media is suspended, then the call is ended,
// and the Close event goes out last, when both are done.
void ClassroomView::on_back(Cx& cx) {
    board.update([](scene::Board& b, BoardCx& bcx) { b.suspend_media(bcx); });
    // Hangs up just when the session is in this classroom's room, so a call in another room goes
    // on. The session's key is optional and an empty one equals no string, so without a room
    // nothing is hung up.
    if (media.read().room_key() == call_room_key())
        media.update(MediaSession::hang_up_closure());
    cx.emit(ClassroomEvent{ClassroomEvent::Kind::Close});
}

// Gives the id of the new tile, or nullopt when nothing was inserted. A live lesson with no cloud
// scene attached inserts nothing and does not fall back to the local board. With live false the
// tile goes to the local board even if a cloud scene is attached.
std::optional<scene::Id> ClassroomView::forward_action(const CallTileKey& key, std::optional<scene::Vec2> at, Cx&) {
    // A live lesson's tiles are shared ones only; any other board keeps its own.
    if (live) return cloud_scene ? insert_shared_call_tile(key, at) : std::nullopt;
    return add_local_call_tile(key, at);
}

// Tests cloud_scene itself, so it can be called without the check that forward_action() makes. The
// scene's answer is returned unchanged, and it may be nullopt too.
std::optional<scene::Id> ClassroomView::insert_shared_call_tile(const CallTileKey& key, std::optional<scene::Vec2> at) {
    if (!cloud_scene) return std::nullopt;
    return cloud_scene->update([&](cloud_scene::CloudScene& c, gui::Context<cloud_scene::CloudScene>& ccx) {
        return c.insert_call_tile(key, at, ccx);
    });
}

// Stores the room and the user as live content rather than a picture, so the object names whose
// video it shows. A missing position is passed on for the board to settle.
std::optional<scene::Id> ClassroomView::add_local_call_tile(const CallTileKey& key, std::optional<scene::Vec2> at) {
    return board.update([&](scene::Board& b, BoardCx& bcx) {
        return b.insert_live_video(scene::Content::Live{key.room, key.user}, at, bcx);
    });
}

// Serves the plus button, which gives no position, whereas a drop passes the board point under the
// pointer. The new id is not needed here, and the notify redraws even when nothing was inserted.
void ClassroomView::on_insert_live_tile(const CallTileKey& key, std::optional<scene::Vec2> at, Cx& cx) {
    (void)forward_action(key, at, cx);
    cx.notify();
}

// With a shared scene attached the request goes there and the local board is not called; without
// one the board returns the PDF to its class page.
void ClassroomView::on_follow_shared_reading(Cx& cx) {
    if (cloud_scene)
        cloud_scene->update(
            [](cloud_scene::CloudScene& c, gui::Context<cloud_scene::CloudScene>& ccx) { c.follow_shared_reading(ccx); });
    else
        board.update([](scene::Board& b, BoardCx& bcx) { b.return_to_class_page(bcx); });
    cx.notify();
}

// Serves the retry button in the board header. Without a shared scene there is nothing to send, so
// it returns before the notify.
void ClassroomView::on_reading_tick(Cx& cx) {
    if (!cloud_scene) return;
    // The tick sends nothing while a failure text stands.
    cloud_scene->update([](cloud_scene::CloudScene& c, gui::Context<cloud_scene::CloudScene>& ccx) {
        // Has to come before the tick: with the old failure text still in place the tick would
        // send nothing and the retry would have no effect.
        c.reading_text.clear();
        c.reading_tick(ccx);
    });
    cx.notify();
}

namespace {

// Common path of the three entries in the reading menu. The flags stand for (false, false) to take
// control, (true, false) to hand it to the student and (false, true) to end it. The menu closes in
// each case, even when no cloud scene is there to receive the request.
void reading_control(ClassroomView& v, bool to_student, bool end, Cx& cx) {
    v.menus.reading_menu_open = false;
    if (v.cloud_scene)
        v.cloud_scene->update([&](cloud_scene::CloudScene& c, gui::Context<cloud_scene::CloudScene>& ccx) {
            c.set_reading_control(to_student, end, ccx);
        });
    cx.notify();
}

}  // namespace

void ClassroomView::on_take_reading_control(Cx& cx) { reading_control(*this, false, false, cx); }
void ClassroomView::on_hand_reading_to_student(Cx& cx) { reading_control(*this, true, false, cx); }
void ClassroomView::on_end_reading_control(Cx& cx) { reading_control(*this, false, true, cx); }

// The toggles go through the menu state's own methods, whereas the close handlers clear a single
// flag and leave the other panels alone.
void ClassroomView::on_toggle_reading_menu(Cx& cx) {
    menus.toggle_reading_menu();
    cx.notify();
}

void ClassroomView::on_close_reading_menu(Cx& cx) {
    menus.reading_menu_open = false;
    cx.notify();
}

void ClassroomView::on_toggle_imports(Cx& cx) {
    menus.toggle_imports();
    cx.notify();
}

void ClassroomView::on_close_imports(Cx& cx) {
    menus.imports_open = false;
    cx.notify();
}

void ClassroomView::on_toggle_drawer(Cx& cx) {
    menus.toggle_drawer();
    cx.notify();
}

void ClassroomView::on_close_drawer(Cx& cx) {
    menus.drawer_open = false;
    cx.notify();
}

// The short circuit lets menus.escape() run for the Escape key alone; its result says whether the
// key was used. True makes the key handler in render() stop the event, while false lets it travel
// on to other handlers.
bool ClassroomView::on_key_down(const gui::KeyDownEvent& event, Cx& cx) {
    if (event.keystroke.key != "escape" || !menus.escape()) return false;
    cx.notify();
    return true;
}

// Waits for the dialog; the first path chosen goes to the view, if it is still there.
gui::Task<> ClassroomView::pick_file_task(gui::Task<gui::PathPromptAnswer> answer, ImportKind kind,
                                          gui::WeakEntity<ClassroomView> view) {
    // The wait outlasts the call that started it, so the parameters are taken by value and live in
    // the coroutine frame. The weak handle keeps an open dialog from holding the view alive.
    gui::PathPromptAnswer paths = co_await std::move(answer);
    // No answer and an empty list both end the task without touching the view. The optional is
    // tested before it is dereferenced.
    if (!paths || paths->empty()) co_return;
    const std::string path = paths->front();
    (void)view.update([&](ClassroomView& v, Cx& cx) { v.on_file_picked(kind, path, cx); });
}

void ClassroomView::on_pick_pdf(Cx& cx) { pick_file(ImportKind::Pdf, cx); }
void ClassroomView::on_pick_image(Cx& cx) { pick_file(ImportKind::Image, cx); }
void ClassroomView::on_pick_video(Cx& cx) { pick_file(ImportKind::Video, cx); }

// Closes the imports menu at once and redraws while the dialog is still open; the import itself
// starts later, in on_file_picked(). The options ask for a single file and no directories, which
// is why the task looks at the first path alone.
void ClassroomView::pick_file(ImportKind kind, Cx& cx) {
    menus.imports_open = false;
    gui::PathPromptOptions options;
    options.files = true;
    options.directories = false;
    options.multiple = false;
    options.prompt = std::string(import_prompt(kind));
    // Detached because no one keeps the task, and this method returns long before the user has
    // answered the dialog. The view is passed as a weak handle for the same reason.
    gui::spawn(pick_file_task(cx.app().prompt_for_paths(std::move(options)), kind, cx.weak_entity())).detach();
    cx.notify();
}

// Runs when the dialog has returned a path, possibly many renders after the click. A picked PDF
// has no drop point, hence the nullopt. The redraw is left to the board observer from open().
void ClassroomView::on_file_picked(ImportKind kind, const std::string& path, Cx&) {
    board.update([&](scene::Board& b, BoardCx& bcx) {
        switch (kind) {
        case ImportKind::Pdf: b.open_pdf(path, std::nullopt, bcx); break;
        case ImportKind::Image: b.open_image(path, bcx); break;
        case ImportKind::Video: b.insert_video(path, bcx); break;
        }
    });
}

void ClassroomView::on_insert_prepared_pdf(Cx& cx) {
    insert_builtin_pdf();
    menus.drawer_open = false;
    cx.notify();
}

// The first nullopt stands where a picked file's path would go and selects the built-in document;
// the second means that no drop point was given.
void ClassroomView::insert_builtin_pdf() {
    board.update([](scene::Board& b, BoardCx& bcx) { b.open_pdf(std::nullopt, std::nullopt, bcx); });
}

// Opens the same document as the insert button but at the drop point. The drag payload holds no
// data, so the point is all that the drop adds. The drawer closes afterwards, which uncovers the
// board.
void ClassroomView::on_drop_pdf(scene::Vec2 at, Cx& cx) {
    board.update([&](scene::Board& b, BoardCx& bcx) { b.open_pdf(std::nullopt, at, bcx); });
    menus.drawer_open = false;
    cx.notify();
}

// The point is already in board units, because the drop handler in board_area() has run the window
// position through drop_point().
void ClassroomView::on_drop_live(const LiveDrag& drag, scene::Vec2 at, Cx& cx) { (void)forward_action(drag.key, at, cx); }

// Material can be placed on a shared scene alone; without one the drop is ignored. The proposal
// from the drag is passed on unchanged together with the board point.
void ClassroomView::on_drop_material(const cloud_scene::MaterialDrag& drag, scene::Vec2 at, Cx&) {
    if (!cloud_scene) return;
    cloud_scene->update([&](cloud_scene::CloudScene& c, gui::Context<cloud_scene::CloudScene>& ccx) {
        c.insert(drag.proposal, at, ccx);
    });
}

// Turns a window position into board units by undoing the board's placement in reverse: subtract
// the board's origin, subtract the pan, then divide by the zoom. With p.x = 500, an origin of 100,
// a pan of 40 and a zoom of 2, the result is 360 / 2 = 180. Dividing before subtracting the pan
// would shift drops at zoom levels other than 1. The zoom must not be 0.
scene::Vec2 ClassroomView::drop_point(gui::Point p) const {
    const scene::Board& b = board.read();
    return {(p.x - b.bounds.origin.x - b.model.pan.x) / b.model.zoom,
            (p.y - b.bounds.origin.y - b.model.pan.y) / b.model.zoom};
}

const gui::FocusHandle* ClassroomView::control_focus(std::string_view id) const { return controls_.handle(id); }

gui::Div LiveDrag::render(gui::Window&, gui::Context<LiveDrag>&) { return cloud_scene::drag_pill("＋ 通话画面"); }

// Builds a separate entity from a copy of the payload, so the preview under the pointer does not
// depend on the tile it came from, which is rebuilt with each render.
gui::AnyView LiveDrag::preview(const LiveDrag& drag, gui::Window&, gui::App& app) {
    return gui::AnyView(app.create<LiveDrag>([&](gui::Context<LiveDrag>&) { return drag; }));
}

gui::Div PdfDrag::render(gui::Window&, gui::Context<PdfDrag>&) { return cloud_scene::drag_pill("＋ PDF 课件"); }

gui::AnyView PdfDrag::preview(const PdfDrag& drag, gui::Window&, gui::App& app) {
    return gui::AnyView(app.create<PdfDrag>([&](gui::Context<PdfDrag>&) { return drag; }));
}

// ---- rendering ------------------------------------------------------------------

std::vector<gui::AnyElement> ClassroomView::live_tiles(Cx& cx) {
    // Builds one tile for each user the session lists, in the session's order. The tiles are made
    // anew on each render and keep no state of their own.
    std::vector<gui::AnyElement> tiles;
    const MediaSession& session = media.read();
    const auto users = session.video_users();
    for (std::size_t index = 0; index < users.size(); ++index) {
        const auto& key = users[index];
        // Copied into both the click handler and the drag payload, since these are used after this
        // render and must not refer to the local user list.
        CallTileKey tile{key.first, key.second};
        gui::Div box = gui::div()
                           .id("tile-" + key.second)
                           .relative_position()
                           .w(gui::px(194))
                           .h(gui::px(110))
                           .flex_shrink_0()
                           .rounded(gui::rems(0.375))
                           .overflow_hidden()
                           .bg(TILE_BG);
        // A user without a frame still gets a tile, which then shows its plain background. The
        // size is fixed at 194 by 110 px, so the strip does not move when the picture arrives.
        if (auto frame = session.video_frame(key)) box.child(gui::img(*frame).size_full());
        // Numbered by position to give each plus button an id of its own. The same id goes to
        // focusable(), so the button and its focus handle belong together.
        const gui::ElementId insert_id("insert-live", index);
        box.child(gui::div()
                      .absolute()
                      .top(gui::px(4))
                      .right(gui::px(4))
                      .child(focusable(ui::icon_button(insert_id, "plus", "放入白板", false, true, cx,
                                                       [tile](ClassroomView& v, gui::Window&, Cx& cx) {
                                                           v.on_insert_live_tile(tile, std::nullopt, cx);
                                                       }),
                                       insert_id)));
        // The whole tile can be dragged, with the same key that its plus button uses, so both ways
        // insert the same user's video.
        box = std::move(box).on_drag<LiveDrag>(LiveDrag{tile}, &LiveDrag::preview);
        tiles.push_back(gui::AnyElement(std::make_unique<gui::Div>(std::move(box))));
    }
    return tiles;
}

// Lays out a hint on the left, the scrolling tiles in the middle and the call buttons on the
// right. The buttons depend on the phase and the room: phase 0 outside a live lesson offers
// joining, and another phase in this classroom's room offers microphone, camera and leaving. A
// call in another room, or phase 0 in a live lesson, leaves the column empty.
gui::Div ClassroomView::call_strip(gui::Window& window, Cx& cx) {
    const MediaSession& session = media.read();
    const auto& status = session.status();
    // The session's own reading: a host may write its phase as a signed integer.
    const std::uint64_t phase = session.phase();
    // The test for a room comes first, so an empty optional is not dereferenced. It keeps the
    // buttons here from acting on a call that belongs to another room.
    const bool this_call = session.room_key() && *session.room_key() == call_room_key();

    gui::Div left = gui::div().flex_col().w(gui::px(160)).flex_shrink_0().gap(gui::rems(0.5)).child(
        ui::text("拖动画面到白板\n可作为课堂中的一个素材", 10, NOTE));
    if (!live)
        left.child(focusable(ui::dark_button("room", "房间：" + session.room_name(), false, cx,
                                   [](ClassroomView& v, gui::Window& w, Cx&) { v.on_room_name(w); }), "room")
                       .text_size(gui::px(10))
                       .max_w(gui::px(160))
                       .overflow_hidden());

    auto tiles = live_tiles(cx);
    const float viewport_width = board.read().bounds.size.width;
    gui::Div strip = ui::row()
                         .id("camera-strip")
                         .flex_1()
                         .min_w(gui::px(0))
                         .overflow_x_scroll()
                         .gap(gui::rems(0.75));
    // The count has to be read here, before the tiles are moved into the strip further down. The
    // width comes from the board's recorded bounds, not from the strip itself.
    if (strip_centred(viewport_width, tiles.size())) strip = std::move(strip).justify_center();
    if (tiles.empty())
        strip.child(gui::div()
                        .id("camera-placeholder")
                        .flex_col()
                        .w(gui::px(194))
                        .h(gui::px(110))
                        .bg(TILE_BG)
                        .rounded(gui::rems(0.375))
                        .items_center()
                        .justify_center()
                        .gap(gui::rems(0.5))
                        .child(ui::icon("camera").size(gui::px(22)).text_color(NOTE))
                        .child(ui::text(live ? "课堂音视频" : "加入通话后显示画面", 11, TILE_TEXT)));
    else
        strip.children(std::move(tiles));

    gui::Div controls = gui::div().flex_col().w(gui::px(140)).gap(gui::rems(0.5)).items_end();
    if (phase == 0 && !live) {
        controls.child(focusable(ui::dark_button("join", "加入通话", false, cx,
                                       [](ClassroomView& v, gui::Window& w, Cx& cx) { v.on_join_call(w, cx); }), "join"));
        controls.child(focusable(ui::dark_button("test-call", "测试画面", false, cx,
                                       [](ClassroomView& v, gui::Window& w, Cx& cx) { v.on_test_picture(w, cx); }), "test-call"));
    } else if (phase != 0 && this_call) {
        // A flag missing from the status reads as off. The handlers capture these values, so a
        // click sends the state that was drawn even if the session has changed in the meantime.
        const bool mic = flag_of(status, "mic"), camera = flag_of(status, "camera");
        // Both icons receive the negated flag as their selected state, so it is the switched-off
        // device that stands out. The tooltips also depend on whether the session allows audio or
        // video.
        controls.child(
            ui::row()
                .gap(gui::rems(0.25))
                .child(focusable(ui::icon_button("mic", "mic", std::string(mic_tooltip(session.audio_allowed(), mic)), !mic, true,
                                       cx,
                                       [mic](ClassroomView& v, gui::Window&, Cx&) { v.on_toggle_mic(mic); }), "mic"))
                .child(focusable(ui::icon_button("camera", "camera",
                                       std::string(camera_tooltip(session.video_allowed(), camera)), !camera, true, cx,
                                       [camera](ClassroomView& v, gui::Window&, Cx&) { v.on_toggle_camera(camera); }),
                                   "camera")));
        // Needs three things at once: a camera health that has a problem text, phase 2 exactly and
        // permission to send video. In phase 1, for example, the leave button is there but this
        // one is not.
        if (camera_problem_text(session.camera_health()) && phase == 2 && session.video_allowed())
            controls.child(focusable(ui::dark_button("retry-camera", "重试摄像头", false, cx,
                                           [](ClassroomView& v, gui::Window&, Cx&) { v.on_retry_camera(); }),
                                 "retry-camera")
                               .text_size(gui::px(11)));
        // Outside the condition above, so leaving is possible in each nonzero phase of this
        // classroom's call, not just in phase 2.
        controls.child(focusable(ui::dark_button("leave", "退出通话", false, cx,
                                       [](ClassroomView& v, gui::Window&, Cx&) { v.on_leave_call(); }), "leave")
                           .text_size(gui::px(10)));
    }
    (void)window;
    return ui::row()
        .h(gui::px(138))
        .flex_shrink_0()
        .px(gui::rems(1.25))
        .gap(gui::rems(0.75))
        .border_b(gui::px(1))
        .border_color(LINE_DARK)
        .child(std::move(left))
        .child(std::move(strip))
        .child(std::move(controls));
}

// Shows the title row above the board and, on the right, what concerns reading. The reading status
// stays empty without a cloud scene, or when the scene gives none; then the status text, the retry
// button and the menu button are left out.
gui::Div ClassroomView::board_header(Cx& cx) {
    const scene::Board& b = board.read();
    std::optional<cloud_scene::CloudScene::ReadingStatus> reading;
    if (cloud_scene) reading = cloud_scene->read().reading_status_label();
    // "恢复跟随": a shared PDF read away from the shared view, or a PDF read away from its
    // class page on this board.
    bool follow = false;
    if (b.model.selection) {
        // With a reading status the shared scene's detached set decides, otherwise the board's own
        // pdf_views. If object 7 is selected, the button appears when 7 is in the set that
        // applies. A reading status can exist just when cloud_scene is set, so the dereference
        // needs no check of its own.
        if (reading) follow = cloud_scene->read().detached.contains(*b.model.selection);
        else follow = b.model.doc.pdf_views.contains(*b.model.selection);
    }
    gui::Div header = ui::row()
                          .id("board-header")
                          .h(gui::px(38))
                          .flex_shrink_0()
                          .px(gui::rems(1.25))
                          .gap(gui::rems(0.5))
                          .child(ui::text("教学白板", 11, LABEL))
                          .child(gui::div().flex_1());
    if (follow)
        header.child(focusable(ui::dark_button("pdf-follow", "恢复跟随", false, cx,
                                     [](ClassroomView& v, gui::Window&, Cx& cx) { v.on_follow_shared_reading(cx); }), "pdf-follow")
                         .h(gui::px(26))
                         .text_size(gui::px(11)));
    if (reading) {
        header.child(ui::text(reading->text, 11, ZOOM_LABEL).id("reading-status"));
        if (reading->request_failed)
            header.child(focusable(ui::dark_button("pdf-retry", "重试同步", false, cx,
                                         [](ClassroomView& v, gui::Window&, Cx& cx) { v.on_reading_tick(cx); }), "pdf-retry"));
        // board_area() tests may_control again before it shows the panel, so losing control hides
        // both the button and an open menu.
        if (reading->may_control)
            header.child(focusable(ui::dark_button("reading-menu", "阅读控制 ▾", menus.reading_menu_open, cx,
                                         [](ClassroomView& v, gui::Window&, Cx& cx) { v.on_toggle_reading_menu(cx); }), "reading-menu")
                             .text_size(gui::px(11))
                             .h(gui::px(26)));
    }
    return header;
}

// Builds the bar for the selected object: name, size, order and removal come first, followed by
// sections for a PDF, a video or a web page. Those sections are tested independently, and one that
// does not apply adds nothing, not even a divider.
gui::Div ClassroomView::object_bar(const scene::BoardObject& selected, Cx& cx) {
    const scene::Board& b = board.read();
    const scene::Vec2 viewport{b.bounds.size.width, b.bounds.size.height};
    // The object's frame is in board units, so the zoom and the pan go along to place the bar in
    // pixels within the board area.
    auto at = object_bar_position(b.model.doc.frame(selected), b.model.zoom, b.model.pan, viewport);
    auto small = [&](const char* id, const char* label, auto h) {
        return focusable(ui::action_button(id, label, false, cx, h), id).h(gui::px(26)).px(gui::rems(0.5));
    };
    // The standard buttons of the sections, 26 px high.
    auto section_button = [&](const char* id, std::string label, auto h) {
        return focusable(plain(id, std::move(label), cx, h), id).h(gui::px(26));
    };
    // The false before cx marks an icon on a light background; the icons in the tool column and
    // the call strip pass true there.
    auto light_icon = [&](const char* id, std::string_view icon, std::string tip, bool selected, auto h) {
        return focusable(ui::icon_button(id, icon, std::move(tip), selected, false, cx, h), id).size(gui::px(26));
    };
    gui::Div bar = ui::row()
                       .id("object-bar")
                       .absolute()
                       .left(gui::px(at.x))
                       .top(gui::px(at.y))
                       .max_w(gui::px(520))
                       .min_h(gui::px(32))
                       .p(gui::rems(0.25))
                       .gap(gui::rems(0.25))
                       .flex_wrap()
                       .bg(PANEL_BG)
                       .rounded(gui::rems(0.375))
                       .shadow(shadow(4, 6, -1, 2, 4, -2))
                       .child(ui::text(selected.name, 11, ui::MUTED)
                                  .id("object-name")
                                  .max_w(gui::px(115))
                                  .whitespace_nowrap()
                                  .text_ellipsis()
                                  .overflow_hidden()
                                  .px(gui::rems(0.5)))
                       .child(small("smaller", "−", [](ClassroomView& v, gui::Window&, Cx& cx) { v.on_zoom_out(cx); }))
                       .child(small("bigger", "＋", [](ClassroomView& v, gui::Window&, Cx& cx) { v.on_zoom_in(cx); }))
                       .child(small("front", "置顶", [](ClassroomView& v, gui::Window&, Cx& cx) { v.on_bring_to_front(cx); }))
                       .child(light_icon("remove", "close", "移除选中对象", false,
                                         [](ClassroomView& v, gui::Window&, Cx& cx) { v.on_delete_selection(cx); }));

    if (auto pdf = b.selected_pdf()) {
        bar.child(ui::divider(false));
        bar.child(section_button("prev", "‹", [](ClassroomView& v, gui::Window&, Cx& cx) { v.on_prev_page(cx); })
                      .px(gui::rems(0.5)));
        // The page index counts from 0, so the first of 12 pages has to be raised by one to read
        // "1 / 12".
        bar.child(ui::text(std::to_string(pdf->first + 1) + " / " + std::to_string(pdf->second), 11, ui::MUTED)
                      .id("page-text"));
        bar.child(section_button("next", "›", [](ClassroomView& v, gui::Window&, Cx& cx) { v.on_next_page(cx); })
                      .px(gui::rems(0.5)));
    }

    if (auto video = b.video_selection()) {
        bar.child(ui::divider(false));
        // An error replaces the controls with its text. A video that has no error but is not ready
        // yet shows the divider alone, so there is nothing to click before position and duration
        // are known.
        if (!video->error.empty()) {
            bar.child(ui::text(video->error, 11, VIDEO_ERROR).id("video-status"));
        } else if (video->ready) {
            // Each control acts on what this render showed.
            const bool playing = video->playing, muted = video->muted;
            const double position = video->position, duration = video->duration;
            bar.child(light_icon("video-play", playing ? "pause" : "play", playing ? "暂停" : "播放", false,
                                 [playing](ClassroomView& v, gui::Window&, Cx& cx) { v.on_video_play_toggle(playing, cx); }));
            bar.child(section_button("video-back", "−5s", [position](ClassroomView& v, gui::Window&, Cx& cx) {
                          v.on_video_seek_back(position, cx);
                      }).px(gui::rems(0.5)));
            bar.child(ui::text(time_text(position, duration), 10, ui::MUTED).id("video-time"));
            bar.child(section_button("video-forward", "+5s", [position, duration](ClassroomView& v, gui::Window&, Cx& cx) {
                          v.on_video_seek_forward(position, duration, cx);
                      }).px(gui::rems(0.5)));
            // Passes muted as the selected state as well, so the icon is highlighted while the
            // sound is off.
            bar.child(light_icon("video-mute", "volume", muted ? "开启素材声音" : "静音素材", muted,
                                 [muted](ClassroomView& v, gui::Window&, Cx& cx) { v.on_video_mute(muted, cx); }));
        }
    }

    // Looked up by the id of the selected object. An object without an entry in web_views gets no
    // page buttons.
    if (auto web = b.web_views.find(selected.id); web != b.web_views.end()) {
        // What the page reports, so the label says what the page does now.
        const bool interacting = web->second.state.interactive;
        bar.child(section_button("web-interact", interacting ? "结束网页操作" : "操作网页",
                                 [interacting](ClassroomView& v, gui::Window&, Cx& cx) { v.on_web_mode(interacting, cx); }));
        bar.child(light_icon("web-reload", "redo", "重新加载网页", false,
                             [](ClassroomView& v, gui::Window&, Cx& cx) { v.on_web_reload(cx); }));
    }
    return bar;
}

// Like the handlers that follow, this one changes the board and does not notify the view; the
// redraw comes from the board observer set up in open().
void ClassroomView::on_tool(scene::Tool tool, gui::Window& window, Cx&) {
    board.update([&](scene::Board& b, BoardCx& bcx) { b.set_tool(tool, &window, bcx); });
}

void ClassroomView::on_pen_colour(std::uint32_t colour, Cx&) {
    board.update([colour](scene::Board& b, BoardCx& bcx) { b.set_pen_color(colour, bcx); });
}

gui::Div ClassroomView::pen_colour_swatch(std::size_t index, std::uint32_t colour, std::uint32_t current, Cx& cx) {
    return ui::pen_colour_swatch(index, colour, current, cx,
                                 [](ClassroomView& v, std::uint32_t c, gui::Window&, Cx& vcx) { v.on_pen_colour(c, vcx); });
}

// The number chooses the direction in the board's history: 0 undoes and 1 redoes.
void ClassroomView::on_undo(Cx&) {
    board.update([](scene::Board& b, BoardCx& bcx) { b.undo_redo(0, bcx); });
}

void ClassroomView::on_redo(Cx&) {
    board.update([](scene::Board& b, BoardCx& bcx) { b.undo_redo(1, bcx); });
}

void ClassroomView::on_fit_content(Cx&) {
    board.update([](scene::Board& b, BoardCx& bcx) { b.fit_content(bcx); });
}

// Changes the zoom of the whole view, which the footer's label shows. The objects keep their size
// in board units.
void ClassroomView::on_view_zoom_out(Cx&) {
    board.update([](scene::Board& b, BoardCx& bcx) { b.zoom_view(ZOOM_OUT, bcx); });
}

void ClassroomView::on_view_zoom_in(Cx&) {
    board.update([](scene::Board& b, BoardCx& bcx) { b.zoom_view(ZOOM_IN, bcx); });
}

// Scales the selected object and not the view, although it shares the ZOOM_OUT factor with
// on_view_zoom_out(). The object bar uses this handler, the footer the other one.
void ClassroomView::on_zoom_out(Cx&) {
    board.update([](scene::Board& b, BoardCx& bcx) { b.scale_selection(ZOOM_OUT, bcx); });
}

void ClassroomView::on_zoom_in(Cx&) {
    board.update([](scene::Board& b, BoardCx& bcx) { b.scale_selection(ZOOM_IN, bcx); });
}

void ClassroomView::on_bring_to_front(Cx&) {
    board.update([](scene::Board& b, BoardCx& bcx) { b.bring_selection_to_front(bcx); });
}

void ClassroomView::on_delete_selection(Cx&) {
    board.update([](scene::Board& b, BoardCx& bcx) { b.delete_selection(bcx); });
}

// Asks for a step relative to the current page and does not check the range here, so the first
// page needs no special case in the bar.
void ClassroomView::on_prev_page(Cx&) {
    board.update([](scene::Board& b, BoardCx& bcx) { b.turn_page(-1, bcx); });
}

void ClassroomView::on_next_page(Cx&) {
    board.update([](scene::Board& b, BoardCx& bcx) { b.turn_page(1, bcx); });
}

// Seeks start from the position the bar showed when it was drawn.
void ClassroomView::on_video_seek_back(double position, Cx&) {
    // Command 2 takes the position to jump to, not a distance, so the helper has to work out the
    // target first.
    board.update([position](scene::Board& b, BoardCx& bcx) { b.video_command(2, seek_back_target(position), bcx); });
}

// Needs the duration as well as the position, unlike seeking back, because the forward target
// depends on where the video ends.
void ClassroomView::on_video_seek_forward(double position, double duration, Cx&) {
    board.update([position, duration](scene::Board& b, BoardCx& bcx) {
        b.video_command(2, seek_forward_target(position, duration), bcx);
    });
}

// Plays when the bar showed the video paused, pauses when it showed it playing.
void ClassroomView::on_video_play_toggle(bool playing, Cx&) {
    // Command 0 pauses and 1 plays. The choice comes from the state that was drawn, so a click
    // does what the icon promised even if the video has stopped since. The value argument is 0 in
    // both cases.
    board.update([playing](scene::Board& b, BoardCx& bcx) { b.video_command(playing ? 0 : 1, 0, bcx); });
}

// Turns the sound on when the bar showed the video muted, off when it showed it audible.
void ClassroomView::on_video_mute(bool muted, Cx&) {
    // The value sent with command 3 is the wanted mute state, the opposite of the one shown: a
    // muted video sends 0.0 and an audible one 1.0.
    board.update([muted](scene::Board& b, BoardCx& bcx) { b.video_command(3, muted ? 0.0 : 1.0, bcx); });
}

// Web commands have a numbering of their own, apart from the video commands: 1 reloads the page
// here, whereas 1 plays a video.
void ClassroomView::on_web_reload(Cx&) {
    board.update([](scene::Board& b, BoardCx& bcx) { b.web_command(1, bcx); });
}

// Ends the interaction when the bar showed it running, else starts it on this page.
void ClassroomView::on_web_mode(bool interactive, Cx&) {
    // Command 0 ends the interaction and 4 starts it; a page drawn as not interactive therefore
    // sends 4.
    board.update([interactive](scene::Board& b, BoardCx& bcx) { b.web_command(interactive ? 0 : 4, bcx); });
}

// Built while the menu flag is set and the reading status allows control. The three entries lead
// to reading_control(), which closes the menu, so choosing one needs no extra close step.
gui::Div ClassroomView::reading_menu(const cloud_scene::CloudScene::ReadingStatus& status, Cx& cx) {
    // Takes the handler as a member function pointer and copies it into the click handler, so one
    // helper can serve entries that differ in nothing but id, label and method.
    auto entry = [&](const char* id, const char* label, void (ClassroomView::*handler)(Cx&)) {
        return focusable(plain(id, label, cx, [handler](ClassroomView& v, gui::Window&, Cx& cx) { (v.*handler)(cx); }), id)
            .w_full()
            .justify_start();
    };
    gui::Div menu = floating_menu("reading-menu-panel", 194)
                        .child(ui::row()
                                   .justify_between()
                                   .child(ui::text("阅读控制", 12, ui::MUTED))
                                   .child(focusable(ui::icon_button("close-reading", "close", "关闭", false, false, cx,
                                                          [](ClassroomView& v, gui::Window&, Cx& cx) {
                                                              v.on_close_reading_menu(cx);
                                                          }), "close-reading")))
                        .child(entry("pdf-control-self", "我来控制阅读", &ClassroomView::on_take_reading_control));
    // Control can be handed over only while the status reports a student; taking and ending
    // control do not depend on that.
    if (status.student_present)
        menu.child(entry("pdf-control-student", "交给学生", &ClassroomView::on_hand_reading_to_student));
    menu.child(entry("pdf-control-release", "结束阅读控制", &ClassroomView::on_end_reading_control));
    return menu;
}

// Searches the samples for the id and returns nullopt when it is unknown, which local_drawer()
// skips without leaving a gap. samples must point to a list.
std::optional<gui::Div> ClassroomView::prepared_row(std::uint8_t id, Cx& cx) {
    auto material = std::find_if(samples->begin(), samples->end(), [id](const SampleMaterial& m) { return m.id == id; });
    if (material == samples->end()) return std::nullopt;
    gui::Div row = ui::row()
                       .gap(gui::rems(0.5))
                       .child(ui::pill(std::string(kind_label(material->kind))))
                       .child(ui::text(material->name, 12, ui::INK).flex_1());
    // Kind 0 can be inserted with a click or dragged to a chosen point on the board. Other kinds
    // show a short text in place of the button and cannot be dragged.
    if (material->kind == 0)
        row.child(focusable(ui::pressed(ui::button(gui::ElementId("prepared", id), "插入", true, ui::ACCENT, cx,
                                         [](ClassroomView& v, gui::Window&, Cx& cx) { v.on_insert_prepared_pdf(cx); }),
                              true), gui::ElementId("prepared", id))
                      .on_drag<PdfDrag>(PdfDrag{}, &PdfDrag::preview));
    else
        row.child(ui::text("后续接入", 10, ui::MUTED));
    return row;
}

// Lists the prepared materials for a board without a shared scene. The panel grows with its rows
// up to 300 px, and the list inside it is set to scroll.
gui::Div ClassroomView::local_drawer(Cx& cx) {
    gui::Div rows = gui::div().id("course-assets").flex_col().overflow_y_scroll().gap(gui::rems(0.5));
    // Rows follow the order of prepared, not the order in which the samples are stored.
    for (std::uint8_t id : prepared)
        if (auto row = prepared_row(id, cx)) rows.child(std::move(*row));
    return gui::div()
        .id("local-drawer")
        .absolute()
        .bottom(gui::rems(0.75))
        .left(gui::rems(1))
        .w(gui::px(380))
        .max_h(gui::px(300))
        .flex_col()
        .p(gui::rems(1))
        .gap(gui::rems(0.75))
        .bg(PANEL_BG)
        .rounded(gui::rems(0.5))
        .child(ui::row()
                   .child(ui::text("本课备课", 17, ui::INK))
                   .child(gui::div().flex_1())
                   .child(focusable(plain("close-drawer", "收起", cx,
                                [](ClassroomView& v, gui::Window&, Cx& cx) { v.on_close_drawer(cx); }), "close-drawer")))
        .child(ui::text("同一 PDF 可插入多次，各自翻页与标注。", 11, ui::MUTED))
        .child(std::move(rows));
}

// Stacks the overlays on the board as later children: empty hint, object bar, tool column,
// palette, menus and drawer. Their order here decides which one lies on top where they overlap.
// The zero minimum height lets the area shrink between the fixed rows above and below it.
gui::Div ClassroomView::board_area(gui::Window& window, Cx& cx) {
    const scene::Board& b = board.read();
    const scene::Vec2 viewport{b.bounds.size.width, b.bounds.size.height};
    // The drop callbacks receive the app and no view context, so they reach the view through this
    // weak handle; a drop after the view has gone does nothing.
    const auto weak = cx.weak_entity();
    gui::Div area = gui::div()
                        .id("object-drop-target")
                        .relative_position()
                        .flex_1()
                        .min_h(gui::px(0))
                        .child(board)
                        .on_drop<LiveDrag>([weak](const LiveDrag& drag, gui::Window& w, gui::App&) {
                            (void)weak.update([&](ClassroomView& v, Cx& cx) {
                                // The pointer position is read at the moment of the drop, in
                                // window coordinates, and converted before it reaches the handler.
                                v.on_drop_live(drag, v.drop_point(w.mouse_position()), cx);
                            });
                        })
                        .on_drop<PdfDrag>([weak](const PdfDrag&, gui::Window& w, gui::App&) {
                            (void)weak.update([&](ClassroomView& v, Cx& cx) { v.on_drop_pdf(v.drop_point(w.mouse_position()), cx); });
                        })
                        .on_drop<cloud_scene::MaterialDrag>(
                            [weak](const cloud_scene::MaterialDrag& drag, gui::Window& w, gui::App&) {
                                (void)weak.update([&](ClassroomView& v, Cx& cx) {
                                    v.on_drop_material(drag, v.drop_point(w.mouse_position()), cx);
                                });
                            });
    if (b.model.doc.objects.empty())
        area.child(gui::div()
                       .id("empty-hint")
                       // "or write directly on the board": the pen works over the hint too
                       .ignore_pointer()
                       .absolute()
                       .left(gui::rems(1.25))
                       .top(gui::rems(1.25))
                       .flex_col()
                       .gap(gui::rems(0.5))
                       .child(ui::text("开始这堂课", 20, HINT_TITLE))
                       .child(ui::text("从本课备课拖入素材，或直接在白板上书写。", 12, NOTE)));

    // Covers two cases with one pointer: no selection, and a selected id that the document no
    // longer knows. Both give null and no bar.
    if (const scene::BoardObject* selected = b.model.selection ? b.model.doc.get(*b.model.selection) : nullptr)
        area.child(object_bar(*selected, cx));

    // The tool column.
    const scene::Tool tool = b.model.tool;
    // Highlights the button whose tool the board has active, so the state comes from the board and
    // not from the last click. The click handler copies the tool code, because this lambda's
    // references end with the method.
    auto tool_button = [&](const char* id, const char* icon, const char* tip, scene::Tool code) {
        return focusable(ui::icon_button(id, icon, tip, tool == code, true, cx,
                                         [code](ClassroomView& v, gui::Window& w, Cx& cx) { v.on_tool(code, w, cx); }),
                         id);
    };
    area.child(gui::div()
                   .id("tool-column")
                   .absolute()
                   .right(gui::px(15))
                   .top(gui::px(tool_column_top(viewport.y)))
                   .flex_col()
                   .p(gui::rems(0.25))
                   .gap(gui::rems(0.25))
                   .bg(TOOL_BG)
                   .border(gui::px(1))
                   .border_color(TOOL_LINE)
                   .rounded(gui::rems(0.5))
                   .child(tool_button("select", "pointer", "选择 / 移动 · V", scene::Tool::Select))
                   .child(tool_button("pen", "pen", "画笔 · P", scene::Tool::Pen))
                   .child(tool_button("pan", "hand", "漫游 · H", scene::Tool::Pan))
                   .child(separator())
                   .child(focusable(ui::icon_button("undo", "undo", "撤销 · ⌘Z", false, true, cx,
                                          [](ClassroomView& v, gui::Window&, Cx& cx) { v.on_undo(cx); }), "undo"))
                   .child(focusable(ui::icon_button("redo", "redo", "重做 · ⇧⌘Z", false, true, cx,
                                          [](ClassroomView& v, gui::Window&, Cx& cx) { v.on_redo(cx); }), "redo"))
                   .child(separator())
                   .child(focusable(ui::icon_button("add-material", "plus", "添加本机素材", menus.imports_open, true, cx,
                                          [](ClassroomView& v, gui::Window&, Cx& cx) { v.on_toggle_imports(cx); }), "add-material"))
                   .child(focusable(ui::icon_button("fit-board", "expand", "适应白板", false, true, cx,
                                          [](ClassroomView& v, gui::Window&, Cx& cx) { v.on_fit_content(cx); }),
                                    "fit-board")));

    // The pen palette.
    if (tool == scene::Tool::Pen) {
        // Its right edge lies 62 px from the side of the board, which puts it to the left of the
        // tool column that starts at 15 px. Its top, like the column's, is worked out from the
        // board's height.
        gui::Div palette = ui::row()
                               .id("pen-palette")
                               .absolute()
                               .right(gui::px(62))
                               .top(gui::px(palette_top(viewport.y)))
                               .p(gui::rems(0.5))
                               .gap(gui::rems(0.5))
                               .rounded(gui::rems(0.375))
                               .bg(TOOL_BG);
        const std::uint32_t current = b.model.pen_color;
        // The loop index goes into the swatch and into its focus id, so a longer colour list needs
        // no further change here.
        for (std::size_t i = 0; i < std::size(PEN_COLOURS); ++i)
            palette.child(focusable(
                pen_colour_swatch(i, PEN_COLOURS[i], current, cx),
                gui::ElementId("color", i)));
        area.child(std::move(palette));
    }

    // The reading menu stays open across a selection without shared reading, and shows
    // again with it.
    if (menus.reading_menu_open && cloud_scene)
        if (auto reading = cloud_scene->read().reading_status_label(); reading && reading->may_control)
            area.child(reading_menu(*reading, cx));

    // The imports menu.
    if (menus.imports_open) {
        gui::Div menu = floating_menu("imports-menu", 180).child(
            ui::row()
                .justify_between()
                .child(ui::text("本机素材", 12, ui::MUTED))
                .child(focusable(ui::icon_button("close-imports", "close", "关闭", false, false, cx,
                                       [](ClassroomView& v, gui::Window&, Cx& cx) { v.on_close_imports(cx); }), "close-imports")));
        auto entry = [&](const char* id, const char* label, void (ClassroomView::*pick)(Cx&)) {
            return focusable(plain(id, label, cx, [pick](ClassroomView& v, gui::Window&, Cx& cx) { (v.*pick)(cx); }), id)
                .w_full()
                .justify_start();
        };
        // PDF and image entries are left out while the board is loading; the video entry below
        // stays available throughout.
        if (!b.loading) {
            menu.child(entry("pdf", "PDF 文档", &ClassroomView::on_pick_pdf));
            menu.child(entry("image", "PNG 图片", &ClassroomView::on_pick_image));
        }
        menu.child(entry("video-file", "视频文件", &ClassroomView::on_pick_video));
        menu.child(ui::text("仅本机显示；共享请用本课备课", 10, ui::MUTED).px(gui::rems(0.5)));
        area.child(std::move(menu));
    }

    // The drawer: the shared board's panel in a live lesson, else the local drawer.
    if (menus.drawer_open) {
        // The cloud scene is embedded as an entity that draws itself; this wrapper adds position,
        // size limits and scrolling.
        if (cloud_scene)
            area.child(gui::div()
                           .id("prep-tray")
                           .absolute()
                           .bottom(gui::rems(0.75))
                           .left(gui::rems(1))
                           .w(gui::px(580))
                           .max_h(gui::px(380))
                           .flex_col()
                           .overflow_y_scroll()
                           .p(gui::rems(1))
                           .bg(PANEL_BG)
                           .rounded(gui::rems(0.5))
                           .child(*cloud_scene));
        else
            area.child(local_drawer(cx));
    }
    (void)window;
    return area;
}

// Condenses the shared scene into four flags for the footer's status line. The flags are
// independent, so a failed write and pending work can both be reported at once.
SaveState save_state(const cloud_scene::CloudScene& c) {
    const auto& r = c.core.replica;
    const auto& ink = c.core.ink;
    SaveState s;
    s.write_failed = r.failed.has_value() || !ink.save_error.empty();
    // One outstanding item is enough to set this. A single entry in local_moves makes it true even
    // when the replica's queues are empty. ink.failed_write counts as pending work here, while
    // ink.save_error sets write_failed above. A new kind of queued change has to be added to this
    // list, or the footer would not count it as pending.
    s.pending = c.reading_in_flight || !c.local_moves.empty() || !ink.pending_creates.empty() ||
                !ink.pending_changes.empty() || ink.failed_write || ink.history_write || r.in_flight ||
                !r.desired.empty() || !r.pages.empty() || !r.playback_intents.empty();
    s.ink_load_failed = !ink.load_error.empty();
    s.images_failed = !c.hydration_failures.empty();
    return s;
}

// Gathers the errors and states of the view, the board, the session and the shared scene, and
// leaves the wording and the choice between them to status_line().
gui::Div ClassroomView::footer(Cx& cx) {
    const scene::Board& b = board.read();
    const MediaSession& session = media.read();
    StatusInputs in;
    in.test_call_error = test_call_error;
    in.board_status = b.hint;
    in.this_call = session.room_key() && *session.room_key() == call_room_key();
    // media_error stays unset when the session's status has no "error" key; the lookup with find()
    // leaves the status unchanged.
    if (auto e = session.status().find("error"); e != session.status().end()) in.media_error = *e;
    in.camera = session.camera_health();
    // Left empty without a cloud scene, which is different from a scene whose four flags are
    // false.
    if (cloud_scene) in.shared = save_state(cloud_scene->read());
    // The drawer button gets an empty label because its folder icon and text are added as
    // children. The status text takes the free width and is cut off with an ellipsis, so a long
    // message does not push the zoom buttons out.
    return ui::row()
        .id("classroom-footer")
        .h(gui::px(44))
        .flex_shrink_0()
        .px(gui::rems(1))
        .gap(gui::rems(0.5))
        .border_t(gui::px(1))
        .border_color(LINE_DARK)
        .child(focusable(ui::dark_button("drawer", "", menus.drawer_open, cx,
                               [](ClassroomView& v, gui::Window&, Cx& cx) { v.on_toggle_drawer(cx); }), "drawer")
                   .h(gui::px(29))
                   .px(gui::rems(0.5))
                   .py(gui::px(0))
                   .flex()
                   .items_center()
                   .child(ui::row()
                              .gap(gui::rems(0.5))
                              .child(ui::icon("folder").size(gui::px(17)).text_color(ui::DARK_TEXT))
                              .child(ui::text("本课备课", 11, ui::DARK_TEXT).font_weight(gui::font_weight::SEMIBOLD))))
        .child(ui::divider(true))
        .child(ui::text(std::to_string(b.model.doc.objects.size()) + " 个对象", 11, LABEL).id("object-count"))
        .child(ui::text(status_line(in), 10, STATUS_TEXT)
                   .id("classroom-status")
                   .flex_1()
                   .min_w(gui::px(0))
                   .whitespace_nowrap()
                   .overflow_hidden()
                   .text_ellipsis())
        .child(focusable(ui::dark_button("zoom-out", "−", false, cx,
                               [](ClassroomView& v, gui::Window&, Cx& cx) { v.on_view_zoom_out(cx); }), "zoom-out")
                   .px(gui::rems(0.5)))
        .child(ui::text(zoom_text(b.model.zoom), 11, ZOOM_LABEL).id("zoom-label"))
        .child(focusable(ui::dark_button("zoom-in", "＋", false, cx,
                               [](ClassroomView& v, gui::Window&, Cx& cx) { v.on_view_zoom_in(cx); }), "zoom-in")
                   .px(gui::rems(0.5)));
}

// Stacks the parts from top to bottom and gives the board what is left. The fixed rows take 45 +
// 138 + 38 + 44 = 265 px, so a window 800 px high leaves 535 px for the board, or 580 px in a live
// lesson, where the first row is missing.
gui::AnyElement ClassroomView::render(gui::Window& window, Cx& cx) {
    gui::Div root = gui::div()
                        .id("classroom-view")
                        .size_full()
                        .flex_col()
                        .bg(ROOT_BG)
                        .text_color(ROOT_TEXT)
                        .track_focus(focus)
                        .on_key_down([weak = cx.weak_entity()](const gui::KeyDownEvent& e, gui::Window& w, gui::App&) {
                            // The update yields nothing when the view has gone, so the result is
                            // tested before it is read. The key is stopped only if Escape was used
                            // by a menu; otherwise it travels on.
                            auto closed = weak.update([&](ClassroomView& v, Cx& cx) { return v.on_key_down(e, cx); });
                            if (closed && *closed) w.stop_propagation();
                        });
    // A live lesson has no header row and so offers neither of the two exits here: going back to
    // the workbench, which keeps the call, or leaving the board, which ends this room's call.
    if (!live)
        root.child(ui::row()
                       .id("classroom-header")
                       .h(gui::px(45))
                       .flex_shrink_0()
                       .px(gui::rems(1))
                       .gap(gui::rems(0.75))
                       .border_b(gui::px(1))
                       .border_color(HEADER_LINE)
                       .child(focusable(ui::dark_button("back", "‹ 工作台", false, cx,
                                              [](ClassroomView& v, gui::Window&, Cx& cx) {
                                                  v.on_return_to_workbench(cx);
                                              }), "back"))
                       .child(ui::text(title, 13, ROOT_TEXT))
                       .child(gui::div().flex_1())
                       .child(ui::text("本机白板", 11, LABEL))
                       .child(focusable(ui::dark_button("end", "离开白板", false, cx,
                                              [](ClassroomView& v, gui::Window&, Cx& cx) { v.on_back(cx); }), "end")));
    root.child(call_strip(window, cx));
    root.child(board_header(cx));
    root.child(board_area(window, cx));
    root.child(footer(cx));
    return gui::AnyView::to_any(std::move(root));
}

}  // namespace workspace::classroom
