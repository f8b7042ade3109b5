// The shared board's writes and loads against the stand-in service, through the real
// room connections and requests: scene writes from the replica, ink jobs, lost
// answers, conflicts, deleted parents, and a cut connection with unsaved work.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "control/pdf_view/pdf_view.hpp"
#include "shared_board/lesson.hpp"

namespace {

using namespace workspace::cloud_scene;
using namespace shared_board_test;
using control::Json;
using model::Placement;

model::Material confirmed(const Side& side, const core::Uuid& id) { return side.core.replica.confirmed.at(id); }

TEST_F(Lesson, SceneWritesFromTheReplicaReachTheOtherSide) {
    Side t = join(teacher, true);
    Side s = join(student, false);
    std::vector<core::Uuid> ids;
    for (std::size_t n = 0; n < items.size(); ++n)
        ids.push_back(t.core.replica.insert_desired(proposal(n), Placement{float(60 + 40 * n), 90, 420, 315,
                                                                            next_z_index(t.core.replica)}));
    ASSERT_TRUE(t.until([&] { return t.core.writes_settled() && t.core.replica.confirmed.size() == 4; }));
    const auto pdf = ids[0], picture = ids[1], video = ids[2];

    // The PDF's manifest lists its pages; the board object starts on the first, with its reading state.
    auto content = control::scene::fetch_material_content(*t.core.client, pdf.to_string());
    ASSERT_TRUE(content) << content.error();
    const Json& pages = content->manifest["pages"];
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(confirmed(t, pdf).page_id->to_string(), pages[0]["pageId"]);
    // The video carries its real duration from the insert on.
    ASSERT_TRUE(confirmed(t, video).playback);
    EXPECT_EQ(confirmed(t, video).playback->duration_ms, 10000u) << "the test video lasts 10 s";

    // A move, a page and a playback beyond the end, each written once.
    t.core.replica.set_placement(picture, Placement{300, 200, 420, 315, 9});
    t.core.replica.set_page(pdf, *core::Uuid::parse(pages[2]["pageId"].get<std::string>()));
    t.core.request_playback(video, 9'000'000, false, Monotonic::now());
    ASSERT_TRUE(t.until([&] { return t.core.writes_settled(); }));
    EXPECT_EQ(confirmed(t, picture).placement, (Placement{300, 200, 420, 315, 9}));
    EXPECT_EQ(confirmed(t, pdf).page_id->to_string(), pages[2]["pageId"]);
    EXPECT_EQ(confirmed(t, video).playback->position_ms, 10000u) << "capped at the duration";

    ASSERT_TRUE(s.until([&] {
        auto it = s.core.replica.confirmed.find(picture);
        return it != s.core.replica.confirmed.end() && it->second.placement.x == 300;
    })) << "the student's room state shows the move";

    // A page that is not the PDF's is refused.
    auto bogus = control::scene::set_material_page(*t.core.client, pdf.to_string(), confirmed(t, pdf).scene_revision,
                                                   core::Uuid::random().to_string(),
                                                   confirmed(t, pdf).placement.to_json());
    EXPECT_FALSE(bogus);

    // A removed object's id is never inserted again.
    t.core.replica.set_placement(picture, std::nullopt);
    ASSERT_TRUE(t.until([&] { return t.core.writes_settled() && !t.core.replica.confirmed.contains(picture); }));
    const auto inserted = proposal(1);
    const auto& file = std::get<model::MaterialSource::File>(inserted.source.value);
    auto again = control::scene::insert_object(
        *t.core.client, control::scene::FromPreparation{file.source_preparation_snapshot_id, file.source_item_id},
        picture, Placement{0, 0, 10, 10, 0}.to_json(), std::to_string(t.core.replica.revision));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "对象已删除，不能再次插入");

    // A reading change is a scene change: the other side hears of it.
    const auto before = s.core.replica.revision;
    auto control_state = control::pdf_view::set_control(*t.core.client, pdf, 0, std::nullopt);
    ASSERT_TRUE(control_state) << control_state.error();
    ASSERT_TRUE(s.until([&] { return s.core.replica.revision > before; }));
    auto scene = control::scene::fetch_scene(*s.core.client);
    ASSERT_TRUE(scene);
    bool has_view = false;
    for (const auto& m : (*scene)["materials"])
        if (m["id"] == pdf.to_string()) has_view = m.contains("pdfView");
    EXPECT_TRUE(has_view);
}

// A stroke as the board would hand it over: body and drawn copy.
PendingCreate stroke_create(const core::Uuid& id, const Placement& p, std::optional<core::Uuid> parent = {}) {
    auto points = std::make_shared<const std::vector<model::Point>>(
        std::vector<model::Point>{{0, 0}, {5, 7}, {10, 3}});
    Json list = Json::array();
    for (const auto& pt : *points) list.push_back(pt.to_json());
    Json body{{"id", id.to_string()},  {"placement", p.to_json()}, {"size", Json{{"x", 10}, {"y", 7}}},
              {"width", 3},            {"color", 0x224488},        {"points", list}};
    if (parent) {
        body["parentId"] = parent->to_string();
        body["baseSize"] = Json{{"x", 420}, {"y", 315}};
    }
    return PendingCreate{body, DrawnStroke{p, {10, 7}, 3, 0x224488, points, parent, std::nullopt, std::nullopt}};
}

void draw(Side& side, const core::Uuid& id, const Placement& p, std::optional<core::Uuid> parent = {}) {
    side.core.ink.pending_creates[id] = stroke_create(id, p, parent);
    side.core.ink.pending_changes[id] = p;
    side.core.ink.known_strokes.insert(id);
}

TEST_F(Lesson, InkWritesLoadsConflictsAndDeletedParents) {
    Side t = join(teacher, true);
    Side s = join(student, false);
    grant(t, s, false, true);

    // Each write: create, move, remove, restore; the student loads the points.
    const auto a = core::Uuid::random();
    const Placement pa{10, 20, 10, 7, 1};
    draw(t, a, pa);
    ASSERT_TRUE(t.until([&] { return t.core.ink.heads.contains(a) && t.core.ink.pending_creates.empty(); }));
    const auto created = t.core.ink.heads.at(a).revision;
    EXPECT_EQ(created, std::to_string(t.core.ink.max_revision)) << "a stroke's revision is the scene's counter";
    ASSERT_TRUE(s.until([&] { return s.core.ink.content.contains(a); }));
    EXPECT_EQ(s.core.ink.content.at(a)->size(), 3u);

    t.core.ink.known_strokes = {a};
    t.core.ink.pending_changes[a] = Placement{50, 60, 10, 7, 2};
    ASSERT_TRUE(t.until([&] { return t.core.ink.pending_changes.empty(); }));
    EXPECT_EQ(t.core.ink.heads.at(a).placement.x, 50);
    t.core.ink.pending_changes[a] = std::nullopt;
    ASSERT_TRUE(t.until([&] { return !t.core.ink.heads.contains(a); }));
    ASSERT_TRUE(t.core.ink.archive.contains(a)) << "kept for its history";
    EXPECT_EQ(t.core.ink.history.undo_entries().size(), 3u);

    auto restore_step = t.core.ink.history.begin(control::scene::Direction::Undo, std::nullopt,
                                                  t.core.ink.archive.at(a).revision);
    ASSERT_TRUE(restore_step) << restore_step.error();
    t.core.ink.history_write =
        HistoryWrite{InkJob{InkJob::Restore{a, restore_step->revision, *restore_step->target}}};
    t.core.ink.pending_changes[a] = restore_step->target;
    ASSERT_TRUE(t.until([&] { return t.core.ink.heads.contains(a) && !t.core.ink.history_write; }));
    EXPECT_TRUE(t.core.ink.save_error.empty()) << t.core.ink.save_error;

    // A create whose answer is lost is sent again and answered with the stored stroke.
    const auto b = core::Uuid::random();
    // (twice: the transport itself tries a dropped request once more)
    ASSERT_EQ(service
                  .call("POST", "_test/faults",
                        {{"match", "/ink"}, {"method", "POST"}, {"mode", "drop_after"}, {"times", 2}})
                  .status,
              200);
    draw(t, b, Placement{70, 20, 10, 7, 3});
    t.pump();
    ASSERT_FALSE(t.core.ink.save_error.empty());
    ASSERT_TRUE(t.core.ink.failed_write);
    t.core.ink.retry();
    ASSERT_TRUE(t.until([&] { return t.core.ink.heads.contains(b) && t.core.ink.pending_creates.empty(); }));
    EXPECT_TRUE(t.core.ink.save_error.empty()) << t.core.ink.save_error;
    int creates = 0;
    for (const auto& r : service.requests()) creates += r["method"] == "POST" && r["path"].get<std::string>().ends_with("/ink");
    EXPECT_EQ(creates, 4) << "the first stroke, two lost attempts, the resend";

    // A move against a revision someone else moved past: 409, its text shown as the service gave it.
    t.core.ink.known_strokes = {a, b};
    ASSERT_TRUE(s.until([&] { return s.core.ink.heads.contains(b); }));
    t.core.ink.pending_changes[b] = Placement{90, 20, 10, 7, 3};
    auto start = t.core.take_ink_job();
    ASSERT_TRUE(start);
    auto peer = save_ink(InkWork{InkStart{InkJob{InkJob::Move{b, t.core.ink.heads.at(b).revision,
                                                              Placement{1, 1, 10, 7, 3}}},
                                          std::nullopt, 0},
                                 *t.core.client});
    ASSERT_TRUE(peer.answer);
    t.core.on_ink_result(*start, save_ink(*start));
    EXPECT_EQ(t.core.ink.save_error, "白板已被他人修改，请刷新后重试");
    EXPECT_TRUE(t.core.ink.failed_write);
    EXPECT_TRUE(t.core.ink.discard());
    ASSERT_TRUE(t.until([&] { return t.core.writes_settled(); }));

    // A stroke on a material that the teacher deletes before it is saved: explained,
    // dropped without a text.
    const auto pdf = t.core.replica.insert_desired(proposal(0), Placement{0, 0, 420, 315, 0});
    ASSERT_TRUE(t.until([&] { return t.core.replica.confirmed.contains(pdf) && t.core.writes_settled(); }));
    ASSERT_TRUE(s.until([&] { return s.core.replica.confirmed.contains(pdf); }));
    const auto c = core::Uuid::random();
    draw(s, c, Placement{5, 5, 10, 7, 4}, pdf);
    auto s_start = s.core.take_ink_job();
    ASSERT_TRUE(s_start);
    t.core.replica.set_placement(pdf, std::nullopt);
    ASSERT_TRUE(t.until([&] { return !t.core.replica.confirmed.contains(pdf) && t.core.writes_settled(); }));
    auto outcome = save_ink(*s_start);
    ASSERT_FALSE(outcome.answer) << "the service refuses a stroke on a deleted material";
    s.core.on_ink_result(*s_start, std::move(outcome));
    EXPECT_TRUE(s.core.ink.save_error.empty()) << s.core.ink.save_error;
    EXPECT_FALSE(s.core.ink.pending_creates.contains(c));
    EXPECT_FALSE(s.core.ink.failed_write);
}

// A refresh that fails is followed by a fetch of its own, whose scene is taken: the
// failure shows, and the ink is as current as the service.
TEST_F(Lesson, AFailedInkRefreshTakesTheSceneFetchedAfterIt) {
    Side t = join(teacher, true);
    Side s = join(student, false);
    grant(t, s, false, true);
    const auto stroke = core::Uuid::random();
    draw(s, stroke, Placement{10, 20, 10, 7, 1});
    ASSERT_TRUE(s.until([&] { return s.core.ink.heads.contains(stroke); }));
    // The teacher's room has seen the stroke (so its worker fetched the scene already);
    // the teacher's ink has not taken that room state.
    auto listed = [&](const control::room::RoomState& state) {
        const Json& ink = control::room::member(state.scene, "ink");
        return ink.is_array() && std::any_of(ink.begin(), ink.end(), [&](const Json& h) {
                   return control::room::member(h, "id") == stroke.to_string();
               });
    };
    ASSERT_TRUE(checks::wait_for_room(t.room, listed));
    ASSERT_FALSE(t.core.ink.heads.contains(stroke));

    t.core.ink.retry();
    auto start = t.core.take_ink_job();
    ASSERT_TRUE(start);
    ASSERT_TRUE(std::holds_alternative<InkJob::Refresh>(start->start.job.value));
    ASSERT_EQ(service
                  .call("POST", "_test/faults",
                        {{"match", "/scene"}, {"method", "GET"}, {"mode", "status"}, {"status", 503}, {"times", 1}})
                  .status,
              200);
    auto outcome = save_ink(*start);
    ASSERT_FALSE(outcome.answer);
    ASSERT_TRUE(outcome.scene) << "the scene is fetched again after the failed refresh";
    const std::string text = outcome.answer.error();
    t.core.on_ink_result(*start, std::move(outcome));
    EXPECT_EQ(t.core.ink.save_error, text);
    EXPECT_FALSE(t.core.ink.refresh_needed);
    EXPECT_TRUE(t.core.ink.heads.contains(stroke)) << "the refetched scene's strokes are taken";
}

TEST_F(Lesson, AnInkOutcomeWithoutAConnectionIsDroppedAndTheWorkSentAgain) {
    Side t = join(teacher, true);
    const auto stroke = core::Uuid::random();
    draw(t, stroke, Placement{5, 5, 10, 7, 4});
    auto start = t.core.take_ink_job();
    ASSERT_TRUE(start);
    const auto connected_as = t.core.client;
    t.core.client.reset();
    t.core.on_ink_result(*start, InkOutcome{core::fail(std::string("网络请求未完成，请刷新后核对结果")), std::nullopt});
    EXPECT_FALSE(t.core.ink.job_running);
    EXPECT_FALSE(t.core.ink.failed_write);
    EXPECT_TRUE(t.core.ink.save_error.empty()) << t.core.ink.save_error;
    EXPECT_TRUE(t.core.ink.pending_creates.contains(stroke));

    t.core.client = connected_as;
    ASSERT_TRUE(t.until([&] { return t.core.ink.heads.contains(stroke) && t.core.ink.pending_creates.empty(); }));
    EXPECT_TRUE(t.core.ink.save_error.empty()) << t.core.ink.save_error;
}

TEST_F(Lesson, ACutConnectionKeepsUnsavedWorkAndSavesItAfterTheRejoin) {
    Side t = join(teacher, true);
    Side s = join(student, false);
    grant(t, s, true, true);
    const auto pdf = t.core.replica.insert_desired(proposal(0), Placement{0, 0, 420, 315, 0});
    const auto pic = t.core.replica.insert_desired(proposal(1), Placement{500, 0, 420, 315, 1});
    ASSERT_TRUE(t.until([&] { return t.core.writes_settled() && t.core.replica.confirmed.size() == 2; }));
    ASSERT_TRUE(s.until([&] { return s.core.replica.confirmed.size() == 2; }));

    // The student's connection is cut: a write in flight fails, a move and a stroke wait.
    const auto lease = s.room.state().lease_term;
    s.core.replica.set_placement(pdf, Placement{40, 40, 420, 315, 0});
    auto in_flight = s.core.take_scene_write();
    ASSERT_TRUE(in_flight);
    ASSERT_EQ(service.call("POST", "v1/_test/disconnect", {{"participantId", s.room.state().participant["id"]}}).status,
              200);
    ASSERT_TRUE(checks::wait_for_room(t.room, connected)) << "the teacher stays connected";
    ASSERT_TRUE(checks::wait_for_room(s.room, checks::when::reconnected(lease)));
    s.tick();
    s.core.replica.set_placement(pic, Placement{600, 50, 420, 315, 1});
    const auto stroke = core::Uuid::random();
    draw(s, stroke, Placement{5, 5, 10, 7, 4});
    // The write went out under the old lease: refused, and kept.
    s.core.on_job_result(*in_flight, run_scene_job(*in_flight, Monotonic::now()));
    s.tick();
    EXPECT_TRUE(s.core.editable) << "a cut is not a lost permission";

    ASSERT_TRUE(s.until([&] { return s.core.writes_settled(); })) << (s.core.replica.failed ? s.core.replica.failed->text : "");
    EXPECT_EQ(confirmed(s, pdf).placement.x, 40);
    EXPECT_EQ(confirmed(s, pic).placement.x, 600);
    EXPECT_TRUE(s.core.ink.heads.contains(stroke));
    ASSERT_TRUE(t.until([&] { return t.core.ink.heads.contains(stroke) && confirmed(t, pic).placement.x == 600; }));

    // A permission withdrawn while connected drops what is unsaved (the student only
    // takes the room state meanwhile, so the move stays unsaved).
    s.core.replica.set_placement(pic, Placement{700, 50, 420, 315, 1});
    auto withdrawn = [&] { return !s.core.editable; };
    grant(t.room, s.room, false, true, withdrawn, [&] {
        for (int i = 0; i < 40 && !withdrawn(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            s.tick();
        }
    });
    EXPECT_TRUE(s.core.replica.desired.empty());
}

}  // namespace
