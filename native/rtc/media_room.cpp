// The media server's room protocol: entry (the service's media server and tokens), the
// room's events (members, publishers, moderation), leaving and the end of the call.
#include <algorithm>

#include "rtc/webrtc_engine_impl.hpp"

namespace rtc::detail {
namespace {

// Events come from the media server: any key may be missing.
using core::json::member;

// Ids and stream mids may come as strings or as integers; both end up as the same text, so 7 and
// "7" name the same member. Any other type gives an empty string, which callers treat as missing.
std::string text_of(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    return {};
}

// A Janus token says "<expiry>,<realm>,...:<signature>"; anything else is a test signature.
bool is_server_token(const std::string& sig) {
    // The part before the first comma must be all digits and not empty: "1234,realm:abc" passes,
    // while ",realm:abc" and "12a4,realm:abc" do not.
    auto comma = sig.find(',');
    if (comma == 0 || comma == std::string::npos || sig.find(':') == std::string::npos) return false;
    return std::all_of(sig.begin(), sig.begin() + static_cast<std::ptrdiff_t>(comma),
                       [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Hands a room key to the media side; true when it was accepted for this member.
bool WebrtcEngine::present_room_key(const std::string& key, bool at_join) {
    // A key counts only while the member is in the room. The request blocks for up to
    // KEY_LIMIT_MS, and only a 200 answer whose "accepted" is the JSON value true is a yes.
    if (!in_room(phase_) || key.empty()) return false;
    Json body{{"roomId", params_.str_room_id}, {"userId", params_.user_id}, {"privateMapKey", key},
              {"join", at_join}};
    auto reply = janus::http_request("POST", service_ + "/v1/rtc/room-key", body.dump(), KEY_LIMIT_MS);
    auto answer = janus::read_object(reply.body);
    return reply.status == 200 && answer && member(*answer, "accepted") == true;
}

// The common end of a failed entry. on_enter_room carries both outcomes, the elapsed milliseconds
// on success and the error code here. Teardown comes first, so the engine is already idle when the
// host hears of it, and it frees the peers, so callers must return straight away.
void WebrtcEngine::fail_entry(std::int32_t code) {
    teardown();
    notify([code](EngineCallback& cb) { cb.on_enter_room(code); });
}

// Entry runs in blocking steps: the media server's address, the tokens, the session, a plugin
// handle, then the join request. Returning without a failure only means that the join was sent;
// the phase stays at entering until publisher_event receives "joined".
void WebrtcEngine::start_entry(const EnterParams& params) {
    teardown();
    // teardown() has put the phase back to idle, which is where this step starts from.
    advance(Phase::idle, Phase::entering);
    params_ = params;
    started_ = steady_ms();
    // The service the client is signed in to; the variables only stand in for it
    // (tests driving the engine alone). No address: no call, and no secrets sent
    // anywhere else.
    service_ = !params.service_url.empty() ? params.service_url
               : !options_.service_url.empty() ? options_.service_url
                                               : service_url_override();
    while (!service_.empty() && service_.back() == '/') service_.pop_back();
    if (service_.empty()) return fail_entry(ERR_RELAY_UNREACHABLE);
    const std::string base = service_;
    // The text id wins over the number; without one, room 42 becomes "42". The result is written
    // back to params_, so that subscriptions and room keys name the same room as the join.
    const std::string room = params.str_room_id.empty() ? std::to_string(params.room_id) : params.str_room_id;
    params_.str_room_id = room;
    // The media server's address.
    auto server = janus::http_request("GET", base + "/v1/rtc/server", "", SERVICE_LIMIT_MS);
    auto answer = janus::read_object(server.body);
    if (server.status != 200 || !answer || !member(*answer, "url").is_string())
        return fail_entry(ERR_RELAY_UNREACHABLE);
    auto checked = check_media_server(base, member(*answer, "url").get<std::string>());
    if (!checked) {
        const std::string text = checked.error();
        // The host gets two reports: the text through on_error, then the code through
        // on_enter_room. The callback holds a reference to a local string, so this relies on
        // notify running it before returning.
        notify([&](EngineCallback& cb) { cb.on_error(ERR_MEDIA_SERVER_REFUSED, text.c_str()); });
        return fail_entry(ERR_MEDIA_SERVER_REFUSED);
    }
    server_url_ = std::move(*checked);
    // An explicit option decides; the server's address is the rule only when the option is unset.
    loopback_only_ = options_.loopback_only.value_or(server_on_loopback(server_url_));
    // Tokens: the grant's, or traded for a test signature.
    std::string api_token = params.user_sig;
    room_token_ = params.private_map_key;
    if (!is_server_token(params.user_sig)) {
        Json body{{"appId", params.sdk_app_id},
                  {"userId", params.user_id},
                  {"userSig", params.user_sig},
                  {"roomId", room}};
        auto traded = janus::http_request("POST", base + "/v1/rtc/test-grant", body.dump(), SERVICE_LIMIT_MS);
        // An unreadable answer becomes a null value, which holds no token and so ends in the
        // refusal below.
        const Json grant = janus::read_object(traded.body).value_or(Json());
        if (traded.status != 200 || !member(grant, "token").is_string() ||
            !member(grant, "privateMapKey").is_string()) {
            // A negative code from the service is passed on as it is. Otherwise status 0 means
            // unreachable and any other status a refusal: a 403 with code -5 reports -5, the same
            // 403 with code 7 reports ERR_ENTER_REFUSED.
            const std::int32_t code = janus::integer(grant, "code", std::int32_t{0});
            return fail_entry(code < 0 ? code : traded.status == 0 ? ERR_RELAY_UNREACHABLE : ERR_ENTER_REFUSED);
        }
        api_token = member(grant, "token").get<std::string>();
        room_token_ = member(grant, "privateMapKey").get<std::string>();
    }
    // This callback runs on the session's poll thread, so it only queues the event. Handling it
    // here could reach teardown(), whose destroy() joins the poll thread, and a thread cannot join
    // itself.
    janus_ = std::make_unique<janus::Session>(server_url_, api_token, [this](Json event) {
        // Shared with the worker, not copied: a copy walks the whole tree.
        auto shared = std::make_shared<const Json>(std::move(event));
        post([this, shared] { on_event(*shared); });
    });
    janus::Reply created = janus_->create();
    if (!created.ok()) {
        janus_.reset();
        // Negative codes are the client's own, for a missing or unusable answer, so they count as
        // unreachable; positive ones come from the server.
        return fail_entry(created.error == 403 ? ERR_SIGNATURE_REFUSED
                          : created.error < 0  ? ERR_RELAY_UNREACHABLE
                                               : ERR_ENTER_REFUSED);
    }
    janus::Reply failure;
    auto handle = janus_->attach(PLUGIN, &failure);
    // Codes 403 and 405 are reported as a refused signature. Everything else, including an answer
    // without a handle id (error 0), is a refused entry.
    if (!handle) return fail_entry(failure.error == 403 || failure.error == 405 ? ERR_SIGNATURE_REFUSED
                                                                                : ERR_ENTER_REFUSED);
    // The publisher is set up before the join is sent, because on_event finds the target of the
    // "joined" event by this handle.
    publisher_ = std::make_unique<Peer>();
    publisher_->engine = this;
    publisher_->publisher = true;
    publisher_->handle = *handle;
    janus::Reply sent = janus_->message(*handle, Json{{"request", "join"},
                                                      {"ptype", "publisher"},
                                                      {"room", room},
                                                      {"id", params.user_id},
                                                      {"display", params.user_id},
                                                      {"token", room_token_}});
    // This reply only acknowledges the request; whether the room lets the member in arrives later
    // as an event.
    if (!sent.ok()) return fail_entry(ERR_ENTER_REFUSED);
}

// Sorts the session's events by the handle that sent them: those of the publisher's handle concern
// the room and our own stream, those of a subscriber's handle one remote member.
void WebrtcEngine::on_event(const Json& event) {
    // Events still queued when the call was torn down arrive here without a session and are
    // dropped.
    if (!janus_) return;
    const std::string kind = janus::text(event, "janus");
    if (kind == "lost") return lost(EXIT_CONNECTION_LOST);
    const std::uint64_t sender = janus::integer(event, "sender", std::uint64_t{0});
    Peer* peer = peer_of(sender);
    // A handle that was dropped in the meantime can still have events on the way; they match no
    // peer and are ignored.
    if (!peer) return;
    if (kind == "hangup" || kind == "detached") {
        // Losing the publisher's connection ends the call once in the room. Losing a subscriber's
        // ends only that member's media, and the member stays listed.
        if (peer->publisher) {
            if (in_room(phase_)) lost(EXIT_CONNECTION_LOST);
        } else {
            drop_subscriber(peer->feed, false);
        }
        return;
    }
    if (kind != "event") return;
    const Json& data = member(member(event, "plugindata"), "data");
    if (!data.is_object()) return;
    const Json& jsep = member(event, "jsep");
    if (peer->publisher) publisher_event(data, jsep);
    else subscriber_event(peer, data, jsep);
}

void WebrtcEngine::publisher_event(const Json& data, const Json& jsep) {
    const std::string what = janus::text(data, "videoroom");
    if (data.contains("error_code")) {
        const int code = janus::integer(data, "error_code", 0);
        // Before the join has succeeded, an error ends the entry, with 433 reported as a refused
        // room token. Once in the room it is only reported and the call goes on.
        if (!in_room(phase_)) return fail_entry(code == 433 ? ERR_ROOM_TOKEN_REFUSED : ERR_ENTER_REFUSED);
        const std::string reason = janus::text(data, "error");
        notify([&](EngineCallback& cb) { cb.on_error(ERR_ENTER_REFUSED, reason.c_str()); });
        return;
    }
    // The phase change lets this block run only for the join being waited for. The order matters
    // to the host: its own entry is reported first, then the members already there, and only then
    // does publishing start.
    if (what == "joined" && advance(Phase::entering, Phase::joined)) {
        next_stats_ = Clock::now() + STATS_PERIOD;
        next_keepalive_ = Clock::now() + KEEPALIVE_PERIOD;
        stats_start_ = Clock::now();
        const auto elapsed = static_cast<std::int64_t>(steady_ms() - started_);
        notify([elapsed](EngineCallback& cb) { cb.on_enter_room(elapsed); });
        // Attendees are announced as members only; those in the publisher list also get a
        // subscription.
        const Json& attendees = member(data, "attendees");
        if (attendees.is_array())
            for (const Json& a : attendees) member_joined(text_of(member(a, "id")));
        publishers(member(data, "publishers"));
        publish();
        // The media side learns the key this member came in with: it ends the member
        // once its newest key has run out.
        present_room_key(room_token_, true);
        return;
    }
    if (what == "destroyed") return lost(EXIT_ROOM_DISMISSED);
    if (what == "event" || what == "updated") {
        if (data.contains("publishers")) publishers(member(data, "publishers"));
        if (data.contains("joining")) member_joined(text_of(member(member(data, "joining"), "id")));
        if (data.contains("moderation")) moderation(data);
        // One event may carry several of these keys, and each is handled in turn. The value is a
        // member's id, or "ok" when the server confirms our own request.
        for (const char* key : {"unpublished", "leaving", "kicked"}) {
            if (!data.contains(key)) continue;
            const std::string who = text_of(member(data, key));
            if (who == "ok" || who == params_.user_id) {
                // Our own unpublishing leaves us in the room, so nothing ends; our own "leaving"
                // or "kicked" closes the call.
                if (std::string(key) == "unpublished") continue;
                return lost(janus::text(data, "reason") == "kicked" || std::string(key) == "kicked"
                                ? EXIT_KICKED
                                : EXIT_CONNECTION_LOST);
            }
            moderated_.erase(who);  // a new publication starts unmuted
            // A member who only unpublished stays in the member list; one who left or was kicked
            // is removed and reported as gone.
            if (std::string(key) == "unpublished") {
                drop_subscriber(who, false);
            } else {
                drop_subscriber(who, true);
            }
        }
    }
    // The answer to our offer is taken only in the joined phase. It moves the phase on to
    // published, so a later answer is not applied again.
    if (jsep.is_object() && janus::text(jsep, "type") == "answer" && publisher_ && phase_ == Phase::joined) {
        set_remote(publisher_.get(), janus::text(jsep, "sdp"), GST_WEBRTC_SDP_TYPE_ANSWER);
        // Published with every stream on; the camera's state is told from here on.
        advance(Phase::joined, Phase::published);
        video_announced_ = true;
        tell_often_until_ = Clock::now() + std::chrono::seconds(3);
        apply_local_video();
    }
}

void WebrtcEngine::member_joined(const std::string& id) {
    // The same member can be named by the attendees, the publisher list and a "joining" event. The
    // set makes sure the host hears of each one once until it leaves; our own id and empty ids are
    // skipped.
    if (id.empty() || id == params_.user_id || members_.count(id)) return;
    members_.insert(id);
    notify([&](EngineCallback& cb) { cb.on_remote_user_enter_room(id.c_str()); });
}

// A publisher list: new members are taken up, changed media availability reported.
void WebrtcEngine::publishers(const Json& list) {
    if (!list.is_array()) return;
    for (const Json& p : list) {
        if (!p.is_object()) continue;
        const std::string id = text_of(member(p, "id"));
        if (id.empty() || id == params_.user_id) continue;
        member_joined(id);
        auto it = subscribers_.find(id);
        // If no handle could be attached, subscribe() leaves no entry. The member is then skipped,
        // and the next list that names it tries again.
        if (it == subscribers_.end()) {
            subscribe(id);
            it = subscribers_.find(id);
            if (it == subscribers_.end()) continue;
        }
        Peer* peer = it->second.get();
        // An entry's stream list replaces the earlier one, so a kind that is no longer listed
        // stops being available.
        peer->published.clear();
        peer->moderated.clear();
        const Json& streams = member(p, "streams");
        if (streams.is_array()) {
            for (const Json& st : streams) {
                if (!st.is_object()) continue;
                const std::string kind = janus::text(st, "type");
                const std::string mid = text_of(member(st, "mid"));
                // The kind is noted for disabled streams too, so that a later moderation event,
                // which names only the mid, can be matched to audio or video.
                peer->mid_kind[mid] = kind;
                if (janus::flag(st, "disabled", false)) continue;
                peer->published.insert(kind);
                // A stream counts as muted if the list says so or if an earlier moderation event
                // was kept for it. For example, a mute of mid "1" that came before this entry
                // takes effect here.
                if (janus::flag(st, "moderated", false) || muted_by_moderator(id, mid))
                    peer->moderated.insert(kind);
            }
        }
        // Called once after all streams are read, so the host sees only the net change and not the
        // cleared state in between.
        refresh(peer);
    }
}

// Reports the member's video and audio when they changed.
void WebrtcEngine::refresh(Peer* peer) {
    const std::string& id = peer->feed;
    // A kind is available when it is published, not muted by a moderator and switched on by the
    // member's own word. With video published and unmuted but says_video false, the host is told
    // there is no video. Reports go out only when the result differs from the last one.
    const bool video = peer->published.count("video") && !peer->moderated.count("video") && peer->says_video;
    const bool audio = peer->published.count("audio") && !peer->moderated.count("audio") && peer->says_audio;
    if (peer->video_available != video) {
        peer->video_available = video;
        notify([&](EngineCallback& cb) { cb.on_user_video_available(id.c_str(), video); });
    }
    if (peer->audio_available != audio) {
        peer->audio_available = audio;
        notify([&](EngineCallback& cb) { cb.on_user_audio_available(id.c_str(), audio); });
    }
}

// The room tells a mute as soon as the member's stream exists, which can be before
// the member is announced (that waits for its connection), and announcements do not
// repeat it: it is kept by member and stream until the member leaves or unpublishes.
void WebrtcEngine::moderation(const Json& data) {
    const std::string id = text_of(member(data, "id")), mid = text_of(member(data, "mid"));
    if (id.empty() || id == params_.user_id || mid.empty()) return;
    const bool muted = janus::text(data, "moderation") == "muted";
    // Stored before the subscriber is looked up, so it is kept even when there is no subscriber
    // yet. An unmute is stored as false, which muted_by_moderator reads as not muted.
    moderated_[id][mid] = muted;
    auto it = subscribers_.find(id);
    if (it == subscribers_.end()) return;
    Peer* peer = it->second.get();
    const std::string kind = peer->mid_kind[mid];
    // The mid has not been listed yet, so its kind is unknown; publishers() applies the stored
    // mute once the stream appears.
    if (kind.empty()) return;
    if (muted) peer->moderated.insert(kind);
    else peer->moderated.erase(kind);
    refresh(peer);
}

// Looks up without creating entries; an unknown member or stream counts as not muted.
bool WebrtcEngine::muted_by_moderator(const std::string& id, const std::string& mid) const {
    auto member = moderated_.find(id);
    if (member == moderated_.end()) return false;
    auto stream = member->second.find(mid);
    return stream != member->second.end() && stream->second;
}

void WebrtcEngine::switches_told(const std::string& feed, std::uint8_t flags) {
    auto it = subscribers_.find(feed);
    if (it == subscribers_.end()) return;
    // Reads the bits tell_switches() writes: 1 for video, 2 for audio. A value of 3 means both are
    // on, 2 means the microphone alone.
    it->second->says_video = flags & 1;
    it->second->says_audio = flags & 2;
    refresh(it->second.get());
}

// Our camera and microphone switches, for the members (on every change and again
// with every statistics period, for members who came later).
void WebrtcEngine::tell_switches() {
    std::uint8_t flags;
    {
        // The switches are read under mu_ and sent under channel_mu_. The first lock is released
        // before the second is taken, so the two are never nested here.
        std::lock_guard guard(mu_);
        const bool video = preview_on_ && (custom_video_ || has_camera_);
        flags = static_cast<std::uint8_t>((video ? 1 : 0) | (audio_on_ && !audio_muted_ ? 2 : 0));
    }
    const std::uint8_t bytes[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, flags};
    std::lock_guard guard(channel_mu_);
    // Without an open channel the state is simply not sent. The lock is held until the send is
    // done, so teardown() cannot release the channel in the middle.
    if (!out_channel_) return;
    GstWebRTCDataChannelState state;
    g_object_get(out_channel_, "ready-state", &state, nullptr);
    if (state != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) return;
    GBytes* payload = g_bytes_new(bytes, sizeof bytes);
    gst_webrtc_data_channel_send_data(out_channel_, payload);
    // g_bytes_new made a copy that belongs to this function, and sending does not take it over.
    g_bytes_unref(payload);
}

void WebrtcEngine::subscriber_event(Peer* peer, const Json& data, const Json& jsep) {
    // An error on a subscription costs only that member's media; our own call goes on.
    if (data.contains("error_code")) {
        const std::string reason = janus::text(data, "error");
        notify([&](EngineCallback& cb) {
            cb.on_error(janus::integer(data, "error_code", 0) == 433 ? ERR_ROOM_TOKEN_REFUSED : ERR_ENTER_REFUSED,
                        reason.c_str());
        });
        drop_subscriber(peer->feed, false);
        return;
    }
    if (jsep.is_object() && janus::text(jsep, "type") == "offer") {
        // The first offer builds the pipeline and later ones reuse it. If building fails, the
        // offer is not applied.
        if (!peer->pipeline && !build_subscriber(peer)) return;
        set_remote(peer, janus::text(jsep, "sdp"), GST_WEBRTC_SDP_TYPE_OFFER);
    }
}

// Returns null for an unknown handle. The peer is still owned by the engine, so the pointer is
// good only until that subscriber is dropped or the call is torn down.
Peer* WebrtcEngine::peer_of(std::uint64_t handle) {
    if (publisher_ && publisher_->handle == handle) return publisher_.get();
    for (auto& [feed, peer] : subscribers_)
        if (peer->handle == handle) return peer.get();
    return nullptr;
}

void WebrtcEngine::subscribe(const std::string& feed) {
    janus::Reply failure;
    auto handle = janus_->attach(PLUGIN, &failure);
    if (!handle) return;
    auto peer = std::make_unique<Peer>();
    peer->engine = this;
    peer->feed = feed;
    peer->handle = *handle;
    // Stored before the join is sent, so that the server's offer, which arrives as an event, finds
    // its peer by handle. Callers make sure that the feed has no entry yet.
    subscribers_[feed] = std::move(peer);
    janus_->message(*handle, Json{{"request", "join"},
                                  {"ptype", "subscriber"},
                                  {"room", params_.str_room_id},
                                  {"streams", Json::array({Json{{"feed", feed}}})},
                                  {"token", room_token_}});
}

// With left false only the media ends: the member stays listed, and video that was available is
// reported as gone. With left true the leave report stands for both.
void WebrtcEngine::drop_subscriber(const std::string& feed, bool left) {
    auto it = subscribers_.find(feed);
    if (it != subscribers_.end()) {
        Peer* peer = it->second.get();
        const bool video = peer->video_available;
        if (janus_) janus_->detach(peer->handle);
        close_peer(peer);
        subscribers_.erase(it);
        if (video && !left) notify([&](EngineCallback& cb) { cb.on_user_video_available(feed.c_str(), false); });
    }
    // erase() returns 0 for an id that was never announced, so a leave is reported only for a
    // known member, whether or not it had a subscription.
    if (left && members_.erase(feed))
        notify([&](EngineCallback& cb) { cb.on_remote_user_leave_room(feed.c_str(), 0); });
}

// Ends the call: every connection closed, then one exit report.
void WebrtcEngine::lost(std::int32_t reason) {
    // The phase is read first because teardown() resets it to idle. A loss before the room was
    // reached is reported as a failed entry, since the host has not yet been told of a call that
    // could end.
    const Phase was = phase_;
    const bool was_joined = in_room(was) || was == Phase::leaving;
    teardown();
    if (!was_joined) {
        notify([](EngineCallback& cb) { cb.on_enter_room(ERR_RELAY_UNREACHABLE); });
        return;
    }
    if (reason == EXIT_CONNECTION_LOST)
        notify([](EngineCallback& cb) { cb.on_error(ERR_RELAY_LOST, "media server connection lost"); });
    notify([reason](EngineCallback& cb) { cb.on_exit_room(reason); });
}

void WebrtcEngine::leave(std::int32_t reason, bool report) {
    const bool had = janus_ != nullptr;
    const Phase was = phase_;
    // Sent before teardown(), which destroys the session the message needs.
    if (janus_ && publisher_ && (in_room(was) || was == Phase::leaving)) janus_->message(publisher_->handle, Json{{"request", "leave"}});
    teardown();
    // The exit is reported when a session existed, or without one if the caller asks for it.
    if (report || had) notify([reason](EngineCallback& cb) { cb.on_exit_room(reason); });
}

// Brings the engine back to idle from any phase, and may run when nothing is set up, since each
// step allows for null or empty state. It reports nothing; callers do that afterwards. It must not
// run on the session's poll thread, which destroy() waits for.
void WebrtcEngine::teardown() {
    {
        // The channel and the sources are released and set to null under their locks, so that code
        // holding the same lock sees either a live object or null.
        std::lock_guard guard(channel_mu_);
        if (out_channel_) g_object_unref(out_channel_);
        out_channel_ = nullptr;
    }
    {
        std::lock_guard guard(mu_);
        if (video_src_) gst_object_unref(video_src_);
        if (audio_src_) gst_object_unref(audio_src_);
        video_src_ = audio_src_ = nullptr;
        mic_reported_ = false;
    }
    // The peers' connections are closed while the session still exists; the session is destroyed
    // after them.
    for (auto& [feed, peer] : subscribers_) close_peer(peer.get());
    subscribers_.clear();
    if (publisher_) close_peer(publisher_.get());
    publisher_.reset();
    if (janus_) janus_->destroy();
    janus_.reset();
    members_.clear();
    moderated_.clear();
    phase_ = Phase::idle;
    video_announced_ = false;
    first_local_ = false;
}

}  // namespace rtc::detail
