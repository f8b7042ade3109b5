#pragma once
// `workspace::classroom::ClassroomView`: the classroom screen around one board: the
// call strip with its tiles, the board with its tools, object bar and menus, and the
// footer. It serves as the free board (its own header, a test call) and as the body
// of a live room (`live`, a shared board attached, the call joined by the room view).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/gui.hpp"
#include "scene/board.hpp"
#include "scene/media/media_session.hpp"
#include "workspace/classroom/rules.hpp"
#include "workspace/cloud_scene/cloud_scene.hpp"
#include "workspace/cloud_scene/material_drag.hpp"
#include "workspace/ui/focus.hpp"

namespace workspace::classroom {

// Events of the view: "‹ 工作台" (Back) and "离开白板" (Close).
struct ClassroomEvent {
    enum class Kind { Back, Close } kind;
};

// A call tile: its room and user.
using CallTileKey = cloud_scene::CallTileKey;
// Drag payloads: a call tile, and the drawer's PDF (the board's built-in course PDF).
// Each is shown as a pill under the pointer while it is dragged.
struct LiveDrag {
    CallTileKey key;
    gui::Div render(gui::Window& window, gui::Context<LiveDrag>& cx);
    static gui::AnyView preview(const LiveDrag& drag, gui::Window& window, gui::App& app);
};
struct PdfDrag {
    gui::Div render(gui::Window& window, gui::Context<PdfDrag>& cx);
    static gui::AnyView preview(const PdfDrag& drag, gui::Window& window, gui::App& app);
};

// One material of the built-in sample data that the drawer lists (the demo's lessons).
struct SampleMaterial {
    std::string name;
    std::uint8_t id = 0;
    std::uint8_t kind = 0;  // 0 PDF, 1 video, 2 picture, 3 web page
    std::string detail;
    std::string tag;
};
using Samples = std::vector<SampleMaterial>;

// The lesson preparation of a demo classroom: material ids in teaching order, and the
// course number that names its test call room.
struct Preparation {
    std::vector<std::uint8_t> prepared;
    std::uint8_t course_number = 0;
};

// The shared board's save state, as the status line reads it.
SaveState save_state(const cloud_scene::CloudScene& scene);

class ClassroomView {
public:
    ClassroomView(std::string title, gui::Entity<scene::media::MediaSession> media, gui::Entity<scene::Board> board)
        : title(std::move(title)), media(std::move(media)), board(std::move(board)) {}

    std::string title;
    bool live = false;
    std::optional<std::string> room_key;
    std::vector<std::uint8_t> prepared;
    std::uint8_t course_number = 0;
    std::shared_ptr<const Samples> samples = std::make_shared<const Samples>();
    std::string test_call_error;
    Menus menus;
    gui::Entity<scene::media::MediaSession> media;
    gui::Entity<scene::Board> board;
    std::optional<gui::Entity<cloud_scene::CloudScene>> cloud_scene;
    gui::FocusHandle focus = gui::FocusHandle::create();

    // A view with a new board of this media session; it re-renders with the board and the call.
    // The demo passes its lesson preparation and the sample materials behind it.
    static gui::Entity<ClassroomView> open(gui::App& app, std::string title,
                                           gui::Entity<scene::media::MediaSession> media, Preparation preparation = {},
                                           std::shared_ptr<const Samples> samples = nullptr);
    void attach_cloud_scene(gui::Entity<cloud_scene::CloudScene> cloud, gui::Context<ClassroomView>& cx);
    // `attach_cloud_scene` as one update of the view, as its owner runs it.
    static auto attach_cloud_scene_update(gui::Entity<cloud_scene::CloudScene> cloud) {
        return [cloud = std::move(cloud)](ClassroomView& v, gui::Context<ClassroomView>& cx) {
            v.attach_cloud_scene(cloud, cx);
        };
    }
    void open_drawer_update(gui::Context<ClassroomView>& cx);

    // `room_key`, else "course-{}" with the course number.
    std::string call_room_key() const;
    void join_test_call(bool synthetic, gui::Window& window, gui::Context<ClassroomView>& cx);
    // The call strip's controls, each one update of the media session.
    core::Status on_test_call(std::string room_key, bool synthetic, gui::Window& window);
    void on_toggle_mic(bool mic_on);
    void on_toggle_camera(bool camera_on);
    void on_leave_call();
    void on_retry_camera();
    void on_room_name(gui::Window& window);
    void on_back(gui::Context<ClassroomView>& cx);
    // A call tile onto the shared board in a live lesson (dropped without one), else
    // onto the own board; at the point (board units), or where each board puts new
    // objects. On the shared board it shows at once, before the service confirms it;
    // a student's insert is refused there with a status text. The new tile's id.
    std::optional<scene::Id> forward_action(const CallTileKey& key, std::optional<scene::Vec2> at,
                                              gui::Context<ClassroomView>& cx);
    // The two routes: the tile of the publisher with this key onto the shared board, and
    // a local tile "通话画面" of 320 x 180 onto the view's own board.
    std::optional<scene::Id> insert_shared_call_tile(const CallTileKey& key, std::optional<scene::Vec2> at);
    std::optional<scene::Id> add_local_call_tile(const CallTileKey& key, std::optional<scene::Vec2> at);
    void on_insert_live_tile(const CallTileKey& key, std::optional<scene::Vec2> at, gui::Context<ClassroomView>& cx);

    // Reading control of the selected PDF (with a shared board) and following it again.
    // The three control entries close the reading menu first, with or without one.
    void on_take_reading_control(gui::Context<ClassroomView>& cx);
    void on_hand_reading_to_student(gui::Context<ClassroomView>& cx);
    void on_end_reading_control(gui::Context<ClassroomView>& cx);
    void on_follow_shared_reading(gui::Context<ClassroomView>& cx);
    void on_reading_tick(gui::Context<ClassroomView>& cx);

    // The three menus and Escape (which closes all of them when one is open).
    void on_toggle_reading_menu(gui::Context<ClassroomView>& cx);
    void on_close_reading_menu(gui::Context<ClassroomView>& cx);
    void on_toggle_imports(gui::Context<ClassroomView>& cx);
    void on_close_imports(gui::Context<ClassroomView>& cx);
    void on_toggle_drawer(gui::Context<ClassroomView>& cx);
    void on_close_drawer(gui::Context<ClassroomView>& cx);
    // True when the key closed a menu (it goes no further then).
    bool on_key_down(const gui::KeyDownEvent& event, gui::Context<ClassroomView>& cx);
    // The free board's own controls: the test call, "‹ 工作台".
    void on_join_call(gui::Window& window, gui::Context<ClassroomView>& cx);
    void on_test_picture(gui::Window& window, gui::Context<ClassroomView>& cx);
    void on_return_to_workbench(gui::Context<ClassroomView>& cx);
    // Changes of the board, the call and the shared board only redraw the view.
    void on_board_or_media_event(gui::Context<ClassroomView>& cx);
    void on_cloud_scene_event(gui::Context<ClassroomView>& cx);

    // Local files: the dialog, then the board opens the first path chosen.
    void on_pick_pdf(gui::Context<ClassroomView>& cx);
    void on_pick_image(gui::Context<ClassroomView>& cx);
    void on_pick_video(gui::Context<ClassroomView>& cx);
    void on_file_picked(ImportKind kind, const std::string& path, gui::Context<ClassroomView>& cx);
    // The built-in course PDF from the drawer, at the board's next place or the drop point.
    void on_insert_prepared_pdf(gui::Context<ClassroomView>& cx);
    void insert_builtin_pdf();
    void on_drop_pdf(scene::Vec2 at, gui::Context<ClassroomView>& cx);
    void on_drop_live(const LiveDrag& drag, scene::Vec2 at, gui::Context<ClassroomView>& cx);
    void on_drop_material(const cloud_scene::MaterialDrag& drag, scene::Vec2 at, gui::Context<ClassroomView>& cx);
    // The board point under a window point, by the board as last painted.
    scene::Vec2 drop_point(gui::Point window_point) const;

    gui::AnyElement render(gui::Window& window, gui::Context<ClassroomView>& cx);
    std::vector<gui::AnyElement> live_tiles(gui::Context<ClassroomView>& cx);
    // One drawer row per prepared id that names a sample material; none otherwise.
    std::optional<gui::Div> prepared_row(std::uint8_t id, gui::Context<ClassroomView>& cx);
    // The keyboard focus of a control, by its element id, once it has been rendered.
    const gui::FocusHandle* control_focus(std::string_view id) const;

private:
    gui::Div call_strip(gui::Window& window, gui::Context<ClassroomView>& cx);
    gui::Div board_header(gui::Context<ClassroomView>& cx);
    gui::Div board_area(gui::Window& window, gui::Context<ClassroomView>& cx);
    gui::Div object_bar(const scene::BoardObject& selected, gui::Context<ClassroomView>& cx);
    // The toolbar's commands, one board operation each. The video and web ones act on
    // what the bar showed when it was drawn.
    void on_tool(scene::Tool tool, gui::Window& window, gui::Context<ClassroomView>& cx);
    void on_pen_colour(std::uint32_t colour, gui::Context<ClassroomView>& cx);
    // ("color", i): the palette's round button for `colour`, ringed when it is `current`.
    gui::Div pen_colour_swatch(std::size_t index, std::uint32_t colour, std::uint32_t current,
                               gui::Context<ClassroomView>& cx);
    void on_undo(gui::Context<ClassroomView>& cx);
    void on_redo(gui::Context<ClassroomView>& cx);
    void on_fit_content(gui::Context<ClassroomView>& cx);
    void on_view_zoom_out(gui::Context<ClassroomView>& cx);
    void on_view_zoom_in(gui::Context<ClassroomView>& cx);
    void on_zoom_out(gui::Context<ClassroomView>& cx);
    void on_zoom_in(gui::Context<ClassroomView>& cx);
    void on_bring_to_front(gui::Context<ClassroomView>& cx);
    void on_delete_selection(gui::Context<ClassroomView>& cx);
    void on_video_play_toggle(bool playing, gui::Context<ClassroomView>& cx);
    void on_video_mute(bool muted, gui::Context<ClassroomView>& cx);
    void on_web_reload(gui::Context<ClassroomView>& cx);
    void on_prev_page(gui::Context<ClassroomView>& cx);
    void on_next_page(gui::Context<ClassroomView>& cx);
    void on_video_seek_back(double position_s, gui::Context<ClassroomView>& cx);
    void on_video_seek_forward(double position_s, double duration_s, gui::Context<ClassroomView>& cx);
    void on_web_mode(bool interactive, gui::Context<ClassroomView>& cx);
    gui::Div reading_menu(const cloud_scene::CloudScene::ReadingStatus& status, gui::Context<ClassroomView>& cx);
    gui::Div local_drawer(gui::Context<ClassroomView>& cx);
    // The three pick handlers' dialog: one file, no folders, no filter, the kind's prompt.
    void pick_file(ImportKind kind, gui::Context<ClassroomView>& cx);
    static gui::Task<> pick_file_task(gui::Task<gui::PathPromptAnswer> answer, ImportKind kind,
                                      gui::WeakEntity<ClassroomView> view);
    gui::Div footer(gui::Context<ClassroomView>& cx);
    std::vector<gui::Subscription> subscriptions_;
    gui::Subscription cloud_events_;
    // Every control takes the keyboard focus, so that Enter and Space reach it.
    ui::ControlFocus controls_;
    gui::Div focusable(gui::Div control, const gui::ElementId& id) { return controls_.focusable(std::move(control), id); }
};

}  // namespace workspace::classroom
