/*
 * Exchanges ink previews and PDF views as custom messages of the running call. In both channels
 * receive() comes first: it stores the context and, for ink, the allowed senders, on which shown()
 * and PdfViewChannel::send() then rely. A changed context drops the ink previews here, while the
 * PDF channel only reports it through reset_due(). InkChannel::outgoing() builds a preview without
 * sending it.
 */
#include "workspace/room/live.hpp"

#include <algorithm>

#include "control/room/room.hpp"
#include "workspace/room/rules.hpp"

namespace workspace::room {

using control::room::member;

// A binding alone is not enough: ink_sender must also accept the user under this snapshot. The
// version kept here is later compared with the one in each preview.
std::map<std::string, std::uint64_t> allowed_ink_senders(const control::Json& snapshot) {
    std::map<std::string, std::uint64_t> out;
    const control::Json& bindings = member(member(snapshot, "mediaPlan"), "bindings");
    if (!bindings.is_array()) return out;
    for (const control::Json& b : bindings) {
        const control::Json& user = member(b, "vendorUserId");
        if (!user.is_string()) continue;
        const std::string& id = user.get_ref<const std::string&>();
        if (auto sender = ink_sender(snapshot, id)) out.emplace(id, sender->version);
    }
    return out;
}

// With a last attempt at 1000 ms, 1074 ms is too early and 1075 ms is due.
bool send_due(const std::optional<std::chrono::steady_clock::time_point>& last,
              std::chrono::steady_clock::time_point now) {
    return !last || now - *last >= SEND_EVERY;
}

bool InkChannel::receive(const std::optional<LiveContext>& now_context, const control::Json& snapshot,
                         scene::media::CallHost* host, const scene::BoardDoc& doc, Clock::time_point now) {
    if (!now_context || !host) {
        previews.clear();
        allowed.clear();
        context.reset();
        return false;
    }
    if (context != now_context) {
        previews.clear();
        context = now_context;
    }
    // Renewed before pruning and reading, so that old previews and new messages are both judged by
    // the current roster.
    allowed = allowed_ink_senders(snapshot);
    previews.prune(allowed, now);
    for (std::size_t i = 0; i < MAX_RECEIVED_PER_TICK; ++i) {
        auto message = host->pop_message(INK_PREVIEW_COMMAND);
        if (!message) break;
        auto sender = allowed.find(message->sender);
        if (sender == allowed.end()) continue;
        auto preview = scene::InkPreview::decode(message->data);
        if (!preview || preview->class_session_id != context->class_session ||
            preview->media_epoch != context->media_epoch || preview->participant_version != sender->second)
            continue;
        if (previews.accept(message->sender, std::move(*preview), now)) ++accepted;
    }
    // Runs after the loop so that a preview accepted just now for a stroke already on the board
    // goes in the same tick.
    for (const auto& [sender, stroke] : previews.finished_by_board(doc)) previews.forget(sender, stroke);
    return true;
}

PreviewList InkChannel::shown(const Mapper& map) const {
    PreviewList out;
    for (const auto& [sender, entry] : previews.latest()) {
        auto version = allowed.find(sender);
        if (version == allowed.end() || version->second != entry.first.participant_version) continue;
        if (auto frame = map(entry.first)) out.emplace_back(entry.first, *frame);
    }
    return out;
}

std::optional<scene::InkPreview> InkChannel::outgoing(const scene::BoardModel& model, const LiveContext& live,
                                                      std::uint64_t own_version, const ParentCheck& parent_of,
                                                      Clock::time_point now) {
    // Tracking the stroke precedes the slot check, so its end is noted even when nothing may be
    // sent. The time kept is that of the call that first finds the gesture gone.
    const auto* draw = std::get_if<scene::Gesture::Draw>(&model.gesture.value);
    if (draw) {
        drawing_ = draw->id;
    } else if (drawing_) {
        ended_ = std::pair{*drawing_, now};
        drawing_.reset();
    }
    if (!send_due(last_attempt, now)) return std::nullopt;

    scene::InkPreview p;
    std::optional<scene::Attachment> attachment;
    if (draw) {
        if (draw->points.empty()) return std::nullopt;
        p.points = scene::ink_preview::resample(draw->points, std::min(draw->points.size(), scene::ink_preview::MAX_POINTS),
                                                {0, 0});
        p.stroke_id = draw->id;
        p.color = draw->color;
        p.width = draw->width;
        attachment = draw->attachment;
    } else if (ended_ && now - ended_->second < FINISHED_RESEND) {
        // The stroke is looked up under its drawing id; if the board does not hold it, nothing is
        // sent. With 750 ms and slots of 75 ms a finished stroke yields at most ten previews, at
        // 0, 75 and so on up to 675 ms.
        const scene::BoardObject* o = model.doc.get(ended_->first);
        const auto* ink = o ? o->content.as<scene::Content::Ink>() : nullptr;
        if (!ink || !ink->points || ink->points->empty()) return std::nullopt;
        p.points = scene::ink_preview::resample_stroke(*ink->points, {o->rect.x, o->rect.y});
        p.stroke_id = o->id;
        p.color = ink->color;
        p.width = ink->width;
        p.finished = true;
        attachment = o->attachment;
    } else {
        return std::nullopt;
    }
    if (attachment) {
        auto page = parent_of(*attachment);
        // Returns before last_attempt is set, so the slot stays free for the next tick.
        if (!page) return std::nullopt;
        p.parent_id = attachment->parent;
        p.page_id = *page;
        p.base_size = attachment->base;
    }
    p.class_session_id = live.class_session;
    p.media_epoch = live.media_epoch;
    p.participant_version = own_version;
    p.sequence = sequence + 1;
    // An invalid preview uses up the slot but no sequence number: after number 7, it leaves 8 for
    // the next valid one.
    last_attempt = now;
    if (!p.is_valid()) return std::nullopt;
    ++sequence;
    return p;
}

bool PdfViewChannel::receive(const std::optional<LiveContext>& now_context, scene::media::CallHost* host,
                             const Offer& offer) {
    const std::optional<LiveContext> previous = context;
    context = host ? now_context : std::nullopt;
    // Worked out before the early return, so losing the context is reported too; the first receive
    // with a context also counts as a change.
    reset_due_ = !context || context != previous;
    if (!context) return false;
    for (std::size_t i = 0; i < MAX_RECEIVED_PER_TICK; ++i) {
        auto message = host->pop_message(PDF_VIEW_COMMAND);
        if (!message) break;
        auto view = scene::PdfLiveView::decode(message->data);
        if (view && offer(*view, message->sender)) ++accepted;
    }
    return true;
}

bool PdfViewChannel::send(const std::optional<scene::PdfLiveView>& view, scene::media::CallHost* host,
                          Clock::time_point now) {
    if (!context || !host || !view || !send_due(last_attempt, now)) return false;
    // Set before encoding, so a failed attempt also waits 75 ms before the next.
    last_attempt = now;
    auto bytes = view->encode();
    return bytes && host->send_message(static_cast<std::int32_t>(PDF_VIEW_COMMAND), *bytes);
}

}  // namespace workspace::room
