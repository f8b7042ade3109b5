#pragma once
// The fuzz targets' bodies, one per record family (and one for the media server's answers
// and one for the PDF worker's requests). They are built into the
// libFuzzer executables and into the test that replays fuzz/corpus/, so that an input
// that once failed keeps being checked.
//
// Each body reads the input with every reader kind that a record has and checks the
// invariants: the byte slice and the byte stream (in odd chunk sizes) agree; when the
// bytes read, the parsed JSON value reads the same record; what a writer writes
// reads back to the same record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control/records/records.hpp"
#include "core/json/codec.hpp"
#include "model/material.hpp"
#include "model/reading.hpp"
#include "model/source.hpp"
#include "pdf_worker/protocol.hpp"
#include "rtc/janus_answer.hpp"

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

// Bytes (slice and stream) against each other and, where the record has one, against
// the parsed-value reader.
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
    if constexpr (cj::ValueReadable<T>) {
        auto value = cj::from_value<T>(parsed);
        FUZZ_CHECK(value.has_value(), text);
        if (value) FUZZ_CHECK(*value == *slice, text);
    }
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
    check_value<model::Material>(t);
    check_value<model::Snapshot>(t);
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

// The PDF worker's request reader: fed whole and in odd chunks it reads the same
// requests and stops at the same failure; every request it returns is within the
// limits and writes back to the very bytes it was read from.
struct PdfRequests {
    std::vector<pdf_worker::Request> requests;
    std::optional<std::string> error;
    bool operator==(const PdfRequests&) const = default;
};

inline PdfRequests read_pdf_requests(std::string_view t, std::size_t chunk) {
    pdf_worker::RequestReader reader;
    PdfRequests out;
    std::size_t fed = 0;
    while (true) {
        auto next = reader.next();
        if (!next) {
            out.error = next.error();
            return out;
        }
        if (*next) {
            out.requests.push_back(std::move(**next));
            continue;
        }
        if (fed == t.size()) return out;
        const std::size_t n = std::min(chunk, t.size() - fed);
        reader.feed({reinterpret_cast<const std::uint8_t*>(t.data()) + fed, n});
        fed += n;
    }
}

inline void pdf_request(std::string_view t) {
    const auto whole = read_pdf_requests(t, t.size() + 1);
    const std::size_t chunk = t.empty() ? 1 : (static_cast<unsigned char>(t[0]) % 13) + 1;
    FUZZ_CHECK(whole == read_pdf_requests(t, chunk), t);
    std::string again;
    for (const auto& request : whole.requests) {
        FUZZ_CHECK(request.document.size() <= pdf_worker::MAX_DOCUMENT_BYTES, t);
        if (request.op == pdf_worker::Op::open) FUZZ_CHECK(!request.document.empty(), t);
        else FUZZ_CHECK(pdf_worker::raster_bytes(request.width, request.height).has_value(), t);
        const auto bytes = pdf_worker::encode_request(request);
        again.append(bytes.begin(), bytes.end());
    }
    FUZZ_CHECK(t.starts_with(again), t);
}

// Nesting of a value, counted without recursion (the platform parser takes any depth).
template <class J>
std::size_t nesting(const J& root) {
    std::size_t deepest = 0;
    std::vector<std::pair<const J*, std::size_t>> open{{&root, 0}};
    while (!open.empty()) {
        auto [value, depth] = open.back();
        open.pop_back();
        if (!value->is_structured()) continue;
        deepest = std::max(deepest, depth + 1);
        for (const J& child : *value) open.emplace_back(&child, depth + 1);
    }
    return deepest;
}

// The media server's answers: refused beyond the size and depth limits, read whole
// within them, and every event walked as the call engine walks it without a throw.
inline void media_answer(std::string_view t) {
    namespace janus = rtc::janus;
    auto object = janus::read_object(t);
    auto events = janus::read_events(t);
    if (!janus::readable(t)) FUZZ_CHECK(!object && !events, t);
    if (object) {
        FUZZ_CHECK(nesting(*object) <= cj::MAX_DEPTH, t);
        FUZZ_CHECK(events && events->size() == 1 && events->front() == *object, t);
    }
    if (events) {
        for (const janus::Json& event : *events) {
            FUZZ_CHECK(event.is_object() && nesting(event) <= cj::MAX_DEPTH, t);
            (void)janus::text(event, "janus");
            (void)janus::integer(event, "sender", std::uint64_t{0});
            const janus::Json& data = cj::member(cj::member(event, "plugindata"), "data");
            (void)janus::integer(data, "error_code", 0);
            (void)janus::flag(data, "disabled", false);
            for (const janus::Json& publisher : cj::member(data, "publishers"))
                (void)janus::text(publisher, "display");
        }
    }
    if (!janus::readable(t)) return;
    janus::Json parsed = janus::Json::parse(t, nullptr, false);
    if (parsed.is_discarded() || nesting(parsed) > cj::MAX_DEPTH) {
        FUZZ_CHECK(!object && !events, t);
        return;
    }
    FUZZ_CHECK(object.has_value() == parsed.is_object(), t);
    FUZZ_CHECK(events.has_value() == parsed.is_structured(), t);
}

struct Target {
    const char* name;
    void (*run)(std::string_view);
};

inline constexpr Target targets[] = {
    {"board", board},     {"reading", reading}, {"source", source}, {"roster", roster},
    {"account", account}, {"course", course},   {"grant", grant},   {"asset", asset},
    {"preparation", preparation}, {"file_lists", file_lists}, {"media_answer", media_answer},
    {"pdf_request", pdf_request},
};

}  // namespace fuzz
