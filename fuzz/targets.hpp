#pragma once
// The fuzz targets' bodies, one per record family. They are built into the
// libFuzzer executables and into the test that replays fuzz/corpus/, so that an input
// that once failed keeps being checked.
//
// Each body reads the input with every reader kind that a record has and checks the
// invariants: the byte slice and the byte stream (in odd chunk sizes) agree; when the
// bytes read, the parsed JSON value reads the same record; what a writer writes
// reads back to the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "control/records/records.hpp"
#include "core/json/codec.hpp"
#include "model/material.hpp"
#include "model/reading.hpp"
#include "model/source.hpp"

namespace fuzz {

// Reports a broken invariant: aborts under the fuzzer, fails the test in the replay.
void check_failed(const char* what, std::string_view input);

#define FUZZ_CHECK(cond, input)                     \
    do {                                            \
        if (!(cond)) ::fuzz::check_failed(#cond, input); \
    } while (0)

namespace cj = core::json;

inline bool parse_quiet(std::string_view text, cj::Json& out) {
    out = cj::Json::parse(text, nullptr, false);
    return !out.is_discarded();
}

// Bytes (slice and stream) against each other and against the parsed value.
template <class T>
void check_bytes(std::string_view text) {
    auto slice = cj::from_slice<T>(text);
    std::size_t chunk = text.empty() ? 1 : (static_cast<unsigned char>(text[0]) % 13) + 1;
    cj::ChunkedSource source(text, chunk);
    auto stream = cj::from_stream<T>(source);
    FUZZ_CHECK(slice.has_value() == stream.has_value(), text);
    if (slice && stream) FUZZ_CHECK(*slice == *stream, text);
    if (!slice && !stream) FUZZ_CHECK(slice.error() == stream.error(), text);
    if (!slice) return;
    cj::Json parsed;
    FUZZ_CHECK(parse_quiet(text, parsed), text);
    auto value = cj::from_value<T>(parsed);
    FUZZ_CHECK(value.has_value(), text);
    if (value) FUZZ_CHECK(*value == *slice, text);
}

// Parsed-value readers of records that have no byte reader.
template <class T>
void check_value(std::string_view text) {
    cj::Json parsed;
    if (!parse_quiet(text, parsed)) return;
    auto r = T::from_json(parsed);
    if (r) {
        auto again = T::from_json(parsed);
        FUZZ_CHECK(again.has_value() && *again == *r, text);
    }
}

// A written record reads back the same.
template <class T>
void check_round_trip(std::string_view text) {
    auto r = cj::from_slice<T>(text);
    if (!r) return;
    std::string written = cj::dump(r->to_json());
    auto back = cj::from_slice<T>(written);
    FUZZ_CHECK(back.has_value() && *back == *r, text);
}

inline void board(std::string_view t) {
    check_value<model::Placement>(t);
    check_value<model::Point>(t);
    check_value<model::Playback>(t);
    check_value<model::Head>(t);
    check_bytes<model::Material>(t);
    check_bytes<model::Snapshot>(t);
    cj::Json parsed;
    if (parse_quiet(t, parsed)) {
        (void)cj::list_from_json<model::Point>(parsed);
        (void)cj::list_from_json<model::Head>(parsed);
    }
}

inline void reading(std::string_view t) {
    check_bytes<model::State>(t);
    check_bytes<model::Anchor>(t);
    check_bytes<model::Controller>(t);
    check_round_trip<model::Anchor>(t);
}

inline void source(std::string_view t) {
    check_bytes<model::Source>(t);
    check_bytes<control::Item>(t);
    check_round_trip<model::Source>(t);
    check_round_trip<control::Item>(t);
}

inline void roster(std::string_view t) {
    check_bytes<control::CourseMember>(t);
    check_bytes<control::Page<control::CourseMember>>(t);
}

inline void account(std::string_view t) {
    check_bytes<control::Account>(t);
    check_bytes<control::Invitation>(t);
    check_bytes<control::Published>(t);
    check_round_trip<control::Invitation>(t);
}

inline void course(std::string_view t) {
    check_bytes<control::Page<control::Course>>(t);
    check_bytes<control::Page<control::Lesson>>(t);
    check_bytes<control::Course>(t);
    check_bytes<control::Lesson>(t);
}

inline void grant(std::string_view t) { check_bytes<control::Grant>(t); }

inline void asset(std::string_view t) {
    check_bytes<control::Page<control::Asset>>(t);
    check_bytes<control::Upload>(t);
    check_bytes<control::Page<cj::Json>>(t);
}

inline void preparation(std::string_view t) {
    check_bytes<control::Preparation>(t);
    check_bytes<control::Page<control::Summary>>(t);
}

inline void file_lists(std::string_view t) {
    cj::Json parsed;
    if (!parse_quiet(t, parsed)) return;
    (void)control::read_pdf_page_ids(parsed);
    (void)control::materials::read_headers(parsed, "requiredHeaders");
    (void)control::materials::read_headers(parsed, "headers");
}

struct Target {
    const char* name;
    void (*run)(std::string_view);
};

inline constexpr Target targets[] = {
    {"board", board},     {"reading", reading}, {"source", source}, {"roster", roster},
    {"account", account}, {"course", course},   {"grant", grant},   {"asset", asset},
    {"preparation", preparation}, {"file_lists", file_lists},
};

}  // namespace fuzz
