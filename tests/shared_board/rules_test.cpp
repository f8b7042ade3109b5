// The lenient readings of the room state: permissions through a lost connection,
// publishers, the first present student and the reading identity.
#include <gtest/gtest.h>

#include "workspace/cloud_scene/rules.hpp"

namespace {

using namespace workspace::cloud_scene;

// Both texts parse as UUIDs, so a row that uses them is turned down for its status or role, not
// for its id. Malformed ids are written out where a case needs one.
const std::string P1 = "00000000-0000-4000-8000-000000000001";
const std::string P2 = "00000000-0000-4000-8000-000000000002";

TEST(Grants, ALostConnectionIsNotALostPermission) {
    const Json may = {{"canEditMaterials", true}, {"canWriteBoard", true}};
    const Json may_not = {{"canEditMaterials", false}, {"canWriteBoard", false}};
    // The first four values after the name are the inputs: the grants held until now, whether
    // there is a connection, whether this is the teacher, and the participant's own row. The last
    // four are the expected result.
    struct Case {
        const char* name;
        Grants before;
        bool client;
        bool teacher;
        Json me;
        // A drop needs a grant held before, a connection, and no grant now. With both held before
        // and only canEditMaterials left, editable stays true and drop_layout false, while draw
        // turns false and drop_ink true.
        bool editable, draw, drop_layout, drop_ink;
    } cases[] = {
        {"granted", {}, true, false, may, true, true, false, false},
        {"the text \"true\" is not a grant", {}, true, false, {{"canEditMaterials", "true"}}, false, false, false,
         false},
        {"a teacher edits without the flag", {}, true, true, Json::object(), true, false, false, false},
        {"connection lost: read-only, nothing dropped", {true, true}, false, false, may_not, false, false, false,
         false},
        {"connection lost for a teacher", {true, false}, false, true, Json::object(), false, false, false, false},
        {"withdrawn while connected: dropped", {true, true}, true, false, may_not, false, false, true, true},
        {"only drawing withdrawn", {true, true}, true, false, {{"canEditMaterials", true}}, true, false, false, true},
    };
    for (const auto& c : cases) {
        auto g = take_grants(c.before, c.client, c.teacher, c.me);
        EXPECT_EQ(g.editable, c.editable) << c.name;
        EXPECT_EQ(g.can_write_board, c.draw) << c.name;
        EXPECT_EQ(g.drop_layout, c.drop_layout) << c.name;
        EXPECT_EQ(g.drop_ink, c.drop_ink) << c.name;
    }
    // Through an outage the grants are kept, so that a withdrawal seen after the
    // re-join still drops what was unsaved.
    auto lost = take_grants({true, true}, false, false, Json());
    EXPECT_TRUE(lost.grants.edit);
    // The outage's result is fed back in as the earlier grants. Had it come back empty, may_not
    // would look like a permission never held, and nothing would be dropped.
    auto back = take_grants(lost.grants, true, false, may_not);
    EXPECT_TRUE(back.drop_layout);
}

TEST(Publishers, BindingsOfPresentPublishingParticipants) {
    const Json participants = Json::array({
        {{"id", P1}, {"status", "present"}, {"canPublishVideo", true}},
        {{"id", P2}, {"status", "left"}, {"canPublishVideo", true}},
    });
    // Of the four bindings, P2's falls away because that participant has left, and "bad" belongs
    // to nobody in the list. Both P1 rows count, the second replacing u1 with u1b, so one entry
    // remains.
    const Json plan = {{"providerRoomId", "room-1"},
                       {"bindings", Json::array({{{"participantId", P1}, {"vendorUserId", "u1"}},
                                                 {{"participantId", P2}, {"vendorUserId", "u2"}},
                                                 {{"participantId", "bad"}, {"vendorUserId", "u3"}},
                                                 {{"participantId", P1}, {"vendorUserId", "u1b"}}})}};
    auto map = live_video_publishers(participants, plan);
    // This has to stop the test on failure, since the next check dereferences begin().
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.begin()->second, (std::pair<std::string, std::string>{"room-1", "u1b"})) << "a later binding wins";
    Json empty_room = plan;
    empty_room["providerRoomId"] = "";
    EXPECT_TRUE(live_video_publishers(participants, empty_room).empty());
    // Participants that are not an array give an empty result, not an error.
    EXPECT_TRUE(live_video_publishers(Json::object(), plan).empty());
}

TEST(Roster, FirstPresentStudentAndReadingIdentity) {
    EXPECT_EQ(first_present_student(Json::array({{{"id", "x"}, {"role", "student"}, {"status", "present"}},
                                                 {{"id", P2}, {"role", "student"}, {"status", "present"}}})),
              std::nullopt)
        << "the first match decides, even with a malformed id";
    // Status is part of the match, so P1, who has left, is passed over and the search goes on to
    // P2. An id is parsed only once its row has matched.
    EXPECT_EQ(first_present_student(Json::array({{{"id", P1}, {"role", "student"}, {"status", "left"}},
                                                 {{"id", P2}, {"role", "student"}, {"status", "present"}}})),
              *core::Uuid::parse(P2));

    const Json me = {{"id", P1}, {"version", "3"}};
    struct Case {
        // The whole text must be a number: one trailing letter spoils "12a", and the 21-digit term
        // is larger than 64 bits can hold.
        std::string term;
        bool reads;
    } terms[] = {{"+12", true}, {"12", true}, {"-1", false}, {"", false}, {"12a", false},
                 {"123456789012345678901", false}};
    for (const auto& c : terms) EXPECT_EQ(reading_identity(me, P2, c.term).has_value(), c.reads) << c.term;
    auto id = reading_identity(me, P2, "+12");
    EXPECT_EQ(id->lease_term, 12u);
    EXPECT_EQ(id->participant_version, 3u);
    EXPECT_FALSE(reading_identity(me, "not-a-uuid", "1"));
    // This differs from the row read above only in the type of the version, the number 3 in place
    // of the text "3".
    EXPECT_FALSE(reading_identity(Json{{"id", P1}, {"version", 3}}, P2, "1")) << "a version must be text";
}

TEST(Strokes, ParentIdReading) {
    const auto known = *core::Uuid::parse(P1);
    // An id that is already known wins, although the JSON names another parent. The JSON is
    // consulted only when there is none, and a wrong type, malformed text or missing member then
    // gives no parent.
    EXPECT_EQ(stroke_parent_id(known, Json{{"parentId", P2}}), known);
    EXPECT_EQ(stroke_parent_id(std::nullopt, Json{{"parentId", P2}}), *core::Uuid::parse(P2));
    EXPECT_EQ(stroke_parent_id(std::nullopt, Json{{"parentId", 5}}), std::nullopt);
    EXPECT_EQ(stroke_parent_id(std::nullopt, Json{{"parentId", "zz"}}), std::nullopt);
    EXPECT_EQ(stroke_parent_id(std::nullopt, Json::object()), std::nullopt);
    // The comparison is strict, so 5 against "5" is false, and text that is not a number never
    // exceeds, even against 0.
    EXPECT_TRUE(revision_text_exceeds(4, "+5"));
    EXPECT_FALSE(revision_text_exceeds(5, "5"));
    EXPECT_FALSE(revision_text_exceeds(0, "x"));
}

}  // namespace

namespace {

TEST(LiveViews, TheSenderComesFromTheCallLayerNeverFromThePayload) {
    const auto connection = *core::Uuid::parse("00000000-0000-4000-8000-0000000000cc");
    const Json participants = Json::array({{{"id", P1}, {"status", "present"}, {"version", "4"}},
                                           {{"id", P2}, {"status", "left"}, {"version", "2"}}});
    const Json plan = {{"bindings", Json::array({{{"participantId", P1}, {"vendorUserId", "u1"}},
                                                 {{"participantId", P2}, {"vendorUserId", "u2"}}})}};
    // The call layer's user id leads through the binding to P1, and P1's present row supplies the
    // version, "4" read as 4. The connection and the lease term 9 are passed through unchanged.
    auto sender = live_view_sender("u1", connection, 9, participants, plan);
    ASSERT_TRUE(sender);
    EXPECT_EQ(sender->participant_id, *core::Uuid::parse(P1));
    EXPECT_EQ(sender->participant_version, 4u);
    EXPECT_EQ(sender->connection_id, connection);
    EXPECT_EQ(sender->lease_term, 9u);
    // The binding for u2 exists, but a binding alone is not enough: its participant must also be
    // present.
    EXPECT_FALSE(live_view_sender("u2", connection, 9, participants, plan)) << "not present";
    EXPECT_FALSE(live_view_sender("u3", connection, 9, participants, plan)) << "no binding";
    EXPECT_FALSE(live_view_sender("", connection, 9, participants, plan));
    // The binding for u1 is still found here, but without a participant list nobody can be shown
    // to be present.
    EXPECT_FALSE(live_view_sender("u1", connection, 9, Json::object(), plan));
}

}  // namespace
