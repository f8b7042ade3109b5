// The shared reading rules: counters, ids, number kinds, syntax, positions.
#include <gtest/gtest.h>

#include "control/records/roster.hpp"
#include "core/json/member.hpp"
#include "model/board.hpp"
#include "model/reading.hpp"
#include "support.hpp"

using namespace records_test;

namespace {

// The lower-case, hyphenated form, which is also what to_string and the writer must produce from
// each accepted spelling.
const std::string U = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// A record with one field of each kind under test.
struct Probe {
    // Travels as a JSON string of decimal digits, whereas big below is a bare JSON number.
    core::uint63 counter;
    core::Uuid id;
    std::int32_t small = 0;
    std::uint64_t big = 0;
    float single = 0;
    // The one member that may be left out, which is why probe() does not write it.
    std::optional<std::string> note;

    static constexpr auto json_fields() {
        // Ties each JSON key to its member. Reading and writing both work from this list, so a
        // member missing here would be neither read nor written.
        return cj::record<Probe>("struct Probe", cj::field("counter", &Probe::counter), cj::field("id", &Probe::id),
                                 cj::field("small", &Probe::small), cj::field("big", &Probe::big),
                                 cj::field("single", &Probe::single), cj::field("note", &Probe::note));
    }
    CORE_JSON_RECORD(Probe)
    CORE_JSON_WRITER(Probe)
    bool operator==(const Probe&) const = default;
};

// Builds the record's text from raw JSON fragments. String arguments must bring their own quotes,
// which lets a row pass a wrong kind or a malformed token: probe("7") puts the bare number 7 under
// counter.
std::string probe(const std::string& counter, const std::string& id = "\"" + U + "\"",
                  const std::string& small = "1", const std::string& big = "2", const std::string& single = "0.5") {
    return R"({"counter":)" + counter + R"(,"id":)" + id + R"(,"small":)" + small + R"(,"big":)" + big +
           R"(,"single":)" + single + "}";
}

TEST(Uint63, TextRule) {
    struct Row {
        // Raw JSON, quotes included, so rows can also hold a bare number or null.
        std::string text;
        // Set when the text must be accepted; empty means it must be refused with the failure
        // below.
        std::optional<std::uint64_t> value;
        std::string failure;
    };
    // The limits are 2^63-1, which is accepted, and 2^63, which fits 64 bits but is refused as
    // "invalid uint63". From 2^64 on, the integer parse itself overflows and gives another
    // message. A leading zero or plus is refused although the digits parse, so each number has
    // exactly one text.
    const std::vector<Row> rows = {
        {"\"0\"", 0, ""},
        {"\"9223372036854775807\"", 9223372036854775807ull, ""},
        {"\"9223372036854775808\"", {}, "invalid uint63"},
        {"\"18446744073709551615\"", {}, "invalid uint63"},
        {"\"18446744073709551616\"", {}, "number too large to fit in target type"},
        {"\"01\"", {}, "invalid uint63"},
        {"\"007\"", {}, "invalid uint63"},
        {"\"+1\"", {}, "invalid uint63"},
        {"\"+7\"", {}, "invalid uint63"},
        {"\"\"", {}, "cannot parse integer from empty string"},
        {"\"+\"", {}, "invalid digit found in string"},
        {"\"-1\"", {}, "invalid digit found in string"},
        {"\"1e3\"", {}, "invalid digit found in string"},
        {"\" 1\"", {}, "invalid digit found in string"},
        // overflow met before the bad character decides
        {"\"99999999999999999999x\"", {}, "number too large"},
        {"\"9x9999999999999999999999\"", {}, "invalid digit"},
        {"7", {}, "invalid type: integer `7`, expected a uint63 decimal string"},
        {"null", {}, "invalid type: null"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto r = read_all<Probe>(probe(row.text));
        if (row.value) {
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(r->counter.value(), *row.value);
        } else {
            ASSERT_FALSE(r.has_value());
            // Compares by substring, so a row may give just the telling part of the message and
            // leave out the position.
            EXPECT_NE(r.error().find(row.failure), std::string::npos) << r.error();
        }
        // The standalone readers follow the same rule.
        auto parsed = cj::parse(row.text);
        // Must succeed for refused rows too: each text is valid JSON by itself, and only the
        // uint63 rule turns it down.
        ASSERT_TRUE(parsed.has_value());
        cj::Reader reader(row.text);
        auto a = core::uint63::from_json_value(*parsed);
        auto b = core::uint63::from_json(reader);
        // Only acceptance is compared here; the wording was checked through the record above.
        EXPECT_EQ(a.has_value(), row.value.has_value());
        EXPECT_EQ(b.has_value(), row.value.has_value());
    }
    // 2^63 is one above the largest value, so building it from code is refused just as reading it
    // is.
    EXPECT_FALSE(core::uint63::make(1ull << 63).has_value());
    // The writer puts the number back into quotes, the only form the readers take.
    EXPECT_EQ(cj::dump(cj::write(*core::uint63::make(42))), "\"42\"");
}

TEST(Uuid, TextForms) {
    // One id in upper case, without hyphens, in braces and behind the URN prefix, whose own letter
    // case does not matter either.
    const std::vector<std::string> same = {
        "67E55044-10B1-426F-9247-BB680E5FE0C8",
        "67E5504410B1426F9247BB680E5FE0C8",
        "{67E55044-10B1-426F-9247-BB680E5FE0C8}",
        "URN:UUID:67E55044-10B1-426F-9247-BB680E5FE0C8",
        "urn:uuid:" + U,
    };
    for (const auto& text : same) {
        auto r = read_all<Probe>(probe("\"1\"", "\"" + text + "\""));
        ASSERT_TRUE(r.has_value()) << text << ": " << r.error();
        // The spelling of the input is not kept: all forms come out as the same lower-case text.
        EXPECT_EQ(r->id.to_string(), U);
        EXPECT_EQ(cj::dump(r->to_json()["id"]), "\"" + U + "\"");
    }
    // The first two rows keep the full 36 characters and only move a hyphen, so length cannot be
    // the reason. Positions count from 1: in "67e5504-4" the hyphen stands at 8, where a digit
    // belongs, and in "67e550441-" a digit stands at 9, where the hyphen belongs.
    run_table<Probe>({
        {probe("\"1\"", "\"67e5504-410b1-426f-9247-bb680e5fe0c8\""), "invalid character at position 8"},
        {probe("\"1\"", "\"67e550441-0b1-426f-9247-bb680e5fe0c8\""), "invalid group separator at position 9"},
        {probe("\"1\"", "\"67e55044-10b1-426f-9247-bb680e5fe0cg\""), "invalid character"},
        {probe("\"1\"", "\"\""), "invalid UUID length"},
        {probe("\"1\"", "17"), "expected a UUID string"},
    });
}

TEST(Numbers, ExactKinds) {
    // An empty message means the row must read. The spelling decides the kind: 3.0 and 1e3 are
    // floating point and do not fit an integer field, though their values are whole.
    // 18446744073709551616 is 2^64, one past u64, so it turns into floating point: refused for
    // big, accepted for single. 1e400 overflows and fails, while -1e-400 shrinks to zero and
    // reads.
    run_table<Probe>({
        {probe("\"1\"", "\"" + U + "\"", "-2147483648"), ""},
        {probe("\"1\"", "\"" + U + "\"", "2147483647"), ""},
        {probe("\"1\"", "\"" + U + "\"", "2147483648"), "invalid value: integer `2147483648`, expected i32"},
        {probe("\"1\"", "\"" + U + "\"", "-2147483649"), "invalid value"},
        {probe("\"1\"", "\"" + U + "\"", "3.0"), "invalid type: floating point `3.0`, expected i32"},
        {probe("\"1\"", "\"" + U + "\"", "1e3"), "invalid type: floating point"},
        {probe("\"1\"", "\"" + U + "\"", "\"3\""), "invalid type: string \"3\", expected i32"},
        {probe("\"1\"", "\"" + U + "\"", "1", "18446744073709551615"), ""},
        {probe("\"1\"", "\"" + U + "\"", "1", "18446744073709551616"), "invalid type: floating point"},
        {probe("\"1\"", "\"" + U + "\"", "1", "-1"), "invalid value: integer `-1`, expected u64"},
        // A parsed document keeps "-0" as the integer 0 (as a value built in code), so
        // only the byte readers can tell minus zero apart.
        {probe("\"1\"", "\"" + U + "\"", "1", "-0"), "invalid type: floating point `-0.0`, expected u64",
         records_test::Kinds::BytesOnly},
        {probe("\"1\"", "\"" + U + "\"", "-0"), "invalid type: floating point `-0.0`, expected i32",
         records_test::Kinds::BytesOnly},
        {probe("\"1\"", "\"" + U + "\"", "1", "2", "-0"), ""},
        {probe("\"1\"", "\"" + U + "\"", "1", "2", "1e-2"), ""},
        {probe("\"1\"", "\"" + U + "\"", "1", "2", "-5E+2"), ""},
        {probe("\"1\"", "\"" + U + "\"", "1", "2", "18446744073709551616"), ""},
        {probe("\"1\"", "\"" + U + "\"", "1", "2", "true"), "invalid type: boolean `true`, expected f32"},
        {probe("\"1\"", "\"" + U + "\"", "1", "2", "01"), "invalid number"},
        {probe("\"1\"", "\"" + U + "\"", "1", "2", "1e400"), "number out of range"},
        {probe("\"1\"", "\"" + U + "\"", "1", "2", "-1e-400"), ""},
        {probe("\"1\"", "\"" + U + "\"", "1", "2", "1."), "invalid number"},
        {probe("\"1\"", "\"" + U + "\"", "1", "2", ".5"), "expected value"},
        {probe("\"1\"", "\"" + U + "\"", "1", "2", "+1"), "expected value"},
    });
    // What a writer makes reads back from the value, a signed zero included.
    auto zero = cj::from_slice<Probe>(probe("\"1\"", "\"" + U + "\"", "0", "0"));
    ASSERT_TRUE(zero.has_value()) << zero.error();
    // Reads from the written value without going through text, so the writer's number kinds must
    // suit the value reader directly.
    auto back = cj::from_value<Probe>(zero->to_json());
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_TRUE(*back == *zero);
    auto r = cj::from_slice<Probe>(probe("\"1\"", "\"" + U + "\"", "-7", "7", "0.1"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->small, -7);
    // The literal needs its f: 0.1 as a double differs from the nearest float and would not
    // compare equal.
    EXPECT_EQ(r->single, 0.1f);
}

TEST(Optional, AbsentNullOrInner) {
    const std::string base = probe("\"1\"");
    // Drops the closing brace, so that each row can append a note member and close the object
    // itself.
    const std::string head = base.substr(0, base.size() - 1);
    // The last row has no closing brace: the input ends inside the literal, which is an
    // end-of-file failure. In "nul}" a wrong character comes first, so the literal itself is at
    // fault.
    run_table<Probe>({
        {base, ""},
        {head + R"(,"note":null})", ""},
        {head + R"(,"note":"x"})", ""},
        {head + R"(,"note":5})", "invalid type: integer `5`, expected a string"},
        {head + R"(,"note":nul})", "expected ident"},
        {head + R"(,"note":nope})", "expected ident"},
        {head + R"(,"note":nul)", "EOF while parsing a value"},
    });
    // An explicit null leaves the optional empty, the same result as a missing key.
    EXPECT_FALSE(cj::from_slice<Probe>(head + R"(,"note":null})")->note.has_value());
    // The writer leaves an empty optional out instead of writing null.
    EXPECT_FALSE(cj::from_slice<Probe>(base)->to_json().contains("note"));
}

TEST(Syntax, FailuresAndPositions) {
    using control::Enrollment;
    // Holds every member the record requires, so a row built around it can fail only through what
    // the row adds.
    const std::string ok = R"({"userId":"u","role":"student","status":"active","version":"1"})";
    // The first fault met decides: {"userId":"u",} also lacks members, yet the comma is reported.
    // An unknown key such as x is skipped, but its content must still be valid, so [1,2,] and tru
    // fail there while a repeated key inside it is accepted. The byte rows hold a stray 0xff, an
    // overlong slash and an encoded surrogate, none of them valid UTF-8.
    run_table<Enrollment>({
        {ok, ""},
        {" \n\t" + ok + " \r\n ", ""},
        {"", "EOF while parsing a value"},
        {"   ", "EOF while parsing a value"},
        {ok + ok, "trailing characters"},
        {ok + " x", "trailing characters"},
        {R"({"userId":"u",})", "trailing comma"},
        {R"({"userId" "u"})", "expected `:`"},
        {R"({"userId":"u" "role":"r"})", "expected `,` or `}`"},
        {R"({userId:"u"})", "key must be a string"},
        {R"({"userId":"u)", "EOF while parsing a string"},
        {"{\"userId\":\"a\x01\"}", "control character"},
        {R"({"userId":"\x"})", "invalid escape"},
        {R"({"userId":"\ud800"})", "lone leading surrogate"},
        {"{\"userId\":\"\xff\"}", "invalid unicode code point"},
        {"{\"userId\":\"\xc0\xaf\"}", "invalid unicode code point"},
        {"{\"userId\":\"\xed\xa0\x80\"}", "invalid unicode code point"},
        {R"("{\"userId\":\"u\"}")", "invalid type: string"},
        {R"({"x":[1,2,],"userId":"u"})", "trailing comma"},
        {R"(["u","r","s","v",])", "trailing comma"},
        {R"(["u",])", "trailing comma"},
        // a key matches by its decoded text, escapes resolved, repeats included
        {R"({"userId":"u","us\u0065rId":"v","role":"r","status":"s","version":"v"})", "duplicate field `userId`",
         records_test::Kinds::BytesOnly},
        {R"({"x":{"a":1,"a":2,"b":[{"c":[[]]}]},"userId":"u","role":"r","status":"s","version":"v"})", ""},
        {R"({"x":[tru],"userId":"u"})", "expected ident"},
    });
    // Line and column of the failure.
    auto r = cj::from_slice<Enrollment>("{\n  \"userId\": 5}");
    ASSERT_FALSE(r.has_value());
    // Both counts start at 1. On the second line the 5 is at column 13, and the failure is placed
    // just past it, at 14.
    EXPECT_EQ(r.error(), "invalid type: integer `5`, expected a string at line 2 column 14");
    // Escapes and non-ASCII text, split across stream chunks, decode the same.
    auto e = read_all<Enrollment>(
        R"({"us\u0065rId":"\u00e9\ud83d\ude00 \"q\" \\ \/ \b\f\n\r\t","role":"老师","status":"a","version":"1"})");
    ASSERT_TRUE(e.has_value()) << e.error();
    EXPECT_EQ(e->user_id, "\xc3\xa9\xf0\x9f\x98\x80 \"q\" \\ / \b\f\n\r\t");
    EXPECT_EQ(e->role, "老师");
}

TEST(Syntax, NestingDeeperThanTheCapFailsEveryReader) {
    using control::Enrollment;
    const std::string members = R"("userId":"u","role":"student","status":"active","version":"1")";
    // Wraps inner in depth arrays or objects. With no inner, the innermost array stays empty but
    // the innermost object gets a 1, since a key needs a value: nested(2, '[') is [[]] and
    // nested(2, '{') is {"k":{"k":1}}.
    auto nested = [](int depth, char open, const std::string& inner = "") {
        std::string t;
        for (int i = 0; i < depth; ++i) t += open == '[' ? "[" : "{\"k\":";
        t += inner.empty() ? (open == '[' ? "" : "1") : inner;
        for (int i = 0; i < depth; ++i) t += open == '[' ? "]" : "}";
        return t;
    };
    // The record itself is one level: 127 more reach the cap of 128.
    run_table<Enrollment>({
        {"{\"x\":" + nested(127, '[') + "," + members + "}", ""},
        {"{\"x\":" + nested(127, '{') + "," + members + "}", ""},
        {"{\"x\":" + nested(126, '[', "{}") + "," + members + "}", ""},
        {"{\"x\":" + nested(128, '[') + "," + members + "}", "recursion limit exceeded"},
        {"{\"x\":" + nested(128, '{') + "," + members + "}", "recursion limit exceeded"},
        {"{\"x\":" + nested(127, '[', "{}") + "," + members + "}", "recursion limit exceeded"},
        {"{\"x\":" + nested(70000, '[') + "," + members + "}", "recursion limit exceeded"},
        // brackets inside texts are no nesting
        {"{\"x\":\"" + std::string(300, '[') + "\"," + members + "}", ""},
    });
    // Free values kept from a record, and a parse of a whole document.
    auto kept = read_all<cj::Json>(nested(128, '['));
    // No record surrounds the value here, so all 128 levels are its own.
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(cj::dump(*kept), nested(128, '['));
    // 129 is the first depth refused, which pins the cap from both sides.
    EXPECT_EQ(strip_position(read_all<cj::Json>(nested(129, '[')).error()), "recursion limit exceeded");
    // Input this deep must come back as an ordinary error and not exhaust the stack.
    EXPECT_EQ(cj::parse(nested(70000, '[')).error(), "recursion limit exceeded");
    // an escaped quote does not end a text
    auto escaped = cj::parse(R"(["\"[[",)" + nested(127, '[') + "]");
    // The outer array and the 127 inside it reach exactly 128. Were the two brackets in the text
    // counted as well, the document would be refused.
    EXPECT_TRUE(escaped) << escaped.error();
}

TEST(Lists, FirstBadElementFailsAll) {
    // A point may be given by position or by key, and one list may mix both forms.
    auto ok = cj::list_from_json<model::Point>(*cj::parse(R"([[0, 0], {"x": 1, "y": 2}])"));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->size(), 2u);
    EXPECT_EQ((*ok)[1], (model::Point{1, 2}));
    // Two elements are bad, the second and the third. The reported one is the missing y, so
    // reading stops before the 7.
    auto bad = cj::list_from_json<model::Point>(*cj::parse(R"([[0, 0], {"x": 1}, 7])"));
    ASSERT_FALSE(bad.has_value());
    // Reading from a parsed value gives no position, because the value no longer knows where it
    // stood in the text.
    EXPECT_EQ(bad.error(), "missing field `y`");
    auto empty = cj::list_from_json<model::Point>(*cj::parse("[]"));
    // An empty list is a success with no elements, not a failure.
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    cj::Reader reader(std::string_view("[[1,2],[3]]"));
    auto bytes = cj::list_from_json<model::Point>(reader);
    ASSERT_FALSE(bytes.has_value());
    // From bytes the position is known: [3] fills columns 8 to 10, and the failure is placed just
    // past it, at 11.
    EXPECT_EQ(bytes.error(), "invalid length 1, expected struct Point with 2 elements at line 1 column 11");
}

TEST(Reader, OneValueThenTheRestOfTheDocument) {
    // T::from_json(reader) reads one value and leaves the reader after it.
    cj::Reader reader(std::string_view(R"([{"x":1,"y":2}, [3,4]])"));
    // Filled in by array_begin and array_next, so it must not be looked at before the first of
    // them has run.
    bool more;
    // Peeking does not consume the bracket; array_begin still has to find it.
    ASSERT_EQ(reader.peek_token(), '[');
    ASSERT_TRUE(reader.array_begin(more));
    auto a = model::ReadingPoint::from_json(reader);
    // Has to come between the two reads: from_json stops right after its value, with the comma
    // still ahead.
    ASSERT_TRUE(reader.array_next(more));
    auto b = model::ReadingPoint::from_json(reader);
    // This time the closing bracket follows, so the call succeeds and reports through more that no
    // element is left.
    ASSERT_TRUE(reader.array_next(more));
    EXPECT_FALSE(more);
    // Holds only because each read took exactly one value and the closing bracket has been
    // consumed.
    EXPECT_TRUE(reader.expect_end());
    // Fatal, because b is dereferenced next. The first point was written by key and the second by
    // position, and both must have read.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->x, 3.0);
}

TEST(FreeValues, KeptUnchanged) {
    auto r = read_all<cj::Json>(R"({"b":[1,-2,3.5,"x",null,true,{"z":1,"a":2}],"a":{}})");
    ASSERT_TRUE(r.has_value()) << r.error();
    // Comparing the text also checks key order: b stays before a and z before a, so members must
    // not be sorted.
    EXPECT_EQ(cj::dump(*r), R"({"b":[1,-2,3.5,"x",null,true,{"z":1,"a":2}],"a":{}})");
}

// Outside data may leave any key out or send another kind of value: reading a key
// never changes the value and gives null for anything but an object holding it.
template <class J>
void member_reads_without_changing() {
    const J object = J::parse(R"({"id":"a","data":{"id":7},"none":null})");
    // A copy taken before any lookup, for the comparison at the end.
    const J before = object;
    struct Case {
        J value;
        const char* key;
        J expected;
    };
    // A key holding null and a missing key both give null, so the caller cannot tell them apart.
    // An array, a text and null itself give null as well and do not throw.
    const std::vector<Case> cases = {
        {object, "id", J("a")},
        {object, "data", J::parse(R"({"id":7})")},
        {object, "none", J()},
        {object, "missing", J()},
        {J::parse("[1,2]"), "id", J()},
        {J("text"), "id", J()},
        {J(), "id", J()},
    };
    for (const auto& c : cases) EXPECT_EQ(cj::member(c.value, c.key), c.expected) << c.value.dump() << " " << c.key;
    // Lookups can be chained without checks between them: a missing step gives null, and a key
    // looked up in null is null again.
    EXPECT_EQ(cj::member(cj::member(object, "data"), "id"), J(7));
    // The library's own operator[] would insert a missing key into a mutable object; this shows
    // that member leaves no such trace.
    EXPECT_EQ(object, before);
}

TEST(JsonMember, ReadsAKeyWithoutChangingTheValue) {
    // Run for both object kinds of the library, the one that sorts its keys and the one that keeps
    // their order, since member has to accept either.
    member_reads_without_changing<nlohmann::json>();
    member_reads_without_changing<nlohmann::ordered_json>();
}

}  // namespace
