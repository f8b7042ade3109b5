// Board and shared-reading records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "control/records/preparation.hpp"
#include "model/edit.hpp"
#include "model/material.hpp"
#include "model/reading.hpp"
#include "model/source.hpp"
#include "support.hpp"

using namespace records_test;

namespace {

// Two different ids, so that a reader which swaps two id fields is noticed.
const std::string U1 = "67e55044-10b1-426f-9247-bb680e5fe0c8";
const std::string U2 = "00000000-0000-4000-8000-000000000002";
// Five different numbers, so that the comparison with Placement{1, 2, 3, 4, 5} also catches
// exchanged fields.
const std::string PL = R"({"x":1,"y":2,"width":3,"height":4,"zIndex":5})";

TEST(Placement, Forms) {
    // Each row pairs a text with the error it has to give. zIndex is a strict i32: 3.0 is refused
    // although it is whole, and 2147483648 is one above the largest value. Key names are matched
    // with their case, so "ZIndex" counts as an unknown key and zIndex as missing. Rows marked
    // BytesOnly hold just for reading from text, because a parsed value treats repeated keys and
    // surplus elements differently, as shown below the table.
    run_table<model::Placement>({
        {PL, ""},
        {R"({"zIndex":5,"height":4,"width":3,"y":2,"x":1})", ""},
        {R"({"x":1,"y":2,"width":3,"height":4,"zIndex":-3})", ""},
        {R"({"x":1,"y":2,"width":3,"height":4,"zIndex":3.0})", "invalid type: floating point `3.0`, expected i32"},
        {R"({"x":1,"y":2,"width":3,"height":4,"zIndex":2147483648})", "invalid value"},
        {R"({"x":1,"y":2,"width":3,"height":4,"zI\u006edex":5})", ""},
        {R"({"x":1,"y":2,"width":3,"height":4,"ZIndex":5})", "missing field `zIndex`"},
        {R"({"x":1,"y":2,"width":3,"height":4,"zIndex":5,"extra":{"a":[1,{"b":[]}]}})", ""},
        {R"({"x":1,"y":2,"x":9,"width":3,"height":4,"zIndex":5})", "duplicate field `x`", Kinds::BytesOnly},
        {"[1,2,3,4,5]", ""},
        {"[1,2,3,4]", "invalid length 4, expected struct Placement with 5 elements"},
        {"[]", "invalid length 0, expected struct Placement with 5 elements"},
        {"[1,2,3,4,5,6]", "trailing characters", Kinds::BytesOnly},
        {"\"x\"", "invalid type: string \"x\", expected struct Placement"},
        {"null", "invalid type: null, expected struct Placement"},
        {"7", "expected struct Placement"},
    });
    auto p = read_all<model::Placement>(PL);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(*p, (model::Placement{1, 2, 3, 4, 5}));
    // A repeated key read from a parsed value takes the last occurrence.
    auto last = model::Placement::from_json(*cj::parse(R"({"x":1,"y":2,"x":9,"width":3,"height":4,"zIndex":5})"));
    ASSERT_TRUE(last.has_value());
    // The second x wins; the same text read from bytes is a "duplicate field" error.
    EXPECT_EQ(last->x, 9.0f);
    // The six elements that give "trailing characters" when read from bytes. A parsed array knows
    // its length, so here the message names it.
    auto too_long = cj::from_value<model::Placement>(*cj::parse("[1,2,3,4,5,6]"));
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error(), "invalid length 6, expected fewer elements in array");
}

TEST(Point, ReadingPointKeepsDoublePrecision) {
    run_table<model::Point>({{"[1, 2]", ""}, {R"({"x":"1","y":2})", "invalid type: string \"1\", expected f32"}});
    // Compared with the double 0.1: had the value passed through a float on the way, it would be
    // 0.10000000149011612 and the check would fail.
    EXPECT_EQ(cj::from_slice<model::ReadingPoint>(R"({"x":0.1,"y":0})")->x, 0.1);
    // The same text read into a Point is rounded to the nearest float.
    EXPECT_EQ(cj::from_slice<model::Point>(R"({"x":0.1,"y":0})")->x, 0.1f);
    // The double-precision pair is a type of its own, but its failures name `Point`.
    run_table<model::ReadingPoint>({
        {"[1]", "invalid length 1, expected struct Point with 2 elements"},
        {"\"x\"", "invalid type: string \"x\", expected struct Point"},
        {R"({"x":1})", "missing field `y`"},
    });
    // Beyond the single-precision range a coordinate becomes infinity with its sign.
    auto huge = read_value<model::Point>(R"({"x":1e39,"y":-1e39})");
    // The largest float is about 3.4e38, so 1e39 does not fit. That is not an error for the
    // reader; callers have to expect infinite coordinates.
    ASSERT_TRUE(huge.has_value()) << huge.error();
    EXPECT_EQ(huge->x, std::numeric_limits<float>::infinity());
    EXPECT_EQ(huge->y, -std::numeric_limits<float>::infinity());
    // Coordinates may be written as whole numbers, unlike zIndex, which takes no fraction.
    EXPECT_EQ(read_value<model::Point>(R"({"x":5,"y":-2})"), (model::Point{5, -2}));
}

TEST(Playback, Forms) {
    // The times are unsigned whole milliseconds, so -1 and 1.5 are both refused, with different
    // messages. playing must be a real boolean; neither 1 nor "true" is converted.
    run_table<model::Playback>({
        {R"({"playing":true,"positionMs":1000,"anchorAt":"t","durationMs":60000})", ""},
        {R"([true,1000,"2026-01-01T00:00:00Z",60000])", ""},
        {R"({"playing":true,"positionMs":-1,"anchorAt":"t","durationMs":1})", "invalid value"},
        {R"({"playing":true,"positionMs":1.5,"anchorAt":"t","durationMs":1})", "invalid type: floating point"},
        {R"({"playing":true,"positionMs":1,"anchorAt":17,"durationMs":1})", "expected a string"},
        {R"({"playing":1,"positionMs":1,"anchorAt":"","durationMs":1})", "expected a boolean"},
        {R"({"playing":"true","positionMs":1,"anchorAt":"","durationMs":1})", "expected a boolean"},
        {R"({"playing":false,"positionMs":1,"anchorAt":""})", "missing field `durationMs`"},
    });
    // The array form follows the order playing, positionMs, anchorAt, durationMs. anchorAt is not
    // checked as a time while reading, so an empty text comes through.
    EXPECT_EQ(cj::from_slice<model::Playback>(R"([false,1,"",2])")->anchor_at, "");
}

TEST(Head, Forms) {
    // Left without its closing brace so that each row can add optional keys or just close it.
    const std::string head = R"({"id":")" + U1 + R"(","authorParticipantId":")" + U2 +
                             R"(","placement":[0,0,1,1,0],"size":{"x":10,"y":20},"width":2,"color":16777216,"revision":"05")";
    // The colour is a plain u32: 16777216 is one more than 24 bits can hold and is still read,
    // while -1 is not. An object may leave out parentId, pageId and baseSize, but the array form
    // needs all ten elements, with null for the absent ones; seven are refused.
    run_table<model::Head>({
        {head + "}", ""},
        {head + R"(,"parentId":null,"pageId":null,"baseSize":null})", ""},
        {head + R"(,"parentId":")" + U2 + R"(","pageId":")" + U1 + R"(","baseSize":[1,2]})", ""},
        {head + R"(,"parentId":5})", "expected a UUID string"},
        {R"({"id":")" + U1 + R"(","authorParticipantId":")" + U2 +
             R"(","placement":[0,0,1,1,0],"size":{"x":10,"y":20},"width":2,"color":-1,"revision":"1"})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"id":")" + U1 + R"(","authorParticipantId":")" + U2 +
             R"(","placement":[0,0,1,1,0],"size":{"x":10,"y":20},"width":2,"color":1,"revision":5})",
         "expected a string"},
        {R"({"id":")" + U1 + R"(","placement":[0,0,1,1,0]})", "missing field `authorParticipantId`"},
        {R"([")" + U1 + R"(",")" + U2 + R"(",[0,0,1,1,0],[1,1],2,3,"1",null,null,null])", ""},
        {R"([")" + U1 + R"(",")" + U2 + R"(",[0,0,1,1,0],[1,1],2,3,"1"])",
         "invalid length 7, expected struct Head with 10 elements"},
    });
    auto h = cj::from_slice<model::Head>(head + "}");
    ASSERT_TRUE(h.has_value());
    // The revision is kept as the text that came; it is not turned into a number and back, which
    // would give "5".
    EXPECT_EQ(h->revision, "05");
    EXPECT_EQ(h->color, 16777216u);
    // Optional keys that are left out give empty optionals.
    EXPECT_FALSE(h->parent_id || h->page_id || h->base_size);
}

// The four keys that together make a file origin, without braces, so that tests can place them
// before or after a record's own keys.
std::string file_keys() {
    return R"("assetVersionId":")" + U1 + R"(","manifestId":")" + U2 + R"(","sourcePreparationSnapshotId":")" + U1 +
           R"(","sourceItemId":")" + U2 + "\"";
}
// The keys that belong to the record itself. It has to end in the four characters "12" with their
// quotes, because the tests cut exactly these off to put in another sceneRevision.
const std::string OWN = R"("id":")" + U1 + R"(","placement":[0,0,1,1,0],"sceneRevision":"12")";

TEST(Material, OriginByKeysPresent) {
    auto read = [](const std::string& text) { return read_value<model::Material>(text); };
    // Reduces a reading to one word for the origin chosen, or to the error text without its
    // position, so that every case below compares plain strings.
    auto kind = [&](const std::string& text) -> std::string {
        auto m = read(text);
        if (!m) return strip_position(m.error());
        return std::holds_alternative<model::MaterialSource::File>(m->source.value) ? "File" : "Live";
    };
    const std::string live = R"("participantId":")" + U2 + "\"";
    EXPECT_EQ(kind("{" + OWN + "," + file_keys() + "}"), "File");
    EXPECT_EQ(kind("{" + file_keys() + "," + OWN + "}"), "File");
    EXPECT_EQ(kind("{" + OWN + R"(,"pageId":null,"playback":null,)" + file_keys() + "}"), "File");
    EXPECT_EQ(kind("{" + OWN + "," + live + "}"), "Live");
    // With the keys of both origins present, File is taken.
    EXPECT_EQ(kind("{" + OWN + "," + file_keys() + "," + live + "}"), "File");
    // One file key short: the file origin does not fit, and participantId, which is also there,
    // makes it Live.
    const std::string three = R"("assetVersionId":")" + U1 + R"(","manifestId":")" + U2 + R"(","sourceItemId":")" + U2 + "\"";
    EXPECT_EQ(kind("{" + OWN + "," + three + "," + live + "}"), "Live");
    const std::string no_match = "data did not match any variant of untagged enum Source";
    // All four file keys are there but one is no UUID. The error of that single key is not passed
    // on; the result is the general message that no variant matched.
    EXPECT_EQ(kind("{" + OWN + "," + three + R"(,"sourcePreparationSnapshotId":"nope"})"), no_match);
    EXPECT_EQ(kind("{" + OWN + "}"), no_match);
    // A missing key of the record itself is reported by name, even though this text has no origin
    // either.
    EXPECT_EQ(kind(R"({"placement":[0,0,1,1,0],"sceneRevision":"1"})"), "missing field `id`");
    // Cutting the last four characters leaves the key and its colon, so this text reads
    // "sceneRevision":12, a number where a string is required.
    EXPECT_EQ(kind("{" + OWN.substr(0, OWN.size() - 4) + "12," + live + "}"), "invalid type: integer `12`, expected a string");
    EXPECT_EQ(kind("[1]"), "invalid type: sequence, expected struct Material");
    // Read from a parsed value only: a repeated own key takes its last occurrence.
    auto repeated = read("{" + OWN + R"(,"id":")" + U2 + "\"," + live + "}");
    ASSERT_TRUE(repeated.has_value()) << repeated.error();
    EXPECT_EQ(repeated->id.to_string(), U2);
    // The same cut, now with "+12" put in. The revision is kept as text, sign included, and the
    // playback is given in its array form.
    auto m = read("{" + OWN.substr(0, OWN.size() - 4) + R"("+12","playback":[true,1,"t",2],)" + live + "}");
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ(m->scene_revision, "+12");
    ASSERT_TRUE(m->playback.has_value());
    // The last of the four array elements, so the nested record was read in the right order.
    EXPECT_EQ(m->playback->duration_ms, 2u);
}

TEST(Snapshot, Forms) {
    auto read = [](const std::string& text) {
        return read_value<model::Snapshot>(text);
    };
    // Empty lists are valid, but as the cases below show, a list that is null or left out is an
    // error and does not count as empty.
    EXPECT_TRUE(read(R"({"revision":"1","materials":[],"liveVideos":[]})").has_value());
    EXPECT_TRUE(read(R"(["1",[],[]])").has_value());
    EXPECT_EQ(read(R"(["1",[]])").error(), "invalid length 2, expected struct Snapshot with 3 elements");
    EXPECT_EQ(read(R"({"revision":"1","materials":null,"liveVideos":[]})").error(),
              "invalid type: null, expected a sequence");
    EXPECT_EQ(read(R"({"revision":"1","materials":[]})").error(), "missing field `liveVideos`");
    // An error inside a list element comes out with its own message, without naming the list.
    EXPECT_EQ(read(R"({"revision":"1","materials":[{)" + OWN + R"(}],"liveVideos":[]})").error(),
              "data did not match any variant of untagged enum Source");
    // The entry in liveVideos has the keys of a file origin and is still read: the name of the
    // list does not restrict the origin.
    auto s = read(R"({"revision":"7","materials":[{)" + OWN + "," + file_keys() + R"(}],"liveVideos":[{)" + OWN + "," +
                  file_keys() + "}]}");
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(s->live_videos.size(), 1u);
}

// The zoom is pasted in as raw JSON, so a caller can pass a number, a quoted string or null. The
// point is an object and the viewport an array, so both forms are covered in one text.
std::string anchor(const std::string& zoom = "2") {
    return R"({"pageId":")" + U1 + R"(","point":{"x":0.5,"y":0.25},"viewport":[1,2],"zoom":)" + zoom + "}";
}
// The version is raw JSON too, and its quotes are part of the argument. The expiry is deliberately
// no date: reading accepts it, and the lease test needs it later.
std::string controller(const std::string& version = "\"5\"") {
    return R"({"participantId":")" + U1 + R"(","participantVersion":)" + version + R"(,"connectionId":")" + U2 +
           R"(","leaseTerm":"3","expiresAt":"not a date"})";
}
// Seven elements in field order up to the anchor. `tail` brings its own leading comma and adds the
// eighth, the controller, or more than the record has.
std::string state_array(const std::string& tail) {
    return R"([")" + U1 + R"(",")" + U2 + R"(",")" + U1 + R"(","1","2","3",)" + anchor() + tail + "]";
}

TEST(SharedReading, Forms) {
    // The zoom has to be a number, but its range is not checked here, so -3 passes. Text and null
    // are not converted.
    run_table<model::Anchor>({
        {anchor(), ""},
        {anchor("-3"), ""},
        {anchor("\"2\""), "invalid type: string \"2\", expected f64"},
        {anchor("null"), "expected f64"},
        {R"({"PageId":")" + U1 + R"(","point":[0,0],"viewport":[0,0],"zoom":1})", "missing field `pageId`"},
        {R"([")" + U1 + R"(",[0,0],[0,0]])", "invalid length 3, expected struct Anchor with 4 elements"},
    });
    // The version is a decimal number inside a string: the bare number 5 is refused, and so is
    // "05" with its leading zero. That is stricter than the revision of Head, which keeps "05".
    run_table<model::Controller>({
        {controller(), ""},
        {controller("5"), "expected a uint63 decimal string"},
        {controller("\"05\""), "invalid uint63"},
        {R"({"participantId":")" + U1 + R"(","participantVersion":"1","connectionId":")" + U2 + R"(","leaseTerm":"3"})",
         "missing field `expiresAt`"},
    });
    const std::string head = R"({"instanceId":")" + U1 + R"(","assetVersionId":")" + U2 + R"(","classSessionId":")" +
                             U1 + R"(","revision":"1","controlEpoch":"2","sequence":"3","anchor":)" + anchor();
    // Only the controller may be missing. In the array form it can be left off the end, so seven
    // elements are enough and six are not, although the message speaks of eight. Head differs: its
    // array needs the optional elements as well.
    run_table<model::State>({
        {head + "}", ""},
        {head + R"(,"controller":null})", ""},
        {head + R"(,"controller":)" + controller() + "}", ""},
        {head + R"(,"controller":7})", "expected struct Controller"},
        {head + R"(,"controller":)" + controller("\"+5\"") + "}", "invalid uint63"},
        {state_array(""), ""},
        {state_array(",null"), ""},
        {state_array("," + controller()), ""},
        {R"([")" + U1 + R"(",")" + U2 + R"(",")" + U1 + R"(","1","2","3"])",
         "invalid length 6, expected struct State with 8 elements"},
        {state_array(",null,null"), "trailing characters", Kinds::BytesOnly},
        // nested records in their array forms
        {state_array(R"(,[")" + U1 + R"(","5",")" + U2 + R"(","3","x"])"), ""},
        {state_array(R"(,[")" + U1 + R"(","5",")" + U2 + R"(","3"])"),
         "invalid length 4, expected struct Controller with 5 elements"},
        {R"({"anchor":[")" + U2 + R"(",[0.5,0.25],{"x":1,"y":2},2],"instanceId":")" + U1 + R"(","assetVersionId":")" +
             U2 + R"(","classSessionId":")" + U1 + R"(","revision":"1","controlEpoch":"2","sequence":"3"})",
         ""},
        {head + R"(,"controller":)" + controller("5") + "}", "expected a uint63 decimal string"},
    });
    // Seven elements plus two nulls make nine. From bytes the surplus shows as trailing
    // characters, from a parsed value as a length.
    EXPECT_EQ(cj::from_value<model::State>(*cj::parse(state_array(",null,null"))).error(),
              "invalid length 9, expected fewer elements in array");
    // The object form and the array form of the same data have to give equal states.
    auto a = cj::from_slice<model::State>(head + "}");
    auto b = cj::from_slice<model::State>(state_array(""));
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->equals(*b));
    EXPECT_FALSE(a->controller.has_value());
}

TEST(SharedReading, EqualityCopyAndLease) {
    auto state = *cj::from_slice<model::State>(state_array("," + controller()));
    // The copy has to be independent: its expiry is changed below, while `state` must keep "not a
    // date" for the lease checks.
    model::State copy = state.copy();
    EXPECT_TRUE(copy.equals(state));
    copy.controller->expires_at = "2026-01-01T00:00:00Z";
    EXPECT_FALSE(copy.equals(state));
    model::Anchor nan = state.anchor;
    nan.zoom = std::numeric_limits<double>::quiet_NaN();
    // Numbers are compared by value as in IEEE arithmetic, so an anchor whose zoom is NaN differs
    // even from itself, while 0.0 and -0.0 are equal.
    EXPECT_FALSE(nan.equals(nan));
    model::Anchor zero = state.anchor, negative_zero = state.anchor;
    zero.point.x = 0.0;
    negative_zero.point.x = -0.0;
    EXPECT_TRUE(zero.equals(negative_zero));

    // Matches the controller text: participant and connection from the record, then version 5 and
    // lease term 3 as numbers where the record has strings.
    model::ReadingIdentity me{copy.controller->participant_id, copy.controller->connection_id, 5, 3};
    const std::int64_t expiry = 1767225600000;  // 2026-01-01T00:00:00Z
    // The lease holds up to the last millisecond before the expiry and no longer at the expiry
    // itself.
    EXPECT_TRUE(model::Controller::is_held_by(copy.controller, me, expiry - 1));
    EXPECT_FALSE(model::Controller::is_held_by(copy.controller, me, expiry));
    // An expiry that cannot be read as a time never counts as held, not even at time 0.
    EXPECT_FALSE(model::Controller::is_held_by(state.controller, me, 0));  // "not a date"
    EXPECT_FALSE(model::Controller::is_held_by(std::nullopt, me, 0));
    // Everything else still matches, so the other lease term alone ends the hold.
    me.lease_term = 4;
    EXPECT_FALSE(model::Controller::is_held_by(copy.controller, me, expiry - 1));
    // 13:00 at an offset of +13:00 is midnight UTC, and .1239 s is cut to 123 ms, not rounded to
    // 124. The lower-case "t" is accepted, as are a space and a lower-case "z" in the next check.
    EXPECT_EQ(model::rfc3339_to_ms("2026-01-01t13:00:00.1239+13:00"), expiry + 123);
    EXPECT_EQ(model::rfc3339_to_ms("2026-01-01 00:00:00z"), expiry);
    // Without an offset the moment is not defined, so there is no result; the same goes for a day
    // that does not exist, such as 30 February.
    EXPECT_FALSE(model::rfc3339_to_ms("2026-01-01T00:00:00").has_value());
    EXPECT_FALSE(model::rfc3339_to_ms("2026-02-30T00:00:00Z").has_value());
}

// `Source` is read from bytes only, so neither it nor a record holding it has a reader
// from a parsed value.
static_assert(!cj::ValueReadable<model::Source>);
static_assert(!cj::ValueReadable<control::Item>);
// The origin inside a Material also calls itself Source in its messages, but it is the separate
// type MaterialSource, which can be read from a parsed value.
static_assert(cj::ValueReadable<model::State> && cj::ValueReadable<model::Snapshot>);

TEST(Source, TaggedChoice) {
    // Leaves out the kind, so that the rows can put it first, last, between the others or nowhere.
    const std::string upload = R"("assetId":"a","uploadId":"u")";
    // The kind picks the variant by its exact name, so "Upload" is unknown. In the array form the
    // kind comes first and is not counted: ["upload","a"] has length 1 and ["upload","a","u","x"]
    // has length 3, where two are needed. An empty array is therefore reported as a missing kind,
    // not as a wrong length.
    run_table<model::Source>({
        {R"({"kind":"upload",)" + upload + "}", ""},
        {"{" + upload + R"(,"kind":"upload"})", ""},
        {R"({"assetId":"a","kind":"upload","uploadId":"u","assetVersionId":"v"})", ""},
        {R"({"kind":"Upload",)" + upload + "}", "unknown variant `Upload`, expected `upload` or `asset_version`"},
        {R"({"kind":"video",)" + upload + "}", "unknown variant `video`"},
        {R"({"kind":1,)" + upload + "}", "invalid type: integer `1`, expected variant identifier"},
        {R"({"kind":"upload","kind":"upload",)" + upload + "}", "duplicate field `kind`", Kinds::BytesOnly},
        {R"({"kind":"upload","assetId":"a","assetId":"b","uploadId":"u"})", "duplicate field `assetId`",
         Kinds::BytesOnly},
        {"{" + upload + "}", "missing field `kind`"},
        {R"({"kind":"asset_version","assetId":"a","assetVersionId":"v"})", "missing field `manifestId`"},
        {R"({"kind":"upload","assetId":"a","uploadId":5})", "invalid type: integer `5`, expected a string"},
        {R"({"kind":"upload","assetId":"a","uploadId":"u","junk":{"x":[1,2,{"y":null}]}})", ""},
        {R"(["upload","a","u"])", ""},
        {R"(["asset_version","a","v","m"])", ""},
        {R"(["upload","a"])", "invalid length 1, expected struct variant Source::Upload with 2 elements"},
        {R"(["upload","a","u","x"])", "invalid length 3, expected struct variant Source::Upload with 2 elements"},
        {"[]", "missing field `kind`"},
        {"\"upload\"", "invalid type: string \"upload\", expected internally tagged enum Source"},
        {"null", "expected internally tagged enum Source"},
    });
    // The kind comes last here, so the fields before it have to be kept until the variant is
    // known.
    auto s = cj::from_slice<model::Source>("{" + upload + R"(,"kind":"upload"})");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(std::get<model::Source::Upload>(s->value).upload_id, "u");
}

TEST(Writers, BoardTexts) {
    model::Placement p{0.1f, 0, 10, 20, -1};
    // Floats are widened to double for writing, so 0.1f appears with the digits of its exact value
    // and 0 as 0.0; zIndex stays a whole number.
    EXPECT_EQ(cj::dump(p.to_json()), R"({"x":0.10000000149011612,"y":0.0,"width":10.0,"height":20.0,"zIndex":-1})");
    p.x = std::numeric_limits<float>::quiet_NaN();
    p.y = std::numeric_limits<float>::infinity();
    // JSON has no NaN or infinity, so both are written as null.
    EXPECT_EQ(cj::dump(p.to_json()), R"({"x":null,"y":null,"width":10.0,"height":20.0,"zIndex":-1})");
    EXPECT_EQ(cj::dump(model::Point{1, 2}.to_json()), R"({"x":1.0,"y":2.0})");

    // Parsed from 32 upper-case digits without hyphens, and written below in lower case with
    // hyphens.
    auto id = core::Uuid::parse("67E5504410B1426F9247BB680E5FE0C8");
    // These coordinates are doubles, so 0.1 is written as 0.1, unlike the float in the Placement
    // above.
    model::Anchor a{*id, {0.1, 2}, {-3, 4.5}, 1.25};
    EXPECT_EQ(cj::dump(a.to_json()),
              R"({"pageId":"67e55044-10b1-426f-9247-bb680e5fe0c8","point":{"x":0.1,"y":2.0},)"
              R"("viewport":{"x":-3.0,"y":4.5},"zoom":1.25})");
    // What is written reads back the same.
    EXPECT_TRUE(model::Anchor::from_json(a.to_json())->equals(a));

    // The kind is written first and the variant's fields follow on the same level, which is the
    // form the reader accepts.
    model::Source v{model::Source::AssetVersion{"a", "v", "m"}};
    EXPECT_EQ(cj::dump(v.to_json()), R"({"kind":"asset_version","assetId":"a","assetVersionId":"v","manifestId":"m"})");
    EXPECT_EQ(cj::dump(model::Source{model::Source::Upload{"a", "u"}}.to_json()),
              R"({"kind":"upload","assetId":"a","uploadId":"u"})");
}

TEST(TextForms, DiagnosticTexts) {
    EXPECT_STREQ(model::to_string(model::CameraHealth::PermissionPending), "PermissionPending");
    EXPECT_STREQ(model::to_string(model::CameraHealth::Interrupted), "Interrupted");
    auto id = *core::Uuid::parse(U1);
    // Every part of the job has a value, so the text below passes through the optional, the
    // placement and the nested kind.
    model::Job job{id, model::Placement{1, 2, 3, 4, 5}, "7",
                   model::EditKind{model::EditKind::Move{model::MaterialSource{model::MaterialSource::Live{id}}}}};
    // In this form whole floats have no ".0", unlike in JSON, field names are written as z_index,
    // and quotes inside the error text are escaped.
    EXPECT_EQ(model::to_string(std::optional<model::FailedJob>(model::FailedJob{job, "409 \"x\""})),
              "Some((Job { id: " + U1 + ", placement: Some(Placement { x: 1, y: 2, width: 3, height: 4, z_index: 5 }), "
              "expected: \"7\", kind: Move(Live { participant_id: " + U1 + " }) }, \"409 \\\"x\\\"\"))");
    EXPECT_EQ(model::to_string(std::optional<model::FailedJob>()), "None");
}

}  // namespace
