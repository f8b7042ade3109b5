/*
 * Packs a stroke preview into a 110-byte header plus 8 bytes for each point, unpacks it again, and
 * keeps the newest preview of each sender. Both directions go through is_valid, so neither yields
 * a preview that breaks its rules. On receipt, accept filters by version and sequence;
 * finished_by_board then names the strokes the document already holds, and forget drops one and
 * blocks its late packets. Previews that stop being refreshed go in prune.
 */
#include "scene/ink_preview.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "scene/model.hpp"
#include "scene/wire.hpp"

namespace scene {

namespace {

using wire::get;
using wire::put;

// NaN and infinities fail too; exactly one million passes.
bool within(float v) { return std::isfinite(v) && std::fabs(v) <= 1'000'000.0f; }

// An absent id is written as 16 zero bytes.
void put_id(std::vector<std::uint8_t>& out, const std::optional<Id>& id) { wire::put_id(out, id.value_or(Id{})); }

// Reverses put_id: 16 zero bytes read back as no id, so a nil id and an absent one are the same on
// the wire.
std::optional<Id> get_id(const std::uint8_t* p) {
    Id id = wire::get_id(p);
    if (id.is_nil()) return std::nullopt;
    return id;
}

}  // namespace

bool InkPreview::is_valid() const {
    if (class_session_id.is_nil() || stroke_id.is_nil() || media_epoch == 0 || sequence == 0 ||
        participant_version == 0)
        return false;
    if (color > 0xFFFFFF) return false;
    if (!std::isfinite(width) || !(width > 0) || width > 100.0f) return false;
    if (points.empty() || points.size() > ink_preview::MAX_POINTS) return false;
    for (auto p : points)
        if (!within(p.x) || !within(p.y)) return false;
    if (!within(base_size.x) || !within(base_size.y)) return false;
    // The minimum base size of 1 by 1 applies only with a parent; without one, zero or negative
    // sizes in range pass.
    if (parent_id && (parent_id->is_nil() || !(base_size.x >= 1.0f) || !(base_size.y >= 1.0f))) return false;
    if (page_id && (page_id->is_nil() || !parent_id)) return false;
    return true;
}

std::optional<std::vector<std::uint8_t>> InkPreview::encode() const {
    if (!is_valid()) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(910);
    out.insert(out.end(), {'T', 'I', 'P', '1'});
    out.push_back(finished ? 1 : 0);
    put_id(out, class_session_id);
    put(out, media_epoch);
    put_id(out, stroke_id);
    put(out, sequence);
    put(out, participant_version);
    put_id(out, parent_id);
    put_id(out, page_id);
    put(out, base_size.x);
    put(out, base_size.y);
    put(out, color);
    put(out, width);
    out.push_back(static_cast<std::uint8_t>(points.size()));
    for (auto p : points) {
        put(out, p.x);
        put(out, p.y);
    }
    return out;
}

std::optional<InkPreview> InkPreview::decode(const std::vector<std::uint8_t>& bytes) {
    const std::size_t len = bytes.size();
    // One to 100 points give 118 to 910 bytes. This must come before the reads at fixed offsets
    // below.
    if (len < 118 || len > 910) return std::nullopt;
    const std::uint8_t* b = bytes.data();
    if (std::memcmp(b, "TIP1", 4) != 0) return std::nullopt;
    if (b[4] > 1) return std::nullopt;
    std::size_t count = b[109];
    // The length must match the count exactly, so 3 points need 134 bytes; this also keeps the
    // point loop inside the buffer.
    if (count < 1 || count > 100 || len != 110 + 8 * count) return std::nullopt;
    InkPreview p;
    p.finished = b[4] == 1;
    // A nil session or stroke id is let through here and refused by is_valid at the end.
    p.class_session_id = get_id(b + 5).value_or(Id{});
    p.media_epoch = get<std::uint64_t>(b + 21);
    p.stroke_id = get_id(b + 29).value_or(Id{});
    p.sequence = get<std::uint64_t>(b + 45);
    p.participant_version = get<std::uint64_t>(b + 53);
    p.parent_id = get_id(b + 61);
    p.page_id = get_id(b + 77);
    p.base_size = {get<float>(b + 93), get<float>(b + 97)};
    p.color = get<std::uint32_t>(b + 101);
    p.width = get<float>(b + 105);
    for (std::size_t i = 0; i < count; ++i) p.points.push_back({get<float>(b + 110 + 8 * i), get<float>(b + 114 + 8 * i)});
    if (!p.is_valid()) return std::nullopt;
    return p;
}

namespace ink_preview {

std::vector<Vec2> resample(const std::vector<Vec2>& points, std::size_t n, Vec2 offset) {
    std::vector<Vec2> out;
    if (points.empty() || n == 0) return out;
    out.reserve(n);
    const std::size_t len = points.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Spreads n picks evenly by index, keeping both ends: 250 points cut to 100 take indices
        // 0, 2, 5 and so on up to 249. A single pick takes the first point and avoids dividing by
        // zero.
        std::size_t k = n > 1 ? i * (len - 1) / (n - 1) : 0;
        out.push_back({points[k].x + offset.x, points[k].y + offset.y});
    }
    return out;
}

std::vector<Vec2> resample_stroke(const std::vector<Vec2>& points, Vec2 offset) {
    // Strokes of up to 100 points keep every point, since n equals the length and k equals i.
    return resample(points, std::min(points.size(), MAX_POINTS), offset);
}

}  // namespace ink_preview

bool InkPreviews::accept(const std::string& sender, InkPreview preview, Clock::time_point now) {
    // Pairs compare by version first, so (2, 1) is newer than (1, 90); a sequence may restart
    // under a higher version.
    std::pair<std::uint64_t, std::uint64_t> pair{preview.participant_version, preview.sequence};
    if (auto it = last_seen_.find(sender); it != last_seen_.end()) {
        if (pair <= it->second) return false;
    } else if (last_seen_.size() >= MAX_SENDERS) {
        return false;
    }
    // Recorded even when the finished check below refuses the packet, so its number can't be used
    // again.
    last_seen_[sender] = pair;
    if (auto f = finished_.find(sender); f != finished_.end() && f->second == preview.stroke_id) return false;
    latest_[sender] = {std::move(preview), now};
    return true;
}

void InkPreviews::forget(const std::string& sender, const Id& stroke_id) {
    latest_.erase(sender);
    finished_[sender] = stroke_id;
}

std::vector<std::pair<std::string, Id>> InkPreviews::finished_by_board(const BoardDoc& doc) const {
    std::vector<std::pair<std::string, Id>> out;
    for (const auto& [sender, entry] : latest_)
        if (doc.get(entry.first.stroke_id)) out.emplace_back(sender, entry.first.stroke_id);
    return out;
}

void InkPreviews::prune(const std::map<std::string, std::uint64_t>& allowed, Clock::time_point now) {
    std::erase_if(latest_, [&](const auto& e) {
        if (!allowed.contains(e.first)) return true;
        // Whole seconds, so a preview goes once it is a full 3 seconds old; a time before its
        // arrival counts as age 0.
        auto age = now > e.second.second ? std::chrono::duration_cast<std::chrono::seconds>(now - e.second.second).count() : 0;
        return age >= 3;
    });
    // Expiry alone keeps this entry, so old packets stay refused; only a sender no longer allowed
    // frees a place.
    std::erase_if(last_seen_, [&](const auto& e) { return !allowed.contains(e.first); });
    std::erase_if(finished_, [&](const auto& e) { return !allowed.contains(e.first); });
}

void InkPreviews::clear() {
    latest_.clear();
    last_seen_.clear();
    finished_.clear();
}

}  // namespace scene
