// The room view's pure rules, as tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "workspace/room/rules.hpp"

namespace {

using control::Json;
using control::room::RoomState;
namespace room = workspace::room;

// Builds a new value on every call, so a case can edit its copy while the other argument keeps the
// baseline. p1 sits at index 0 and p2 at index 1; the changes below reach the bindings by these
// positions, so reordering them would swap the meaning of "own" and "other's".
Json plan() {
    return Json::parse(R"({"mediaEpoch":"3","provider":"trtc","providerRoomId":"r1","status":"ready",
        "bindings":[{"participantId":"p1","vendorUserId":"u1","publishAudio":true},
                    {"participantId":"p2","vendorUserId":"u2","publishAudio":false}]})");
}

TEST(MediaBinding, OnlyThePlanHeadAndTheOwnBindingCount) {
    // A row changes one thing in a copy of the plan and names the participant whose point of view
    // counts. The same edit can give either answer: it matters when it hits that participant's
    // binding and is ignored when it hits another's.
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
        const char* participant;
        bool unchanged;
    };
    const Case cases[] = {
        {"same plan", [](Json&) {}, "p1", true},
        {"epoch", [](Json& p) { p["mediaEpoch"] = "4"; }, "p1", false},
        {"provider", [](Json& p) { p["provider"] = "other"; }, "p1", false},
        {"room", [](Json& p) { p["providerRoomId"] = "r2"; }, "p1", false},
        {"status", [](Json& p) { p["status"] = "closed"; }, "p1", false},
        {"own binding", [](Json& p) { p["bindings"][0]["publishAudio"] = false; }, "p1", false},
        {"other's binding", [](Json& p) { p["bindings"][1]["publishAudio"] = true; }, "p1", true},
        {"own binding removed", [](Json& p) { p["bindings"].erase(0); }, "p1", false},
        {"absent in both", [](Json& p) { p["bindings"][1]["publishAudio"] = true; }, "p9", true},
        {"binding keys reordered", [](Json& p) {
             // Holds the same three members and values as the baseline binding, in another order.
             // A comparison of the serialized text could report a change here.
             p["bindings"][0] = Json::parse(R"({"publishAudio":true,"vendorUserId":"u1","participantId":"p1"})");
         }, "p1", true},
        {"no plan at all", [](Json& p) { p = Json(); }, "p1", false},
    };
    for (const auto& c : cases) {
        // A new baseline for every row, so the edits do not add up from one case to the next.
        Json b = plan();
        c.change(b);
        EXPECT_EQ(room::media_binding_unchanged(plan(), b, Json(c.participant)), c.unchanged) << c.what;
        // The answer must not depend on which plan is the older one. With the arguments swapped,
        // "own binding removed" becomes a binding added and "no plan at all" becomes a plan
        // arriving, and both still count as a change.
        EXPECT_EQ(room::media_binding_unchanged(b, plan(), Json(c.participant)), c.unchanged) << c.what << " (swapped)";
    }
    // Two missing plans are equal, whereas a missing plan against a real one is a change, as the
    // last row of the table shows.
    EXPECT_TRUE(room::media_binding_unchanged(Json(), Json(), Json("p1")));
}

// The value must match exactly: "Advanced" with a capital is handled like "basic" or an empty
// value. For those, the development setting turns the refusal into a join with a warning notice;
// for "advanced" it makes no difference.
TEST(RoomProtection, OnlyAdvancedJoinsWithoutTheDevelopmentSetting) {
    struct Case {
        const char* protection;
        bool development;
        bool join;
        // An empty text means that no notice is expected. The join with a warning differs from the
        // clean one by this field alone, so both fields are checked below.
        std::string_view notice;
    };
    const Case cases[] = {
        {"advanced", false, true, ""},
        {"advanced", true, true, ""},
        {"basic", false, false, room::texts::UNPROTECTED_REFUSED},
        {"", false, false, room::texts::UNPROTECTED_REFUSED},
        {"Advanced", false, false, room::texts::UNPROTECTED_REFUSED},
        {"basic", true, true, room::texts::UNVERIFIED_PROTECTION},
        {"", true, true, room::texts::UNVERIFIED_PROTECTION},
    };
    for (const auto& c : cases) {
        auto check = room::check_room_protection(c.protection, c.development);
        EXPECT_EQ(check.join, c.join) << c.protection << " " << c.development;
        EXPECT_EQ(check.notice, c.notice) << c.protection << " " << c.development;
    }
}

// Five bindings face four participants: c is bound but has no entry, and "gone" has an entry with
// the status "left". The teacher's canWriteBoard is false on purpose for the ink test, and b lacks
// the publishing flags, which the payload test needs. The versions all differ, so a version taken
// from the wrong participant shows up.
Json snapshot() {
    return Json::parse(R"({
      "session":{"id":"s1","status":"live"},
      "mediaPlan":{"bindings":[{"participantId":"t","vendorUserId":"ut"},{"participantId":"a","vendorUserId":"ua"},
                               {"participantId":"b","vendorUserId":"ub"},{"participantId":"c","vendorUserId":"uc"},
                               {"participantId":"gone","vendorUserId":"ug"}]},
      "participants":[
        {"id":"t","role":"teacher","status":"present","version":"7","canWriteBoard":false},
        {"id":"a","role":"student","status":"present","version":"3","canWriteBoard":true,
         "canPublishAudio":true,"canPublishVideo":false,"canShareScreen":false,"canEditMaterials":true},
        {"id":"b","role":"student","status":"present","version":"2","canWriteBoard":false},
        {"id":"gone","role":"student","status":"left","version":"5","canWriteBoard":true}]})");
}

// The lookup goes from the vendor user to its binding, from there to the participant, and then
// checks presence and the right to write. For "ua" it finds the binding of a, then a's entry with
// canWriteBoard true, and gives a with version 3. A break at any step gives no sender.
TEST(InkSender, ThePlanBindsAPresentWriter) {
    struct Case {
        const char* user;
        // Without a participant no sender is expected, and the version in that row is not
        // compared.
        std::optional<std::string> participant;
        std::uint64_t version;
    };
    const Case cases[] = {
        {"ut", "t", 7},            // the teacher always writes
        {"ua", "a", 3},            // allowed to write
        {"ub", std::nullopt, 0},   // present but not allowed
        {"uc", std::nullopt, 0},   // bound but not in the roster
        {"ug", std::nullopt, 0},   // left the room
        {"ux", std::nullopt, 0},   // not bound at all
        {"", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        auto sender = room::ink_sender(snapshot(), c.user);
        // Must be an ASSERT: once both sides agree, a sender that exists guarantees that
        // c.participant holds a value, which the lines below dereference.
        ASSERT_EQ(sender.has_value(), c.participant.has_value()) << c.user;
        if (!sender) continue;
        EXPECT_EQ(sender->participant_id, *c.participant) << c.user;
        EXPECT_EQ(sender->version, c.version) << c.user;
    }
    Json forged = snapshot();
    forged["mediaPlan"]["bindings"][2]["vendorUserId"] = "ua";  // a second binding of the same user comes later
    // The first binding in plan order wins. b may not write, so letting the later binding replace
    // the earlier one would leave this user without a sender.
    EXPECT_EQ(room::ink_sender(forged, "ua")->participant_id, "a");
}

TEST(PermissionsPayload, CarriesAllFiveSwitchesWithTheNamedOneChanged) {
    // a starts with the board right, so false is a real change. The other four values must come
    // from the snapshot as they are: audio and materials true, video and screen false. The switch
    // is named here by its snapshot field, while the call for b uses the payload name "audio";
    // both forms are accepted.
    auto payload = room::permissions_payload(snapshot(), Json("a"), "canWriteBoard", false);
    ASSERT_TRUE(payload);
    EXPECT_EQ(*payload, Json::parse(R"({"participantId":"a","audio":true,"video":false,"screen":false,
                                        "board":false,"materials":true})"));
    // Rights the snapshot does not name go as null, never as a revoking false.
    EXPECT_EQ(*room::permissions_payload(snapshot(), Json("b"), "audio", true),
              Json::parse(R"({"participantId":"b","audio":true,"video":null,"screen":null,"board":false,
                              "materials":null})"));
    // An unknown participant, an unknown switch and a missing snapshot each give no payload at
    // all, rather than one that is partly filled.
    EXPECT_FALSE(room::permissions_payload(snapshot(), Json("nobody"), "board", true));
    EXPECT_FALSE(room::permissions_payload(snapshot(), Json("a"), "canFly", true));
    EXPECT_FALSE(room::permissions_payload(Json(), Json("a"), "board", true));
}

// The first row meets every condition and each later row breaks exactly one, so a failure points
// at the condition that was dropped.
TEST(PermissionButton, OnlyAConnectedIdleTeacherForAPresentStudent) {
    RoomState teacher;
    teacher.connected = true;
    teacher.snapshot = snapshot();
    // The viewer's role is read from here and not from the roster in the snapshot. In the "student
    // viewer" row the roster still lists t as a teacher, yet no button is expected.
    teacher.participant = Json::parse(R"({"id":"t","role":"teacher"})");
    // The row is judged by its own fields. In the "row left" case the snapshot still has a as
    // present, and the changed row alone withdraws the button.
    const Json student = Json::parse(R"({"id":"a","role":"student","status":"present"})");
    struct Case {
        const char* what;
        std::function<void(RoomState&, Json&)> change;
        bool offers;
    };
    const Case cases[] = {
        {"teacher, present student", [](RoomState&, Json&) {}, true},
        {"student viewer", [](RoomState& s, Json&) { s.participant["role"] = "student"; }, false},
        {"not connected", [](RoomState& s, Json&) { s.connected = false; }, false},
        {"command pending", [](RoomState& s, Json&) { s.command_pending = true; }, false},
        {"class ended", [](RoomState& s, Json&) { s.snapshot["session"]["status"] = "ended"; }, false},
        {"row is a teacher", [](RoomState&, Json& r) { r["role"] = "teacher"; }, false},
        {"row left", [](RoomState&, Json& r) { r["status"] = "left"; }, false},
    };
    for (const auto& c : cases) {
        // Both values are copied because the changes write into them; the shared teacher and
        // student must stay intact for the next case.
        RoomState s = teacher;
        Json row = student;
        c.change(s, row);
        EXPECT_EQ(room::offers_permission_button(s, row), c.offers) << c.what;
    }
}

// The rule looks at a transition, not at one state: a command was pending before, none is pending
// after, no notice came with it, and the field still holds the text that was sent. Clearing in any
// other case would lose text the user has typed or may want to send again.
TEST(ChatField, EmptiedOnlyAfterASuccessfulSendOfTheSameText) {
    RoomState pending;
    pending.command_pending = true;
    RoomState done;
    RoomState refused;
    // This notice is the sole difference between refused and done, so it is what tells a failed
    // send from a successful one.
    refused.notice = "消息太长";
    struct Case {
        const char* what;
        // References to the states declared above, which outlive the table. Using done on both
        // sides gives the row in which nothing was pending.
        const RoomState& before;
        const RoomState& after;
        // Empty when the command that finished was not a chat message. The field is then left
        // alone, whatever the states say.
        std::optional<std::string> sent;
        const char* field;
        bool clears;
    };
    const Case cases[] = {
        {"sent, field unchanged", pending, done, "你好", "你好", true},
        {"sent, field edited since", pending, done, "你好", "你好吗", false},
        {"refused", pending, refused, "你好", "你好", false},
        {"no chat pending", pending, done, std::nullopt, "", false},
        {"command still pending", pending, pending, "你好", "你好", false},
        {"nothing was pending", done, done, "你好", "你好", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(room::clears_chat_field(c.before, c.after, c.sent, c.field), c.clears) << c.what;
}

TEST(Panels, AtMostOneAndTheSameToggleCloses) {
    using P = room::RoomPanel;
    // The table is complete: three open values (none, Members, Chat) times two toggles give its
    // six rows. Toggling the open panel closes it, and any other toggle replaces what was open, so
    // two panels can never show together.
    struct Case {
        std::optional<P> open;
        P toggle;
        std::optional<P> after;
    };
    const Case cases[] = {
        {std::nullopt, P::Members, P::Members}, {std::nullopt, P::Chat, P::Chat},
        {P::Members, P::Chat, P::Chat},         {P::Chat, P::Members, P::Members},
        {P::Members, P::Members, std::nullopt}, {P::Chat, P::Chat, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(room::toggle_panel(c.open, c.toggle), c.after);
}

TEST(InkPreviewList, EqualFieldByFieldAndNaNNeverEqual) {
    scene::InkPreview base;
    base.points = {{1, 2}, {3, 4}};
    base.media_epoch = 2;
    base.sequence = 5;
    base.color = 0xff0000;
    base.width = 3;
    const scene::Rect frame{10, 20, 300, 200};
    using List = std::vector<std::pair<scene::InkPreview, scene::Rect>>;
    // The reference list with one entry; every case compares it with a copy in which a single
    // field differs.
    const List a{{base, frame}};
    struct Case {
        const char* what;
        std::function<void(scene::InkPreview&, scene::Rect&)> change;
        bool equal;
    };
    const Case cases[] = {
        {"same", [](auto&, auto&) {}, true},
        {"a point moved", [](auto& p, auto&) { p.points[1].y = 4.5f; }, false},
        {"a point more", [](auto& p, auto&) { p.points.push_back({5, 6}); }, false},
        {"sequence", [](auto& p, auto&) { p.sequence = 6; }, false},
        {"finished", [](auto& p, auto&) { p.finished = true; }, false},
        {"page present on one side", [](auto& p, auto&) { p.page_id = scene::Id{}; }, false},
        {"colour", [](auto& p, auto&) { p.color = 1; }, false},
        {"target frame", [](auto&, auto& r) { r.width = 301; }, false},
    };
    for (const auto& c : cases) {
        List b = a;
        // A change gets both halves of the pair, because the target frame counts as much as the
        // preview: a width of 301 instead of 300 already makes the lists differ.
        c.change(b[0].first, b[0].second);
        EXPECT_EQ(room::list_equal(a, b, 1), c.equal) << c.what;
    }
    // As numbers, not as bits.
    List zero = a, negative_zero = a;
    zero[0].first.points[0].x = 0.0f;
    // Negative zero has a different bit pattern from zero but is equal as a number, so a bytewise
    // comparison would fail here.
    negative_zero[0].first.points[0].x = -0.0f;
    EXPECT_TRUE(room::list_equal(zero, negative_zero, 1));
    List nan = a;
    nan[0].first.points[0].x = std::nanf("");
    // The same object is passed twice on purpose. A shortcut that takes identical addresses or
    // identical bytes as equal would return true, but NaN is not equal even to itself.
    EXPECT_FALSE(room::list_equal(nan, nan, 1));
    // Lists of different length are unequal; the missing entry must not be read.
    EXPECT_FALSE(room::list_equal(a, {}, 1));
}

}  // namespace

namespace {

// There are three outcomes: send, refuse with an error text, or do nothing. Blank text and a state
// that cannot send fall into the last one, with send false and no error.
TEST(ChatSend, SilentWhenBlankOrBusyAndCountsCharactersNotBytes) {
    RoomState live;
    live.connected = true;
    live.snapshot = Json::parse(R"({"session":{"status":"active"}})");
    // busy, ended and away each differ from live in one field, so each of the three conditions is
    // tested alone.
    RoomState busy = live;
    busy.command_pending = true;
    RoomState ended = live;
    ended.snapshot["session"]["status"] = "ended";
    RoomState away = live;
    away.connected = false;
    std::string han4000;
    // Gives 4000 characters in 12000 bytes. This text must pass, while one more character, even a
    // single-byte one, must not; a limit on bytes would refuse both.
    for (int i = 0; i < 4000; ++i) han4000 += "字";
    struct Case {
        const char* what;
        const RoomState& state;
        // The length is taken from the text as typed: 4000 characters plus one trailing space
        // count as 4001 and are too long, although trimming would bring them back within the
        // limit.
        std::string text;
        bool send;
        bool too_long;
    };
    const Case cases[] = {
        {"plain", live, "大家好", true, false},
        {"kept with its spaces", live, "  hi \n", true, false},
        {"spaces and breaks only", live, " \n\t ", false, false},
        {"ideographic space and no-break space only", live, "\u3000\u00a0\u2028", false, false},
        {"empty", live, "", false, false},
        {"4000 characters of 3 bytes", live, han4000, true, false},
        {"4001 characters", live, han4000 + "a", false, true},
        {"4001 with white space at the ends", live, han4000 + " ", false, true},
        {"busy", busy, "hi", false, false},
        {"ended", ended, "hi", false, false},
        {"not connected", away, "hi", false, false},
    };
    for (const auto& c : cases) {
        auto d = room::chat_send_check(c.state, c.text);
        EXPECT_EQ(d.send, c.send) << c.what;
        // Checked apart from send, because send is false both for a silent refusal and for one
        // with a message.
        EXPECT_EQ(d.error.has_value(), c.too_long) << c.what;
        if (d.error) {
            EXPECT_EQ(*d.error, room::texts::CHAT_TOO_LONG);
        }
    }
}

}  // namespace

namespace {

TEST(ChatRow, OwnOnlyForTheSameJsonValue) {
    // A message without a sender is treated like one whose sender is null, so it matches an own id
    // that is null.
    const Json missing = Json::object();
    struct Case {
        const char* what;
        Json message;
        Json own;
        // Values must agree in kind as well as in content: the text "17", the integer 17 and the
        // float 17.0 are three different ids. How an integer is stored does not matter, so signed
        // and unsigned 17 match. A stored -1 must still not match the largest unsigned value,
        // which is what it would become if it were simply converted.
        bool own_row;
    };
    const Json from_text = Json{{"senderParticipantId", "17"}};
    const Case cases[] = {
        {"same text", from_text, "17", true},
        {"the digits as a number", Json{{"senderParticipantId", 17}}, "17", false},
        {"another text", from_text, "18", false},
        {"no sender, no own id", missing, nullptr, true},
        {"no sender, an own id", missing, "17", false},
        {"a null sender, no own id", Json{{"senderParticipantId", nullptr}}, nullptr, true},
        {"a sender, no own id", from_text, nullptr, false},
        {"equal booleans", Json{{"senderParticipantId", true}}, true, true},
        {"a boolean and a number", Json{{"senderParticipantId", true}}, 1, false},
        {"signed and unsigned storage", Json{{"senderParticipantId", std::int64_t{17}}}, std::uint64_t{17}, true},
        {"a negative and a large unsigned", Json{{"senderParticipantId", std::int64_t{-1}}},
         std::numeric_limits<std::uint64_t>::max(), false},
        {"an integer and a float", Json{{"senderParticipantId", 17}}, 17.0, false},
        {"equal floats", Json{{"senderParticipantId", 1.5}}, 1.5, true},
        {"an object with one key more", Json{{"senderParticipantId", Json{{"a", 1}}}}, Json{{"a", 1}, {"b", nullptr}},
         false},
        {"equal objects", Json{{"senderParticipantId", Json{{"a", "x"}}}}, Json{{"a", "x"}}, true},
        {"a message that is no object", Json::array({"17"}), nullptr, true},
    };
    for (const auto& c : cases) EXPECT_EQ(room::is_own_message(c.message, c.own), c.own_row) << c.what;
}

}  // namespace
