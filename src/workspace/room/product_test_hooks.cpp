// The room view's hooks for the product check.
#include "core/text.hpp"
#include "workspace/cloud_scene/replica.hpp"
#include "workspace/room/room_view.hpp"

namespace workspace::room {

using control::Json;
using control::room::member;

bool RoomView::test_assert_scene_synced() const {
    if (!error.empty()) core::fatal("room UI: " + error);
    // A refusal of the connected room; while it re-joins, its notice tells of that.
    if (state.connected && !state.notice.empty()) core::fatal("room control: " + state.notice);
    const auto& shared = cloud.read();
    if (auto failure = shared.settle_failure()) core::fatal(*failure);
    if (!shared.is_settled()) return false;
    const Json& revision = member(state.scene, "revision");
    if (!revision.is_string()) return false;
    const auto room_revision = cloud_scene::read_revision(revision.get<std::string>());
    return room_revision && *room_revision == shared.core.replica.revision;
}

void RoomView::test_set_student_permission(bool value, gui::Context<RoomView>& cx) {
    const Json& participants = member(state.snapshot, "participants");
    if (!participants.is_array()) core::fatal("room snapshot holds no participants");
    for (const Json& p : participants) {
        const Json& role = member(p, "role");
        const Json& status = member(p, "status");
        if (role.is_string() && role.get<std::string>() == "student" && status.is_string() &&
            status.get<std::string>() == "present") {
            set_permissions(member(p, "id"), "board", value, cx);
            return;
        }
    }
    core::fatal("no present student in the room");
}

void RoomView::run_shared_board_check(const gui::Entity<RoomView>& room, gui::App&) {
    room.read().cloud.update([](cloud_scene::CloudScene& c, gui::Context<cloud_scene::CloudScene>& cx) {
        c.run_self_test_step(35, cx);
    });
}

}  // namespace workspace::room
