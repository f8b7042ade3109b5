/*
 * Packs a reader's viewpoint into a fixed 136-byte message, unpacks it, and decides whether a
 * received one applies to the current reading state. Packing and unpacking share one validity
 * check, so neither yields a message with missing ids, non-positive counters or out-of-range
 * coordinates. A receiver decodes first, then matches the result against its own session, the
 * state and the sender's identity.
 */
#include "scene/pdf_live_view.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "scene/wire.hpp"

namespace scene {

namespace {

using wire::get;
using wire::get_id;
using wire::put;
using wire::put_id;

bool in(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

}  // namespace

bool PdfLiveView::is_valid() const {
    if (class_session_id.is_nil() || instance_id.is_nil() || asset_version_id.is_nil() || connection_id.is_nil() ||
        anchor.page_id.is_nil())
        return false;
    if (media_epoch <= 0 || lease_term <= 0 || control_epoch <= 0 || sequence <= 0) return false;
    return in(anchor.point.x, 0, 1) && in(anchor.point.y, 0, 1) && in(anchor.viewport.x, -128, 129) &&
           in(anchor.viewport.y, -128, 129) && in(anchor.zoom, 0.5, 8);
}

std::optional<std::vector<std::uint8_t>> PdfLiveView::encode() const {
    if (!is_valid()) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(BYTES);
    out.insert(out.end(), {'T', 'P', 'V', '1'});
    put_id(out, class_session_id);
    put(out, media_epoch);
    put_id(out, instance_id);
    put_id(out, asset_version_id);
    put_id(out, connection_id);
    put(out, lease_term);
    put(out, control_epoch);
    put(out, sequence);
    put_id(out, anchor.page_id);
    // Each limit in is_valid is exact in 32 bits, so rounding cannot push a valid value out of
    // range and decode accepts it.
    for (double v : {anchor.point.x, anchor.point.y, anchor.viewport.x, anchor.viewport.y, anchor.zoom})
        put(out, static_cast<float>(v));
    return out;
}

std::optional<PdfLiveView> PdfLiveView::decode(const std::vector<std::uint8_t>& bytes) {
    // The exact size is checked first, which keeps the tag comparison and every fixed offset below
    // inside the buffer.
    if (bytes.size() != BYTES || std::memcmp(bytes.data(), "TPV1", 4) != 0) return std::nullopt;
    const std::uint8_t* b = bytes.data();
    PdfLiveView v;
    v.class_session_id = get_id(b + 4);
    // Offsets follow encode's order: 4 tag bytes and a 16-byte id put this at 20, and its 8 bytes
    // put the next id at 28.
    v.media_epoch = get<std::int64_t>(b + 20);
    v.instance_id = get_id(b + 28);
    v.asset_version_id = get_id(b + 44);
    v.connection_id = get_id(b + 60);
    v.lease_term = get<std::int64_t>(b + 76);
    v.control_epoch = get<std::int64_t>(b + 84);
    v.sequence = get<std::int64_t>(b + 92);
    v.anchor.page_id = get_id(b + 100);
    v.anchor.point = {get<float>(b + 116), get<float>(b + 120)};
    v.anchor.viewport = {get<float>(b + 124), get<float>(b + 128)};
    v.anchor.zoom = get<float>(b + 132);
    if (!v.is_valid()) return std::nullopt;
    return v;
}

bool PdfLiveView::matches(const model::State& state, const model::ReadingIdentity& sender,
                          const core::Uuid& receiver_session, std::int64_t receiver_epoch, std::int64_t now_ms) const {
    if (!is_valid()) return false;
    // is_valid has shown the signed counters to be positive, so these casts to unsigned keep their
    // values.
    if (connection_id != sender.connection_id || static_cast<std::uint64_t>(lease_term) != sender.lease_term) return false;
    if (instance_id != state.instance_id || asset_version_id != state.asset_version_id ||
        class_session_id != state.class_session_id)
        return false;
    if (class_session_id != receiver_session || media_epoch != receiver_epoch) return false;
    if (static_cast<std::uint64_t>(control_epoch) != state.control_epoch.value()) return false;
    // Matching ids are not enough: the sender must also hold control at now_ms.
    return model::Controller::is_held_by(state.controller, sender, now_ms);
}

}  // namespace scene
