#pragma once
// Board layout records: the frame of a board object, points and sizes, the shared
// playback of a video, and the header of an ink stroke.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json/codec.hpp"

namespace model {

namespace cj = core::json;

struct Placement {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    std::int32_t z_index = 0;

    static constexpr auto json_fields() {
        return cj::record<Placement>("struct Placement", cj::field("x", &Placement::x),
                                     cj::field("y", &Placement::y), cj::field("width", &Placement::width),
                                     cj::field("height", &Placement::height),
                                     cj::field("zIndex", &Placement::z_index));
    }
    CORE_JSON_VALUE_RECORD(Placement)
    CORE_JSON_WRITER(Placement)
    bool operator==(const Placement&) const = default;
};

// Single precision: stroke points and sizes.
struct Point {
    float x = 0;
    float y = 0;

    static constexpr auto json_fields() {
        return cj::record<Point>("struct Point", cj::field("x", &Point::x), cj::field("y", &Point::y));
    }
    CORE_JSON_VALUE_RECORD(Point)
    CORE_JSON_WRITER(Point)
    bool operator==(const Point&) const = default;
};

// Double precision, used by the shared-reading viewpoint only; failures name `Point`.
struct ReadingPoint {
    double x = 0;
    double y = 0;

    static constexpr auto json_fields() {
        return cj::record<ReadingPoint>("struct Point", cj::field("x", &ReadingPoint::x),
                                        cj::field("y", &ReadingPoint::y));
    }
    CORE_JSON_RECORD(ReadingPoint)
    CORE_JSON_WRITER(ReadingPoint)
    bool operator==(const ReadingPoint&) const = default;
};

struct Playback {
    bool playing = false;
    std::uint64_t position_ms = 0;
    std::string anchor_at;  // the service's time stamp text, not parsed
    std::uint64_t duration_ms = 0;

    static constexpr auto json_fields() {
        return cj::record<Playback>("struct Playback", cj::field("playing", &Playback::playing),
                                    cj::field("positionMs", &Playback::position_ms),
                                    cj::field("anchorAt", &Playback::anchor_at),
                                    cj::field("durationMs", &Playback::duration_ms));
    }
    CORE_JSON_VALUE_RECORD(Playback)
    bool operator==(const Playback&) const = default;
};

// The header of one ink stroke; its points travel beside it.
struct Head {
    core::Uuid id;
    core::Uuid author_participant_id;
    Placement placement;
    Point size;
    float width = 0;
    std::uint32_t color = 0;  // 0xRRGGBB, not limited to 24 bits
    std::string revision;     // held as received
    std::optional<core::Uuid> parent_id;
    std::optional<core::Uuid> page_id;
    std::optional<Point> base_size;

    static constexpr auto json_fields() {
        return cj::record<Head>(
            "struct Head", cj::field("id", &Head::id),
            cj::field("authorParticipantId", &Head::author_participant_id),
            cj::field("placement", &Head::placement), cj::field("size", &Head::size),
            cj::field("width", &Head::width), cj::field("color", &Head::color),
            cj::field("revision", &Head::revision), cj::field("parentId", &Head::parent_id),
            cj::field("pageId", &Head::page_id), cj::field("baseSize", &Head::base_size));
    }
    CORE_JSON_VALUE_RECORD(Head)
    bool operator==(const Head&) const = default;
};

}  // namespace model
