/*
 * A sender fills an InkPreview and encodes it; a receiver decodes the bytes and offers the result
 * to InkPreviews with the sender's name and the arrival time. The store starts no timer and takes
 * no lock, so its owner must call prune and forget.
 */
#pragma once
// Live ink previews: the "TIP1" payload of a stroke being drawn, its resampling to at
// most 100 points, and the receiver's per-sender store.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scene/geometry.hpp"

namespace scene {

struct BoardDoc;

struct InkPreview {
    std::vector<Vec2> points;
    Id class_session_id;
    std::uint64_t media_epoch = 0;
    Id stroke_id;
    std::uint64_t sequence = 0;
    std::uint64_t participant_version = 0;
    // Must be at least 1 by 1 when parent_id is set.
    Vec2 base_size{1, 1};
    std::uint32_t color = 0;
    float width = 0;
    bool finished = false;
    std::optional<Id> parent_id;
    // Valid only together with parent_id.
    std::optional<Id> page_id;

    bool is_valid() const;
    std::optional<std::vector<std::uint8_t>> encode() const;
    static std::optional<InkPreview> decode(const std::vector<std::uint8_t>& bytes);
    bool operator==(const InkPreview&) const = default;
};

namespace ink_preview {
// Counts everything before the first point, including the point count byte.
inline constexpr std::size_t HEADER_BYTES = 110;
inline constexpr std::size_t MAX_POINTS = 100;
std::vector<Vec2> resample(const std::vector<Vec2>& points, std::size_t n, Vec2 offset);
std::vector<Vec2> resample_stroke(const std::vector<Vec2>& points, Vec2 offset);
}  // namespace ink_preview

class InkPreviews {
public:
    using Clock = std::chrono::steady_clock;
    // Limits the senders remembered in last_seen_, not just those with a visible preview.
    static constexpr std::size_t MAX_SENDERS = 32;

    bool accept(const std::string& sender, InkPreview preview, Clock::time_point now);
    void forget(const std::string& sender, const Id& stroke_id);
    std::vector<std::pair<std::string, Id>> finished_by_board(const BoardDoc& doc) const;
    void prune(const std::map<std::string, std::uint64_t>& allowed, Clock::time_point now);
    void clear();

    const std::map<std::string, std::pair<InkPreview, Clock::time_point>>& latest() const { return latest_; }

private:
    std::map<std::string, std::pair<InkPreview, Clock::time_point>> latest_;
    // Highest participant version and sequence taken from each sender; outlives the preview
    // itself.
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> last_seen_;
    // Only the last forgotten stroke of each sender is held.
    std::map<std::string, Id> finished_;
};

}  // namespace scene
