// The worker's pure parts, the command, grant checks, shared reading, shared history
// and the service clock, as tables.
#include <gtest/gtest.h>

#include <future>

#include "control/checks/checks.hpp"
#include "control/media/grant.hpp"
#include "control/pdf_view/pdf_view.hpp"
#include "control/room/room.hpp"
#include "control/scene/history.hpp"
#include "control/scene/scene.hpp"
#include "core/uuid.hpp"

namespace {

using control::Json;
using namespace control::room;

TEST(RoomSeq, ParsesDigitsWithOptionalPlusElseZero) {
    // Only a string counts, so the number 7 gives 0. The tenth value is one above the largest
    // 64-bit number and gives 0 instead of wrapping round. A caller cannot tell an unreadable
    // sequence from a real "0".
    const std::pair<Json, std::uint64_t> cases[] = {
        {"5", 5}, {"+7", 7}, {"-7", 0}, {"7a", 0}, {"", 0}, {"+", 0}, {7, 0}, {nullptr, 0},
        {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", 0}, {"00012", 12}};
    for (const auto& [value, expected] : cases) EXPECT_EQ(parse_room_seq(value), expected) << value.dump();
}

TEST(JsonEqual, IgnoresMemberOrderAndTreatsMissingAsNull) {
    // Json keeps members in the order they were added, as the command dumps further down show, so
    // the comparison has to look members up by name.
    EXPECT_TRUE(json_equal(Json::parse(R"({"a":1,"b":2})"), Json::parse(R"({"b":2,"a":1})")));
    EXPECT_TRUE(json_equal(Json::parse(R"({"a":1,"b":null})"), Json::parse(R"({"a":1})")));
    // An integer and a floating point number differ here even at the same value, which is stricter
    // than the JSON library's own comparison.
    EXPECT_FALSE(json_equal(Json::parse(R"({"x":180})"), Json::parse(R"({"x":180.0})")));
    EXPECT_FALSE(json_equal(Json("1"), Json(1)));
    EXPECT_FALSE(json_equal(Json::parse("[1,2]"), Json::parse("[2,1]")));
}

TEST(Upsert, ReplacesFirstMatchAppendsOtherwiseDropsOnNonArray) {
    Json list = Json::parse(R"([{"id":"a","v":1},{"id":"b","v":1},{"id":"a","v":9}])");
    // Two entries share the id "a". The first takes the new value and the later one keeps its 9,
    // so the search ends at the first match.
    upsert_by_key(list, Json::parse(R"({"id":"a","v":2})"), "id");
    EXPECT_EQ(list[0]["v"], 2);
    EXPECT_EQ(list[2]["v"], 9);
    upsert_by_key(list, Json::parse(R"({"id":"c"})"), "id");
    EXPECT_EQ(list.size(), 4u);
    Json keyless = Json::parse(R"([{"v":1}])");
    upsert_by_key(keyless, Json::parse(R"({"v":5})"), "id");  // both lack the key: they match
    EXPECT_EQ(keyless.size(), 1u);
    EXPECT_EQ(keyless[0]["v"], 5);
    // A value that is not a list stays as it is: the item is dropped and no list is made for it.
    Json not_list = nullptr;
    upsert_by_key(not_list, Json::parse(R"({"id":"a"})"), "id");
    EXPECT_TRUE(not_list.is_null());
}

// The version is derived from the sequence, so "6" comes with "v6". The sequence is passed as text
// because parse_room_seq reads nothing else, and the default session is the one in fresh().
Json event(std::string kind, Json payload, std::string seq, std::string session = "S") {
    Json e = Json::object();
    e["classSessionId"] = session;
    e["roomSeq"] = seq;
    e["roomVersion"] = "v" + seq;
    e["kind"] = kind;
    e["payload"] = payload;
    return e;
}

// The starting point of the event tests: sequence 5, so the first event that can apply is 6. The
// own participant is stored twice, as s.participant and as the second entry of the list, and an
// update has to find the right place.
RoomState fresh() {
    RoomState s;
    s.snapshot = Json::parse(R"({"session":{"id":"S","roomSeq":"5","version":"v5"},"participants":[{"id":"p1"},{"id":"me"}]})");
    s.participant = Json::parse(R"({"id":"me","canWriteBoard":false})");
    return s;
}

// A null cursor leaves nextCursor out of the message altogether; with the default, a message moves
// the stored cursor to "c9".
Json message(std::vector<Json> events, Json cursor = "c9") {
    Json m = Json::object();
    m["type"] = "events";
    m["events"] = Json::array();
    for (auto& e : events) m["events"].push_back(e);
    if (!cursor.is_null()) m["nextCursor"] = cursor;
    return m;
}

TEST(ApplyEvents, FiltersBySessionAndRoomSeq) {
    // An event applies when its session is the state's own and its sequence is above 5. "7a"
    // parses to 0, which is not above 5, so an unreadable sequence is dropped by the same test as
    // an old one.
    struct Case { Json e; bool applied; } cases[] = {
        {event("hand.updated", Json::object(), "5"), false},
        {event("hand.updated", Json::object(), "6", "other"), false},
        {event("hand.updated", Json::object(), "6"), true},
        {event("hand.updated", Json::object(), "+7"), true},
        {event("hand.updated", Json::object(), "7a"), false},
    };
    for (auto& c : cases) {
        RoomState s = fresh();
        apply_events(s, message({c.e}));
        // Storing the cursor is one change and an applied event another, so 2 means that both
        // happened and 1 that only the cursor moved.
        EXPECT_EQ(s.change_count, c.applied ? 2u : 1u) << c.e.dump();
        // The sequence is kept in the event's own spelling: after "+7" the snapshot holds "+7",
        // not "7".
        EXPECT_EQ(s.snapshot["session"]["roomSeq"], c.applied ? c.e["roomSeq"] : Json("5"));
        // The cursor moves on even when the event was filtered out.
        EXPECT_EQ(s.snapshot["cursor"], "c9");
    }
    // Without an "events" array only the cursor is stored, as one change.
    for (Json events : {Json(nullptr), Json("x"), Json::object()}) {
        RoomState s = fresh();
        Json m = message({}, "c10");
        m["events"] = events;
        // The result tells whether the scene has to be loaded again, and without an event list
        // there is no reason to.
        EXPECT_FALSE(apply_events(s, m)) << events.dump();
        EXPECT_EQ(s.change_count, 1u) << events.dump();
        EXPECT_EQ(s.snapshot["cursor"], "c10") << events.dump();
        EXPECT_EQ(s.snapshot["session"]["roomSeq"], "5") << events.dump();
    }
}

TEST(ApplyEvents, KindsUpdateTheirMembers) {
    RoomState s = fresh();
    // The sequences run 6, 7, 8, 4, 9. The 4 arrives after 8 and is stale, but the events behind
    // it must still be handled, as the ended session at 9 shows.
    bool scene = apply_events(
        s, message({event("participant.updated", Json::parse(R"({"id":"me","canWriteBoard":true})"), "6"),
                    event("participant.updated", Json::parse(R"({"id":"p1","x":1})"), "7"),
                    event("hand.updated", Json::parse(R"({"participantId":"p1","raised":true})"), "8"),
                    event("scene.changed", Json::object(), "4"),
                    event("session.updated", Json::parse(R"({"id":"S","status":"ended"})"), "9")},
                   nullptr));
    EXPECT_TRUE(scene);  // even though that event was stale
    // The payload's id is the own one, so the separate own record changes as well, not just the
    // list.
    EXPECT_EQ(s.participant["canWriteBoard"], true);
    // p1 is the first entry of the list in fresh(), and its update must land there instead of
    // being appended.
    EXPECT_EQ(s.snapshot["participants"][0]["x"], 1);
    EXPECT_TRUE(s.snapshot["hands"].is_null());  // no list to update
    EXPECT_EQ(s.snapshot["session"]["status"], "ended");
    // The session.updated payload carries neither sequence nor version, so both have to come from
    // the event around it and survive the payload's arrival.
    EXPECT_EQ(s.snapshot["session"]["roomSeq"], "9");
    EXPECT_EQ(s.snapshot["session"]["version"], "v9");
    EXPECT_TRUE(s.snapshot["cursor"].is_null());
    EXPECT_TRUE(is_session_ended(s));
}

TEST(ApplyEvents, ChatIsDedupedAndCappedAt500) {
    RoomState s = fresh();
    // Fills the chat exactly to its limit with the ids 0 to 499, so one more message has to push
    // one out.
    for (int i = 0; i < 500; ++i) s.chat.push_back(Json{{"id", std::to_string(i)}});
    // The id "3" is already there, so the list must not grow. Appending it would have pushed out
    // "0", which the next check on the front would show.
    apply_events(s, message({event("chat.created", Json{{"id", "3"}}, "6")}));
    EXPECT_EQ(s.chat.size(), 500u);
    EXPECT_EQ(s.chat.front()["id"], "0");
    apply_events(s, message({event("chat.created", Json{{"id", "new"}}, "7")}));
    EXPECT_EQ(s.chat.size(), 500u);
    // 501 messages are one too many, and the oldest, "0", goes.
    EXPECT_EQ(s.chat.front()["id"], "1");
    EXPECT_EQ(s.chat.back()["id"], "new");
}

// The teacher's wait after the student's re-join: the teacher's own re-join may have
// moved the version on.
TEST(RoomWaits, SessionVersionAtLeast) {
    // Versions compare as numbers, not as text: "10" is at least "9", and leading zeros do not
    // count. The last row is wider than 64 bits, so parsing into an integer would not do. Values
    // that are not numbers hold only when they are equal, as "v7" with "v7" or null with null.
    const struct {
        Json wanted, seen;
        bool holds;
    } cases[] = {
        {"7", "7", true},   {"7", "8", true},     {"7", "6", false},  {"9", "10", true},  {"10", "9", false},
        {"007", "7", true}, {"7", "0008", true},  {7, 8, true},       {8, 7, false},      {"7", Json(), false},
        {Json(), Json(), true}, {Json(), "1", false}, {"v7", "v8", false}, {"v7", "v7", true}, {"", "1", false},
        {"99999999999999999999999", "100000000000000000000000", true},
    };
    for (const auto& c : cases) {
        RoomState state;
        // A row with Json() as the seen value stores a null version, which satisfies only a wait
        // for null.
        state.snapshot = Json{{"session", Json{{"version", c.seen}}}};
        EXPECT_EQ(checks::when::session_version_at_least(c.wanted)(state), c.holds)
            << "wanted " << c.wanted.dump() << " seen " << c.seen.dump();
    }
}

// The room conditions of the self-tests read the state exactly: texts only as JSON
// strings, a fresh lease only while connected, exactly two participants.
TEST(RoomWaits, ConditionsReadTheStateExactly) {
    // The defaults describe a connected room with lease "2" and no command pending, so a row names
    // just what it changes. A condition given the old lease "1" then sees a fresh lease, and one
    // given "2" sees the old one.
    auto state = [](const char* snapshot, const char* scene = "{}", bool connected = true, std::string lease = "2",
                    bool pending = false, std::vector<Json> chat = {}) {
        RoomState s;
        s.snapshot = Json::parse(snapshot);
        s.scene = Json::parse(scene);
        s.connected = connected;
        s.lease_term = std::move(lease);
        s.command_pending = pending;
        s.chat = std::move(chat);
        return s;
    };
    namespace when = checks::when;
    // Near misses stand beside the rows that hold. Revisions compare as exact text, so "02" and
    // "3" both fail a wait for "2"; this differs from the session version, where a later one will
    // do. A reconnect needs the connection and a lease other than the old one together.
    const struct {
        const char* name;
        checks::RoomCondition condition;
        RoomState state;
        bool holds;
    } cases[] = {
        {"revision 2", when::scene_revision("2"), state("{}", R"({"revision":"2"})"), true},
        {"revision 2 as a number", when::scene_revision("2"), state("{}", R"({"revision":2})"), false},
        {"revision 2 with a leading zero", when::scene_revision("2"), state("{}", R"({"revision":"02"})"), false},
        {"revision on a scene list", when::scene_revision("1"), state("{}", R"([{"revision":"1"}])"), false},
        {"reconnected at 2", when::reconnected_at_revision("1", "2"), state("{}", R"({"revision":"2"})"), true},
        {"reconnected at 2, old lease", when::reconnected_at_revision("2", "2"), state("{}", R"({"revision":"2"})"),
         false},
        {"reconnected at 2, disconnected", when::reconnected_at_revision("1", "2"),
         state("{}", R"({"revision":"2"})", false), false},
        {"reconnected at 2, revision 3", when::reconnected_at_revision("1", "2"), state("{}", R"({"revision":"3"})"),
         false},
        {"reconnected", when::reconnected("1"), state("{}"), true},
        {"reconnected, old lease", when::reconnected("2"), state("{}"), false},
        {"reconnected, disconnected", when::reconnected("1"), state("{}", "{}", false), false},
        {"disconnected", when::disconnected(), state("{}", "{}", false), true},
        {"disconnected while connected", when::disconnected(), state("{}"), false},
        {"settled", when::command_settled(), state("{}"), true},
        {"settled while pending", when::command_settled(), state("{}", "{}", true, "2", true), false},
        {"hand raised", when::hand_raised(), state(R"({"hands":[{"raised":false},{"raised":true}]})"), true},
        {"hand raised as text", when::hand_raised(), state(R"({"hands":[{"raised":"true"}]})"), false},
        {"hands not a list", when::hand_raised(), state(R"({"hands":{"raised":true}})"), false},
        {"message present", when::message_present("m-1"), state("{}", "{}", true, "2", false, {Json{{"id", "m-1"}}}),
         true},
        {"message of another id", when::message_present("m-1"),
         state("{}", "{}", true, "2", false, {Json{{"id", "m-10"}}, Json{{"id", 1}}}), false},
        {"two participants", when::two_participants(), state(R"({"participants":[{},{}]})"), true},
        {"three participants", when::two_participants(), state(R"({"participants":[{},{},{}]})"), false},
        {"participants not a list", when::two_participants(), state(R"({"participants":{"a":1,"b":2}})"), false},
        {"class active", when::class_active(), state(R"({"session":{"status":"active"}})"), true},
        {"class active in capitals", when::class_active(), state(R"({"session":{"status":"Active"}})"), false},
        {"class active and settled", when::class_active_settled(), state(R"({"session":{"status":"active"}})"), true},
        {"class active, command pending", when::class_active_settled(),
         state(R"({"session":{"status":"active"}})", "{}", true, "2", true), false},
        {"session ended", when::session_ended(), state(R"({"session":{"status":"ended"}})"), true},
        {"session ended without a session", when::session_ended(), state("{}"), false},
    };
    // The conditions are plain callables on a state, so they can be tried here without a room or
    // any waiting.
    for (const auto& c : cases) EXPECT_EQ(c.condition(c.state), c.holds) << c.name;
}

// The wait on a room without a worker: a state that already holds is taken at the first
// poll; one that never holds fails after the polls with the session status (empty
// when there is none) and the last text.
TEST(RoomWaits, FirstPollAndTimeoutText) {
    // The client is needed to build the room handle. The state the waits look at is written by the
    // test itself, so nothing has to answer at this address.
    auto client = control::ControlClient::create("http://127.0.0.1:1");
    ASSERT_TRUE(client.has_value());
    // The status 7 is a number and reads as empty, just like a missing session, which leaves two
    // spaces in a row in the text.
    const struct {
        const char* snapshot;
        bool holds;
        const char* error;
    } cases[] = {
        {R"({"session":{"status":"active"}})", true, nullptr},
        {R"({"session":{"status":"active"}})", false, "课堂测试超时: active / 连接已断开"},
        {R"({"session":{"status":7}})", false, "课堂测试超时:  / 连接已断开"},
        {R"({})", false, "课堂测试超时:  / 连接已断开"},
    };
    for (const auto& c : cases) {
        auto shared = std::make_shared<RoomShared>();
        {
            // The write handle must be gone before the wait reads the state, so it lives in a
            // block of its own.
            auto s = shared->write();
            s->snapshot = Json::parse(c.snapshot);
            s->notice = "连接已断开";
        }
        RoomHandle room(*client, "t", shared, std::make_shared<CommandChannel>(),
                        std::make_shared<std::atomic<bool>>());
        int polls = 0;
        // The condition counts its calls and then gives the row's fixed result. The 3 is the
        // number of polls, so the failing rows end after three calls.
        auto r = checks::wait_for_room(
            room, [&](const RoomState&) { return ++polls, c.holds; }, 3);
        if (c.holds) {
            ASSERT_TRUE(r) << c.snapshot;
            EXPECT_EQ(polls, 1);
        } else {
            ASSERT_FALSE(r) << c.snapshot;
            EXPECT_EQ(r.error(), c.error);
            // The status in the message comes from a copy read after the third poll. A state that
            // began to hold just then still ends as a timeout.
            EXPECT_EQ(polls, 3) << "the last copy is not tested";
        }
    }
}

// The control run's lessons: written exactly, and a failure, not a wrapped date, when
// the last instant cannot be represented.
TEST(ControlRunSchedule, TimesFromTheLatestEndOrFail) {
    // Sets nothing but the end, the one lesson member these schedules depend on.
    auto lesson = [](std::string ends_at) {
        control::Lesson l;
        l.ends_at = std::move(ends_at);
        return l;
    };
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));  // 2027-01-15T08:00Z
    // 10:00 at +13:00 is 21:00 UTC the day before. The first lesson starts two hours later, at
    // 23:00, and lasts 45 minutes; the second starts two hours after that and lasts an hour. The
    // unreadable end is passed over.
    auto t = checks::schedule_texts({lesson("2030-01-01T10:00:00+13:00"), lesson("not a time")}, now);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->first_start, "2029-12-31T23:00:00+00:00");
    EXPECT_EQ(t->first_end, "2029-12-31T23:45:00+00:00");
    EXPECT_EQ(t->second_start, "2030-01-01T01:45:00+00:00");
    EXPECT_EQ(t->second_end, "2030-01-01T02:45:00+00:00");
    // With no readable end the clock is the base: 08:00 and two hours give 10:00.
    auto none = checks::schedule_texts({lesson("bad")}, now);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->first_start, "2027-01-15T10:00:00+00:00");

    // The base keeps its fraction to the nanosecond, from a lesson's end or from the clock.
    struct Fraction {
        // The latest of these ends is the base; when none can be read, the clock is used.
        std::vector<std::string> ends;
        // Added to the fixed clock, so that the row whose end cannot be read has a fraction to
        // keep.
        std::chrono::nanoseconds past_now;
        const char* first_start;
        const char* second_end;
    } fractions[] = {
        {{"2030-01-01T10:00:00.123456789+13:00"}, {}, "2029-12-31T23:00:00.123456789+00:00",
         "2030-01-01T02:45:00.123456789+00:00"},
        {{"2030-01-01T10:00:00.5+13:00", "2030-01-01T10:00:00.4999999999+13:00"}, {},
         "2029-12-31T23:00:00.500+00:00", "2030-01-01T02:45:00.500+00:00"},
        {{"2029-12-31T20:59:59.999999999Z", "2030-01-01T10:00:00.000001+13:00"}, {},
         "2029-12-31T23:00:00.000001+00:00", "2030-01-01T02:45:00.000001+00:00"},
        {{"bad"}, std::chrono::nanoseconds(1'250), "2027-01-15T10:00:00.000001250+00:00",
         "2027-01-15T13:45:00.000001250+00:00"},
    };
    // The fraction is written in groups of three digits, as few as hold it: .5 becomes .500 and
    // 1,250 nanoseconds become .000001250. In the second row .5 must win over .4999999999, whose
    // tenth digit is finer than a nanosecond.
    for (const auto& f : fractions) {
        std::vector<control::Lesson> list;
        for (const auto& e : f.ends) list.push_back(lesson(e));
        // The cast turns the sum into the clock's own time point type, which the function takes.
        // It keeps the 1,250 nanoseconds whole where the clock counts in nanoseconds.
        auto at = checks::schedule_texts(list, now + std::chrono::duration_cast<std::chrono::system_clock::duration>(f.past_now));
        ASSERT_TRUE(at) << f.ends.front();
        EXPECT_EQ(at->first_start, f.first_start) << f.ends.front();
        EXPECT_EQ(at->second_end, f.second_end) << f.ends.front();
    }

    // The second lesson ends 5 hours 45 minutes after the base, here at 23:45. A signed 64-bit
    // count of nanoseconds since 1970 ends shortly after 23:47 on that day.
    ASSERT_TRUE(checks::schedule_texts({lesson("2262-04-11T18:00:00Z")}, now)) << "the last instant still fits";
    // From 18:30 the last end would be 00:15 the next day, past the limit. The year 1600 lies
    // before the earliest instant such a count can hold. It is refused too, not passed over like
    // an unreadable end.
    for (const char* end : {"2262-04-11T18:30:00Z", "2263-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "1600-01-01T00:00:00Z"}) {
        auto r = checks::schedule_texts({lesson(end)}, now);
        ASSERT_FALSE(r) << end << " gave " << r->second_end;
        EXPECT_EQ(r.error(), "课次时间超出可表示的范围");
    }
}

// The readers of a join answer: a string each; versions are plain unsigned decimals with
// an optional "+", ids UUIDs.
TEST(JoinAnswerReaders, TextsVersionsAndIds) {
    // Two different failures are told apart: a value that is not a string counts as a missing
    // field, and a string that is not a plain number as an invalid version.
    struct Case {
        Json value;
        // No value means that the reader has to refuse the answer, and version_error then holds
        // the text to expect.
        std::optional<std::uint64_t> version;
        const char* version_error;
    } versions[] = {
        {"7", 7, nullptr},
        {"+7", 7, nullptr},
        {"18446744073709551615", 18446744073709551615ULL, nullptr},
        {"18446744073709551616", std::nullopt, "响应版本无效"},
        {"-1", std::nullopt, "响应版本无效"},
        {"", std::nullopt, "响应版本无效"},
        {"+", std::nullopt, "响应版本无效"},
        {"7 ", std::nullopt, "响应版本无效"},
        {7, std::nullopt, "测试响应缺少字段"},
        {nullptr, std::nullopt, "测试响应缺少字段"},
    };
    // Unlike parse_room_seq, which turns bad input into 0, this reader reports it. One above the
    // 64-bit limit is an error here, and so is a trailing space.
    for (const auto& c : versions) {
        auto v = checks::response_version(c.value);
        if (c.version) {
            ASSERT_TRUE(v) << c.value.dump();
            EXPECT_EQ(*v, *c.version);
        } else {
            ASSERT_FALSE(v) << c.value.dump();
            EXPECT_EQ(v.error(), c.version_error) << c.value.dump();
        }
    }
    // A random id has to come back in the same spelling, so that it can be compared with other
    // texts afterwards.
    const std::string id = core::Uuid::random().to_string();
    auto parsed = checks::response_id(Json(id));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->to_string(), id);
    // The same split as for versions: text that is no UUID is an invalid id, while a number counts
    // as a missing field.
    EXPECT_EQ(checks::response_id(Json("not-a-uuid")).error(), "响应编号无效");
    EXPECT_EQ(checks::response_id(Json(1)).error(), "测试响应缺少字段");
    EXPECT_EQ(checks::response_text(Json("3")).value(), "3");
    EXPECT_EQ(checks::response_text(Json(3)).error(), "测试响应缺少字段");
}

// The join body in the protocol's order, and the connection of a join answer: texts,
// or empty whatever else the answer holds.
TEST(JoinBody, KeysInOrderAndTheConnectionOfTheAnswer) {
    // The dumped text is compared instead of the values, so a change in the order of the members
    // fails here as well.
    EXPECT_EQ(control::room::session_join_body("d-1", "trtc", false).dump(),
              R"({"deviceId":"d-1","takeOver":false,"capabilities":{"provider":"trtc","audioTap":false,)"
              R"("screen":false,"video":true,"maxPublishers":2,"maxSubscriptions":2,"protocolVersion":"1.0"}})");
    // The lease term comes back exactly as sent, "+07" and not "7". A missing connection, one of
    // another type, numbers inside it and an answer that is itself a list all read as empty text,
    // without an error.
    const struct {
        const char* answer;
        const char* id;
        const char* term;
    } cases[] = {
        {R"({"connection":{"id":"c-1","leaseTerm":"+07"}})", "c-1", "+07"},
        {R"({})", "", ""},
        {R"({"connection":null})", "", ""},
        {R"({"connection":["c-1"]})", "", ""},
        {R"({"connection":{"id":1,"leaseTerm":7}})", "", ""},
        {R"([{"connection":{"id":"c-1"}}])", "", ""},
    };
    for (const auto& c : cases) {
        // Held as const, so the readers cannot add missing members to the answer while looking for
        // them.
        const Json answer = Json::parse(c.answer);
        EXPECT_EQ(control::room::answer_connection_id(answer), c.id) << c.answer;
        EXPECT_EQ(control::room::answer_lease_term(answer), c.term) << c.answer;
    }
}

// The lesson search matches id and status together, byte for byte.
TEST(ListSearches, LessonCancelled) {
    // Fills in just the two members that the search compares.
    auto lesson = [](std::string id, std::string status) {
        control::Lesson l;
        l.id = std::move(id);
        l.status = std::move(status);
        return l;
    };
    // The sixth row holds l1 twice, first scheduled and then cancelled, and must be found: the
    // search may not stop at the first lesson with the right id.
    struct Case {
        std::vector<control::Lesson> lessons;
        bool cancelled;
    } cases[] = {
        {{}, false},
        {{lesson("l1", "cancelled")}, true},
        {{lesson("l1", "Cancelled")}, false},
        {{lesson("l1", "scheduled")}, false},
        {{lesson("l2", "cancelled")}, false},
        {{lesson("l1", "scheduled"), lesson("l1", "cancelled")}, true},
        {{lesson("l2", "cancelled"), lesson("l1", "cancelled")}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(checks::lesson_cancelled(c.lessons, "l1"), c.cancelled) << c.lessons.size();
}

// A flood of updates for ever new participants: both lists stay at 1,000 entries; the
// oldest absent participant (and the hand of an absent one) goes first, then the oldest,
// and the own entry never, however old.
TEST(ApplyEvents, ParticipantsAndHandsAreCappedAt1000) {
    RoomState s = fresh();
    // The own entry is both the oldest and marked as left, so by the ordinary rule it would be the
    // first to go. The second entry is old as well but present.
    s.snapshot["participants"] = Json::array({Json{{"id", "me"}, {"status", "left"}},
                                              Json{{"id", "early"}, {"status", "present"}}});
    // Hands carry no status of their own. Whether a hand belongs to someone absent has to be
    // looked up among the participants.
    s.snapshot["hands"] = Json::array({Json{{"participantId", "me"}}, Json{{"participantId", "early"}}});
    // fresh() stands at 5, so 6 is the first sequence that applies. The counter runs on through
    // the whole test, because a repeated number would be dropped as stale.
    std::uint64_t seq = 6;
    // Sends one participant and that participant's hand in a single message. Elements of a braced
    // list are evaluated from left to right, so the participant gets the lower number; the other
    // way round, the second event would be stale.
    auto flood = [&](const std::string& name, const char* status) {
        apply_events(s, message({event("participant.updated", Json{{"id", name}, {"status", status}}, std::to_string(seq++)),
                                 event("hand.updated", Json{{"participantId", name}, {"raised", true}},
                                       std::to_string(seq++))}));
    };
    // With the two entries already there this makes 1,202, so the 202 oldest absent ones, gone-0
    // to gone-201, have to go.
    for (int i = 0; i < 1200; ++i) flood("gone-" + std::to_string(i), "left");
    // Reads the ids afresh from the snapshot, so the copies taken here have to be renewed after
    // each further flood.
    auto ids = [&](const char* list, const char* key) {
        std::vector<std::string> out;
        for (const auto& e : s.snapshot[list]) out.push_back(e[key].get<std::string>());
        return out;
    };
    auto participants = ids("participants", "id");
    auto hands = ids("hands", "participantId");
    // An assertion that ends the test, because the checks below index into both lists.
    ASSERT_EQ(participants.size(), ROSTER_LIMIT);
    ASSERT_EQ(hands.size(), ROSTER_LIMIT);
    // Kept: the own entry, the present one, and the newest 998 absent ones.
    EXPECT_EQ(participants[0], "me");
    // Older than the absent entries around it but present, so it outlasts them.
    EXPECT_EQ(participants[1], "early");
    EXPECT_EQ(participants[2], "gone-202");
    EXPECT_EQ(participants.back(), "gone-1199");
    EXPECT_EQ(hands[0], "me");
    EXPECT_EQ(hands[1], "early");
    EXPECT_EQ(hands[2], "gone-202");
    // All present now: the oldest goes, still never the own entry.
    for (int i = 0; i < 1000; ++i) flood("here-" + std::to_string(i), "present");
    // The 1,000 present arrivals first push out the 998 absent entries. The last two then push out
    // "early" and "here-0", which leaves "here-1" right behind the own entry.
    participants = ids("participants", "id");
    EXPECT_EQ(participants.size(), ROSTER_LIMIT);
    EXPECT_EQ(participants[0], "me");
    EXPECT_EQ(participants[1], "here-1");
    // One more arrival in a full list of present people costs the oldest of them, "here-1".
    flood("here-1000", "present");
    EXPECT_EQ(ids("participants", "id")[1], "here-2");
    EXPECT_EQ(ids("hands", "participantId")[0], "me");
}

// Readers share the published state: the same version twice is one object, a write
// publishes a new one and leaves the old as it was, and a read does not wait for a
// writer that holds the state's lock.
TEST(RoomSharedState, ReadersShareThePublishedVersion) {
    RoomShared shared;
    {
        // The change becomes visible to readers when the handle goes, so the block has to end
        // before the next view is taken.
        auto s = shared.write();
        s->snapshot = fresh().snapshot;
        s->notice = "first";
        ++s->change_count;
    }
    const auto first = shared.view();
    ASSERT_NE(first, nullptr);
    // Compares pointers, not contents: a copy with equal contents would fail here.
    EXPECT_EQ(shared.view(), first) << "an unchanged state is shared, not copied";
    {
        auto s = shared.write();
        // The id p2 is new, so it is appended to the two participants of fresh(), which gives the
        // 3 and 2 compared below.
        apply_events(*s, message({event("participant.updated", Json{{"id", "p2"}}, "6")}));
    }
    const auto second = shared.view();
    EXPECT_NE(second, first);
    EXPECT_EQ(second->snapshot["participants"].size(), 3u);
    EXPECT_EQ(first->snapshot["participants"].size(), 2u) << "a published version never changes";
    EXPECT_EQ(first->notice, "first");

    // Holds the state's lock directly, as a writer in the middle of its work would.
    std::unique_lock writer(shared.mutex);
    // The read runs on a thread of its own, so that a read which did block could be noticed
    // instead of stopping the test.
    auto read = std::async(std::launch::async, [&] { return shared.view(); });
    // The result is kept and judged later, after the lock has been released.
    const bool prompt = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // This must come before the result is fetched: if the read were waiting for the lock, get()
    // would wait for it for good.
    writer.unlock();
    EXPECT_TRUE(prompt) << "the read waited for the writer";
    EXPECT_EQ(read.get(), second);
}

// The scene is published by pointer: versions that did not change it share one document,
// and a replaced scene is freed by a later write once no reader holds it, never by the
// reader that drops the last view of it.
TEST(RoomSharedState, TheSceneIsSharedAndAReplacedOneIsFreedByAWriter) {
    RoomShared shared;
    // The first scene, whose document is followed below through the views a and b.
    shared.set_scene(Json{{"revision", "1"}, {"ink", Json::array({Json{{"id", "a"}}})}});
    auto a = shared.view();
    {
        auto s = shared.write();
        // Changes something other than the scene, so a new version appears while the scene
        // document should stay the same one.
        s->notice = "x";
        ++s->change_count;
    }
    auto b = shared.view();
    ASSERT_NE(a, b);
    // Equal addresses prove that one document is shared; equal contents would not.
    EXPECT_EQ(&a->scene.get(), &b->scene.get()) << "the scene was copied";
    // A weak pointer watches the document without keeping it alive, so it expires exactly when the
    // last owner lets go.
    std::weak_ptr<const Json> old = a->scene.shared();
    shared.set_scene(Json{{"revision", "2"}});
    const auto c = shared.view();
    EXPECT_EQ(member(c->scene, "revision"), "2");
    EXPECT_EQ(member(a->scene, "revision"), "1") << "a published version never changes";
    // These were the last views of revision 1. It must survive them, because the thread that reads
    // should not be the one that pays for freeing a large scene.
    a.reset();
    b.reset();
    EXPECT_FALSE(old.expired()) << "the reader's last view freed the scene";
    {
        // Any later write will do, even one that leaves the scene alone: the scene that nobody
        // reads now is released along with it.
        auto s = shared.write();
        ++s->change_count;
    }
    EXPECT_TRUE(old.expired()) << "the writer kept a scene nobody reads";
    EXPECT_EQ(member(shared.view()->scene, "revision"), "2");
    // A state that never had a scene reads as null.
    EXPECT_TRUE(RoomState{}.scene.get().is_null());
}

TEST(Command, KeysInOrderWithVersionOrNull) {
    Json snapshot = Json::parse(R"({"session":{"id":"S","version":"12"}})");
    Json c = build_command(snapshot, "chat.send", chat_payload("  hi ", "m1"), "c1");
    // Compared as text to fix the order of the members. The spaces around "hi" also show that the
    // message is passed on untrimmed.
    EXPECT_EQ(c.dump(), R"({"protocol":"1.0","commandId":"c1","classSessionId":"S","expectedVersion":"12","kind":"chat.send","payload":{"messageId":"m1","audience":{"kind":"room","participantIds":[]},"text":"  hi ","attachmentIds":[]}})");
    // Without a session in the snapshot there is no version to expect and no session to name, and
    // the command is built all the same.
    Json bare = build_command(Json::object(), "session.start", Json::object(), "c2");
    EXPECT_TRUE(bare["expectedVersion"].is_null());
    EXPECT_TRUE(bare["classSessionId"].is_null());
}

TEST(Command, ResentWithTheNewVersionAndOnlyTheChangedSwitches) {
    // The state the command was built from. It serves as the measure of what the command itself
    // changed, so it has to be kept until the command is sent again.
    Json before = Json::parse(R"({"session":{"id":"S","version":"12"},"participants":[
        {"id":"T","canPublishAudio":true,"canPublishVideo":true,"canShareScreen":false,"canWriteBoard":false,"canEditMaterials":false}]})");
    // After the re-join: the version moved on, and someone else switched video off and board on.
    Json after = Json::parse(R"({"session":{"id":"S","version":"15"},"participants":[
        {"id":"X"},
        {"id":"T","canPublishAudio":true,"canPublishVideo":false,"canShareScreen":false,"canWriteBoard":true,"canEditMaterials":false}]})");
    // The target's record is taken before the re-join. Taken afterwards, it would make the other
    // person's changes look like part of this command.
    const Json target = participant_record(before, "T");
    ASSERT_EQ(target["id"], "T");

    Json chat = build_command(before, "chat.send", chat_payload("hi", "m1"), "c1");
    // A chat message has no target with switches, so null is passed and only the version is
    // renewed.
    Json chat_again = command_for_resend(chat, Json(), after);
    EXPECT_EQ(chat_again["expectedVersion"], "15");
    // Puts the old version back, so that one comparison covers the rest of the command, its id
    // included.
    chat_again["expectedVersion"] = "12";
    EXPECT_EQ(chat_again, chat) << "only the version changes";

    // The command names five switches, but only audio differs from the record: it was true and is
    // to be false. Video true and board false merely repeat what stood there.
    Json audio_off = build_command(before, "participant.permissions",
                                   Json::parse(R"({"participantId":"T","audio":false,"video":true,"screen":false,"board":false,"materials":false})"),
                                   "c2");
    // Audio stays false because this command changed it. Video turns false and board true because
    // they follow the newer snapshot; sending the old values would undo the other person's change.
    Json again = command_for_resend(audio_off, target, after);
    // The command id is still "c2", so the second sending is the same command and not a new one.
    EXPECT_EQ(again.dump(), R"({"protocol":"1.0","commandId":"c2","classSessionId":"S","expectedVersion":"15","kind":"participant.permissions","payload":{"participantId":"T","audio":false,"video":false,"screen":false,"board":true,"materials":false}})");
    // Resent twice: still only the switch this command changed.
    EXPECT_EQ(command_for_resend(audio_off, target, after), again);

    // A target gone from the new snapshot: its switches read as null, the changed one stays.
    Json gone = command_for_resend(audio_off, target, Json::parse(R"({"session":{"version":"16"}})"));
    // The four switches that should follow the snapshot find no record there and become null,
    // while the command's own change stays as it was.
    EXPECT_EQ(gone["payload"].dump(), R"({"participantId":"T","audio":false,"video":null,"screen":null,"board":null,"materials":null})");
    EXPECT_EQ(gone["expectedVersion"], "16");
}

TEST(PublishPermissions, FollowTheOwnBinding) {
    RoomState s = fresh();
    s.connected = true;
    s.participant = Json::parse(R"({"id":"me","canPublishAudio":false,"canPublishVideo":true})");
    // The binding allows both, so the refused audio can only come from the participant's own
    // record.
    s.snapshot["mediaPlan"] = Json::parse(R"({"bindings":[{"participantId":"me","publishAudio":true,"publishVideo":true}]})");
    EXPECT_EQ(my_publish_permissions(s), std::make_pair(false, true));
    // The text "true" is not the boolean, so it grants nothing.
    s.participant["canPublishAudio"] = "true";
    EXPECT_EQ(my_publish_permissions(s).first, false);
    // The record and the binding still allow video here; the ended session alone takes it away.
    s.snapshot["session"]["status"] = "ended";
    EXPECT_EQ(my_publish_permissions(s), std::make_pair(false, false));
}

TEST(CommandChannel, HoldsOneAndRefusesAfterTheReceiverIsGone) {
    CommandChannel channel;
    EXPECT_TRUE(channel.try_send(Json(1)));
    // A second command is refused while the first waits; it neither queues up nor replaces it, as
    // the next receive shows.
    EXPECT_FALSE(channel.try_send(Json(2)));
    EXPECT_EQ(channel.try_receive(), Json(1));
    EXPECT_FALSE(channel.try_receive().has_value());
    channel.close_receiver();
    // The slot is empty at this point, so the refusal comes from the closed receiver and not from
    // a full channel.
    EXPECT_FALSE(channel.try_send(Json(3)));
}

// ---- grants ------------------------------------------------------------------

struct GrantFixture : ::testing::Test {
    // These tests need no answer from this address: check_grant gets its values as arguments, and
    // the request test fails before it asks.
    control::room::SessionClient session{*control::ControlClient::create("http://127.0.0.1:9"),
                                         "00000000-0000-4000-8000-000000000001",
                                         "00000000-0000-4000-8000-000000000002", "c", "1"};
    // Agrees with grant() in provider, epoch, room and user, so a test starts from a matching pair
    // and spoils one thing at a time.
    Json plan = Json::parse(R"({"mediaEpoch":"3","provider":"trtc","providerRoomId":"room_1",
        "bindings":[{"participantId":"P","vendorUserId":"u_1"}]})");
    // A fixed wall time in milliseconds, so the expiry limits can be tested to the second.
    std::int64_t now = 1'700'000'000'000;
    // A grant that fits the plan but has no expiry yet. The tests set expires_at before they check
    // it.
    control::Grant grant() const {
        return control::Grant{"trtc", session.session_id, "P", "3", "1400000000", "u_1", "room_1", "tok", "key",
                              "", "p"};
    }
    // Writes an expiry as text without calling a calendar. It stays within the hour of `now`, so
    // it holds up to 2,799 seconds ahead, and parts of a second are cut off.
    std::string at(std::int64_t ms_after_now) const {
        // 2023-11-14T22:13:20Z is `now`.
        const std::int64_t s = (now + ms_after_now) / 1000 - 1'700'000'000;
        char buf[64];
        // For 310 seconds ahead, 20 + 310 is 330: five minutes and 30 seconds, which gives
        // 22:18:30.
        std::snprintf(buf, sizeof buf, "2023-11-14T22:%02lld:%02lldZ", static_cast<long long>(13 + (20 + s) / 60),
                      static_cast<long long>((20 + s) % 60));
        return buf;
    }
};

TEST_F(GrantFixture, ExpiryWindowAndLocalExpiry) {
    // Two clocks go into the check: the wall time `now` is compared with the grant's expiry, and
    // the local expiry is counted from t0, so a later change of the wall clock does not move it.
    const auto t0 = control::media::Monotonic::now();
    // From 15 up to 310 seconds ahead is accepted, both ends included. The local time is cut at
    // 300, so 310 seconds give 300, while 15 seconds stay 15.
    struct Case { std::int64_t ahead_s; bool ok; int local_s; } cases[] = {
        {310, true, 300}, {311, false, 0}, {15, true, 15}, {14, false, 0}};
    for (const auto& c : cases) {
        auto g = grant();
        g.expires_at = at(c.ahead_s * 1000);
        auto r = control::media::check_grant(g, session, plan, plan["bindings"][0], "P", t0, now);
        ASSERT_EQ(r.has_value(), c.ok) << c.ahead_s;
        if (c.ok) EXPECT_EQ(r->expires - t0, std::chrono::seconds(c.local_s));
        else EXPECT_EQ(r.error(), "媒体凭证已过期或期限异常");
    }
    // Whole seconds, truncated: 14.9 s ahead counts as 14; a past time is refused too.
    for (const char* refused : {"2023-11-14T22:13:34.900Z", "2023-11-14T22:13:19Z"}) {
        auto g = grant();
        g.expires_at = refused;
        EXPECT_EQ(control::media::check_grant(g, session, plan, plan["bindings"][0], "P", t0, now).error(),
                  "媒体凭证已过期或期限异常")
            << refused;
    }
    auto offset = grant();
    offset.expires_at = "2023-11-15T06:15:20+08:00";  // 120 s ahead, in another zone
    EXPECT_TRUE(control::media::check_grant(offset, session, plan, plan["bindings"][0], "P", t0, now));
    auto bad = grant();
    // The second text is a full date and time but names no zone, so it does not fix an instant.
    // Both get an error of their own, apart from the one for a bad period.
    for (const char* unreadable : {"soon", "2023-11-14T22:15:20"}) {
        bad.expires_at = unreadable;
        EXPECT_EQ(control::media::check_grant(bad, session, plan, plan["bindings"][0], "P", t0, now).error(),
                  "媒体凭证期限无效")
            << unreadable;
    }
}

TEST_F(GrantFixture, RefusesGrantsOfAnotherRoomConnection) {
    const auto t0 = control::media::Monotonic::now();
    using Mutate = std::function<void(control::Grant&, Json&)>;
    // Where a row changes the grant and the plan together, the two still agree, so the refusal
    // comes from the form of the value: 33 characters, or a dot. The other rows break the
    // agreement or a limit on one side. "03" and "3" are different epochs, since texts are
    // compared.
    const std::pair<const char*, Mutate> cases[] = {
        {"provider", [](auto& g, auto&) { g.provider = "other"; }},
        {"provider in capitals", [](auto& g, auto&) { g.provider = "TRTC"; }},
        {"epoch with a leading zero", [](auto& g, auto&) { g.media_epoch = "03"; }},
        {"app id negative", [](auto& g, auto&) { g.app_id = "-1"; }},
        {"app id empty", [](auto& g, auto&) { g.app_id.clear(); }},
        {"room 33 chars", [](auto& g, auto& p) { g.provider_room_id = p["providerRoomId"] = std::string(33, 'r'); }},
        {"room with dot", [](auto& g, auto& p) { g.provider_room_id = p["providerRoomId"] = "room.1"; }},
        {"long token", [](auto& g, auto&) { g.token = std::string(8193, 't'); }},
        {"session", [](auto& g, auto&) { g.class_session_id = "x"; }},
        {"epoch as number", [](auto&, auto& p) { p["mediaEpoch"] = 3; }},
        {"app id zero", [](auto& g, auto&) { g.app_id = "0"; }},
        {"app id letters", [](auto& g, auto&) { g.app_id = "abc"; }},
        {"app id 2^32", [](auto& g, auto&) { g.app_id = "4294967296"; }},
        {"user with dot", [](auto& g, auto& p) { g.vendor_user_id = p["bindings"][0]["vendorUserId"] = "u.1"; }},
        {"user 33 chars", [](auto& g, auto& p) { g.vendor_user_id = p["bindings"][0]["vendorUserId"] = std::string(33, 'a'); }},
        {"empty token", [](auto& g, auto&) { g.token.clear(); }},
        {"long key", [](auto& g, auto&) { g.private_map_key = std::string(8193, 'k'); }},
    };
    for (const auto& [name, mutate] : cases) {
        auto g = grant();
        g.expires_at = at(60'000);
        // A fresh copy for the row, so that one row's damage does not carry over into the next.
        Json p = plan;
        mutate(g, p);
        // The binding is taken from the changed copy. The one in plan would still hold the old
        // user and make the user rows fail as a mismatch.
        auto r = control::media::check_grant(g, session, p, p["bindings"][0], "P", t0, now);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error(), "媒体凭证与当前课堂不一致") << name;
    }
    // The counterpart to the rows with 8,193 characters: exactly 8,192 in both the token and the
    // key still pass.
    auto longest = grant();
    longest.expires_at = at(60'000);
    longest.token = std::string(8192, 't');
    longest.private_map_key = std::string(8192, 'k');
    EXPECT_TRUE(control::media::check_grant(longest, session, plan, plan["bindings"][0], "P", t0, now));
    EXPECT_TRUE(control::media::is_app_id("+7"));
    EXPECT_TRUE(control::media::is_app_id("1400000000"));
    // Leading zeros do not change the number.
    EXPECT_TRUE(control::media::is_app_id("+0001400000000"));
    // Past its zeros this is 2^32, one more than 32 bits can hold. The number is what counts, not
    // how many digits it has.
    EXPECT_FALSE(control::media::is_app_id("00004294967296"));
}

TEST_F(GrantFixture, CredentialsWithNulAreRefusedAsBadFormat) {
    const auto t0 = control::media::Monotonic::now();
    using namespace std::string_literals;
    using Mutate = std::function<void(control::Grant&)>;
    // The s suffix keeps the characters from the NUL onwards. Without it the first text would end
    // there and become "to", a token that passes. Read as a C string, such a credential would be
    // cut short in the same way.
    const std::pair<const char*, Mutate> cases[] = {
        {"token", [](auto& g) { g.token = "to\0k"s; }},
        {"token ends in NUL", [](auto& g) { g.token = "tok\0"s; }},
        {"key", [](auto& g) { g.private_map_key = "\0key"s; }},
    };
    for (const auto& [name, mutate] : cases) {
        auto g = grant();
        g.expires_at = at(60'000);
        mutate(g);
        auto r = control::media::check_grant(g, session, plan, plan["bindings"][0], "P", t0, now);
        ASSERT_FALSE(r) << name;
        // A different error from the one for a mismatch, because here the answer itself is
        // malformed.
        EXPECT_EQ(r.error(), "服务返回的数据格式不正确") << name;
    }
}

TEST_F(GrantFixture, NoBindingFailsBeforeAnyRequest) {
    auto r = control::media::request_grant(session, Json::parse(R"({"bindings":[]})"), "P");
    // This text, rather than a connection error, shows that the missing binding was noticed before
    // anything was sent.
    EXPECT_EQ(r.error(), "音视频连接尚未准备好，请重试");
}

// ---- shared reading --------------------------------------------------------------

namespace pv = control::pdf_view;

// Builds a state from the three numbers that decide its order. The ids are fixed, so two calls
// with the same numbers give equal states, which the test for an identical state relies on.
model::State state(std::uint64_t revision, std::uint64_t epoch, std::uint64_t sequence, bool controller = true) {
    model::State s;
    s.instance_id = *core::Uuid::parse("00000000-0000-4000-8000-00000000000a");
    s.asset_version_id = *core::Uuid::parse("00000000-0000-4000-8000-00000000000b");
    s.class_session_id = *core::Uuid::parse("00000000-0000-4000-8000-00000000000c");
    s.revision = *core::uint63::make(revision);
    s.control_epoch = *core::uint63::make(epoch);
    s.sequence = *core::uint63::make(sequence);
    s.anchor.page_id = s.instance_id;
    s.anchor.zoom = 1;
    if (controller) {
        // The controller borrows the asset and session ids as its participant and connection. me()
        // reads them back from here, so the two stay in step.
        model::Controller c;
        c.participant_id = s.asset_version_id;
        c.connection_id = s.class_session_id;
        c.participant_version = *core::uint63::make(1);
        c.lease_term = *core::uint63::make(2);
        c.expires_at = "2030-01-01T00:00:00Z";
        s.controller = c;
    }
    return s;
}

// The identity that holds the control in state(): its 1 and 2 repeat the participant version and
// the lease term set there, and both have to change together.
model::ReadingIdentity me() {
    auto s = state(1, 1, 0);
    return {s.controller->participant_id, s.controller->connection_id, 1, 2};
}

TEST(Anchor, RangeTable) {
    // Points run from 0 to 1 with both ends included, and zoom from 0.5 to 8. For the viewport,
    // -128 and 129 pass and 129.5 does not. NaN and infinity are refused, which a bare "too small
    // or too large" comparison would miss for NaN.
    struct Case { double px, py, vx, zoom; bool ok; } cases[] = {
        {0, 1, -128, 0.5, true}, {1, 0, 129, 8, true}, {0, 0, 0, 0.49, false}, {0, 0, 129.5, 1, false},
        {std::nan(""), 0, 0, 1, false}, {0, 0, 0, INFINITY, false}, {1.01, 0, 0, 1, false}};
    for (const auto& c : cases) {
        model::Anchor a;
        a.point = {c.px, c.py};
        a.viewport = {c.vx, 0};
        a.zoom = c.zoom;
        EXPECT_EQ(pv::check_anchor(a).has_value(), c.ok) << c.px << " " << c.vx << " " << c.zoom;
    }
}

TEST(SharedReading, AcceptsNewerStatesAndRefusesRegressions) {
    // The state the rows below are measured against: revision 5, epoch 2, sequence 3.
    auto r = pv::SharedReading::from_state(state(5, 2, 3));
    ASSERT_TRUE(r);
    // The revision decides first: 4 is older than 5, so the higher epoch and sequence do not
    // matter, and it is no error.
    EXPECT_EQ(r->apply_state(state(4, 9, 9)).value(), false);         // older: ignored
    EXPECT_EQ(r->apply_state(state(5, 2, 3)).value(), false);         // identical
    // The same revision with another sequence cannot be settled by order, so it is reported
    // instead of taken or ignored.
    EXPECT_EQ(r->apply_state(state(5, 2, 4)).error(), "同一 PDF 视野版本内容冲突");
    EXPECT_EQ(r->apply_state(state(6, 1, 9)).error(), "PDF 视野版本倒退");
    // A newer revision may not lower the sequence within the same epoch. A new epoch may, as the
    // hand-over in the next test shows.
    EXPECT_EQ(r->apply_state(state(6, 2, 2)).error(), "PDF 视野版本倒退");
    auto other = state(6, 2, 4);
    other.asset_version_id = other.instance_id;
    EXPECT_EQ(r->apply_state(other).error(), "PDF 视野属于另一个素材或课堂");
    auto bad = state(6, 2, 4);
    bad.controller->expires_at = "later";
    EXPECT_EQ(r->apply_state(bad).error(), "PDF 控制权到期时间无效");
    // The refused states, the one with the bad expiry among them, left the confirmed one
    // untouched.
    EXPECT_EQ(r->confirmed().revision.value(), 5u);
}

TEST(SharedReading, PendingMovesFollowConfirmationsAndEpochs) {
    auto r = pv::SharedReading::from_state(state(1, 1, 500));
    ASSERT_TRUE(r);
    model::Anchor a = r->confirmed().anchor;
    a.point.y = 0.5;
    // Two moves in a row without a confirmation between them: the numbers go on from the last
    // move, 501 and 502, and not from the confirmed 500.
    auto m1 = r->move_view(a, me(), 0);
    auto m2 = r->move_view(a, me(), 0);
    ASSERT_TRUE(m1 && m2);
    EXPECT_EQ(m1->sequence, 501u);
    EXPECT_EQ(m2->sequence, 502u);
    ASSERT_TRUE(r->apply_state(state(2, 1, 501)));
    EXPECT_TRUE(r->pending());  // a lower confirmation keeps the newer move
    // The own view follows the pending move, so the page does not jump back while its confirmation
    // is on the way.
    EXPECT_TRUE(r->current_view(me(), 0).equals(a));
    // 502 is the number of the newest move, so now nothing is left to confirm.
    ASSERT_TRUE(r->apply_state(state(3, 1, 502)));
    EXPECT_FALSE(r->pending());
    ASSERT_TRUE(r->apply_state(state(4, 2, 0)));  // hand-over
    // The new epoch was confirmed at sequence 0, so counting starts again at 1 and forgets the 502
    // of the old epoch.
    EXPECT_EQ(r->move_view(a, me(), 0)->sequence, 1u);
    // The same person and connection but another lease term, which is enough to lose control.
    auto stranger = me();
    stranger.lease_term = 3;
    EXPECT_EQ(r->move_view(a, stranger, 0).error(), "PDF 阅读控制权已失效");
    // The move made just after the hand-over was still pending. The refused one clears it, so no
    // unconfirmed view stays on show.
    EXPECT_FALSE(r->pending());
}

TEST(SharedReading, LiveViewShowsForThreeSecondsWhileTheLeaseRuns) {
    auto r = pv::SharedReading::from_state(state(1, 1, 0));
    ASSERT_TRUE(r);
    model::Anchor live = r->confirmed().anchor;
    live.point.x = 0.25;
    const auto t = pv::SharedReading::Monotonic::now();
    // The live view is stamped with t, and its age is measured from there on the monotonic clock.
    r->set_live({1, 1, live, t});
    EXPECT_TRUE(r->shared_view_at(0, t + std::chrono::milliseconds(2900)).equals(live));
    // At exactly three seconds the live view is already over and the confirmed one shows again.
    EXPECT_FALSE(r->shared_view_at(0, t + std::chrono::milliseconds(3000)).equals(live));
    const std::int64_t expiry = 1893456000000;  // 2030-01-01
    // The live view is brand new here, but the wall time has reached the controller's expiry,
    // which is enough to hide it.
    EXPECT_FALSE(r->shared_view_at(expiry, t).equals(live));
}

// ---- shared history ------------------------------------------------------------

model::Placement at(float x) { return {x, 0, 10, 10, 0}; }

TEST(SharedHistory, RecordsCapsAndSkipsNoOps) {
    control::scene::SharedHistory h;
    const auto obj = core::Uuid::random();
    // The placement is the same before and after, so there is nothing to undo and no entry is
    // made.
    h.record(obj, at(1), at(1), "1");
    EXPECT_TRUE(h.undo_entries().empty());
    // 129 steps against a limit of 128: the first, with revision "0", drops out and "1" becomes
    // the oldest.
    for (int i = 0; i < 129; ++i) h.record(obj, at(static_cast<float>(i)), at(static_cast<float>(i + 1)), std::to_string(i));
    EXPECT_EQ(h.undo_entries().size(), 128u);
    EXPECT_EQ(h.undo_entries().front().revision, "1");
    // An undone step waits on redo: an edit that changes nothing keeps it, any other empties it.
    ASSERT_TRUE(h.begin(control::scene::Direction::Undo, at(129), "128"));
    // Completing the undo moves the step over to redo, where it waits for the checks below.
    h.complete(obj, at(128), "130");
    ASSERT_EQ(h.redo_entries().size(), 1u);
    h.record(obj, at(128), at(128), "131");
    // No placement before and none after is also an edit that changes nothing.
    h.record(obj, std::nullopt, std::nullopt, "131");
    EXPECT_EQ(h.redo_entries().size(), 1u);
    // No placement before and one after means an insertion. It empties redo even though it
    // concerns another object.
    h.record(core::Uuid::random(), std::nullopt, at(0), "132");
    EXPECT_TRUE(h.redo_entries().empty());
}

TEST(SharedHistory, UndoRedoRoundTripAndConflicts) {
    control::scene::SharedHistory h;
    const auto a = core::Uuid::random(), b = core::Uuid::random();
    // The entry of b lies at the bottom, so it shows further down what a conflict on a leaves
    // alone.
    h.record(b, at(0), at(5), "7");
    h.record(a, at(1), at(2), "3");
    h.record(a, at(2), at(3), "4");
    // The current placement and revision are passed in and must match the end of the newest entry,
    // 3 at revision "4". The target is where that step began, 2.
    auto undo = h.begin(control::scene::Direction::Undo, at(3), "4");
    ASSERT_TRUE(undo);
    EXPECT_EQ(undo->target->x, 2);
    // The undo was itself written as a new revision, "5", so the redo entry has to expect that
    // one.
    h.complete(a, at(2), "5");
    EXPECT_EQ(h.redo_entries().back().revision, "5");
    EXPECT_EQ(h.undo_entries().back().revision, "5");  // the older entry now ends where we are
    ASSERT_TRUE(h.begin(control::scene::Direction::Undo, at(2), "5"));
    // Gives up the replay without using up its entry, so the next begin meets the same step again.
    h.clear_in_flight();
    // The object has moved on to "6" while the entry ends at "5". Undoing would overwrite a later
    // edit, so the entries of a are dropped from both lists and b keeps its own.
    auto stale = h.begin(control::scene::Direction::Undo, at(2), "6");
    EXPECT_EQ(stale.error(), "该对象已有后续修改，未覆盖新状态");
    ASSERT_EQ(h.undo_entries().size(), 1u);
    EXPECT_EQ(h.undo_entries().front().object, b);
    EXPECT_TRUE(h.redo_entries().empty());
    model::Placement nan = at(5);
    // NaN does not equal anything, itself included, so such a placement can never match an entry.
    nan.x = std::nanf("");
    EXPECT_FALSE(h.begin(control::scene::Direction::Undo, nan, "7"));
    // Nothing waits on redo, which gives another text than a conflict does.
    EXPECT_EQ(h.begin(control::scene::Direction::Redo, std::nullopt, "").error(), "没有可撤销或重做的共享操作");
    h.complete(a, at(0), "9");  // no replay in flight: nothing happens
    EXPECT_TRUE(h.redo_entries().empty());
    // The undo of an insertion whose object the service has removed since.
    const auto c = core::Uuid::random();
    // The insertion ends at placement 4 and revision "10". With the object gone there is no
    // placement to match it, so the undo is a conflict and its entry is dropped.
    h.record(c, std::nullopt, at(4), "10");
    EXPECT_EQ(h.begin(control::scene::Direction::Undo, std::nullopt, "").error(), "该对象已有后续修改，未覆盖新状态");
    EXPECT_TRUE(h.undo_entries().empty()) << "b's entry went with the NaN undo above";
}

// An object that leaves the board while its undo is being written takes its own
// entries away; the confirmation must not then remove another object's entry.
TEST(SharedHistory, CompleteAfterTheObjectWasForgottenKeepsOtherEntries) {
    control::scene::SharedHistory h;
    const auto a = core::Uuid::random(), b = core::Uuid::random();
    // a goes in first and so lies directly below b, where a blind removal of the top entry would
    // hit it.
    h.record(a, at(1), at(2), "3");
    h.record(b, at(0), at(5), "7");
    ASSERT_TRUE(h.begin(control::scene::Direction::Undo, at(5), "7"));
    // Takes b's entry away while its replay is still in flight.
    h.forget_object(b);
    // The confirmation arrives late and finds no entry of b. It has to look at the object and not
    // simply take the newest entry.
    h.complete(b, at(0), "8");
    ASSERT_EQ(h.undo_entries().size(), 1u);
    EXPECT_EQ(h.undo_entries().front().object, a);
    EXPECT_TRUE(h.redo_entries().empty());
    // The replay has ended even though its entry was gone; otherwise the history would go on
    // waiting for it.
    EXPECT_FALSE(h.replaying());
}

// ---- the service clock ----------------------------------------------------------

TEST(ServerClock, ClockFieldsAndEstimates) {
    Json answer = Json::parse(R"({"serverTime":"2024-01-01T00:00:00.250Z"})");
    // The service's time is taken as the middle of the 200 ms round trip, so 100 ms are added to
    // reach the moment of receipt. The uncertainty is that half plus 250 ms, which makes 350.
    control::scene::add_clock_fields(answer, 200, 1000);
    EXPECT_EQ(answer["_serverUncertaintyMs"], 350.0);
    EXPECT_EQ(answer["_serverAtReceiptMs"], 1704067200250.0 + 100);
    Json unparsable = Json::parse(R"({"serverTime":"noon"})");
    // A time that cannot be read leaves the answer without a receipt time, so no sample is made of
    // it.
    control::scene::add_clock_fields(unparsable, 200, 1000);
    EXPECT_FALSE(unparsable.contains("_receiptTimeMs"));

    control::scene::ServerClock clock;
    const auto t = control::scene::ServerClock::Monotonic::now();
    // Before the first sample the clock gives no time at all instead of falling back on the local
    // one.
    EXPECT_FALSE(clock.now_ms_at(t));
    Json sample = Json::parse(R"({"_serverUncertaintyMs":300,"_serverAtReceiptMs":1000000,"_receiptTimeMs":5000})");
    clock.observe_at(sample, 5000 + 30000, t);  // 30 s late: counts 10 s
    // The estimate is the late edge: the time at receipt, the 10 seconds counted for the delay,
    // and the uncertainty of 300 ms on top.
    EXPECT_EQ(clock.now_ms_at(t), 1000000 + 10000 + 300);
    // Ten seconds later the estimate has moved by 10,000 ms and by 10 ms more: the uncertainty
    // grows by one millisecond per second, in case the two clocks run at different speeds.
    EXPECT_EQ(clock.now_ms_at(t + std::chrono::seconds(10)), 1000000 + 10000 + 300 + 10000 + 10);
    // The same receipt time as before, so the sample is not taken again, although the other time
    // passed with it is different.
    clock.observe_at(sample, 0, t);  // not newer: unchanged
    EXPECT_EQ(clock.now_ms_at(t), 1000000 + 10000 + 300);
    Json future = Json::parse(R"({"_serverAtReceiptMs":2000000,"_receiptTimeMs":9000})");
    clock.observe_at(future, 8000, t);  // receipt in the future counts 0; no uncertainty
    // The sample was newer and replaced the old one. Without an uncertainty there is no late edge
    // to give, so the clock has no time again.
    EXPECT_FALSE(clock.now_ms_at(t));
}

}  // namespace
