#pragma once
// One participant of a benchmark's lesson: its room connection, an offscreen board and
// the shared board fed from the room as the room view's tick feeds it.
#include <chrono>
#include <cstdint>
#include <memory>

#include "control/room/room.hpp"
#include "gui/gui.hpp"
#include "scene/board.hpp"
#include "workspace/cloud_scene/cloud_scene.hpp"

namespace bench {

struct Side {
    control::room::RoomHandle room;
    bool teacher;
    gui::Entity<scene::Board> board;
    gui::Entity<workspace::cloud_scene::CloudScene> shared;
    std::uint64_t fed = ~0ull;
};

inline constexpr auto ROOM_TICK = std::chrono::milliseconds(100);

// The room view's tick: the room state goes to the shared board when it changed.
inline gui::Task<> room_tick(Side* side, std::shared_ptr<bool> running) {
    while (*running) {
        const auto count = side->room.state().change_count;
        if (count != side->fed) {
            side->fed = count;
            side->shared.update([side](workspace::cloud_scene::CloudScene& c,
                                       gui::Context<workspace::cloud_scene::CloudScene>& cx) {
                c.apply_room(side->room, side->teacher, cx);
            });
        }
        co_await gui::timer(ROOM_TICK);
    }
}

}  // namespace bench
