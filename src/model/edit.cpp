/*
 * Builds the diagnostic text of pending board edits, listed board objects and camera states. Each
 * composite form calls the overloads of its parts, so a job brings in its placement and kind, and
 * a kind its proposal, source or playback intent. Free text passes through one quoting helper, and
 * frame positions and sizes through one number helper. No state is kept between calls.
 */
#include "model/edit.hpp"

#include <cstdio>

namespace model {
namespace {

// %g keeps six significant digits and drops trailing zeros: 3.0 gives 3, and 1234567.0 gives
// 1.23457e+06, so the exact value can't be recovered from the text.
std::string num(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string quote_text(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
                out += buf;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

}  // namespace

std::string to_string(const Placement& v) {
    return "Placement { x: " + num(v.x) + ", y: " + num(v.y) + ", width: " + num(v.width) +
           ", height: " + num(v.height) + ", z_index: " + std::to_string(v.z_index) + " }";
}

std::string to_string(const MaterialSource& v) {
    if (const auto* f = std::get_if<MaterialSource::File>(&v.value))
        return "File { asset_version_id: " + f->asset_version_id.to_string() +
               ", manifest_id: " + f->manifest_id.to_string() +
               ", source_preparation_snapshot_id: " + f->source_preparation_snapshot_id.to_string() +
               ", source_item_id: " + f->source_item_id.to_string() + " }";
    // Whatever is not a file is taken as live; a third alternative would compile and then make
    // std::get throw here.
    return "Live { participant_id: " + std::get<MaterialSource::Live>(v.value).participant_id.to_string() + " }";
}

std::string to_string(const PlaybackIntent& v) {
    // The steady clock has no fixed epoch, so this number only compares with instants of the same
    // clock and tells no time of day.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(v.at.time_since_epoch()).count();
    return std::string("PlaybackIntent { playing: ") + (v.playing ? "true" : "false") +
           ", position_ms: " + std::to_string(v.position_ms) + ", at: Instant(" + std::to_string(ns) + "ns) }";
}

std::string to_string(const Proposal& v) {
    return "Proposal { source: " + to_string(v.source) + ", title: " + quote_text(v.title) + " }";
}

std::string to_string(const EditKind& v) {
    // One overload per alternative: adding an alternative to the variant without one here stops
    // the build.
    struct Visitor {
        std::string operator()(const EditKind::Insert& k) const { return "Insert(" + to_string(k.proposal) + ")"; }
        std::string operator()(const EditKind::Move& k) const { return "Move(" + to_string(k.source) + ")"; }
        std::string operator()(const EditKind::Remove& k) const { return "Remove(" + to_string(k.source) + ")"; }
        std::string operator()(const EditKind::Page& k) const { return "Page(" + k.page_id.to_string() + ")"; }
        std::string operator()(const EditKind::Playback& k) const { return "Playback(" + to_string(k.intent) + ")"; }
    };
    return std::visit(Visitor{}, v.value);
}

std::string to_string(const Job& v) {
    return "Job { id: " + v.id.to_string() +
           ", placement: " + (v.placement ? "Some(" + to_string(*v.placement) + ")" : std::string("None")) +
           ", expected: " + quote_text(v.expected) + ", kind: " + to_string(v.kind) + " }";
}

std::string to_string(const std::optional<FailedJob>& v) {
    if (!v) return "None";
    return "Some((" + to_string(v->first) + ", " + quote_text(v->second) + "))";
}

std::string to_string(const ObjectOrigin& v) {
    if (const auto* a = std::get_if<ObjectOrigin::Asset>(&v.value)) return "Asset(" + a->id.to_string() + ")";
    return "Participant(" + std::get<ObjectOrigin::Participant>(v.value).id.to_string() + ")";
}

std::string to_string(const BoardObject& v) {
    return "(" + v.id.to_string() + ", " + to_string(v.origin) + ", " + to_string(v.placement) + ", " +
           quote_text(v.label) + ")";
}

std::string to_string(const std::vector<BoardObject>& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
        // The separator goes before each entry but the first, so an empty list gives [].
        if (i) out += ", ";
        out += to_string(v[i]);
    }
    return out + "]";
}

const char* to_string(CameraHealth v) {
    switch (v) {
    case CameraHealth::Off: return "Off";
    case CameraHealth::Connecting: return "Connecting";
    case CameraHealth::PermissionPending: return "PermissionPending";
    case CameraHealth::PermissionDenied: return "PermissionDenied";
    case CameraHealth::Starting: return "Starting";
    case CameraHealth::Live: return "Live";
    case CameraHealth::Missing: return "Missing";
    case CameraHealth::NoFrames: return "NoFrames";
    case CameraHealth::Interrupted: return "Interrupted";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "Off";
}

}  // namespace model
