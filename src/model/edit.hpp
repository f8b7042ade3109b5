#pragma once
// Value types of pending shared-board edits and camera states. They never travel
// as JSON; their text forms appear only in diagnostic texts.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "model/material.hpp"

namespace model {

struct PlaybackIntent {
    bool playing = false;
    std::uint64_t position_ms = 0;
    std::chrono::steady_clock::time_point at;
    bool operator==(const PlaybackIntent&) const = default;
};

struct Proposal {
    MaterialSource source;
    std::string title;
    bool operator==(const Proposal&) const = default;
};

struct EditKind {
    struct Insert { Proposal proposal; bool operator==(const Insert&) const = default; };
    struct Move { MaterialSource source; bool operator==(const Move&) const = default; };
    struct Remove { MaterialSource source; bool operator==(const Remove&) const = default; };
    struct Page { core::Uuid page_id; bool operator==(const Page&) const = default; };
    struct Playback { PlaybackIntent intent; bool operator==(const Playback&) const = default; };
    std::variant<Insert, Move, Remove, Page, Playback> value;
    bool operator==(const EditKind&) const = default;
};

struct Job {
    core::Uuid id;
    std::optional<Placement> placement;
    std::string expected;
    EditKind kind;
    bool operator==(const Job&) const = default;
};

using FailedJob = std::pair<Job, std::string>;

struct ObjectOrigin {
    struct Asset { core::Uuid id; bool operator==(const Asset&) const = default; };
    struct Participant { core::Uuid id; bool operator==(const Participant&) const = default; };
    std::variant<Asset, Participant> value;
    bool operator==(const ObjectOrigin&) const = default;
};

// One listed board object: its id, origin, frame and label.
struct BoardObject {
    core::Uuid id;
    ObjectOrigin origin;
    Placement placement;
    std::string label;
    bool operator==(const BoardObject&) const = default;
};

enum class CameraHealth {
    Off,
    Connecting,
    PermissionPending,
    PermissionDenied,
    Starting,
    Live,
    Missing,
    NoFrames,
    Interrupted,
};

// Text forms: `Type { field: value, ... }`; choices as `Variant(value)`; optionals
// as `None` or `Some(value)`; texts quoted with escapes.
std::string to_string(const Placement& v);
std::string to_string(const MaterialSource& v);
std::string to_string(const PlaybackIntent& v);
std::string to_string(const Proposal& v);
std::string to_string(const EditKind& v);
std::string to_string(const Job& v);
std::string to_string(const std::optional<FailedJob>& v);
std::string to_string(const ObjectOrigin& v);
std::string to_string(const BoardObject& v);
std::string to_string(const std::vector<BoardObject>& v);
// The bare state name ("Off", "Connecting", ...), as written to the diagnostics log.
const char* to_string(CameraHealth v);

}  // namespace model
