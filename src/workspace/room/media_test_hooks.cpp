// Read-only hooks of the room view for the classroom media check.
#include <variant>

#include "workspace/room/room_view.hpp"

namespace workspace::room {

namespace {

std::uint64_t unsigned_at(const control::Json& status, const char* key) {
    if (!status.is_object()) return 0;
    auto it = status.find(key);
    if (it == status.end()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return 0;
}

}  // namespace

MediaProbe RoomView::test_media_probe() const {
    const auto& session = media.read();
    const control::Json& status = session.status();
    MediaProbe probe;
    probe.phase = unsigned_at(status, "phase");
    probe.frames = session.newest_remote_frame();
    probe.audio = unsigned_at(status, "decodedAudioFrames");
    auto peer = status.is_object() ? status.find("remotePresent") : status.end();
    probe.peer = status.is_object() && peer != status.end() && peer->is_boolean() && peer->get<bool>();
    probe.notice = call.call_notice;
    return probe;
}

core::Result<InkSummary> RoomView::test_ink_summary() const {
    const auto& model = board.read().model;
    InkSummary summary;
    summary.gesture = !std::holds_alternative<scene::Gesture::Idle>(model.gesture.value);
    for (const scene::BoardObject* object : scene::ink_objects(board.read())) {
        ++summary.strokes;
        const auto& attached = object->attachment;
        const auto* parent = attached ? model.doc.get(attached->parent) : nullptr;
        if (!attached || !attached->page || *attached->page != 0 || !parent || !parent->content.is<scene::Content::Pdf>())
            return core::fail("ink escaped original PDF page");
        if (model.doc.frame(*object)) ++summary.visible;
    }
    return summary;
}

}  // namespace workspace::room
