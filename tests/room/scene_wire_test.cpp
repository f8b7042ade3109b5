// The classroom requests as they go on the wire, against a loopback peer that keeps
// each request: paths, body keys in the order sent, the lease fields, and the checks
// that end a request before anything is sent.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "control/client.hpp"
#include "control/scene/scene.hpp"
#include "core/uuid.hpp"
#include "support/recording_peer.hpp"

namespace {

using control::Json;
using yalo::test::RecordingPeer;
using namespace control::scene;

// Calls the classroom functions on a signed-in client whose address is a local recording peer,
// then takes the recorded requests and compares method, path and body. The ids differ in their
// last digits, so one used in place of another shows up in a path or body. Writes are run from a
// table, reads and web links have tests of their own, and the last test checks that malformed ids
// leave the recording empty. Each check relies on the peer handing over its requests and starting
// afresh when they are taken.
const std::string TENANT = "0b6f1f0e-3a52-4c57-9a43-6f0d51b1c001";
const std::string SESSION = "0b6f1f0e-3a52-4c57-9a43-6f0d51b1c002";
// Ids as UUID values are written in lower case; ids given as text go out unchanged.
const core::Uuid OBJECT = *core::Uuid::parse("0B6F1F0E-3A52-4C57-9A43-6F0D51B1C0AA");
// The lower-case form expected of OBJECT, which is parsed from upper case: a writer that kept the
// input's spelling would fail.
const std::string OBJECT_TEXT = "0b6f1f0e-3a52-4c57-9a43-6f0d51b1c0aa";
const std::string INSTANCE_TEXT = "0B6F1F0E-3A52-4C57-9A43-6F0D51B1C0BB";
const core::Uuid SNAPSHOT = *core::Uuid::parse("0b6f1f0e-3a52-4c57-9a43-6f0d51b1c0cc");
const core::Uuid ITEM = *core::Uuid::parse("0b6f1f0e-3a52-4c57-9a43-6f0d51b1c0dd");
const core::Uuid PARTICIPANT = *core::Uuid::parse("0b6f1f0e-3a52-4c57-9a43-6f0d51b1c0ee");

struct Wire : ::testing::Test {
    // Must stay declared before the session, whose initializer asks the peer for its address;
    // members are built in declaration order.
    RecordingPeer peer;
    // The leading zeros are deliberate: a lease term turned into a number on the way would come
    // out as 42.
    SessionClient session{signed_in(peer.url()), TENANT, SESSION, "conn-1", "00042"};

    // Static, because it runs while the fixture's members are still being built. It puts a login
    // with a fixed token into the client, so no sign-in request appears in the recording.
    static control::ControlClient signed_in(const std::string& url) {
        auto client = control::ControlClient::create(url);
        EXPECT_TRUE(client) << client.error();
        *client->session().lock() = control::LoginSession::from_access_token("token");
        return std::move(*client);
    }
    // Builds the full expected path, without a leading slash, from the part after the session id.
    static std::string classroom(const std::string& rest) {
        return "asset-api/v1/tenants/" + TENANT + "/classrooms/" + SESSION + "/" + rest;
    }
};

// Lists the keys in the order the parsed body holds them. This checks the sent order only because
// control::Json keeps insertion order; a sorted object would put "connectionId" before
// "expectedObjectRevision" in every case.
std::vector<std::string> keys_of(const Json& body) {
    std::vector<std::string> keys;
    for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
    return keys;
}

// Moves, removals, inserts and the ink write append the two lease fields; page turns and playback
// begin with them. The key lists fix both orders.
TEST_F(Wire, WritesNameTheirObjectAndCarryTheLeaseLastOrFirst) {
    const Json placement = Json::parse(R"({"x":1.5,"y":2,"width":30,"height":40,"zIndex":3})");
    using Keys = std::vector<std::string>;
    const struct {
        const char* name;
        // Takes the client as an argument, so calls with different parameters fit one table and
        // run on the fixture's session.
        std::function<core::Result<Json>(const SessionClient&)> send;
        // Relative to the classroom; the loop adds the common front part.
        std::string path;
        Keys keys;
    } cases[] = {
        {"move a material", [&](auto& s) { return move_object(s, ObjectKind::Material, OBJECT, "7", placement); },
         "materials/" + OBJECT_TEXT + "/placement",
         Keys{"expectedObjectRevision", "placement", "connectionId", "leaseTerm"}},
        {"move a live video", [&](auto& s) { return move_object(s, ObjectKind::LiveVideo, OBJECT, "7", placement); },
         "live-videos/" + OBJECT_TEXT + "/placement",
         Keys{"expectedObjectRevision", "placement", "connectionId", "leaseTerm"}},
        {"remove a live video", [&](auto& s) { return remove_object(s, ObjectKind::LiveVideo, OBJECT, "7"); },
         "live-videos/" + OBJECT_TEXT + "/remove", Keys{"expectedObjectRevision", "connectionId", "leaseTerm"}},
        {"insert from the preparation",
         [&](auto& s) { return insert_object(s, FromPreparation{SNAPSHOT, ITEM}, OBJECT, placement, "9"); },
         "materials/from-preparation",
         Keys{"instanceId", "placement", "expectedSceneRevision", "preparationSnapshotId", "itemId", "connectionId",
              "leaseTerm"}},
        {"insert a live video", [&](auto& s) { return insert_object(s, LiveVideo{PARTICIPANT}, OBJECT, placement, "9"); },
         "live-videos",
         Keys{"instanceId", "placement", "expectedSceneRevision", "participantId", "connectionId", "leaseTerm"}},
        {"turn a page", [&](auto& s) { return set_material_page(s, INSTANCE_TEXT, "7", "page-2", placement); },
         "materials/" + INSTANCE_TEXT + "/page",
         Keys{"connectionId", "leaseTerm", "expectedObjectRevision", "pageId", "placement"}},
        {"play a video", [&](auto& s) { return set_playback(s, OBJECT, "7", true, 1500); },
         "materials/" + OBJECT_TEXT + "/playback",
         Keys{"connectionId", "leaseTerm", "expectedObjectRevision", "playing", "positionMs"}},
        {"an ink write", [&](auto& s) { return post_with_lease(s, "ink", Json{{"strokeId", "s"}, {"points", 2}}); },
         "ink", Keys{"strokeId", "points", "connectionId", "leaseTerm"}},
    };
    for (const auto& c : cases) {
        auto answer = c.send(session);
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        auto seen = peer.take();
        // Has to stop the test on a mismatch, because the first element is read right after. More
        // than one request would mean a hidden extra call.
        ASSERT_EQ(seen.size(), 1u) << c.name;
        EXPECT_EQ(seen[0].method, "POST") << c.name;
        EXPECT_EQ(seen[0].path, classroom(c.path)) << c.name;
        const Json body = Json::parse(seen[0].body);
        EXPECT_EQ(keys_of(body), c.keys) << c.name;
        EXPECT_EQ(body["connectionId"], "conn-1") << c.name;
        EXPECT_EQ(body["leaseTerm"], "00042") << c.name << ": the lease term exactly as the join gave it";
        // Removals, playback and ink carry no placement, so the value is compared only where the
        // key list has already required it.
        if (body.contains("placement")) {
            EXPECT_EQ(body["placement"], placement) << c.name;
        }
        // Only the inserts have this key: the new object's id travels in the body there, while the
        // other object writes name it in the path.
        if (body.contains("instanceId")) {
            EXPECT_EQ(body["instanceId"], OBJECT_TEXT) << c.name;
        }
    }
}

TEST_F(Wire, BodyValuesOfThePageInsertAndPlayback) {
    // All three requests go out before the recording is taken, so the positions below follow this
    // order.
    ASSERT_TRUE(set_material_page(session, INSTANCE_TEXT, "12", "page-2", Json::object()));
    ASSERT_TRUE(insert_object(session, FromPreparation{SNAPSHOT, ITEM}, OBJECT, Json::object(), "13"));
    // Too large for 32 bits: a narrowed position would arrive as 3197704724.
    ASSERT_TRUE(set_playback(session, OBJECT, "14", false, 123456789012ull));
    auto seen = peer.take();
    ASSERT_EQ(seen.size(), 3u);
    const Json page = Json::parse(seen[0].body), insert = Json::parse(seen[1].body), play = Json::parse(seen[2].body);
    // Compared with text, so a revision written as the number 12 would not match.
    EXPECT_EQ(page["expectedObjectRevision"], "12");
    EXPECT_EQ(page["pageId"], "page-2");
    EXPECT_EQ(insert["expectedSceneRevision"], "13");
    EXPECT_EQ(insert["preparationSnapshotId"], SNAPSHOT.to_string());
    EXPECT_EQ(insert["itemId"], ITEM.to_string());
    EXPECT_EQ(play["expectedObjectRevision"], "14");
    EXPECT_EQ(play["playing"], false);
    // The position, unlike the revisions, must be a JSON number and not text.
    EXPECT_TRUE(play["positionMs"].is_number_unsigned());
    EXPECT_EQ(play["positionMs"].get<std::uint64_t>(), 123456789012ull);
}

TEST_F(Wire, ReadsAreGetsOfTheirPaths) {
    // Has to be queued before the read it is meant for; the scene read after it gets the peer's
    // usual answer.
    peer.answer_next(R"({"id":"ink"})");
    auto ink = get_ink(session, OBJECT);
    ASSERT_TRUE(ink) << ink.error();
    EXPECT_EQ((*ink)["id"], "ink");
    ASSERT_TRUE(fetch_scene(session));
    auto seen = peer.take();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, classroom("ink/" + OBJECT_TEXT));
    // A read carries no body, and so no lease fields either.
    EXPECT_EQ(seen[0].body, "");
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].path, classroom("scene"));
}

TEST_F(Wire, AWebLinkIsItsManifestWithoutADownload) {
    const std::string manifest = R"({"kind":"web_link","url":"https://example.org/"})";
    peer.answer_next(manifest);
    auto content = fetch_material_content(session, INSTANCE_TEXT);
    ASSERT_TRUE(content) << content.error();
    // Compared as parsed values, so spacing in the text does not matter.
    EXPECT_EQ(content->manifest, Json::parse(manifest));
    EXPECT_TRUE(content->bytes.empty());
    auto seen = peer.take();
    ASSERT_EQ(seen.size(), 1u) << "no read grant and no file";
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, classroom("materials/" + INSTANCE_TEXT + "/manifest"));

    // The picture read knows no web link.
    peer.answer_next(manifest);
    auto image = fetch_material_image(session, INSTANCE_TEXT);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), "当前预览仅支持图片");
    // The recording was emptied above, so this one request is the manifest read of the picture
    // call: the kind is refused before any file is asked for.
    EXPECT_EQ(peer.take().size(), 1u);
}

TEST_F(Wire, BadIdsEndTheRequestBeforeAnythingIsSent) {
    // Changed copies leave the fixture's session valid for the cases where the instance id is the
    // bad part.
    SessionClient bad_session = session;
    // Ends in a well-formed id, so the text must be checked as a whole; sent as it is, it would
    // climb out of the classroom's path.
    bad_session.session_id = "../" + SESSION;
    SessionClient bad_tenant = session;
    bad_tenant.tenant = "school";
    const struct {
        const char* name;
        // Takes no argument, since each case captures the good or the altered client itself.
        std::function<core::Result<Json>()> send;
        const char* error;
    } cases[] = {
        {"page of a bad instance", [&] { return set_material_page(session, "page/../x", "1", "p", Json::object()); },
         "素材实例编号无效"},
        {"content of a bad instance",
         [&]() -> core::Result<Json> {
             // The content result has another type, so its error is passed on inside a Json result
             // to fit the table. The manifest is returned only on an unexpected success, which the
             // loop then reports.
             auto c = fetch_material_content(session, "x");
             if (!c) return core::fail(std::move(c.error()));
             return c->manifest;
         },
         "素材实例编号无效"},
        {"image of a bad instance",
         [&]() -> core::Result<Json> {
             // An empty id must be refused like a malformed one; otherwise the path would hold an
             // empty segment.
             auto c = fetch_material_image(session, "");
             if (!c) return core::fail(std::move(c.error()));
             return Json(*c);
         },
         "素材实例编号无效"},
        {"move in a bad session", [&] { return move_object(bad_session, ObjectKind::Material, OBJECT, "1", {}); },
         "课堂编号无效"},
        {"ink in a bad session", [&] { return post_with_lease(bad_session, "ink", Json::object()); }, "课堂编号无效"},
        {"playback in a bad session", [&] { return set_playback(bad_session, OBJECT, "1", true, 0); }, "课堂编号无效"},
        {"scene of a bad session", [&] { return fetch_scene(bad_session); }, "课堂编号无效"},
        {"remove for a bad tenant", [&] { return remove_object(bad_tenant, ObjectKind::Material, OBJECT, "1"); },
         "机构编号无效"},
        {"page for a bad tenant", [&] { return set_material_page(bad_tenant, INSTANCE_TEXT, "1", "p", {}); },
         "机构编号无效"},
    };
    for (const auto& c : cases) {
        auto r = c.send();
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
    // Checked once after all cases: a single request from any of them would be left in the
    // recording.
    EXPECT_TRUE(peer.take().empty());
}

}  // namespace
