#pragma once
// Two room connections (teacher and student), each with an offscreen board and a
// shared board fed from its room as the room view's tick feeds it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "board/fixture.hpp"
#include "core/wait_scale.hpp"
#include "shared_board/lesson.hpp"
#include "workspace/cloud_scene/cloud_scene.hpp"

namespace shared_board_test {

using workspace::cloud_scene::CloudScene;

struct Participant {
    std::optional<RoomHandle> room;
    bool teacher = false;
    std::unique_ptr<board_test::BoardWindow> window;
    std::optional<gui::Entity<CloudScene>> shared;

    // A participant that left (no room or board) has nothing to feed.
    void feed() {
        if (!room || !shared) return;
        shared->update([&](CloudScene& s, gui::Context<CloudScene>& cx) { s.apply_room(*room, teacher, cx); });
    }
    const scene::BoardObject* on_board(const core::Uuid& id) const { return window->read().model.doc.get(id); }
    const CloudScene& read() const { return shared->read(); }
    template <class F>
    decltype(auto) on(F&& f) {
        return shared->update([&](CloudScene& s, gui::Context<CloudScene>& cx) { return f(s, cx); });
    }
};

struct TwoBoards : Lesson {
    Participant t, s;

    void SetUp() override {
        Lesson::SetUp();
        if (HasFatalFailure()) return;
        for (auto* p : {&t, &s}) {
            p->teacher = p == &t;
            p->room.emplace(join_room(p->teacher ? teacher : student, p->teacher));
            p->window = board_test::open_board();
            p->shared = workspace::cloud_scene::open_cloud_scene(board_test::app(), p->window->board, course);
            p->feed();
        }
    }
    void TearDown() override {
        for (auto* p : {&t, &s}) {
            p->shared.reset();
            p->window.reset();
        }
    }

    // Runs the loop, feeding the joined participants' shared boards their room state as
    // the room view's tick does, until the condition holds (the limit scaled for the
    // instrumented builds).
    bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return board_test::app().run_until(
            [&] {
                for (auto* p : {&t, &s}) {
                    if (!p->shared) continue;  // not joined (yet)
                    p->feed();
                    if (p->window) p->window->draw();
                }
                return done();
            },
            core::scaled_wait(limit));
    }
};

// With YALO_SHARED_BOARD_PNG set to a folder, the window as drawn now goes there as
// `name`.png, to be looked at.
inline void keep_picture(gui::Window& window, const std::string& name) {
    if (const char* dir = std::getenv("YALO_SHARED_BOARD_PNG")) {
        window.draw_now();
        (void)window.render_to_image().save_png(std::string(dir) + "/" + name + ".png");
    }
}

inline core::Uuid draw_stroke(Participant& p, scene::Vec2 from) {
    core::Uuid stroke;
    p.window->update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
        b.model.tool = scene::Tool::Pen;
        b.model.selection.reset();
        b.pointer_down(from);
        for (int j = 1; j < 30; ++j) b.pointer_move({from.x + 3.0f * j, from.y + 2.0f * j});
        stroke = std::get<scene::Gesture::Draw>(b.model.gesture.value).id;
        b.finish_gesture();
        b.sync_resources(cx);
    });
    return stroke;
}

}  // namespace shared_board_test
