// The room view's shared board rebuilt from the room state, for the live video check.
#include "workspace/room/room_view.hpp"

namespace workspace::room {

void RoomView::rebuild_shared_board(gui::Context<RoomView>& cx) {
    board.update([](scene::Board& b, gui::Context<scene::Board>& bcx) {
        b.apply_scene_objects({}, b.editable, {}, bcx);
        b.apply_shared_strokes({}, {}, bcx);
    });
    auto fresh = cloud_scene::open_cloud_scene(cx.app(), board, course_id);
    const bool teacher = is_teacher();
    fresh.update([&](cloud_scene::CloudScene& c, gui::Context<cloud_scene::CloudScene>& ccx) {
        c.apply_room(*room, teacher, ccx);
    });
    classroom.update(classroom::ClassroomView::attach_cloud_scene_update(fresh));
    cloud = std::move(fresh);
    cx.notify();
}

}  // namespace workspace::room
