#pragma once
// `workspace::classroom::ClassroomView`: the classroom screen around one board: the
// call strip with its tiles, the board with its tools, object bar and menus, and the
// footer. It serves as the free board (its own header, a test call) and as the body
// of a live room (`live`, a shared board attached, the call joined by the room view).
#include <optional>
#include <string>
#include <vector>

#include "gui/gui.hpp"
#include "scene/board.hpp"
#include "scene/media/media_session.hpp"
#include "workspace/classroom/rules.hpp"
#include "workspace/cloud_scene/cloud_scene.hpp"

namespace workspace::classroom {

// Events of the view: "‹ 工作台" (Back) and "离开白板" (Close).
struct ClassroomEvent {
    enum class Kind { Back, Close } kind;
};

// A call tile: its room and user.
struct CallTileKey {
    std::string room;
    std::string user;
};
// Drag payloads: a call tile, and the drawer's PDF.
struct LiveDrag {
    CallTileKey key;
};
struct PdfDrag {};

class ClassroomView {
public:
    ClassroomView(std::string title, gui::Entity<scene::media::MediaSession> media, gui::Entity<scene::Board> board)
        : title(std::move(title)), media(std::move(media)), board(std::move(board)) {}

    std::string title;
    bool live = false;
    std::optional<std::string> room_key;
    std::uint8_t course_number = 0;
    std::string test_call_error;
    Menus menus;
    gui::Entity<scene::media::MediaSession> media;
    gui::Entity<scene::Board> board;
    std::optional<gui::Entity<cloud_scene::CloudScene>> cloud_scene;
    gui::FocusHandle focus = gui::FocusHandle::create();

    // A view with a new board of this media session; it re-renders with the board and the call.
    static gui::Entity<ClassroomView> open(gui::App& app, std::string title,
                                           gui::Entity<scene::media::MediaSession> media);
    void attach_cloud_scene(gui::Entity<cloud_scene::CloudScene> cloud, gui::Context<ClassroomView>& cx);
    void open_drawer(gui::Context<ClassroomView>& cx);

    // `room_key`, else "course-{}" with the course number.
    std::string call_room_key() const;
    void join_test_call(bool synthetic, gui::Window& window, gui::Context<ClassroomView>& cx);
    void on_back(gui::Context<ClassroomView>& cx);
    void on_insert_live_tile(const CallTileKey& key, std::optional<scene::Vec2> at, gui::Context<ClassroomView>& cx);
    void pick_file(int kind, gui::Context<ClassroomView>& cx);  // 0 PDF, 1 picture, 2 video

    gui::AnyElement render(gui::Window& window, gui::Context<ClassroomView>& cx);
    std::vector<gui::AnyElement> live_tiles(gui::Context<ClassroomView>& cx);

private:
    gui::Div call_strip(gui::Window& window, gui::Context<ClassroomView>& cx);
    gui::Div board_area(gui::Window& window, gui::Context<ClassroomView>& cx);
    gui::Div footer(gui::Context<ClassroomView>& cx);
    std::vector<gui::Subscription> subscriptions_;
};

}  // namespace workspace::classroom
