// What a scene write's answer must hold before the replica takes it as confirmed.
#include <gtest/gtest.h>

#include "shared_board/ids.hpp"
#include "workspace/cloud_scene/core.hpp"

namespace {

using namespace workspace::cloud_scene;
using shared_board_test::id_n;
using control::Json;
using model::Material;
using model::MaterialSource;
using model::Placement;

// Feeds made-up service answers to BoardCore::on_job_result and checks what the replica keeps.
// Each case starts from with_write_in_flight, which confirms one object, changes it locally and
// takes the resulting write. The answer then goes straight in as a SceneOutcome, without running
// the job. An accepted answer replaces the confirmed state and clears the local change, while a
// refused one records a failure and leaves both alone.
Placement at(float x) { return Placement{x, 10, 100, 50, 0}; }

// The same four ids are written out by material_json, so an answer describes the object already
// confirmed.
const MaterialSource SOURCE{MaterialSource::File{id_n(90), id_n(91), id_n(92), id_n(93)}};

Json material_json(const Placement& p, const std::string& revision) {
    return Json{{"id", id_n(1).to_string()},
                {"placement", p.to_json()},
                {"sceneRevision", revision},
                {"assetVersionId", id_n(90).to_string()},
                {"manifestId", id_n(91).to_string()},
                {"sourcePreparationSnapshotId", id_n(92).to_string()},
                {"sourceItemId", id_n(93).to_string()}};
}

// A board core connected and allowed to edit, with object 1 confirmed at revision 3
// and one local change of it in flight.
struct Connected {
    BoardCore core;
    std::optional<SceneWork> work;
};

Connected with_write_in_flight(bool removal) {
    Connected c;
    // The core needs a client to count as connected, but no request is sent here because the write
    // is taken and never run.
    auto control = control::ControlClient::create("http://127.0.0.1:9");
    EXPECT_TRUE(control);
    c.core.client = SessionClient{*control, "tenant", "session", "conn", "1"};
    c.core.grants.edit = true;
    c.core.editable = true;
    Material m;
    m.id = id_n(1);
    m.placement = at(1);
    m.scene_revision = "3";
    m.source = SOURCE;
    EXPECT_TRUE(c.core.replica.apply_snapshot(model::Snapshot{"5", {m}, {}}));
    // nullopt asks for removal. The move goes to x 40 while the confirmed x is 1, so there is a
    // real difference to write.
    c.core.replica.set_placement(id_n(1), removal ? std::nullopt : std::optional(at(40)));
    // Taking the write puts it in flight; on_job_result later needs this same work to match the
    // answer to it.
    c.work = c.core.take_scene_write();
    EXPECT_TRUE(c.work);
    return c;
}

TEST(JobResult, AnAnswerIsTakenOnlyWithAReadableRevisionAndAMaterial) {
    struct Case {
        const char* name;
        bool removal;
        Json answer;
        std::optional<std::string> failed;  // none: acknowledged
    };
    const std::string no_revision(texts::NO_SCENE_REVISION), bad(texts::BAD_MATERIAL);
    Json numeric = material_json(at(40), "9");
    // The number 9 would be a fine revision as text; as a JSON number it is refused.
    numeric["sceneRevision"] = 9;
    Json unsigned_text = material_json(at(40), "9");
    // This is text, but "-1" does not read as a revision, whereas "+9" in the table below reads as
    // 9.
    unsigned_text["sceneRevision"] = "-1";
    Json missing = material_json(at(40), "9");
    missing.erase("sceneRevision");
    const std::vector<Case> cases = {
        {"a move answered with its material", false, material_json(at(40), "9"), std::nullopt},
        {"a revision with a plus sign", false, material_json(at(40), "+9"), std::nullopt},
        {"no revision", false, missing, no_revision},
        {"a revision that is a number, not text", false, numeric, no_revision},
        {"a revision that does not read", false, unsigned_text, no_revision},
        {"a revision but no material", false, Json{{"sceneRevision", "9"}}, bad},
        {"an answer that is not an object", false, Json::array(), no_revision},
        {"a removal needs only the revision", true, Json{{"sceneRevision", "9"}}, std::nullopt},
        {"a removal without a revision", true, Json{{"id", id_n(1).to_string()}}, no_revision},
    };
    for (const auto& c : cases) {
        auto s = with_write_in_flight(c.removal);
        // Stops before the dereference in the next statement if no write was handed out.
        ASSERT_TRUE(s.work) << c.name;
        s.core.on_job_result(*s.work, SceneOutcome{c.answer, std::nullopt, c.removal});
        const auto& r = s.core.replica;
        // The write stops being in flight on success and failure alike.
        EXPECT_FALSE(r.in_flight) << c.name;
        if (c.failed) {
            ASSERT_TRUE(r.failed) << c.name;
            EXPECT_EQ(r.failed->text, *c.failed) << c.name;
            EXPECT_EQ(r.confirmed.at(id_n(1)).scene_revision, "3") << c.name << ": nothing confirmed";
            EXPECT_EQ(r.desired.size(), 1u) << c.name << ": the local change stays";
        } else {
            EXPECT_FALSE(r.failed) << c.name;
            // The snapshot began at 5, so 9 can only come from the answer, for a move as well as
            // for a removal.
            EXPECT_EQ(r.revision, 9u) << c.name;
            EXPECT_TRUE(r.desired.empty()) << c.name;
            if (c.removal) EXPECT_FALSE(r.confirmed.contains(id_n(1))) << c.name;
            else EXPECT_EQ(r.confirmed.at(id_n(1)).placement, at(40)) << c.name;
        }
    }
}

}  // namespace
