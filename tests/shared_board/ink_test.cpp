// The ink state: receipts, scene stroke lists, the choice of the next job, outcomes,
// prune and reset.
#include <gtest/gtest.h>

#include "workspace/cloud_scene/ink/ink.hpp"
#include "shared_board/ids.hpp"

namespace {

using namespace workspace::cloud_scene;
using shared_board_test::id_n;
using control::Json;
using model::Placement;

const core::Uuid ME = id_n(200);
const core::Uuid PEER = id_n(201);

Json head_json(int n, std::string revision, float x = 1, const core::Uuid& author = ME) {
    return Json{{"id", id_n(n).to_string()},
                {"authorParticipantId", author.to_string()},
                {"placement", Placement{x, 2, 30, 40, 1}.to_json()},
                {"size", Json{{"x", 30}, {"y", 40}}},
                {"width", 2.5},
                {"color", 0x336699},
                {"revision", std::move(revision)}};
}
model::Head head(int n, std::string revision, float x = 1, const core::Uuid& author = ME) {
    return *model::Head::from_json(head_json(n, std::move(revision), x, author));
}
Points points(int n) {
    return std::make_shared<const std::vector<model::Point>>(std::vector<model::Point>(std::size_t(n)));
}
Json scene(std::string revision, std::vector<Json> ink) {
    return Json{{"revision", std::move(revision)}, {"materials", Json::array()}, {"liveVideos", Json::array()},
                {"ink", ink}};
}

TEST(Receipt, TextsByCase) {
    const InkJob remove{InkJob::Remove{id_n(1), "3"}};
    const InkJob move{InkJob::Move{id_n(1), "3", Placement{5, 2, 30, 40, 1}}};
    struct Case {
        const char* name;
        const InkJob* job;
        Json answer;
        std::optional<std::string_view> text;
    } cases[] = {
        {"remove", &remove, Json{{"id", id_n(1).to_string()}, {"sceneRevision", "+42"}}, std::nullopt},
        {"remove without a string revision", &remove, Json{{"id", id_n(1).to_string()}, {"sceneRevision", 42}},
         texts::RECEIPT_NO_REVISION},
        {"remove with -1", &remove, Json{{"id", id_n(1).to_string()}, {"sceneRevision", "-1"}},
         texts::RECEIPT_BAD_REVISION},
        {"remove with +", &remove, Json{{"id", id_n(1).to_string()}, {"sceneRevision", "+"}},
         texts::RECEIPT_BAD_REVISION},
        {"remove with empty text", &remove, Json{{"id", id_n(1).to_string()}, {"sceneRevision", ""}},
         texts::RECEIPT_BAD_REVISION},
        {"remove with 4x", &remove, Json{{"id", id_n(1).to_string()}, {"sceneRevision", "4x"}},
         texts::RECEIPT_BAD_REVISION},
        {"remove of another stroke", &remove, Json{{"id", id_n(2).to_string()}, {"sceneRevision", "4"}},
         texts::RECEIPT_WRONG_ID},
        {"move", &move, head_json(1, "4", 5), std::nullopt},
        {"move answered with no stroke", &move, Json{{"id", id_n(1).to_string()}}, texts::RECEIPT_INVALID},
        {"move with a bad revision", &move, head_json(1, "x4", 5), texts::RECEIPT_BAD_REVISION},
    };
    for (auto& c : cases) {
        InkState ink;
        ink.heads[id_n(1)] = head(1, "3");
        auto text = ink.apply_receipt(*c.job, head(1, "3"), c.answer, true);
        EXPECT_EQ(text, c.text ? std::optional<std::string>(std::string(*c.text)) : std::nullopt) << c.name;
        if (c.text) {
            EXPECT_EQ(ink.heads.at(id_n(1)).revision, "3") << c.name << ": unchanged on failure";
        }
    }
    // An id in upper case is not the stroke's id.
    InkState ink;
    const InkJob move_ab{InkJob::Move{id_n(0xab), "3", Placement{5, 2, 30, 40, 1}}};
    auto upper = head_json(0xab, "4");
    std::string text = upper["id"];
    for (auto& ch : text) ch = char(std::toupper(ch));
    ASSERT_NE(text, upper["id"]);
    upper["id"] = text;
    EXPECT_EQ(ink.apply_receipt(move_ab, std::nullopt, upper, true), std::string(texts::RECEIPT_WRONG_ID));
    upper["id"] = id_n(0xab).to_string();
    EXPECT_EQ(ink.apply_receipt(move_ab, std::nullopt, upper, true), std::nullopt);
}

TEST(Receipt, RemoveArchivesMoveReplacesStaleForgets) {
    InkState ink;
    ink.heads[id_n(1)] = head(1, "3");
    EXPECT_FALSE(ink.apply_receipt(InkJob{InkJob::Remove{id_n(1), "3"}}, head(1, "3"),
                                   Json{{"id", id_n(1).to_string()}, {"sceneRevision", "+42"}}, true));
    EXPECT_FALSE(ink.heads.contains(id_n(1)));
    EXPECT_EQ(ink.archive.at(id_n(1)).revision, "+42");
    EXPECT_EQ(ink.max_revision, 42u);
    ASSERT_EQ(ink.history.undo_entries().size(), 1u);
    EXPECT_FALSE(ink.history.undo_entries()[0].after);

    // A receipt older than the head we hold is stale.
    InkState s;
    s.heads[id_n(1)] = head(1, "9", 7);
    s.history.record(id_n(1), Placement{}, Placement{1, 1, 1, 1, 1}, "8");
    EXPECT_FALSE(s.apply_receipt(InkJob{InkJob::Move{id_n(1), "3", Placement{5, 2, 30, 40, 1}}}, head(1, "3"),
                                 head_json(1, "4", 5), false));
    EXPECT_EQ(s.heads.at(id_n(1)).placement.x, 7);
    EXPECT_TRUE(s.history.undo_entries().empty());
}

// Successive scene documents read into the heads held: every change of a listed head,
// its place in the list or the list's length shows, whatever was read before.
TEST(SceneStrokes, SuccessiveListsAreReadAsTheyStand) {
    struct Step {
        const char* name;
        Json scene;
        std::vector<std::pair<int, float>> heads;  // stroke, x
    };
    const Step steps[] = {
        {"first list", scene("5", {head_json(1, "2"), head_json(2, "3"), head_json(3, "4")}), {{1, 1}, {2, 1}, {3, 1}}},
        {"one appended", scene("6", {head_json(1, "2"), head_json(2, "3"), head_json(3, "4"), head_json(4, "6")}),
         {{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
        {"the middle one moved", scene("7", {head_json(1, "2"), head_json(2, "7", 9), head_json(3, "4"), head_json(4, "6")}),
         {{1, 1}, {2, 9}, {3, 1}, {4, 1}}},
        {"the first one removed", scene("8", {head_json(2, "7", 9), head_json(3, "4"), head_json(4, "6")}),
         {{2, 9}, {3, 1}, {4, 1}}},
        {"the last one removed, one added", scene("9", {head_json(2, "7", 9), head_json(3, "4"), head_json(5, "9", 4)}),
         {{2, 9}, {3, 1}, {5, 4}}},
        {"the order turned", scene("10", {head_json(5, "9", 4), head_json(3, "4"), head_json(2, "7", 9)}),
         {{2, 9}, {3, 1}, {5, 4}}},
        {"the same again", scene("10", {head_json(5, "9", 4), head_json(3, "4"), head_json(2, "7", 9)}),
         {{2, 9}, {3, 1}, {5, 4}}},
        {"shorter by its end", scene("11", {head_json(5, "9", 4), head_json(3, "4")}), {{3, 1}, {5, 4}}},
    };
    InkState ink;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(ink.apply_scene_ink(step.scene));
        ASSERT_EQ(ink.heads.size(), step.heads.size());
        for (const auto& [n, x] : step.heads) {
            ASSERT_TRUE(ink.heads.contains(id_n(n))) << n;
            EXPECT_EQ(ink.heads.at(id_n(n)).placement.x, x) << n;
        }
    }
    EXPECT_TRUE(ink.archive.empty()) << "nothing in the history keeps a removed head";

    // A receipt moves a head past the list last read; the next document at that revision
    // lists it as the receipt left it, and a later one that moves it again is read.
    InkState moved;
    ASSERT_TRUE(moved.apply_scene_ink(scene("5", {head_json(1, "2"), head_json(2, "3")})));
    EXPECT_FALSE(moved.apply_receipt(InkJob{InkJob::Move{id_n(1), "2", Placement{6, 2, 30, 40, 1}}}, head(1, "2"),
                                     head_json(1, "6", 6), false));
    EXPECT_EQ(moved.heads.at(id_n(1)).placement.x, 6);
    ASSERT_TRUE(moved.apply_scene_ink(scene("6", {head_json(1, "6", 6), head_json(2, "3")})));
    EXPECT_EQ(moved.heads.at(id_n(1)).placement.x, 6);
    ASSERT_TRUE(moved.apply_scene_ink(scene("7", {head_json(1, "7", 8), head_json(2, "3")})));
    EXPECT_EQ(moved.heads.at(id_n(1)).placement.x, 8);

    // A receipt's removal, then the document of that revision and one that lists it again.
    EXPECT_FALSE(moved.apply_receipt(InkJob{InkJob::Remove{id_n(2), "3"}}, head(2, "3"),
                                     Json{{"id", id_n(2).to_string()}, {"sceneRevision", "8"}}, false));
    EXPECT_FALSE(moved.heads.contains(id_n(2)));
    ASSERT_TRUE(moved.apply_scene_ink(scene("8", {head_json(1, "7", 8)})));
    EXPECT_EQ(moved.heads.size(), 1u);
    ASSERT_TRUE(moved.apply_scene_ink(scene("9", {head_json(1, "7", 8), head_json(2, "9", 3)})));
    ASSERT_TRUE(moved.heads.contains(id_n(2)));
    EXPECT_EQ(moved.heads.at(id_n(2)).placement.x, 3);
}

// The next load is the first head (in id order) with neither points nor a create of its
// own here, wherever the points held lie among the heads.
TEST(InkJobs, TheFirstHeadWithoutPointsLoadsNext) {
    struct Case {
        const char* name;
        std::vector<int> heads, with_points, creating;
        std::optional<int> load;
    } cases[] = {
        {"all loaded", {1, 2, 3}, {1, 2, 3}, {}, std::nullopt},
        {"none loaded", {1, 2, 3}, {}, {}, 1},
        {"a gap in the middle", {1, 2, 3}, {1, 3}, {}, 2},
        {"the last one", {1, 2, 3}, {1, 2}, {}, 3},
        {"points of strokes no longer heads", {2, 4}, {1, 2, 3}, {}, 4},
        {"an own create is no load", {1, 2, 3}, {1}, {2}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InkState ink;
        for (int n : c.heads) ink.heads[id_n(n)] = head(n, "2");
        for (int n : c.with_points) ink.content[id_n(n)] = points(2);
        for (int n : c.creating) ink.pending_creates[id_n(n)] = PendingCreate{};
        auto start = ink.choose_job(true, false);
        if (!c.load) {
            EXPECT_FALSE(start);
            continue;
        }
        ASSERT_TRUE(start);
        const auto* load = std::get_if<InkJob::Load>(&start->job.value);
        ASSERT_TRUE(load);
        EXPECT_EQ(load->id, id_n(*c.load));
    }
}

// The heads waiting for points follow every way heads and points come and go, one step
// after another on the same state: points answered, a failed or invalid load (the head
// waits again after the retry), a head gone while its load runs, points pruned with their
// head and the head listed again, and a list too long to follow one stroke at a time.
TEST(InkJobs, LoadsFollowHeadsAndPointsComingAndGoing) {
    constexpr int NOTHING = -1, REFRESH = 0;
    InkState ink;
    std::optional<InkStart> start;
    auto take_scene = [&](const Json& s) { ink.apply_scene_ink(s); };
    auto all_confirmed = [](const core::Uuid&) { return true; };
    auto listed = [](std::string revision, std::vector<int> ns) {
        std::vector<Json> heads;
        for (int n : ns) heads.push_back(head_json(n, "1"));
        return scene(std::move(revision), std::move(heads));
    };
    auto answer = [&](core::Result<Json> result) {
        ASSERT_TRUE(start);
        ink.take_outcome(*start, InkOutcome{std::move(result), std::nullopt}, true, take_scene, all_confirmed);
        start.reset();
    };
    const Json some_points{{"points", Json::array({Json{{"x", 1}, {"y", 2}}})}};
    std::vector<int> many{1, 3};
    for (int n = 4; n < 4 + int(TrackedMap<core::Uuid, Points>::NOTE_LIMIT) + 40; ++n) many.push_back(n);
    struct Step {
        const char* name;
        std::function<void()> change;
        int next;  // the stroke loaded next, or NOTHING or REFRESH
    } steps[] = {
        {"three heads listed", [&] { take_scene(listed("1", {1, 2, 3})); }, 1},
        {"points of 1 arrive", [&] { answer(some_points); }, 2},
        {"the load of 2 fails", [&] { answer(core::fail(std::string("x"))); }, NOTHING},
        {"the retry refreshes first", [&] { ink.retry(); }, REFRESH},
        {"2 waits again", [&] { answer(listed("2", {1, 2, 3})); }, 2},
        {"2 goes while its load runs",
         [&] {
             take_scene(listed("3", {1, 3}));
             answer(some_points);
         },
         3},
        {"points of 3 arrive", [&] { answer(some_points); }, NOTHING},
        {"1 goes with its points", [&] { take_scene(listed("4", {3})); }, NOTHING},
        {"1 is listed again", [&] { take_scene(listed("5", {1, 3})); }, 1},
        {"invalid points", [&] { answer(Json{{"points", 3}}); }, NOTHING},
        {"the retry refreshes again", [&] { ink.retry(); }, REFRESH},
        {"hundreds listed at once", [&] { answer(listed("6", many)); }, 1},
        {"points of 1 arrive again", [&] { answer(some_points); }, 4},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        EXPECT_FALSE(ink.job_running);
        start = ink.choose_job(true, false);
        if (step.next == NOTHING) {
            EXPECT_FALSE(start);
            continue;
        }
        ASSERT_TRUE(start);
        if (step.next == REFRESH) {
            EXPECT_TRUE(std::holds_alternative<InkJob::Refresh>(start->job.value));
            continue;
        }
        const auto* load = std::get_if<InkJob::Load>(&start->job.value);
        ASSERT_TRUE(load);
        EXPECT_EQ(load->id, id_n(step.next));
    }
    // A copy follows its own changes.
    InkState copy = ink;
    copy.job_running = false;
    copy.content[id_n(4)] = points(1);
    auto next = copy.choose_job(true, false);
    ASSERT_TRUE(next);
    ASSERT_TRUE(std::holds_alternative<InkJob::Load>(next->job.value));
    EXPECT_EQ(std::get<InkJob::Load>(next->job.value).id, id_n(5));
}

TEST(SceneStrokes, RevisionOrderAndArchive) {
    InkState ink;
    EXPECT_TRUE(ink.apply_scene_ink(scene("5", {head_json(1, "2"), head_json(2, "3")})));
    EXPECT_EQ(ink.heads.size(), 2u);
    EXPECT_TRUE(ink.apply_scene_ink(scene("5", {head_json(1, "2"), head_json(2, "3")}))) << "an equal revision";
    EXPECT_FALSE(ink.apply_scene_ink(scene("4", {}))) << "an older revision";
    Json without_ink = scene("6", {});
    without_ink.erase("ink");
    EXPECT_FALSE(ink.apply_scene_ink(without_ink));
    EXPECT_FALSE(ink.apply_scene_ink(scene("6", {head_json(1, "2"), Json{{"id", "x"}}}))) << "one bad element";
    EXPECT_EQ(ink.heads.size(), 2u);

    // Stroke 2 removed by a peer: its pending move goes; stroke 1's is kept while it is
    // the failed write; the prune drops an archive entry nothing refers to.
    ink.pending_changes[id_n(2)] = Placement{9, 9, 9, 9, 9};
    ink.failed_write = FailedInkWrite{InkJob{InkJob::Move{id_n(1), "2", Placement{}}}, std::nullopt};
    ink.pending_changes[id_n(1)] = Placement{};
    ink.content[id_n(2)] = points(3);
    EXPECT_TRUE(ink.apply_scene_ink(scene("7", {})));
    EXPECT_FALSE(ink.pending_changes.contains(id_n(2)));
    EXPECT_TRUE(ink.pending_changes.contains(id_n(1)));
    EXPECT_FALSE(ink.archive.contains(id_n(2)));
    EXPECT_TRUE(ink.archive.contains(id_n(1)));
    EXPECT_FALSE(ink.content.contains(id_n(2)));
}

TEST(JobChoice, InOrder) {
    const Placement moved{5, 2, 30, 40, 1};
    struct Case {
        const char* name;
        std::function<void(InkState&)> setup;
        bool client = true;
        bool draw = true;
        int kind;  // index of the variant, -1: none
    } cases[] = {
        {"nothing to do", [](InkState& i) { i.content[id_n(1)] = points(1); }, true, true, -1},
        {"no client", [](InkState& i) { i.refresh_needed = true; }, false, true, -1},
        {"refresh first", [](InkState& i) { i.refresh_needed = true; i.pending_changes[id_n(1)] = Placement{}; },
         true, true, 5},
        {"a load of a stroke without points", [](InkState&) {}, true, true, 0},
        {"a create before a move",
         [&](InkState& i) {
             i.content[id_n(1)] = points(1);
             i.pending_creates[id_n(3)] = PendingCreate{Json{{"id", id_n(3).to_string()}}, {}};
             i.pending_changes[id_n(1)] = moved;
         },
         true, true, 1},
        {"a move", [&](InkState& i) { i.content[id_n(1)] = points(1); i.pending_changes[id_n(1)] = moved; }, true,
         true, 2},
        {"a removal", [&](InkState& i) { i.content[id_n(1)] = points(1); i.pending_changes[id_n(1)] = std::nullopt; },
         true, true, 3},
        {"no writes without draw permission, loads go on",
         [&](InkState& i) { i.pending_changes[id_n(1)] = moved; }, true, false, 0},
        {"no writes while a save text stands, loads go on",
         [&](InkState& i) {
             i.save_error = "x";
             i.pending_changes[id_n(1)] = moved;
         },
         true, true, 0},
        {"the failed write before the history write",
         [&](InkState& i) {
             i.content[id_n(1)] = points(1);
             i.failed_write = FailedInkWrite{InkJob{InkJob::Remove{id_n(1), "1"}}, head(1, "1")};
             i.history_write = HistoryWrite{InkJob{InkJob::Move{id_n(1), "1", moved}}};
         },
         true, true, 3},
        {"no load while a load text stands", [](InkState& i) { i.load_error = "x"; }, true, true, -1},
    };
    for (auto& c : cases) {
        InkState ink;
        ink.heads[id_n(1)] = head(1, "1");
        c.setup(ink);
        auto start = ink.choose_job(c.client, c.draw);
        if (c.kind < 0) {
            EXPECT_FALSE(start) << c.name;
            continue;
        }
        ASSERT_TRUE(start) << c.name;
        EXPECT_EQ(int(start->job.value.index()), c.kind) << c.name;
        EXPECT_TRUE(ink.job_running) << c.name;
        EXPECT_FALSE(ink.choose_job(true, true)) << c.name << ": one job at a time";
    }
    // A change equal to the confirmed placement is dropped without a request.
    InkState same;
    same.heads[id_n(1)] = head(1, "1");
    same.content[id_n(1)] = points(1);
    same.pending_changes[id_n(1)] = same.heads[id_n(1)].placement;
    EXPECT_FALSE(same.choose_job(true, true));
    EXPECT_TRUE(same.pending_changes.empty());
}

TEST(Outcome, CreateMoveFailureConflictAndDeletedParent) {
    auto no_scene = [](const Json&) {};
    auto all_confirmed = [](const core::Uuid&) { return true; };

    // Create: points into content, the intent dropped when the receipt's placement equals it.
    InkState ink;
    const Placement p{1, 2, 30, 40, 1};
    ink.pending_creates[id_n(1)] = PendingCreate{Json{{"id", id_n(1).to_string()}}, DrawnStroke{p, {}, 2, 0, points(4)}};
    ink.pending_changes[id_n(1)] = p;
    auto start = ink.choose_job(true, true);
    ASSERT_TRUE(start);
    ink.take_outcome(*start, InkOutcome{head_json(1, "5"), scene("5", {head_json(1, "5")})}, true,
                     [&](const Json& s) { ink.apply_scene_ink(s); }, all_confirmed);
    EXPECT_TRUE(ink.pending_creates.empty());
    EXPECT_TRUE(ink.pending_changes.empty());
    EXPECT_EQ(ink.content.at(id_n(1))->size(), 4u);
    EXPECT_EQ(ink.history.undo_entries().size(), 1u);
    EXPECT_FALSE(ink.refresh_needed);

    // A move lost on the way: kept for a resend with its before-head.
    ink.pending_changes[id_n(1)] = Placement{8, 2, 30, 40, 1};
    start = ink.choose_job(true, true);
    ASSERT_TRUE(start);
    ink.take_outcome(*start, InkOutcome{core::fail(std::string("网络请求未完成，请刷新后核对结果")), std::nullopt}, true,
                     no_scene, all_confirmed);
    ASSERT_TRUE(ink.failed_write);
    EXPECT_EQ(ink.save_error, "网络请求未完成，请刷新后核对结果");
    EXPECT_FALSE(ink.choose_job(true, true)) << "nothing while the save text stands";
    ink.retry();
    start = ink.choose_job(true, true);
    ASSERT_TRUE(start);
    EXPECT_TRUE(std::holds_alternative<InkJob::Refresh>(start->job.value));
    ink.take_outcome(*start, InkOutcome{scene("5", {head_json(1, "5")}), std::nullopt}, true,
                     [&](const Json& s) { ink.apply_scene_ink(s); }, all_confirmed);
    start = ink.choose_job(true, true);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->job.value.index(), 2u) << "the failed move is resent unchanged";
    EXPECT_EQ(start->before->revision, "5");

    // A 409: the service's own text, and the write kept for the panel's retry.
    ink.take_outcome(*start, InkOutcome{core::fail(std::string("白板已被他人修改，请刷新后重试")), std::nullopt, true}, true,
                     no_scene, all_confirmed);
    EXPECT_EQ(ink.save_error, "白板已被他人修改，请刷新后重试");
    ASSERT_TRUE(ink.failed_write);
    EXPECT_EQ(ink.failed_write->job.value.index(), 2u);
    EXPECT_TRUE(ink.discard());
    EXPECT_FALSE(ink.failed_write);
    EXPECT_TRUE(ink.pending_changes.empty());

    // A write refused because its parent left the board: explained, nothing kept, no text.
    InkState orphan;
    orphan.pending_creates[id_n(2)] =
        PendingCreate{Json{{"id", id_n(2).to_string()}, {"parentId", id_n(50).to_string()}}, {}};
    orphan.pending_changes[id_n(2)] = p;
    start = orphan.choose_job(true, true);
    ASSERT_TRUE(start);
    orphan.take_outcome(*start, InkOutcome{core::fail(std::string("父对象不存在")), scene("9", {})}, true, no_scene,
                        [](const core::Uuid& id) { return id != id_n(50); });
    EXPECT_TRUE(orphan.pending_creates.empty());
    EXPECT_TRUE(orphan.pending_changes.empty());
    EXPECT_FALSE(orphan.failed_write);
    EXPECT_TRUE(orphan.save_error.empty());
}

TEST(Outcome, AfterResetAnOldJobIsNeitherKeptNorRecorded) {
    InkState ink;
    ink.heads[id_n(1)] = head(1, "1");
    ink.content[id_n(1)] = points(1);
    ink.pending_changes[id_n(1)] = std::nullopt;
    auto start = ink.choose_job(true, true);
    ASSERT_TRUE(start);
    ink.reset();
    ink.take_outcome(*start, InkOutcome{Json{{"id", id_n(1).to_string()}, {"sceneRevision", "4"}}, std::nullopt}, true,
                     [](const Json&) {}, [](const core::Uuid&) { return true; });
    EXPECT_FALSE(ink.heads.contains(id_n(1))) << "the answer still reaches the heads";
    EXPECT_TRUE(ink.history.undo_entries().empty());

    InkState failed;
    failed.heads[id_n(1)] = head(1, "1");
    failed.content[id_n(1)] = points(1);
    failed.pending_changes[id_n(1)] = std::nullopt;
    start = failed.choose_job(true, true);
    failed.reset();
    failed.take_outcome(*start, InkOutcome{core::fail(std::string("x")), std::nullopt}, true, [](const Json&) {},
                        [](const core::Uuid&) { return true; });
    EXPECT_FALSE(failed.failed_write);
}

TEST(Outcome, AWriteLostWithTheConnectionGoesOutAgainAfterTheRejoin) {
    InkState ink;
    ink.heads[id_n(1)] = head(1, "1");
    ink.content[id_n(1)] = points(1);
    ink.pending_changes[id_n(1)] = Placement{8, 2, 30, 40, 1};
    auto start = ink.choose_job(true, true);
    ASSERT_TRUE(start);
    InkOutcome lost{core::fail(std::string("网络请求未完成，请刷新后核对结果")), std::nullopt};
    lost.connection_lost = true;
    ink.take_outcome(*start, std::move(lost), true, [](const Json&) {}, [](const core::Uuid&) { return true; });
    ASSERT_TRUE(ink.failed_write);
    EXPECT_FALSE(ink.choose_job(true, true));
    ink.resume_after_rejoin();
    start = ink.choose_job(true, true);
    ASSERT_TRUE(start);
    EXPECT_TRUE(std::holds_alternative<InkJob::Refresh>(start->job.value)) << "checked against the new scene first";
    // The service had applied the move: the new scene shows it, nothing is resent.
    auto applied = head_json(1, "6", 8);
    ink.take_outcome(*start, InkOutcome{scene("6", {applied}), std::nullopt}, true,
                     [&](const Json& s) { ink.apply_scene_ink(s); }, [](const core::Uuid&) { return true; });
    EXPECT_FALSE(ink.choose_job(true, true));
    EXPECT_TRUE(ink.pending_changes.empty());
    EXPECT_TRUE(ink.save_error.empty());

    // Writes the service never got: after the refresh the same move and the same
    // create go out again, so dropping the failed write loses nothing.
    for (bool create : {false, true}) {
        SCOPED_TRACE(create ? "create" : "move");
        InkState lost_ink;
        const Placement target{8, 2, 30, 40, 1};
        if (create) {
            lost_ink.pending_creates[id_n(2)] =
                PendingCreate{Json{{"id", id_n(2).to_string()}}, DrawnStroke{target, {}, 2, 0, points(3)}};
            lost_ink.pending_changes[id_n(2)] = target;
        } else {
            lost_ink.heads[id_n(2)] = head(2, "1");
            lost_ink.content[id_n(2)] = points(1);
            lost_ink.pending_changes[id_n(2)] = target;
        }
        auto first = lost_ink.choose_job(true, true);
        ASSERT_TRUE(first);
        InkOutcome cut{core::fail(std::string("网络请求未完成，请刷新后核对结果")), std::nullopt};
        cut.connection_lost = true;
        lost_ink.take_outcome(*first, std::move(cut), true, [](const Json&) {}, [](const core::Uuid&) { return true; });
        lost_ink.resume_after_rejoin();
        auto refresh = lost_ink.choose_job(true, true);
        ASSERT_TRUE(refresh);
        ASSERT_TRUE(std::holds_alternative<InkJob::Refresh>(refresh->job.value));
        const auto listed = create ? scene("3", {}) : scene("3", {head_json(2, "1")});
        lost_ink.take_outcome(*refresh, InkOutcome{listed, std::nullopt}, true,
                              [&](const Json& s) { lost_ink.apply_scene_ink(s); }, [](const core::Uuid&) { return true; });
        auto again = lost_ink.choose_job(true, true);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->job.value.index(), first->job.value.index());
        if (const auto* move = std::get_if<InkJob::Move>(&again->job.value)) {
            EXPECT_EQ(move->placement, target);
            EXPECT_EQ(move->expected, "1");
        }
    }

    // A refusal by the service is not resumed by a re-join.
    InkState refused;
    refused.save_error = "没有白板标注权限";
    refused.resume_after_rejoin();
    EXPECT_EQ(refused.save_error, "没有白板标注权限");
}

TEST(Ink, PruneIdleSortKeyAndOwnership) {
    InkState ink;
    ink.heads[id_n(1)] = head(1, "1", 1, PEER);
    ink.heads[id_n(2)] = head(2, "1", 1, ME);
    ink.archive[id_n(3)] = head(3, "1");
    ink.archive[id_n(4)] = head(4, "1");
    ink.content[id_n(3)] = points(1);
    ink.content[id_n(9)] = points(1);
    ink.history.record(id_n(4), std::nullopt, Placement{}, "1");
    ink.prune();
    EXPECT_FALSE(ink.archive.contains(id_n(3)));
    EXPECT_TRUE(ink.archive.contains(id_n(4)));
    EXPECT_TRUE(ink.content.empty());

    EXPECT_FALSE(ink.is_idle()) << "strokes without points";
    ink.content[id_n(1)] = points(1);
    ink.content[id_n(2)] = points(1);
    ink.known_strokes = {id_n(1), id_n(2)};
    EXPECT_TRUE(ink.is_idle());

    EXPECT_EQ(ink.sort_key(id_n(1)), 1);
    ink.pending_changes[id_n(1)] = Placement{0, 0, 1, 1, 9};
    EXPECT_EQ(ink.sort_key(id_n(1)), 9);
    EXPECT_EQ(ink.sort_key(id_n(7)), 2) << "a stroke without head sorts by the known count";

    EXPECT_FALSE(ink.is_own(id_n(1), ME, false));
    EXPECT_TRUE(ink.is_own(id_n(1), ME, true));
    EXPECT_TRUE(ink.is_own(id_n(2), ME, false));
    EXPECT_TRUE(ink.is_own(id_n(4), ME, false)) << "an archived own stroke";

    ink.reset();
    EXPECT_EQ(ink.generation, 1u);
    EXPECT_TRUE(ink.archive.empty());
    EXPECT_TRUE(ink.history.undo_entries().empty());
    EXPECT_EQ(ink.heads.size(), 2u) << "confirmed strokes stay";
}

TEST(Ink, PlacementAndPointReaders) {
    // The written frame and the received one must agree in keys, number kinds and
    // values; key order is free.
    const struct {
        Placement placement;
        const char* received;
        bool matches;
    } rows[] = {
        {{1.5f, 2, 30, 40, 1}, R"({"x":1.5,"y":2.0,"width":30.0,"height":40.0,"zIndex":1})", true},
        {{1.5f, 2, 30, 40, 1}, R"({"zIndex":1,"height":40.0,"width":30.0,"y":2.0,"x":1.5})", true},
        {{1.5f, 2, 30, 40, -1}, R"({"x":1.5,"y":2.0,"width":30.0,"height":40.0,"zIndex":-1})", true},
        {{1.5f, 2, 30, 40, 1}, R"({"x":1.5,"y":2,"width":30.0,"height":40.0,"zIndex":1})", false},
        {{1.5f, 2, 30, 40, 1}, R"({"x":1.5,"y":2.0,"width":30.0,"height":40.0,"zIndex":1.0})", false},
        {{1.5f, 2, 30, 40, 1}, R"({"x":1.5,"y":2.0,"width":30.0,"height":40.0,"zIndex":2})", false},
        {{1.5f, 2, 30, 40, -1}, R"({"x":1.5,"y":2.0,"width":30.0,"height":40.0,"zIndex":18446744073709551615})", false},
        {{1.5f, 2, 30, 40, 1}, R"({"x":"1.5","y":2.0,"width":30.0,"height":40.0,"zIndex":1})", false},
        {{1.5f, 2, 30, 40, 1}, R"({"x":1.5,"y":2.0,"width":30.0,"height":40.0})", false},
        {{1.5f, 2, 30, 40, 1}, R"({"x":1.5,"y":2.0,"width":30.0,"height":40.0,"zIndex":1,"z":0})", false},
        {{1.5f, 2, 30, 40, 1}, R"([1.5,2.0,30.0,40.0,1])", false},
    };
    for (const auto& row : rows) {
        auto received = core::json::parse(row.received);
        ASSERT_TRUE(received.has_value()) << row.received;
        EXPECT_EQ(ink_placement_matches(row.placement, Json{{"placement", *received}}), row.matches) << row.received;
    }
    EXPECT_FALSE(ink_placement_matches(Placement{1.5f, 2, 30, 40, 1}, Json::object()));
    auto read = ink_points_from_json(Json{{"points", Json::array({Json{{"x", 1}, {"y", 2}}, Json::array({3, 4})})}});
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)[1], (model::Point{3, 4}));
    EXPECT_FALSE(ink_points_from_json(Json{{"points", Json::array({Json{{"x", 1}}})}}));
    EXPECT_FALSE(ink_points_from_json(Json{{"points", 3}}));
}

}  // namespace

namespace {

TEST(InkUndo, RefusalsInOrder) {
    using control::scene::Direction;
    const Placement p{1, 2, 30, 40, 1};
    auto confirmed = [](const core::Uuid& id) { return id != id_n(50); };
    // A stroke of mine, created (one undo step), with its points.
    auto base = [&] {
        InkState ink;
        ink.heads[id_n(1)] = head(1, "4");
        ink.content[id_n(1)] = points(2);
        ink.history.record(id_n(1), std::nullopt, ink.heads[id_n(1)].placement, "4");
        return ink;
    };
    struct Case {
        const char* name;
        std::function<void(InkState&)> setup;
        bool draw, teacher, busy;
        std::optional<core::Uuid> me;
        std::optional<std::string_view> text;
    } cases[] = {
        {"no permission", [](InkState&) {}, false, false, false, ME, texts::NO_INK_PERMISSION},
        {"a gesture runs", [](InkState&) {}, true, false, true, ME, texts::INK_SAVE_PENDING},
        {"a change pending", [&](InkState& i) { i.pending_changes[id_n(1)] = p; }, true, false, false, ME,
         texts::INK_SAVE_PENDING},
        {"a save text stands", [](InkState& i) { i.save_error = "x"; }, true, false, false, ME, texts::INK_SAVE_PENDING},
        {"nothing to redo", [](InkState&) {}, true, false, false, ME, std::nullopt},
        {"a peer's stroke", [](InkState&) {}, true, false, false, PEER, texts::OWN_STROKES_ONLY},
        {"a peer's stroke for the teacher", [](InkState&) {}, true, true, false, PEER, std::nullopt},
        {"moved by someone since", [](InkState& i) { i.heads[id_n(1)].revision = "9"; }, true, false, false, ME,
         control::scene::texts::CHANGED_SINCE},
        {"the stroke is gone", [](InkState& i) { i.heads.clear(); }, true, false, false, ME, texts::INK_HISTORY_STALE},
        {"its parent was deleted",
         [](InkState& i) { i.heads[id_n(1)].parent_id = id_n(50); }, true, false, false, ME,
         texts::INK_PARENT_DELETED},
    };
    for (auto& c : cases) {
        auto ink = base();
        c.setup(ink);
        const auto direction = std::string_view(c.name) == "nothing to redo" ? Direction::Redo : Direction::Undo;
        auto text = ink.prepare_undo_redo(direction, c.draw, c.teacher, c.me, c.busy, confirmed);
        if (std::string_view(c.name) == "nothing to redo") {
            EXPECT_EQ(text, std::string(texts::NO_INK_HISTORY));
            continue;
        }
        EXPECT_EQ(text, c.text ? std::optional<std::string>(std::string(*c.text)) : std::nullopt) << c.name;
        if (!c.text) {
            ASSERT_TRUE(ink.history_write) << c.name;
            EXPECT_TRUE(std::holds_alternative<InkJob::Remove>(ink.history_write->job.value)) << c.name;
            EXPECT_EQ(ink.pending_changes.at(id_n(1)), std::nullopt) << c.name << ": hidden at once";
        }
    }

    // Undo of a removal whose points were never loaded waits; with points it restores.
    InkState removed;
    removed.archive[id_n(2)] = head(2, "7");
    removed.history.record(id_n(2), p, std::nullopt, "7");
    EXPECT_EQ(removed.prepare_undo_redo(Direction::Undo, true, false, ME, false, confirmed),
              std::string(texts::INK_NOT_LOADED));
    EXPECT_FALSE(removed.history.replaying());
    removed.content[id_n(2)] = points(2);
    EXPECT_EQ(removed.prepare_undo_redo(Direction::Undo, true, false, ME, false, confirmed), std::nullopt);
    EXPECT_TRUE(std::holds_alternative<InkJob::Restore>(removed.history_write->job.value));
    EXPECT_NE(removed.attempt_line(false, "x").find("pending=true"), std::string::npos);
}

}  // namespace
