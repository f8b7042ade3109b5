// Service records.
#include <gtest/gtest.h>

#include "control/records/records.hpp"
#include "pdf_worker/protocol.hpp"
#include "support.hpp"

using namespace records_test;
using namespace control;

namespace {

// Valid record texts shared by the tests below, which feed them to table rows, splice them into
// larger texts and compare what the readers return with hand-built records. They are defined from
// the inside out, since MEMBER copies ENR while it is being initialised and would pick up an empty
// string if ENR came later. Versions such as "007" keep their leading zeros, so a reader that
// turned them into numbers would fail the comparisons.
const std::string ENR = R"({"userId":"u1","role":"student","status":"active","version":"007"})";
const std::string MEMBER = R"({"enrollment":)" + ENR + R"(,"displayName":"Ann","accountAvailable":true})";
// The start time is fully formed but the end time is just "e", and the text must still read: times
// are carried as plain strings here, not parsed.
const std::string LESSON =
    R"({"id":"l","courseId":"c","title":"","startsAt":"2026-10-12T16:00:00+13:00","endsAt":"e","timeZone":"Pacific/Auckland","status":"scheduled","version":"007"})";
const std::string COURSE = R"({"id":"c","title":"T","teacherIds":["a","b"],"status":"active","version":"0012"})";
// Leaves out `currentVersionId`, so reading it also covers an optional field that is absent.
const std::string ASSET = R"({"id":"a","name":"n","kind":"audio","revision":"007"})";
// Appears twice in one list in the Preparation table, which shows that repeated ids within a list
// are accepted.
const std::string ITEM = R"({"id":"i","label":"L","source":{"kind":"upload","assetId":"a","uploadId":"u"}})";

// Unknown keys such as `email` are ignored and names match by exact case, so `Version` counts as
// unknown and leaves `version` missing. A record may also come as an array in declaration order,
// and the nested enrollment picks its form independently of the outer one. Values are never
// coerced: "true" and 1 are both refused as booleans.
TEST(Roster, Forms) {
    // The failure text of a row is matched as a substring, so it can leave out the line and column
    // that the byte readers append. Rows marked BytesOnly skip the comparison with the parsed
    // value, and need the mark because a repeated key or an extra array element reads differently
    // there.
    run_table<CourseMember>({
        {MEMBER, ""},
        {R"({"accountAvailable":false,"email":"x@y","displayName":"Ann","enrollment":)" + ENR + "}", ""},
        {R"({"enrollment":["u1","student","active","007"],"displayName":"Ann","accountAvailable":true})", ""},
        {R"([["u1","Student","pending",""],"Ann",false])", ""},
        {R"({"enrollment":)" + ENR + R"(,"displayName":"Ann","accountAvailable":"true"})", "expected a boolean"},
        {R"({"enrollment":)" + ENR + R"(,"displayName":"Ann","accountAvailable":1})", "expected a boolean"},
        {R"({"enrollment":)" + ENR + R"(,"displayName":"Ann"})", "missing field `accountAvailable`"},
        {R"({"enrollment":{"userId":"u","role":"r","status":"s"},"displayName":"A","accountAvailable":true})",
         "missing field `version`"},
        {R"({"enrollment":{"userId":"u","role":"r","status":"s","version":7},"displayName":"A","accountAvailable":true})",
         "invalid type: integer `7`, expected a string"},
        {R"({"enrollment":null,"displayName":"A","accountAvailable":true})", "expected struct Enrollment"},
        {R"([["u1","r","s","v"],"Ann"])", "invalid length 2, expected struct CourseMember with 3 elements"},
        {"[]", "invalid length 0, expected struct CourseMember with 3 elements"},
        {R"([["u1","r","s","v"],"Ann",true,1])", "trailing characters", Kinds::BytesOnly},
        {R"({"enrollment":["u1","r","s"],"displayName":"A","accountAvailable":true})",
         "invalid length 3, expected struct Enrollment with 4 elements"},
        {R"({"enrollment":["u1","r","s","v","w"],"displayName":"A","accountAvailable":true})", "trailing characters", Kinds::BytesOnly},
        {R"({"enrollment":"u1","displayName":"A","accountAvailable":true})", "expected struct Enrollment"},
        {R"({"enrollment":)" + ENR + R"(,"displayName":null,"accountAvailable":true})", "expected a string"},
        {R"({"enrollment":)" + ENR + R"(,"displayName":"A","accountAvailable":null})", "expected a boolean"},
        {R"({"enrollment":{"userId":"u","userId":"u","role":"r","status":"s","version":"v"},"displayName":"A","accountAvailable":true})",
         "duplicate field `userId`", Kinds::BytesOnly},
        {R"({"enrollment":)" + ENR + R"(,"displayName":"A","displayName":"A","accountAvailable":true})",
         "duplicate field `displayName`", Kinds::BytesOnly},
        {R"({"enrollment":{"userId":"u","role":"r","status":"s","Version":"v"},"displayName":"A","accountAvailable":true})",
         "missing field `version`"},
        {R"("u1")", "expected struct CourseMember"},
    });
    // The table only checks that a text reads or fails; the comparisons from here on check which
    // member each value lands in.
    auto m = cj::from_slice<CourseMember>(MEMBER);
    ASSERT_TRUE(m.has_value());
    const CourseMember ann{{"u1", "student", "active", "007"}, "Ann", true};
    EXPECT_EQ(*m, ann);
    // Every form and key order gives the same row.
    for (const std::string& text : std::vector<std::string>{
             R"({"accountAvailable":true,"email":"x@y","displayName":"Ann","enrollment":)" + ENR + "}",
             R"({"enrollment":["u1","student","active","007"],"displayName":"Ann","accountAvailable":true})",
             R"({"enrollment":{"version":"007","status":"active","role":"student","userId":"u1"},"displayName":"Ann","accountAvailable":true})",
             R"([["u1","student","active","007"],"Ann",true])",
         }) {
        EXPECT_EQ(cj::from_slice<CourseMember>(text), ann) << text;
    }
    // Role and status texts are kept as sent, whatever they say.
    EXPECT_EQ(cj::from_slice<CourseMember>(R"([["","Student","pending",""],"",false])"),
              (CourseMember{{"", "Student", "pending", ""}, "", false}));
    // These names are the same words the rows above look for after "expected", so renaming a
    // record's text here means changing those rows too.
    EXPECT_EQ(CourseMember::expecting(), "struct CourseMember");
    EXPECT_EQ(Enrollment::expecting(), "struct Enrollment");
}

// Three levels are nested here: account, user and memberships. The form can change at each level
// and even between neighbours in one list, as in the second row, where one membership is an object
// and the next an array. A failure names the innermost record that went wrong, for example `struct
// Membership with 2 elements` for `["t"]`.
TEST(Account, Forms) {
    run_table<Account>({
        {R"({"user":{"id":"u","displayName":"D"},"memberships":[]})", ""},
        {R"([["u","D"],[{"tenantId":"t","role":"Teacher"},["t2","owner"]]])", ""},
        {R"({"memberships":[]})", "missing field `user`"},
        {R"({"user":"u","memberships":[]})", "expected struct User"},
        {R"({"user":{"id":"u","displayName":"D"},"memberships":null})", "invalid type: null, expected a sequence"},
        {R"({"user":{"id":5,"displayName":"D"},"memberships":[]})", "expected a string"},
        {R"({"user":{"id":"u","displayName":"D"},"memberships":[{"tenantId":"t"}]})", "missing field `role`"},
        {R"([["u","D"]])", "invalid length 1, expected struct Account with 2 elements"},
        {R"([["u","D"],[],3])", "trailing characters", Kinds::BytesOnly},
        {R"([["u"],[]])", "invalid length 1, expected struct User with 2 elements"},
        {R"([["u","D"],[["t","owner","x"]]])", "trailing characters", Kinds::BytesOnly},
        {R"([["u","D"],[["t"]]])", "invalid length 1, expected struct Membership with 2 elements"},
        {R"({"user":{"id":"u","displayName":"D"},"memberships":{"tenantId":"t","role":"owner"}})", "expected a sequence"},
        {R"({"user":{"id":"u","displayName":"D"},"memberships":[],"user":{"id":"u","displayName":"D"}})",
         "duplicate field `user`", Kinds::BytesOnly},
        {"null", "expected struct Account"},
    });
    // Memberships keep the order of the text, and the role keeps its capital letter: "Teacher" is
    // not folded to "teacher".
    const Account account{{"u", "D"}, {{"t", "Teacher"}, {"t2", "owner"}}};
    for (const std::string& text : std::vector<std::string>{
             R"({"user":{"id":"u","displayName":"D"},"memberships":[{"tenantId":"t","role":"Teacher"},{"tenantId":"t2","role":"owner"}]})",
             R"({"memberships":[["t","Teacher"],{"role":"owner","tenantId":"t2"}],"extra":1,"user":["u","D"]})",
             R"([["u","D"],[{"tenantId":"t","role":"Teacher"},["t2","owner"]]])",
         }) {
        EXPECT_EQ(cj::from_slice<Account>(text), account) << text;
    }
    // Object keys may come in any order, but the array form has no names to go by and must put the
    // tenant first and the token second.
    run_table<Invitation>({
        {R"({"token":"k","tenant":"t"})", ""},
        {R"(["t","k"])", ""},
        {R"({"tenant":"t","token":"k","tenant":"t"})", "duplicate field `tenant`", Kinds::BytesOnly},
        {R"(["t"])", "invalid length 1, expected struct Invitation with 2 elements"},
        {R"({"tenant":"t","token":7})", "expected a string"},
        {R"({"tenant":"t"})", "missing field `token`"},
    });
    EXPECT_EQ(cj::from_slice<Invitation>(R"({"token":"k","tenant":"t"})"), (Invitation{"t", "k"}));
    // The writer puts out the fields in declaration order and keeps empty strings rather than
    // dropping them.
    EXPECT_EQ(cj::dump(Invitation{"", ""}.to_json()), R"({"tenant":"","token":""})");
    // A quote inside the value has to be escaped on the way out and restored on the way in,
    // otherwise the round trip below would break the text or change the tenant.
    Invitation inv{"t\"", "k"};
    EXPECT_EQ(cj::dump(inv.to_json()), R"({"tenant":"t\"","token":"k"})");
    EXPECT_EQ(cj::from_slice<Invitation>(cj::dump(inv.to_json())), inv);
}

// An entry of this list calls itself `struct Item` with 4 elements, while the Item of the
// Preparation test uses the same name with 7; the count tells the two apart in a failure text.
TEST(Published, Forms) {
    // Each id uses a different UUID spelling: upper case with hyphens, 32 digits without hyphens,
    // and hyphens within braces. The label is empty, which is allowed, and `more` is an undeclared
    // key.
    const std::string item = R"({"id":"67E55044-10B1-426F-9247-BB680E5FE0C8","assetVersionId":"00000000000040008000000000000002",)"
                             R"("manifestId":"{00000000-0000-4000-8000-000000000003}","label":"","more":[1]})";
    // Array fields are read from left to right, so the row with "" in third place fails on the
    // UUID length and its label is never the issue. In the row with three entries the first two
    // are identical and pass; the failure comes from the third, which lacks its second id.
    run_table<Published>({
        {R"({"items":[]})", ""},
        {R"({"items":[)" + item + "]}", ""},
        {"[[" + item + "]]", ""},
        {R"({"items":null})", "expected a sequence"},
        {R"({"items":[["67e55044-10b1-426f-9247-bb680e5fe0c8","00000000000040008000000000000002","00000000000040008000000000000003"]]})",
         "invalid length 3, expected struct Item with 4 elements"},
        {R"({"items":[["67e55044-10b1-426f-9247-bb680e5fe0c8","00000000000040008000000000000002","","x"]]})",
         "invalid UUID length"},
        {"[]", "invalid length 0, expected struct Published with 1 element"},
        {R"({"items":[)" + item + "," + item + R"(,{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8"}]})",
         "missing field `assetVersionId`"},
        {R"({"items":[{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","assetVersionId":"00000000000040008000000000000002",)"
         R"("manifestId":"00000000000040008000000000000003","label":7}]})",
         "expected a string"},
    });
    // Every form of an entry, in any case of hex digits, gives the same entry, its label kept byte for byte.
    const PublishedItem entry{*core::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8"),
                              *core::Uuid::parse("00000000-0000-4000-8000-000000000002"),
                              *core::Uuid::parse("00000000-0000-4000-8000-000000000003"), " 第一课 \t"};
    // Inside these raw strings `\t` is a JSON escape of two characters, while in `entry` it is a
    // real tab, so equality proves that the escape was decoded. The leading space and the trailing
    // tab must survive, since labels are not trimmed.
    for (const std::string& text : std::vector<std::string>{
             R"({"items":[{"label":" 第一课 \t","manifestId":"urn:uuid:00000000-0000-4000-8000-000000000003",)"
             R"("assetVersionId":"00000000000040008000000000000002","id":"67E55044-10B1-426F-9247-BB680E5FE0C8"}]})",
             R"([[["67e55044-10b1-426f-9247-bb680e5fe0c8","00000000-0000-4000-8000-000000000002",)"
             R"("00000000-0000-4000-8000-000000000003"," 第一课 \t"]]])",
         }) {
        EXPECT_EQ(cj::from_slice<Published>(text), (Published{{entry}})) << text;
    }
}

TEST(Course, Forms) {
    // An empty teacher list is valid, but null or a bare string in its place is not. Status and
    // version accept any string, even "odd" or "", so the reader checks types and leaves the
    // meaning of the text alone.
    run_table<Course>({
        {COURSE, ""},
        {R"({"id":"c","title":"T","teacherIds":[],"status":"odd","version":"","x":{"y":[]}})", ""},
        {R"(["c","T",["a","b"],"active","0012"])", ""},
        {R"(["c","T",["a","b"],"active"])", "invalid length 4, expected struct Course with 5 elements"},
        {R"({"id":"c","title":"T","teacherIds":null,"status":"a","version":"1"})", "expected a sequence"},
        {R"({"id":"c","title":"T","teacherIds":"a","status":"a","version":"1"})", "expected a sequence"},
        {R"({"id":"c","title":"T","teacherIds":[1],"status":"a","version":"1"})", "expected a string"},
        {R"({"id":"c","title":"T","teacherIds":[],"status":"a","version":1})", "expected a string"},
        {R"({"id":"c","title":"T","teacherids":[],"status":"a","version":"1"})", "missing field `teacherIds`"},
        {R"({"id":"c","title":"T","title":"T","teacherIds":[],"status":"a","version":"1"})", "duplicate field `title`",
         Kinds::BytesOnly},
        {R"(["c","T",["a","b"],"active","0012",null])", "trailing characters", Kinds::BytesOnly},
        {R"({"id":7,"title":"T","teacherIds":[],"status":"a","version":"1"})", "expected a string"},
        {R"({"id":"c","title":"T","teacherIds":[],"status":"a"})", "missing field `version`"},
        {R"("c")", "expected struct Course"},
    });
    // Teacher ids must come out in the order in which they were sent.
    EXPECT_EQ(cj::from_slice<Course>(COURSE)->teacher_ids, (std::vector<std::string>{"a", "b"}));
    const Course course{"c", "T", {"a", "b"}, "active", "0012"};
    for (const std::string& text : std::vector<std::string>{
             COURSE, R"(["c","T",["a","b"],"active","0012"])",
             R"({"version":"0012","status":"active","more":null,"teacherIds":["a","b"],"title":"T","id":"c"})"}) {
        EXPECT_EQ(cj::from_slice<Course>(text), course) << text;
    }
    // Spaces around an id are part of it: " c " stays three characters long. Empty title and
    // version are kept as empty strings.
    EXPECT_EQ(cj::from_slice<Course>(R"({"id":" c ","title":"","teacherIds":[],"status":"Active","version":""})"),
              (Course{" c ", "", {}, "Active", ""}));
}

TEST(Lesson, FormsAndKeys) {
    // The two array rows about the last field fail differently: seven elements give a length
    // error, while eight with null at the end give a type error, because the slot is there but its
    // value is not a string.
    run_table<Lesson>({
        {LESSON, ""},
        {R"(["l","c","t","s","e","z","CANCELLED","v2"])", ""},
        {R"(["l","c","t","s","e","z","live"])", "invalid length 7, expected struct Lesson with 8 elements"},
        {R"(["l","c","t","s","e","z","live",null])", "invalid type: null, expected a string"},
        {R"({"id":"l","courseId":"c","title":"","startsAt":"s","endsAt":"e","timezone":"z","status":"s","version":"1"})",
         "missing field `timeZone`"},
        {R"({"id":"l","courseId":"c","title":"","startsAt":"s","endsAt":"e","timeZone":"z","status":"s","version":7})",
         "expected a string"},
    });
    // The order of this list is the declaration order, which is also the order of the array form.
    // `field_from_key` must return that same index, so a field inserted in the middle shifts the
    // later numbers.
    const char* keys[] = {"id", "courseId", "title", "startsAt", "endsAt", "timeZone", "status", "version"};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Lesson::field_from_key(keys[i]), i);
    // Unknown keys give -1. The three probes differ from a real key in one letter's case, by one
    // extra letter at the end, and by being empty.
    EXPECT_EQ(Lesson::field_from_key("timezone"), -1);
    EXPECT_EQ(Lesson::field_from_key("versions"), -1);
    EXPECT_EQ(Lesson::field_from_key(""), -1);
    EXPECT_EQ(Lesson::expecting(), "struct Lesson");
}

// All eleven fields are required strings, so the texts are generated rather than written out by
// hand.
TEST(Grant, Forms) {
    // Indexes into this list double as field numbers: 4 is `appId`, 8 is `privateMapKey` and 10 is
    // `roomProtection`. The lambda below and the checks at the end of the test depend on these
    // positions.
    const char* keys[] = {"provider", "classSessionId", "participantId", "mediaEpoch", "appId", "vendorUserId",
                          "providerRoomId", "token", "privateMapKey", "expiresAt", "roomProtection"};
    // Builds an object text with one field left out, or none when `skip` is -1. `app_id` goes in
    // as raw JSON, so the caller decides whether it is a quoted string, a number or null. `extra`
    // is placed first, so when it repeats a declared key, the generated field is the one reported
    // as the duplicate.
    auto object = [&](int skip, const std::string& app_id, const std::string& extra = "") {
        std::string t = "{" + extra;
        for (int i = 10; i >= 0; --i) {  // reverse declaration order
            if (i == skip) continue;
            // A size above 1 means something already follows the opening brace, either `extra` or
            // an earlier field. Testing `i` instead would go wrong for `skip` 10 without `extra`,
            // where the first field written is number 9 and must have no comma before it.
            if (t.size() > 1) t += ",";
            // Each value is "0" followed by the field number, so field 3 holds "03" and field 10
            // holds "010". As the values all differ, a value stored in the wrong member shows up.
            t += "\"" + std::string(keys[i]) + "\":" + (i == 4 ? app_id : "\"0" + std::to_string(i) + "\"");
        }
        return t + "}";
    };
    // Makes 100000 elements, a zero followed by small nested objects, without the outer brackets.
    // Placed under the undeclared key `x`, it makes the readers skip a long nested value, in the
    // stream case across a great many chunk borders, and still find the fields after it.
    std::string long_array = "0";
    for (int i = 1; i < 100000; ++i) long_array += ",{\"k\":[" + std::to_string(i) + "]}";
    // In the row that skips field 4, `AppId` is present but does not stand in for `appId`. Blanks
    // before and after the record are fine, while any other text after it fails.
    run_table<Grant>({
        {object(-1, "\"1400000000\"", R"("AppId":1,"x":{"y":[1,{}]})"), ""},
        {object(10, "\"1\""), "missing field `roomProtection`"},
        {object(-1, "1400000000"), "invalid type: integer `1400000000`, expected a string"},
        {object(4, "\"1\"", R"("AppId":"1")"), "missing field `appId`"},
        {object(-1, "\"1\"", R"("privateMapKey":"k")"), "duplicate field `privateMapKey`", Kinds::BytesOnly},
        // the same value twice is still a repeat
        {object(-1, "\"1\"", R"("privateMapKey":"08")"), "duplicate field `privateMapKey`", Kinds::BytesOnly},
        // an undeclared key may come any number of times, with any value
        {object(-1, "\"1\"", R"("x":1,"x":{"a":[]},"x":null)"), ""},
        {object(-1, "\"1\"", "\"x\":[" + long_array + "]"), ""},
        {object(-1, "null"), "invalid type: null, expected a string"},
        {R"(["a","b","c","d","e","f","g","h","i","j","k"])", ""},
        {R"(["a","b","c","d","e","f","g","h","i","j"])", "invalid length 10, expected struct Grant with 11 elements"},
        {R"(["a","b","c","d","e","f","g","h","i","j","k","l"])", "trailing characters", Kinds::BytesOnly},
        {"  " + object(-1, "\"1\"") + "\n ", ""},
        {object(-1, "\"1\"") + " x", "trailing characters"},
    });
    auto g = cj::from_slice<Grant>(object(-1, "\"1400000000\""));
    ASSERT_TRUE(g.has_value());
    // The fields were written in reverse order, so these three show that values are placed by key
    // and not by position: `media_epoch` is field 3 and `room_protection` field 10.
    EXPECT_EQ(g->app_id, "1400000000");
    EXPECT_EQ(g->media_epoch, "03");
    EXPECT_EQ(g->room_protection, "010");
    EXPECT_EQ(Grant::field_from_key("provider"), 0);
    EXPECT_EQ(Grant::field_from_key("roomProtection"), 10);
    EXPECT_EQ(Grant::field_from_key("appid"), -1);
}

TEST(AssetAndUpload, Forms) {
    // `currentVersionId` may be absent or null in an object, but the array form cannot leave it
    // out: four elements fail, and five with null at the end read.
    run_table<Asset>({
        {ASSET, ""},
        {R"({"id":"a","name":"n","kind":"pdf","revision":"1","currentVersionId":null})", ""},
        {R"({"id":"a","name":"n","kind":"pdf","revision":"1","currentVersionId":"v"})", ""},
        {R"({"id":"a","name":"n","kind":"pdf","revision":"1","currentVersionId":3})", "expected a string"},
        {R"({"id":"a","name":"n","kind":"pdf","revision":3})", "invalid type: integer `3`, expected a string"},
        {R"(["a","n","pdf","1",null])", ""},
        {R"(["a","n","pdf","1"])", "invalid length 4, expected struct Asset with 5 elements"},
        {R"({"id":"a","name":"n","kind":"pdf","revision":"1","currentVersionId":null,"currentVersionId":"v"})",
         "duplicate field `currentVersionId`", Kinds::BytesOnly},
    });
    // Both optional fields sit at the end, yet the array form still needs all five slots; four
    // elements fail even though the missing one could have been null.
    run_table<Upload>({
        {R"({"id":"u","state":"ready","revision":"1"})", ""},
        {R"({"id":"u","state":"rejected","revision":"1","assetVersionId":null,"failureCode":"bad"})", ""},
        {R"({"id":"u","state":"ready"})", "missing field `revision`"},
        {R"(["u","ready","1",null])", "invalid length 4, expected struct Upload with 5 elements"},
        {R"(["u","ready","1",null,null])", ""},
    });
    // A long name of multi-byte characters and escapes arrives whole, split across any chunks.
    std::string name;
    // Each round adds 9 bytes of text: 3 for the character and 6 for the escape. With 1-byte
    // chunks both are cut at each byte, and with 7-byte chunks the cut moves through the 9-byte
    // pattern, as 7 and 9 share no factor.
    for (int i = 0; i < 100000; ++i) name += "老\\u00e9";
    auto big = read_all<Asset>(R"({"id":"a","name":")" + name + R"(","kind":"pdf","revision":"1"})");
    ASSERT_TRUE(big.has_value()) << big.error();
    // A decoded round takes 5 bytes, 3 for the first character and 2 for the escaped one, which
    // gives 500000 in all. A piece lost or doubled at a chunk border would change this size.
    EXPECT_EQ(big->name.size(), 100000u * 5);
    EXPECT_EQ(big->name.substr(big->name.size() - 5), "老\xc3\xa9");
    auto a = cj::from_slice<Asset>(ASSET);
    EXPECT_EQ(a->revision, "007");
    // An absent optional field reads as no value, not as an empty string.
    EXPECT_FALSE(a->current_version_id.has_value());
    EXPECT_EQ(Asset::field_from_key("currentVersionId"), 4);
    EXPECT_EQ(Upload::field_from_key("failureCode"), 4);
}

TEST(Preparation, Forms) {
    // In the array form of a source the first element is the kind and decides how many follow:
    // `asset_version` takes three more, `upload` two. Without a `kind` the object form has nothing
    // to choose by and fails.
    run_table<Preparation>({
        {R"({"id":"p","title":"t","revision":"1","items":[]})", ""},
        {R"({"id":"p","title":"t","revision":"1","items":[)" + ITEM + "," + ITEM + "]}", ""},
        {R"(["p","t","1",[["i","L",["asset_version","a","v","m"],null,null,null,null]]])", ""},
        {R"({"id":"p","title":"t","revision":"1","items":null})", "expected a sequence"},
        {R"({"id":"p","title":"t","revision":"1"})", "missing field `items`"},
        {R"({"id":"p","title":"t","revision":"1","items":[{"id":"i","label":"L","source":{"assetId":"a"}}]})",
         "missing field `kind`"},
    });
    // The start position must be written as a non-negative integer. 1e3 is refused although it
    // equals 1000, since an exponent makes it a floating point number, and "1" is refused because
    // strings are not converted.
    run_table<Item>({
        {ITEM, ""},
        {R"({"id":"i","label":"L","source":["upload","a","u"],"teacherNote":null,"startPositionMs":0})", ""},
        {R"({"id":"i","label":"L","source":["upload","a","u"],"startPositionMs":1500.5})", "floating point"},
        {R"({"id":"i","label":"L","source":["upload","a","u"],"startPositionMs":-1})", "invalid value"},
        {R"({"id":"i","label":"L","source":["upload","a","u"],"startPositionMs":"1"})", "expected u64"},
        {R"({"id":"i","label":"L","source":["upload","a","u"],"startPositionMs":1e3})", "floating point"},
        {R"(["i","L",["upload","a","u"],null,null,null,null])", ""},
        {R"(["i","L",["upload","a","u"],null,null,null])", "invalid length 6, expected struct Item with 7 elements"},
    });
    // The second row holds the largest 64-bit unsigned value, 2^64 - 1, which must pass both
    // directly from bytes and by way of a parsed value.
    run_table<Summary>({
        {R"({"id":"p","title":"t","revision":"1","itemCount":0})", ""},
        {R"({"id":"p","title":"t","revision":"1","itemCount":18446744073709551615})", ""},
        {R"({"id":"p","title":"t","revision":"1","itemCount":"3"})", "invalid type: string \"3\", expected u64"},
        {R"({"id":"p","title":"t","itemCount":3})", "missing field `revision`"},
        {R"({"id":"p","title":"t","revision":12,"itemCount":3})", "expected a string"},
    });
    auto item = cj::from_slice<Item>(R"({"id":"i","label":"L","source":["upload","a","u"],"startPositionMs":0})");
    ASSERT_TRUE(item.has_value());
    // Zero is a real position and must stay distinct from an absent one, which would compare
    // unequal here.
    EXPECT_EQ(item->start_position_ms, 0u);
}

TEST(Page, Forms) {
    // `items` is required and `nextCursor` optional, though the array form needs both slots. One
    // bad entry fails the whole page: in the last row the middle course has no title, and the good
    // ones around it are not returned.
    run_table<Page<Course>>({
        {R"({"items":[]})", ""},
        {R"({"items":[],"nextCursor":null,"total":3})", ""},
        {R"({"items":[)" + COURSE + "," + COURSE + R"(],"nextCursor":""})", ""},
        {R"({"nextCursor":"c"})", "missing field `items`"},
        {R"({"items":null})", "invalid type: null, expected a sequence"},
        {R"({"items":5})", "expected a sequence"},
        {R"({"items":"x"})", "expected a sequence"},
        {R"({"items":{}})", "invalid type: map, expected a sequence"},
        {R"({"items":[],"items":[]})", "duplicate field `items`", Kinds::BytesOnly},
        {R"({"items":[],"nextCursor":null,"nextCursor":"c"})", "duplicate field `nextCursor`", Kinds::BytesOnly},
        // the repeat fails before its value is read
        {R"({"items":[],"items":null})", "duplicate field `items`", Kinds::BytesOnly},
        {R"({"items":[],"nextCursor":"c","nextCursor":7})", "duplicate field `nextCursor`", Kinds::BytesOnly},
        {R"({"items":[],"nextCursor":1})", "expected a string"},
        {R"({"items":[],"nextCursor":true})", "expected a string"},
        {R"({"items":[],"nextCursor":{}})", "expected a string"},
        {R"({"items":[],"nextCursor":[]})", "expected a string"},
        {R"([[],null])", ""},
        {"[]", "invalid length 0, expected struct Page with 2 elements"},
        {"[[]]", "invalid length 1, expected struct Page with 2 elements"},
        {R"([[],null,1])", "trailing characters", Kinds::BytesOnly},
        {R"({"items":[)" + COURSE + R"(,{"id":"c"},)" + COURSE + "]}", "missing field `title`"},
    });
    // An empty cursor stays an empty string and does not turn into an absent one, so callers can
    // tell the two apart.
    EXPECT_EQ(cj::from_slice<Page<Course>>(R"({"items":[],"nextCursor":""})")->next_cursor, "");
    EXPECT_FALSE(cj::from_slice<Page<Course>>(R"({"items":[],"NextCursor":"c"})")->next_cursor.has_value());
    EXPECT_EQ(Page<Course>::field_from_key("nextCursor"), 1);
    // The text names the page alone, without its entry type, so failures at page level read the
    // same for each kind of entry.
    EXPECT_EQ(Page<Course>::expecting(), "struct Page");
    run_table<Page<Lesson>>({{R"({"items":[)" + LESSON + "]}", ""}});
    run_table<Page<CourseMember>>({{R"({"items":[)" + MEMBER + "]}", ""}});
    run_table<Page<Asset>>({{R"({"items":[)" + ASSET + "]}", ""}});
    run_table<Page<Summary>>({{R"({"items":[["p","t","1",2]]})", ""}});
    // With plain JSON as the entry type, a page takes entries of mixed kinds, including null,
    // which the typed pages would refuse.
    auto free = read_all<Page<cj::Json>>(R"({"items":[1,"x",null,{"status":"ready","id":"v"},[2]]})");
    ASSERT_TRUE(free.has_value());
    // The object comes back with `status` still ahead of `id`, so key order survives reading and
    // writing.
    EXPECT_EQ(cj::dump(cj::write(free->items)), R"([1,"x",null,{"status":"ready","id":"v"},[2]])");
}

TEST(Writers, ItemTexts) {
    // The keys arrive shuffled and the note is null. The output must follow declaration order, put
    // `kind` first within the source, and leave out the absent optional fields instead of writing
    // null.
    auto bare = cj::from_slice<Item>(R"({"teacherNote":null,"label":"L","id":"i","source":{"uploadId":"u","assetId":"a","kind":"upload"}})");
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(cj::dump(bare->to_json()), R"({"id":"i","label":"L","source":{"kind":"upload","assetId":"a","uploadId":"u"}})");
    // Fills in each optional field and uses the other kind of source, so together with the item
    // above both source writers are covered.
    Item full{"i", "L", model::Source{model::Source::AssetVersion{"a", "v", "m"}}, "n", "s", "p", 1500};
    const std::string text =
        R"({"id":"i","label":"L","source":{"kind":"asset_version","assetId":"a","assetVersionId":"v","manifestId":"m"},)"
        R"("teacherNote":"n","section":"s","startPageId":"p","startPositionMs":1500})";
    EXPECT_EQ(cj::dump(full.to_json()), text);
    EXPECT_EQ(cj::from_slice<Item>(text), full);
}

TEST(FileLists, PageIdsAndSizes) {
    // Braced ids and ids without hyphens are both accepted, and the extra key `n` is ignored.
    auto ids = read_pdf_page_ids(*cj::parse(
        R"([{"pageId":"{67e55044-10b1-426f-9247-bb680e5fe0c8}"},{"pageId":"67e5504410b1426f9247bb680e5fe0c8","n":2}])"));
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(ids->size(), 2u);
    EXPECT_TRUE(read_pdf_page_ids(*cj::parse("[]"))->empty());
    // A single bad entry fails the whole list, even after a good one as in the first text. A
    // missing id, a number, a malformed UUID and an entry that is not an object all give the same
    // message.
    for (const char* bad : {R"([{"pageId":"67e55044-10b1-426f-9247-bb680e5fe0c8"},{}])", R"([{"pageId":5}])",
                            R"([{"pageId":"x"}])", R"([3])"})
        EXPECT_EQ(read_pdf_page_ids(*cj::parse(bad)).error(), "PDF 页码无效") << bad;

    // The callback is given a zero-based index and fills in width and height. For 3 pages the
    // indexes are 0 to 2, so the last page is 102 wide.
    auto sizes = pdf_worker::read_pdf_page_sizes(3, [](std::uint32_t i, float& w, float& h) {
        w = 100.f + static_cast<float>(i);
        h = 200;
        return true;
    });
    ASSERT_TRUE(sizes.has_value());
    EXPECT_EQ((*sizes)[2], (pdf_worker::PageSize{102, 200}));
    std::vector<std::uint32_t> asked;
    // Page 0 succeeds and page 1 reports failure. The recorded indexes must end there: pages 2 to
    // 4 are not asked for, and the size already read for page 0 is not returned.
    auto failed = pdf_worker::read_pdf_page_sizes(5, [&](std::uint32_t i, float&, float&) {
        asked.push_back(i);
        return i < 1;
    });
    EXPECT_EQ(failed.error(), "PDF 页码无效");
    EXPECT_EQ(asked, (std::vector<std::uint32_t>{0, 1}));
}

TEST(FileLists, Headers) {
    // `list` is inserted as raw JSON, so rows can also pass something that is not an array, such
    // as `{}` or null.
    auto headers = [](const std::string& list) {
        return materials::read_headers(*cj::parse(R"({"requiredHeaders":)" + list + "}"), "requiredHeaders");
    };
    // The name and value are not escaped here. A row that writes `\\n` therefore puts a JSON
    // escape into the text, and the parser turns it into a real line break before the header check
    // sees it.
    auto entry = [](const std::string& name, const std::string& value) {
        return R"({"name":")" + name + R"(","value":")" + value + R"("})";
    };
    // Names are matched without regard to case but returned as sent, as the check on
    // `X-OSS-Meta-A` shows.
    auto ok = headers("[" + entry("Content-Type", "image/png") + "," + entry("X-OSS-Meta-A", "1") + "," +
                      entry("content-md5", "x") + "," + entry("CONTENT-LENGTH", "3") + "]");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ((*ok)[0], (materials::Header{"Content-Type", "image/png"}));
    EXPECT_EQ((*ok)[1].name, "X-OSS-Meta-A");
    struct Row {
        std::string list;
        std::string failure;
    };
    const std::string unsupported = "文件请求包含不支持的请求头";
    // Sixteen entries is the largest list accepted. The longer text is copied before the closing
    // bracket is added, and its last entry is a bare 7. That entry alone would give the format
    // error, so the expected "too many" message shows that the count is checked before the entry
    // is read.
    std::string sixteen = "[", seventeen;
    for (int i = 0; i < 16; ++i) sixteen += (i ? "," : "") + entry("x-oss-" + std::to_string(i), "v");
    seventeen = sixteen + ",7]";
    sixteen += "]";
    // The prefix needs its hyphen, so `x-oss` alone is refused. A value may be empty or up to 8192
    // bytes long, and 8193 is too long. Line breaks are refused in names and values, since either
    // could split one header into two lines. An entry of the wrong shape and a list of the wrong
    // type each have their own message.
    const std::vector<Row> rows = {
        {"[" + entry("x-oss", "v") + "]", unsupported},
        {"[" + entry("host", "v") + "]", unsupported},
        {"[" + entry("authorization", "v") + "]", unsupported},
        {"[" + entry("", "v") + "]", unsupported},
        {"[" + entry("x-oss-a", std::string(8192, 'v')) + "]", ""},
        {"[" + entry("x-oss-a", std::string(8193, 'v')) + "]", unsupported},
        {"[" + entry("x-oss-a", "a\\nb") + "]", unsupported},
        {"[" + entry("x-oss-a", "a\\rb") + "]", unsupported},
        {"[" + entry("x-oss-a", "a\\u0000b") + "]", unsupported},
        {"[" + entry("x-oss-a\\r\\nAuthorization", "v") + "]", unsupported},
        {"[" + entry("x-oss-a\\nHost", "v") + "]", unsupported},
        {"[" + entry("x-oss-a: b", "v") + "]", unsupported},
        {"[" + entry("x-oss-a", "") + "]", ""},
        {R"([{"name":"x-oss-a","value":5}])", "素材服务响应格式错误"},
        {R"([{"value":"v"}])", "素材服务响应格式错误"},
        {"[1]", "素材服务响应格式错误"},
        {sixteen, ""},
        {seventeen, "文件请求头过多"},
        {"{}", "文件请求头格式错误"},
        {"null", "文件请求头格式错误"},
    };
    for (const auto& row : rows) {
        auto r = headers(row.list);
        // Substituting "ok" on success makes an unexpected pass show up as an ordinary mismatch
        // instead of asking a successful result for its error. The list is cut to 80 characters so
        // that the rows with very long values do not flood the output.
        if (row.failure.empty()) { EXPECT_TRUE(r.has_value()) << row.list; }
        else { EXPECT_EQ(r ? "ok" : r.error(), row.failure) << row.list.substr(0, 80); }
    }
    // A missing key gives the same message as a list of the wrong type. The key is an argument, so
    // other names than `requiredHeaders` can be read.
    EXPECT_EQ(materials::read_headers(*cj::parse("{}"), "headers").error(), "文件请求头格式错误");
}

}  // namespace
