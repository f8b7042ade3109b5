// The scene replica as a pure state machine: each operation by table, then random
// sequences of operations with the invariants checked after every step.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "workspace/cloud_scene/replica.hpp"
#include "shared_board/ids.hpp"

namespace {

using namespace workspace::cloud_scene;
using shared_board_test::id_n;
using control::scene::Direction;
using model::Material;
using model::MaterialSource;
using model::Placement;

// Drives SceneReplica through the life of a local change. Setters record intent beside the
// confirmed objects, next() turns one intent into the job in flight, and acknowledge() or reject()
// ends that job; snapshots replace the confirmed side at any moment without touching intent.
// replica_objects() shows both sides merged, and layout undo runs through the same path as an
// ordinary write. The tables fix single steps, and the last test plays random steps against a
// small model of the service.
Placement at(float x, std::int32_t z = 0) { return Placement{x, 10, 100, 50, z}; }

// Takes four consecutive ids from n on. The default range 90 to 93 stays clear of the object ids,
// the page ids from 70 and the live id 80.
MaterialSource file_source(int n = 90) {
    return MaterialSource{MaterialSource::File{id_n(n), id_n(n + 1), id_n(n + 2), id_n(n + 3)}};
}
MaterialSource live_source(int n = 80) { return MaterialSource{MaterialSource::Live{id_n(n)}}; }

// `rev` is the object's own revision, which is separate from the revision of the whole scene given
// to snapshot(). Writes to an existing object are checked against the first, inserts against the
// second.
Material material(int n, Placement p, std::string rev, MaterialSource source = file_source()) {
    Material m;
    m.id = id_n(n);
    m.placement = p;
    m.scene_revision = std::move(rev);
    m.source = std::move(source);
    return m;
}

model::Snapshot snapshot(std::string rev, std::vector<Material> materials, std::vector<Material> live = {}) {
    return model::Snapshot{std::move(rev), std::move(materials), std::move(live)};
}

// A replica with these confirmed objects at revision `rev`.
SceneReplica with(std::vector<Material> ms, std::string rev = "5") {
    SceneReplica r;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot stand
    // in a function that returns a replica.
    EXPECT_TRUE(r.apply_snapshot(snapshot(rev, std::move(ms))));
    return r;
}

// The name is looked up by the index of the variant, so the list must keep the order of its
// alternatives, and a new kind needs a name here or the index reads past the end.
const char* kind_name(const Job& j) {
    static const char* names[] = {"Insert", "Move", "Remove", "Page", "Playback"};
    return names[j.kind.value.index()];
}

// At most one plus sign may come first, then digits up to the end of the text; leading zeros are
// fine. One above the largest 64-bit value gives no revision instead of wrapping to 0, which would
// look older than everything.
TEST(Revision, ReadsDecimalTextWithinSixtyFourBits) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> value;
    } cases[] = {{"0", 0},       {"+12", 12}, {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
                 {"18446744073709551616", {}}, {"", {}}, {"+", {}}, {"-1", {}}, {"12a", {}}, {" 1", {}},
                 {"++1", {}},    {"007", 7}};
    for (const auto& c : cases) EXPECT_EQ(read_revision(c.text), c.value) << c.text;
}

// One row: a replica made by `setup`, then `next()`: the kind and fields of the job,
// or none, and what is left of the local intent.
TEST(Next, ChoosesTheFirstWriteInItsScanOrder) {
    const auto page_a = id_n(70), page_b = id_n(71);
    struct Case {
        const char* name;
        std::function<void(SceneReplica&)> setup;
        const char* kind;  // nullptr: no job
        // The revision the write is based on: the object's own, "3" or "4", for a change or
        // removal, and the scene's "5" for an insert, which has no object revision yet.
        std::string expected;
        std::optional<Placement> placement;
        // Counts entries of `desired`, where a pending removal is an entry without a placement and
        // so counts as 1.
        std::size_t desired_left;
    };
    // Each setup starts from object 1 at revision "3" on page_a and object 2 at revision "4"
    // without a page, in a scene at revision "5".
    std::vector<Case> cases = {
        {"nothing local", [](SceneReplica&) {}, nullptr, "", {}, 0},
        {"a move", [](SceneReplica& r) { r.set_placement(id_n(1), at(40)); }, "Move", "3", at(40), 1},
        {"a move to the confirmed place is cleaned up",
         [](SceneReplica& r) { r.set_placement(id_n(1), at(1)); }, nullptr, "", {}, 0},
        {"a removal", [](SceneReplica& r) { r.set_placement(id_n(1), std::nullopt); }, "Remove", "3", {}, 1},
        {"an insert carries its insert placement, not a later move",
         [](SceneReplica& r) {
             // `desired` moves on to 61 while the insert still carries 60. Because 61 differs from
             // what was written, it outlives the acknowledgement and can follow as a move.
             r.set_placement(r.insert_desired(Proposal{file_source(), "讲义"}, at(60)), at(61));
         },
         "Insert", "5", at(60), 1},
        {"an insert removed before it was written leaves nothing",
         [](SceneReplica& r) {
             // The service has never heard of this object, so there is nothing to remove there:
             // next() drops the local entries and returns no job.
             r.set_placement(r.insert_desired(Proposal{file_source(), "讲义"}, at(60)), std::nullopt);
         },
         nullptr, "", {}, 0},
        {"an unknown id is ignored", [](SceneReplica& r) { r.set_placement(id_n(44), at(3)); }, nullptr, "", {}, 0},
        {"a page before a move, with the desired placement",
         [&](SceneReplica& r) {
             // One write carries both the new page and the new place. The desired entry stays
             // until the acknowledgement confirms it, hence 1 left.
             r.set_placement(id_n(2), at(77));
             r.set_page(id_n(2), page_b);
         },
         "Page", "4", at(77), 1},
        {"a page equal to the confirmed page is dropped",
         [&](SceneReplica& r) { r.set_page(id_n(1), page_a); }, nullptr, "", {}, 0},
        {"a playback goes before pages and moves",
         [&](SceneReplica& r) {
             // The page turn is set first and still loses, so the kind of the change decides and
             // not the order in which it was made.
             r.set_page(id_n(2), page_b);
             r.set_playback(id_n(2), PlaybackIntent{true, 5, {}});
         },
         "Playback", "4", {}, 0},
        {"a playback waits while its object's removal is pending",
         [&](SceneReplica& r) {
             // The removal wins although playback normally goes first.
             r.set_placement(id_n(2), std::nullopt);
             r.set_playback(id_n(2), PlaybackIntent{true, 5, {}});
         },
         "Remove", "4", {}, 1},
        {"a playback of an unconfirmed insert waits for the insert",
         [&](SceneReplica& r) {
             // The playback needs an object that the service knows, so the insert is written
             // first, against scene revision "5".
             r.set_playback(r.insert_desired(Proposal{live_source(), "通话"}, at(60)), PlaybackIntent{false, 0, {}});
         },
         "Insert", "5", at(60), 1},
        {"a playback of an object already confirmed goes out though its proposal is still held",
         [&](SceneReplica& r) {
             // Sets up by hand what arises when a snapshot delivers an inserted object before its
             // acknowledgement: the id is confirmed and its proposal remains, since snapshots
             // leave proposals alone. Such an object must not be taken for an unwritten insert, or
             // its playback would wait.
             r.proposals[id_n(2)] = Proposal{file_source(), "讲义"};
             r.insert_placements[id_n(2)] = at(2);
             r.desired[id_n(2)] = at(2);
             r.set_playback(id_n(2), PlaybackIntent{true, 5, {}});
         },
         "Playback", "4", {}, 1},
    };
    for (auto& c : cases) {
        auto one = material(1, at(1), "3");
        one.page_id = page_a;
        auto r = with({one, material(2, at(2), "4")});
        c.setup(r);
        auto job = r.next();
        if (!c.kind) {
            EXPECT_FALSE(job) << c.name;
        } else {
            ASSERT_TRUE(job) << c.name;
            EXPECT_STREQ(kind_name(*job), c.kind) << c.name;
            EXPECT_EQ(job->expected, c.expected) << c.name;
            EXPECT_TRUE(same_placement(job->placement, c.placement)) << c.name;
            // The replica keeps its own copy of the job, because acknowledge() and reject() later
            // need to know what was written.
            EXPECT_EQ(r.in_flight, job) << c.name;
            EXPECT_FALSE(r.next()) << c.name << ": a second job while one is in flight";
        }
        // Checked after the second next() as well, so a refused call must not tidy up or change
        // any intent either.
        EXPECT_EQ(r.desired.size(), c.desired_left) << c.name;
    }
}

// Two ways for next() to return nothing: there is no valid intent left, or a failed write stands
// in the way of the valid ones.
TEST(Next, PlaybackOfAVanishedObjectIsDroppedAndAFailedWriteBlocksEverything) {
    auto r = with({material(1, at(1), "3")});
    // Written straight into the map to reach the state in which an object has gone but its
    // playback intent is still there.
    r.playback_intents[id_n(50)] = PlaybackIntent{true, 1, {}};
    EXPECT_FALSE(r.next());
    // The call that finds no object also erases the intent, so it is not looked at again.
    EXPECT_TRUE(r.playback_intents.empty());

    r.set_placement(id_n(1), at(9));
    ASSERT_TRUE(r.next());
    r.reject("数据已改变，请刷新后重试");
    // Intent can still change while a failure is pending; the change is stored but not sent.
    r.set_placement(id_n(1), at(12));
    EXPECT_FALSE(r.next()) << "a failed write waits for retry or discard";
    // Sends nothing by itself: it lifts the block, and the following next() builds a new job. The
    // rejected job carried 10 + -1 = 9, the new one carries 12.
    r.retry();
    auto again = r.next();
    ASSERT_TRUE(again);
    EXPECT_TRUE(same_placement(again->placement, at(12))) << "recomputed from the current state";
}

// Each block has its own replica, r to x, so no state passes from one case to the next. An
// acknowledgement brings the object as the service now holds it, or none after a removal, and the
// new scene revision.
TEST(Acknowledge, ByCase) {
    // Move twice while the first is in flight: the second stays and follows with the
    // confirmed revision.
    auto r = with({material(1, at(1), "3")});
    r.set_placement(id_n(1), at(10));
    ASSERT_TRUE(r.next());
    r.set_placement(id_n(1), at(20));
    // Compares the desired place with the one written: 20 is not 10, so the intent stays. Clearing
    // it here would lose the second move.
    r.acknowledge(material(1, at(10), "6"), 6);
    auto next = r.next();
    ASSERT_TRUE(next);
    // The second move was made while the object stood at "3", but its job is built after the
    // acknowledgement and so is based on "6".
    EXPECT_EQ(next->expected, "6");
    EXPECT_TRUE(same_placement(next->placement, at(20)));
    EXPECT_EQ(r.history.undo_entries().size(), 1u) << "a confirmed move is recorded";

    // A stale acknowledgement keeps the newer object but clears the matching intent
    // and raises the revision.
    auto s = with({material(1, at(1), "3")}, "5");
    s.set_placement(id_n(1), at(10));
    ASSERT_TRUE(s.next());
    // The snapshot overtakes the answer: the object is replaced at revision 9 while the write
    // stays in flight, so the later answer can still be matched to its job.
    ASSERT_TRUE(s.apply_snapshot(snapshot("9", {material(1, at(30), "9")})));
    s.acknowledge(material(1, at(10), "7"), 7);
    EXPECT_EQ(s.confirmed.at(id_n(1)).scene_revision, "9");
    EXPECT_TRUE(s.desired.empty());
    // The answer's 7 does not pull the scene back below the 9 already seen.
    EXPECT_EQ(s.revision, 9u);
    EXPECT_TRUE(s.history.undo_entries().empty()) << "a stale step is forgotten";

    // A late acknowledgement of an object that a newer snapshot removed does not bring it back.
    auto t = with({material(1, at(1), "3")}, "5");
    t.set_placement(id_n(1), at(10));
    ASSERT_TRUE(t.next());
    ASSERT_TRUE(t.apply_snapshot(snapshot("8", {})));
    // Revision 6 is older than the snapshot at 8 that left the object out, so the object stays in
    // `removed`.
    t.acknowledge(material(1, at(10), "6"), 6);
    EXPECT_FALSE(t.confirmed.contains(id_n(1)));
    EXPECT_TRUE(t.removed.contains(id_n(1)));

    // An insert is visible at once with its title, confirmed only by its acknowledgement.
    SceneReplica u;
    auto id = u.insert_desired(Proposal{file_source(), "第一页"}, at(5, 3));
    auto shown = replica_objects(u);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].label, "第一页");
    auto job = u.next();
    ASSERT_TRUE(job);
    // A replica that has seen no snapshot stands at revision 0, and the insert is based on that.
    EXPECT_EQ(job->expected, "0");
    auto m = material(0, at(5, 3), "1");
    // The replica chose the id when the insert was made, so the answer has to carry that same id;
    // the 0 above is a placeholder.
    m.id = id;
    u.acknowledge(m, 1);
    EXPECT_TRUE(u.proposals.empty());
    EXPECT_TRUE(u.desired.empty());
    // The title belonged to the proposal. Once that is dropped, the shown label is a general text
    // and no longer "第一页".
    EXPECT_EQ(replica_objects(u)[0].label, "课堂素材");

    // A removal acknowledged: the object leaves, its page and playback intents too,
    // and the redo stack empties.
    auto v = with({material(1, at(1), "3")});
    v.set_placement(id_n(1), std::nullopt);
    // Put in directly, next to the pending removal. The Remove job is still chosen first, and its
    // acknowledgement has to clear this entry, or a page turn would be left for an object that is
    // gone.
    v.pages[id_n(1)] = id_n(70);
    ASSERT_EQ(kind_name(*v.next()), std::string("Remove"));
    v.acknowledge(std::nullopt, 6);
    EXPECT_TRUE(v.confirmed.empty());
    EXPECT_TRUE(v.removed.contains(id_n(1)));
    EXPECT_TRUE(v.pages.empty());
    EXPECT_TRUE(v.desired.empty());

    // A playback acknowledgement keeps a newer intent.
    auto w = with({material(1, at(1), "3")});
    w.set_playback(id_n(1), PlaybackIntent{true, 1, {}});
    ASSERT_TRUE(w.next());
    // Replaces the intent while the first one is being written. The acknowledgement compares the
    // two, finds them different and leaves the pause to be sent later.
    w.set_playback(id_n(1), PlaybackIntent{false, 400, {}});
    w.acknowledge(material(1, at(1), "6"), 6);
    ASSERT_TRUE(w.playback_intents.contains(id_n(1)));
    EXPECT_FALSE(w.playback_intents.at(id_n(1)).playing);

    // Nothing in flight: nothing changes.
    auto x = with({material(1, at(1), "3")});
    // Revision 50 is well above 5, yet without a job in flight neither the object nor the revision
    // is taken over.
    x.acknowledge(material(1, at(99), "50"), 50);
    EXPECT_EQ(x.revision, 5u);
    EXPECT_TRUE(same_placement(x.confirmed.at(id_n(1)).placement, at(1)));
}

// A snapshot counts as a full picture of the scene: confirmed objects it leaves out become
// removed, while local intent is kept.
TEST(Snapshot, OlderIsIgnoredEqualIsAppliedIntentIsKept) {
    auto r = with({material(1, at(1), "3"), material(2, at(2), "4")}, "5");
    r.set_placement(id_n(1), at(10));
    EXPECT_FALSE(r.apply_snapshot(snapshot("4", {})));
    EXPECT_EQ(r.confirmed.size(), 2u);
    // An unreadable revision cannot be ordered against the current one, so the snapshot is refused
    // like an older one.
    EXPECT_FALSE(r.apply_snapshot(snapshot("x", {})));
    // Equal to the current revision and still applied. Object 2 is missing and so counts as
    // removed, and object 3 from the live list joins the same confirmed map as the others.
    EXPECT_TRUE(r.apply_snapshot(snapshot("5", {material(1, at(1), "3")}, {material(3, at(3), "5", live_source())})));
    EXPECT_TRUE(r.removed.contains(id_n(2)));
    EXPECT_TRUE(r.confirmed.contains(id_n(3)));
    EXPECT_TRUE(r.desired.contains(id_n(1)));
    // Objects 1 and 3 are left, so both indexes exist.
    EXPECT_TRUE(replica_objects(r)[1].live || replica_objects(r)[0].live);
}

TEST(Failed, DiscardDropsTheObjectsIntentAndResetDropsAllButConfirmedAndInFlight) {
    auto r = with({material(1, at(1), "3"), material(2, at(2), "4")});
    r.set_placement(id_n(1), at(10));
    r.set_placement(id_n(2), at(20));
    ASSERT_TRUE(r.next());
    r.reject("网络请求未完成，请刷新后核对结果");
    // A rejection leaves `desired` as it was, so object 1 is still drawn at 10 and not at the
    // confirmed 1. It comes first because both objects have z index 0 and its id is lower.
    EXPECT_EQ(replica_objects(r)[0].placement.x, 10) << "the board keeps showing the failed change";
    // Drops the intent of the object whose write failed; the waiting move of object 2 is untouched
    // and becomes the next job.
    r.discard_failed();
    EXPECT_FALSE(r.desired.contains(id_n(1)));
    EXPECT_TRUE(r.desired.contains(id_n(2)));

    ASSERT_TRUE(r.next());
    r.insert_desired(Proposal{file_source(), "x"}, at(3));
    // The job in flight has to survive, because an acknowledgement without one is ignored and the
    // confirmed side would then miss a change the service has made.
    r.reset();
    EXPECT_TRUE(r.desired.empty());
    EXPECT_TRUE(r.proposals.empty());
    EXPECT_TRUE(r.in_flight) << "the answer of the write in flight still arrives";
    EXPECT_EQ(r.confirmed.size(), 2u);
}

// The objects are given as 3, 1, 2 so that the order must come from sorting: -4 puts object 2 at
// the bottom, and the tie at 2 is settled by id.
TEST(Objects, OrderedByZIndexThenIdAndANewObjectGoesOnTopSaturating) {
    auto r = with({material(3, at(1, 2), "1"), material(1, at(1, 2), "1"), material(2, at(1, -4), "1")});
    auto objects = replica_objects(r);
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0].id, id_n(2));
    EXPECT_EQ(objects[1].id, id_n(1));
    EXPECT_EQ(objects[2].id, id_n(3));
    // One above the highest z index in view, 2 + 1; an empty scene starts at 0.
    EXPECT_EQ(next_z_index(r), 3);
    r.insert_desired(Proposal{file_source(), "x"}, at(0, 7));
    EXPECT_EQ(next_z_index(r), 8) << "a pending insert counts";
    EXPECT_EQ(next_z_index(SceneReplica{}), 0);
    auto top = with({material(1, at(1, std::numeric_limits<std::int32_t>::max()), "1")});
    EXPECT_EQ(next_z_index(top), std::numeric_limits<std::int32_t>::max()) << "no wrap to the bottom";
    // Object 3 is still confirmed at this point; the desired entry without a placement is enough
    // to hide it.
    r.set_placement(id_n(3), std::nullopt);
    for (const auto& o : replica_objects(r)) EXPECT_NE(o.id, id_n(3)) << "a removal hides at once";
}

// prepare_layout_undo_redo returns the reason for a refusal, or nothing when the step is ready.
// Ready means just that the old place is now desired: the step still has to pass through next()
// and acknowledge() like any move.
TEST(LayoutUndo, RefusalsAndARoundTrip) {
    auto r = with({material(1, at(1), "3")});
    EXPECT_EQ(r.prepare_layout_undo_redo(Direction::Undo), std::string(texts::NO_LAYOUT_HISTORY));
    r.set_placement(id_n(1), at(10));
    // The move is not in the history yet, because a step is recorded when it is acknowledged. The
    // pending change is reported before the empty history.
    EXPECT_EQ(r.prepare_layout_undo_redo(Direction::Undo), std::string(texts::SAVE_PENDING));
    ASSERT_TRUE(r.next());
    r.acknowledge(material(1, at(10), "6"), 6);

    EXPECT_EQ(r.prepare_layout_undo_redo(Direction::Undo), std::nullopt);
    EXPECT_EQ(replica_objects(r)[0].placement.x, 1) << "shown before the service answers";
    // The prepared undo is itself an unsaved change, so a second one has to wait and cannot be
    // stacked on it.
    EXPECT_EQ(r.prepare_layout_undo_redo(Direction::Undo), std::string(texts::SAVE_PENDING));
    auto job = r.next();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->expected, "6");
    // The acknowledgement closes the history job and moves the entry from the undo to the redo
    // side; until then the step is not finished.
    r.acknowledge(material(1, at(1), "7"), 7);
    EXPECT_FALSE(r.history_job);
    ASSERT_EQ(r.history.redo_entries().size(), 1u);

    EXPECT_EQ(r.prepare_layout_undo_redo(Direction::Redo), std::nullopt);
    ASSERT_TRUE(r.next());
    r.acknowledge(material(1, at(10), "8"), 8);
    EXPECT_EQ(r.history.undo_entries().size(), 1u);

    // A peer moved it since: refused, entries gone, nothing written.
    ASSERT_TRUE(r.apply_snapshot(snapshot("9", {material(1, at(50), "9")})));
    // The entry would undo a move that ended at 10, but the object now stands at 50, so going back
    // would overwrite the peer's change.
    EXPECT_EQ(r.prepare_layout_undo_redo(Direction::Undo), std::string(control::scene::texts::CHANGED_SINCE));
    EXPECT_TRUE(r.history.undo_entries().empty());
    EXPECT_FALSE(r.next());

    // Deleted by the teacher: refused, not recreated.
    auto s = with({material(1, at(1), "3")});
    s.set_placement(id_n(1), at(10));
    ASSERT_TRUE(s.next());
    s.acknowledge(material(1, at(10), "6"), 6);
    ASSERT_TRUE(s.apply_snapshot(snapshot("7", {})));
    EXPECT_EQ(s.prepare_layout_undo_redo(Direction::Undo), std::string(texts::OBJECT_DELETED));
    EXPECT_TRUE(replica_objects(s).empty());
}

// Any unsaved change of the board holds the undo back, and the history waits untouched:
// once that change is gone the same undo goes through.
TEST(LayoutUndo, EveryUnsavedChangeHoldsItBack) {
    const auto page = id_n(70);
    struct Case {
        const char* what;
        std::function<void(SceneReplica&)> pending;
        std::function<void(SceneReplica&)> settle;
    };
    // The cases leave the board unsaved in different ways, mostly through object 2, so that the
    // saved move of object 1 is still there to be undone.
    const std::vector<Case> cases = {
        {"a write in flight", [](SceneReplica& r) { r.set_placement(id_n(2), at(30)); ASSERT_TRUE(r.next()); },
         [](SceneReplica& r) { r.acknowledge(material(2, at(30), "7"), 7); }},
        {"a failed write", [](SceneReplica& r) { r.set_placement(id_n(2), at(30)); ASSERT_TRUE(r.next()); r.reject("x"); },
         [](SceneReplica& r) { r.discard_failed(); }},
        {"an unsent move", [](SceneReplica& r) { r.set_placement(id_n(2), at(30)); },
         [](SceneReplica& r) { r.desired.clear(); }},
        {"an unsent page turn", [&](SceneReplica& r) { r.set_page(id_n(2), page); },
         [](SceneReplica& r) { r.pages.clear(); }},
        {"an unsent playback", [](SceneReplica& r) { r.set_playback(id_n(2), PlaybackIntent{true, 5, {}}); },
         [](SceneReplica& r) { r.playback_intents.clear(); }},
        {"an undo prepared", [](SceneReplica& r) { ASSERT_EQ(r.prepare_layout_undo_redo(Direction::Undo), std::nullopt); },
         [](SceneReplica& r) {
             // Finishes the undo and then redoes it, at revisions 7 and 8. That brings object 1
             // back to 10 with an undo entry, as it was before the case began.
             ASSERT_TRUE(r.next());
             r.acknowledge(material(1, at(1), "7"), 7);
             ASSERT_EQ(r.prepare_layout_undo_redo(Direction::Redo), std::nullopt);
             ASSERT_TRUE(r.next());
             r.acknowledge(material(1, at(10), "8"), 8);
         }},
    };
    for (const auto& c : cases) {
        // Names the case in failures, also in those raised inside the lambdas, where a fatal
        // assertion leaves just the lambda.
        SCOPED_TRACE(c.what);
        auto r = with({material(1, at(1), "3"), material(2, at(2), "4")});
        r.set_placement(id_n(1), at(10));
        ASSERT_TRUE(r.next());
        r.acknowledge(material(1, at(10), "6"), 6);
        ASSERT_EQ(r.history.undo_entries().size(), 1u);

        c.pending(r);
        // Taken after pending() and not before, so the comparison covers the refused call alone
        // and not what the case itself did to the history.
        const auto undo = r.history.undo_entries().size(), redo = r.history.redo_entries().size();
        EXPECT_EQ(r.prepare_layout_undo_redo(Direction::Undo), std::string(texts::SAVE_PENDING));
        EXPECT_EQ(r.history.undo_entries().size(), undo) << "the refusal leaves the history as it was";
        EXPECT_EQ(r.history.redo_entries().size(), redo);
        c.settle(r);
        EXPECT_EQ(r.prepare_layout_undo_redo(Direction::Undo), std::nullopt);
        ASSERT_TRUE(r.history_job);
        // Uses the id of the history job, since the object varies: in the first case settle()
        // confirms a move of object 2, and that newer step is undone first.
        EXPECT_EQ(r.desired.at(r.history_job->id), r.history_job->placement) << "the undone place shows at once";
    }
}

// Random operation sequences against the invariants.
TEST(Replica, RandomSequencesKeepTheInvariants) {
    // A fixed seed repeats the same sequences on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 rng(20261217);
    for (int run = 0; run < 200; ++run) {
        SceneReplica r;
        std::uint64_t service_revision = 1;
        // Stands for the service's own state. Together with service_revision it is the source of
        // the snapshots and acknowledgements below.
        std::map<core::Uuid, Material> service;
        for (int n = 1; n <= 3; ++n) service[id_n(n)] = material(n, at(float(n)), "1");
        auto service_snapshot = [&] {
            model::Snapshot s{std::to_string(service_revision), {}, {}};
            for (auto& [id, m] : service) s.materials.push_back(m);
            return s;
        };
        ASSERT_TRUE(r.apply_snapshot(service_snapshot()));
        // Remembers where each insert was first placed, to show later that moves before the write
        // do not alter that placement.
        std::map<core::Uuid, Placement> insert_placements_seen;

        for (int step = 0; step < 60; ++step) {
            // A full copy, so the checks after the step can tell what this one operation changed.
            const auto before = r;
            const int op = std::uniform_int_distribution<int>(0, 9)(rng);
            // The service starts with ids 1 to 3, so 4 and 5 also try the setters on unknown
            // objects.
            const core::Uuid target = id_n(std::uniform_int_distribution<int>(1, 5)(rng));
            // Also picks the variant within an operation, for example playing or paused, reject or
            // retry.
            const float x = float(std::uniform_int_distribution<int>(0, 4)(rng));
            switch (op) {
                case 0: r.set_placement(target, at(x, int(x))); break;
                case 1: r.set_placement(target, std::nullopt); break;
                case 2: {
                    auto id = r.insert_desired(Proposal{file_source(), "p"}, at(x));
                    insert_placements_seen[id] = at(x);
                    break;
                }
                case 3: r.set_page(target, id_n(70 + int(x))); break;
                case 4: r.set_playback(target, PlaybackIntent{x > 2, std::uint64_t(x), {}}); break;
                case 5: r.next(); break;
                case 6: {  // the service answers the write in flight
                    if (!r.in_flight) break;
                    const Job job = *r.in_flight;
                    // Raised for each answer, so an acknowledgement here is newer than the
                    // snapshots sent before it and is not stale.
                    ++service_revision;
                    if (std::holds_alternative<EditKind::Remove>(job.kind.value)) {
                        service.erase(job.id);
                        r.acknowledge(std::nullopt, service_revision);
                    } else {
                        Material m = material(0, job.placement.value_or(at(0)), std::to_string(service_revision));
                        m.id = job.id;
                        // A job without a placement, such as a playback, must not move the object,
                        // so the service's own place is kept, including a peer's earlier move. It
                        // has to be read before the next line overwrites the entry.
                        if (service.contains(job.id) && !job.placement) m.placement = service[job.id].placement;
                        service[job.id] = m;
                        r.acknowledge(m, service_revision);
                    }
                    break;
                }
                case 7:
                    // Runs whether or not there is a write to reject or a failure to retry, so
                    // both calls are also tried when they have nothing to act on.
                    if (x > 2) r.reject("数据已改变，请刷新后重试");
                    else r.retry();
                    break;
                case 8: {
                    // A peer moves an object, then a snapshot (sometimes an old one) arrives.
                    if (x > 1 && !service.empty()) {
                        auto& m = service.begin()->second;
                        m.placement.x += 100;
                        m.scene_revision = std::to_string(++service_revision);
                    }
                    auto snap = service_snapshot();
                    // The first snapshot already set revision 1 and it never falls, so "0" is
                    // refused at any step. With x at 1 no peer moves, and a snapshot at an
                    // unchanged revision can arrive.
                    if (x == 0) snap.revision = "0";
                    const bool applied = r.apply_snapshot(snap);
                    if (!applied) {
                        EXPECT_EQ(r.confirmed, before.confirmed) << "an older snapshot changes nothing";
                        EXPECT_EQ(r.revision, before.revision);
                        EXPECT_EQ(r.removed, before.removed);
                    }
                    // Checked for applied and refused snapshots alike.
                    EXPECT_EQ(r.desired, before.desired) << "a snapshot never touches intent";
                    EXPECT_EQ(r.proposals, before.proposals);
                    EXPECT_EQ(r.pages, before.pages);
                    EXPECT_EQ(r.playback_intents, before.playback_intents);
                    EXPECT_EQ(r.in_flight, before.in_flight);
                    EXPECT_EQ(r.failed.has_value(), before.failed.has_value());
                    EXPECT_EQ(r.history.undo_entries().size(), before.history.undo_entries().size());
                    break;
                }
                case 9:
                    if (x > 3) r.discard_failed();
                    else if (x > 2) r.prepare_layout_undo_redo(x > 2.5 ? Direction::Redo : Direction::Undo);
                    break;
            }
            EXPECT_FALSE(r.in_flight && r.failed) << "never both in flight and failed";
            EXPECT_GE(r.revision, before.revision) << "the revision never falls";
            for (const auto& [id, p] : r.proposals) {
                ASSERT_TRUE(r.insert_placements.contains(id)) << "a proposal keeps its insert placement";
                // The placement recorded at the insert must hold however often the object has been
                // moved since; those moves go to `desired`.
                EXPECT_TRUE(same_placement(r.insert_placements.at(id), insert_placements_seen.at(id)));
                // A snapshot can confirm the object while its proposal is still held, and its
                // desired entry may then be gone. A cancelled insert has an entry without a
                // placement until next() cleans it up.
                const bool cancelled_or_confirmed =
                    r.confirmed.contains(id) || (r.desired.contains(id) && !r.desired.at(id));
                if (!cancelled_or_confirmed) {
                    EXPECT_TRUE(r.desired.contains(id)) << "a proposal keeps its desired entry";
                }
            }
            for (const auto& id : before.removed) {
                if (r.removed.contains(id)) continue;
                // Only a non-stale acknowledgement takes an id out of `removed`.
                EXPECT_EQ(op, 6);
                // An id leaves `removed` by becoming confirmed again, so it is never lost from
                // both.
                EXPECT_TRUE(r.confirmed.contains(id));
            }
            // Narrows to steps that turned a write in flight into a failure; a retry, or a reject
            // with nothing to reject, is passed over.
            if (op == 7 && r.failed && !before.failed) {
                EXPECT_EQ(r.desired, before.desired) << "a rejection keeps all intent";
                EXPECT_EQ(r.proposals, before.proposals);
                EXPECT_EQ(r.pages, before.pages);
                EXPECT_EQ(r.playback_intents, before.playback_intents);
            }
            if (op == 6 && before.in_flight) {
                // An acknowledgement clears only intent equal to what was written.
                for (const auto& [id, d] : before.desired) {
                    // Looks at entries that vanished in this step. They must belong to the written
                    // object and equal the written placement; for a removal both are empty.
                    if (r.desired.contains(id)) continue;
                    EXPECT_EQ(id, before.in_flight->id);
                    EXPECT_TRUE(same_placement(d, before.in_flight->placement));
                }
            }
            auto objects = replica_objects(r);
            for (std::size_t i = 1; i < objects.size(); ++i) {
                const auto& a = objects[i - 1];
                const auto& b = objects[i];
                // Strictly increasing by z index and then by id, which also rules out the same
                // object appearing twice. Comparing neighbours is enough for the whole list.
                EXPECT_TRUE(a.placement.z_index < b.placement.z_index ||
                            (a.placement.z_index == b.placement.z_index && a.id < b.id));
            }
            // Holds when this very step started a job, so the revisions it is compared with are
            // those it was built from.
            if (op == 5 && r.in_flight && !before.in_flight) {
                const Job& j = *r.in_flight;
                if (std::holds_alternative<EditKind::Insert>(j.kind.value)) {
                    EXPECT_EQ(j.expected, std::to_string(r.revision)) << "an insert expects the scene revision";
                } else if (r.confirmed.contains(j.id)) {
                    EXPECT_EQ(j.expected, r.confirmed.at(j.id).scene_revision)
                        << "an object's write expects its revision";
                }
            }
        }
    }
}

}  // namespace
