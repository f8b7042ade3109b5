#pragma once
// A class of the sample school on the stand-in: the first lesson's preparation
// published, and joined participants whose shared boards are fed from their rooms.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include "control/checks/checks.hpp"
#include "control/materials.hpp"
#include "control/overview.hpp"
#include "control/room/room.hpp"
#include "support/stand_in.hpp"
#include "workspace/cloud_scene/core.hpp"

namespace shared_board_test {

using namespace workspace::cloud_scene;
using control::Json;
using control::room::RoomHandle;

inline const checks::RoomCondition connected = [](const control::room::RoomState& s) { return s.connected; };

// One participant's shared board without its board: the room state goes in, the
// writes run inline until nothing is left to do.
struct Side {
    RoomHandle room;
    bool teacher;
    BoardCore core;

    void tick() {
        auto state = room.state();
        std::optional<SessionClient> client;
        if (auto c = room.session_client(); c && state.connected) client = std::move(*c);
        const Json& participants = control::room::member(state.snapshot, "participants");
        const Json& plan = control::room::member(state.snapshot, "mediaPlan");
        core.apply_room_state(std::move(client), teacher, state.participant, participants, plan, state.scene);
    }
    // Runs every write and load that is due, with the room state taken in between.
    void pump() {
        for (int guard = 0; guard < 64; ++guard) {
            tick();
            bool worked = false;
            if (auto work = core.take_scene_write()) {
                core.on_job_result(*work, run_scene_job(*work, Monotonic::now()));
                worked = true;
            }
            if (auto work = core.take_ink_job()) {
                core.on_ink_result(*work, save_ink(*work));
                worked = true;
            }
            if (!worked) return;
        }
        ADD_FAILURE() << "writes did not come to an end";
    }
    // Pumps until the condition holds, taking room events as they come.
    bool until(const std::function<bool()>& condition, int rounds = 100) {
        for (int i = 0; i < rounds; ++i) {
            pump();
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

struct Lesson : ::testing::Test {
    yalo::test::StandIn service{{"--sample"}};
    control::ControlClient teacher = *control::ControlClient::create(service.url());
    control::ControlClient student = *control::ControlClient::create(service.url());
    std::string tenant, course, lesson, snapshot;
    std::vector<Json> items;  // the published items: pdf, picture, video, web link

    void SetUp() override {
        ASSERT_TRUE(control::dev_login(teacher, "teacher"));
        ASSERT_TRUE(control::dev_login(student, "student"));
        auto overview = control::load_overview(teacher);
        ASSERT_TRUE(overview && overview->tenant && !overview->courses.empty());
        tenant = *overview->tenant;
        course = overview->courses.front().id;
        for (const auto& l : overview->lessons)
            if (l.title == "第一课：问候") lesson = l.id;
        ASSERT_FALSE(lesson.empty());
        auto library = control::materials::list_course_library(teacher, tenant, overview->courses.front().id);
        ASSERT_TRUE(library && !library->preparations.empty());
        auto prep = control::materials::get_preparation(teacher, tenant, library->preparations.front().id);
        ASSERT_TRUE(prep);
        auto published = control::materials::publish_preparation(teacher, tenant, *prep);
        ASSERT_TRUE(published) << published.error();
        snapshot = *published;
        auto path = control::materials::asset_path(tenant, "preparation-snapshots/" + snapshot);
        auto snap = teacher.request<Json>("GET", *path);
        ASSERT_TRUE(snap);
        for (const auto& item : (*snap)["items"]) items.push_back(item);
        ASSERT_EQ(items.size(), 4u);
    }

    RoomHandle join_room(const control::ControlClient& who, bool as_teacher) {
        control::room::JoinOptions fast;
        fast.timing.rejoin_unit = std::chrono::milliseconds(100);
        fast.timing.rejoin_step = std::chrono::milliseconds(20);
        auto room = control::room::join_session(who, tenant, lesson, as_teacher, core::Uuid::random().to_string(), fast);
        // A failed join ends the test here (a handle cannot be made up).
        if (!room) throw std::runtime_error("join failed: " + room.error());
        EXPECT_TRUE(checks::wait_for_room(*room, connected));
        return std::move(*room);
    }

    Side join(const control::ControlClient& who, bool as_teacher) {
        Side side{join_room(who, as_teacher), as_teacher, {}};
        side.tick();
        return side;
    }

    Proposal proposal(std::size_t n) const {
        const Json& item = items.at(n);
        auto id = [](const Json& v) { return *core::Uuid::parse(v.get<std::string>()); };
        return Proposal{model::MaterialSource{model::MaterialSource::File{id(item["assetVersionId"]),
                                                                          id(item["manifestId"]),
                                                                          *core::Uuid::parse(snapshot), id(item["id"])}},
                        item["label"]};
    }

    // The teacher's command, sent again when the room version moved under it, until
    // `reached` (with `wait` letting the student take the room state meanwhile).
    static void grant(const RoomHandle& t, const RoomHandle& s, bool materials, bool board,
                      const std::function<bool()>& reached, const std::function<void()>& wait) {
        Json payload{{"participantId", s.state().participant["id"]}, {"materials", materials}, {"board", board}};
        for (int attempt = 0; attempt < 5 && !reached(); ++attempt) {
            ASSERT_TRUE(checks::wait_for_room(t, checks::when::command_settled()));
            ASSERT_TRUE(t.send_command("participant.permissions", payload));
            ASSERT_TRUE(checks::wait_for_room(t, checks::when::command_settled()));
            wait();
        }
        ASSERT_TRUE(reached()) << t.state().notice;
    }
    void grant(Side& t, Side& s, bool materials, bool board) {
        auto reached = [&] { return s.core.editable == materials && s.core.can_write_board == board; };
        grant(t.room, s.room, materials, board, reached, [&] { s.until(reached, 20); });
    }
};

}  // namespace shared_board_test
