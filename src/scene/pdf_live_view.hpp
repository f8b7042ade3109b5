/*
 * Declares the viewpoint message, whose ids and counters tie an anchor to one session, document
 * and control lease so that a receiver can test it with matches before using it.
 */
#pragma once
// "TPV1": the reading controller's viewpoint sent directly to the followers, 136 bytes.
#include <cstdint>
#include <optional>
#include <vector>

#include "model/reading.hpp"

namespace scene {

struct PdfLiveView {
    core::Uuid class_session_id;
    std::int64_t media_epoch = 0;
    core::Uuid instance_id;
    core::Uuid asset_version_id;
    core::Uuid connection_id;
    std::int64_t lease_term = 0;
    std::int64_t control_epoch = 0;
    std::int64_t sequence = 0;
    model::Anchor anchor;

    // 4 tag bytes, five 16-byte ids, four 8-byte integers and five 4-byte floats: 4 + 80 + 32 +
    // 20.
    static constexpr std::size_t BYTES = 136;
    bool is_valid() const;
    std::optional<std::vector<std::uint8_t>> encode() const;
    static std::optional<PdfLiveView> decode(const std::vector<std::uint8_t>& bytes);
    bool matches(const model::State& state, const model::ReadingIdentity& sender, const core::Uuid& class_session_id,
                 std::int64_t media_epoch, std::int64_t now_ms) const;
};

}  // namespace scene
