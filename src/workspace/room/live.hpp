#pragma once
// The room's live channels over the call's custom messages: ink previews of strokes
// being drawn ("TIP1", command 3) and the reading controller's PDF view ("TPV1",
// command 4). The channel is lossy and unordered; both sides only ever take newer
// payloads, from senders the room allows, for the grant the call runs under.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "control/response.hpp"
#include "scene/ink_preview.hpp"
#include "scene/media/call_host.hpp"
#include "scene/board.hpp"
#include "scene/pdf_live_view.hpp"
#include "workspace/room/grant.hpp"

namespace workspace::room {

inline constexpr std::uint32_t INK_PREVIEW_COMMAND = 3;
inline constexpr std::uint32_t PDF_VIEW_COMMAND = 4;
inline constexpr std::size_t MAX_RECEIVED_PER_TICK = 32;
inline constexpr std::chrono::milliseconds LIVE_PERIOD{16};
inline constexpr std::chrono::milliseconds SEND_EVERY{75};
// A committed stroke is sent again for this long, so a lost last preview is repaired.
inline constexpr std::chrono::milliseconds FINISHED_RESEND{750};

using PreviewList = std::vector<std::pair<scene::InkPreview, scene::Rect>>;

// Real-time user id -> roster version of every sender whose previews may show: the
// media plan binds the id to a participant that is present and may write.
std::map<std::string, std::uint64_t> allowed_ink_senders(const control::Json& snapshot);

// Whether a sending slot is free: none taken yet, or SEND_EVERY since the last one.
bool send_due(const std::optional<std::chrono::steady_clock::time_point>& last,
              std::chrono::steady_clock::time_point now);

class InkChannel {
public:
    using Clock = std::chrono::steady_clock;
    // The shared board's view of an attachment: none when the stroke's parent cannot
    // be named to the others; otherwise the page id it is drawn on (none: no page).
    using ParentCheck = std::function<std::optional<std::optional<scene::Id>>(const scene::Attachment&)>;
    // The frame a received preview is drawn into; none: not shown.
    using Mapper = std::function<std::optional<scene::Rect>(const scene::InkPreview&)>;

    // Received side, once per tick: forgets everything without a context or when it
    // changed, prunes, takes at most MAX_RECEIVED_PER_TICK messages and drops the
    // previews whose strokes are on the board. False without a context.
    bool receive(const std::optional<LiveContext>& context, const control::Json& snapshot, scene::media::CallHost* host,
                 const scene::BoardDoc& doc, Clock::time_point now);
    // The previews to paint: each allowed sender's latest with a frame.
    PreviewList shown(const Mapper& map) const;
    // Sending side, once per tick: the preview of the stroke being drawn, or of the
    // stroke committed less than FINISHED_RESEND ago; none outside a sending slot.
    std::optional<scene::InkPreview> outgoing(const scene::BoardModel& model, const LiveContext& context,
                                              std::uint64_t own_version, const ParentCheck& parent_of,
                                              Clock::time_point now);

    scene::InkPreviews previews;
    std::map<std::string, std::uint64_t> allowed;
    std::optional<LiveContext> context;
    std::uint64_t sequence = 0;
    std::uint64_t accepted = 0;
    std::optional<Clock::time_point> last_attempt;

private:
    std::optional<scene::Id> drawing_;
    std::optional<std::pair<scene::Id, Clock::time_point>> ended_;
};

class PdfViewChannel {
public:
    using Clock = std::chrono::steady_clock;
    // Offers a received view to the shared board with its sender's user id; true when taken.
    using Offer = std::function<bool(const scene::PdfLiveView&, const std::string& sender)>;

    // Takes at most MAX_RECEIVED_PER_TICK views; false without a context.
    bool receive(const std::optional<LiveContext>& context, scene::media::CallHost* host, const Offer& offer);
    // The views taken so far are to be dropped: there is no context, or it changed
    // since the last receive.
    bool reset_due() const { return reset_due_; }
    // Sends the local view in a free sending slot; true when one went out.
    bool send(const std::optional<scene::PdfLiveView>& view, scene::media::CallHost* host, Clock::time_point now);

    std::optional<LiveContext> context;
    std::uint64_t accepted = 0;
    std::optional<Clock::time_point> last_attempt;

private:
    bool reset_due_ = false;
};

}  // namespace workspace::room
