/*
 * Runs one call through a CallHost and keeps what the views draw: the last state, the mic and
 * camera settings and the newest picture of each user. poll() is the centre: it reads the host's
 * state, updates camera health, drops pictures no longer wanted and copies new ones. The
 * operations that act on a call change the host first and then poll, so status_ reflects them on
 * return. Changes are only marked in two flags, which the owner collects with take_events(). Phase
 * 0 means no call and phase 2 means in the room.
 */
#include "scene/media/session_core.hpp"

#include <algorithm>
#include <tuple>

#include "core/text.hpp"

namespace scene::media {
namespace {

const char* const BUSY_JOIN = "请等待当前通话完成退出";
const char* const BUSY_TEST_JOIN = "已有通话，请先结束当前通话";
const char* const BAD_ROOM = "房间名仅支持 1–32 位字母、数字、短横线或下划线";
const char* const RENEWAL_REFUSED = "通话已改变，无法更新媒体授权";

struct PlainImage final : FrameImage {
    explicit PlainImage(RtcFrame f) : frame(std::move(f)) {}
    RtcFrame frame;
};

std::string initial_room(const MediaSessionCore::Ports& ports) {
    std::optional<std::string> value = ports.test_room ? ports.test_room() : core::env("YALO_RTC_TEST_ROOM");
    // Only the encoding is checked here; whether the name is a valid room id is checked when a
    // test room is joined.
    if (value && core::is_valid_utf8(*value)) return *value;
    return DEFAULT_TEST_ROOM;
}

}  // namespace

std::uint64_t phase_of(const nlohmann::ordered_json& status) {
    if (!status.is_object()) return 0;
    auto it = status.find("phase");
    if (it == status.end()) return 0;
    // The JSON library keeps parsed non-negative integers as unsigned, but a value built from a
    // signed integer stays signed, so both forms are accepted. A phase of -1 or 2.0 gives 0.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
    return 0;
}

MediaSessionCore::MediaSessionCore(Ports ports) : ports_(std::move(ports)) {
    room_name_ = initial_room(ports_);
    if (ports_.now) media_record_.last_frames = ports_.now();
}

MediaSessionCore::~MediaSessionCore() {
    for (auto& [key, entry] : frames_) drop_image(entry.second);
}

void MediaSessionCore::event(std::string_view name, Json data) {
    if (ports_.diagnostics) ports_.diagnostics(name, std::move(data));
    else media_diagnostics::event(name, std::move(data));
}

void MediaSessionCore::drop_image(const Image& image) {
    if (image && ports_.release_image) ports_.release_image(image);
}

std::uint64_t MediaSessionCore::phase() const { return phase_of(status_); }

// Asks the host itself, because status_ may be as old as the last poll and a join must not start
// over a live call.
std::uint64_t MediaSessionCore::fresh_phase() { return host_ ? phase_of(host_->state()) : 0; }

void MediaSessionCore::poll() {
    if (!host_) return;
    // This share keeps the host alive to the end of the pass, even if a port called on the way
    // lets host_ go.
    std::shared_ptr<CallHost> host = host_;
    // A host that counts its changes is asked for its state only once the count moved:
    // status_ holds the state read last, equal to what it would answer.
    const auto changes = host->state_changes();
    // The count was taken before the state is read. A change landing between the two is then seen
    // as a new count at the next poll; in the other order it could be missed. A host without a
    // count gives nullopt and is read on every pass.
    const bool same = changes && changes == status_changes_;
    if (!same) {
        Json state = host->state();
        if (state != status_) {
            status_ = std::move(state);
            session_changed_ = true;
        }
    }
    status_changes_ = changes;
    const auto now = ports_.now ? ports_.now() : Clock::now();
    if (camera_health_.update(status_, now)) {
        event("camera-health", Json{{"state", std::string(camera_health_name(camera_health_.health()))}});
        session_changed_ = true;
    }
    media_diagnostics::record_media_state(media_record_, status_, frames_received_, ports_.diagnostics, same);
    const std::vector<MediaKey> wanted = video_users();
    bool changed = false;
    // In phase 0 nobody is wanted, so this empties the cache. Keys contain the room name, so a
    // renamed room also loses its old pictures here.
    for (auto it = frames_.begin(); it != frames_.end();) {
        if (std::find(wanted.begin(), wanted.end(), it->first) == wanted.end()) {
            drop_image(it->second.second);
            it = frames_.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    // Frames are copied only in the room: the remote picture while its video is up, the
    // own preview while the camera is on and healthy (no stale pictures while leaving).
    const bool in_room = phase() == 2;
    auto flag = [&](const char* name) {
        auto it = status_.find(name);
        return it != status_.end() && it->is_boolean() && it->get<bool>();
    };
    for (const MediaKey& key : wanted) {
        if (!in_room) break;
        if (key.second == own_user_id_ ? !flag("camera") || is_camera_problem(camera_health_.health())
                                       : !flag("remoteVideo"))
            continue;
        auto cached = frames_.find(key);
        const std::uint64_t after = cached == frames_.end() ? 0 : cached->second.first;
        auto frame = host->copy_frame(key.second, after, frame_buffer_);
        if (!frame) continue;
        const std::uint64_t seq = frame->seq;
        Image image = ports_.to_image ? ports_.to_image(std::move(*frame))
                                      : std::make_shared<PlainImage>(std::move(*frame));
        // A first frame creates a slot with a null image, which drop_image ignores; otherwise the
        // old image is released before it is replaced.
        auto& slot = frames_[key];
        drop_image(slot.second);
        slot = {seq, std::move(image)};
        ++frames_received_;
        changed = true;
    }
    if (changed) frames_changed_ = true;
}

core::Status MediaSessionCore::join_native(std::string room_key, const RtcCredentials& credentials, bool synthetic,
                                           bool audio_allowed, bool video_allowed) {
    if (host_ && fresh_phase() != 0) return core::fail(BUSY_JOIN);
    if (!host_) host_ = ports_.make_host();
    // A new room key starts with everything on, while rejoining the same room keeps the user's
    // choices. With the same key and the mic off, the mic stays off even when audio is allowed,
    // because permission can only mask the choice below.
    if (!room_key_ || *room_key_ != room_key) {
        mic_on_ = camera_on_ = audio_allowed_ = video_allowed_ = true;
    }
    audio_allowed_ = audio_allowed;
    video_allowed_ = video_allowed;
    mic_on_ = audio_allowed_ && mic_on_;
    camera_on_ = video_allowed_ && camera_on_;
    own_user_id_ = credentials.user_id;
    sdk_app_id_ = credentials.sdk_app_id;
    room_key_ = std::move(room_key);
    release_frames();
    event("native-join", Json{{"synthetic", synthetic}, {"audio", mic_on_}, {"video", camera_on_}});
    host_->enter_room(credentials, room_name_, synthetic, mic_on_, camera_on_);
    poll();
    return {};
}

core::Status MediaSessionCore::join_test_room(std::string room_key, bool synthetic) {
    if (host_ && fresh_phase() != 0) return core::fail(BUSY_TEST_JOIN);
    if (!media_diagnostics::is_valid_rtc_id(room_name_)) return core::fail(BAD_ROOM);
    auto credentials = ports_.load_credentials ? ports_.load_credentials() : rtc_auth::load_credentials();
    if (!credentials) return core::fail(credentials.error());
    return join_native(std::move(room_key), *credentials, synthetic, true, true);
}

core::Status MediaSessionCore::renew_grant(const std::string& room_key, std::string_view app_id,
                                           const std::string& provider_room_id, const std::string& vendor_user_id,
                                           const std::string& private_map_key) {
    // A key of another application would be taken by the host and then not hold: the
    // call is not this grant's.
    const auto app = core::parse_decimal(app_id);
    // The host call stands last in the chain, so the key reaches the host only when room,
    // application, user and phase all match. An app id that is not a decimal number is refused as
    // well.
    if (!room_key_ || *room_key_ != room_key || !app || *app != sdk_app_id_ || room_name_ != provider_room_id ||
        own_user_id_ != vendor_user_id || phase() != 2 || !host_ || !host_->update_private_map_key(private_map_key))
        return core::fail(RENEWAL_REFUSED);
    poll();
    return {};
}

void MediaSessionCore::apply_permissions(const std::string& room_key, bool audio_allowed, bool video_allowed) {
    if (!room_key_ || *room_key_ != room_key) return;
    const auto before = std::make_tuple(audio_allowed_, video_allowed_, mic_on_, camera_on_);
    audio_allowed_ = audio_allowed;
    video_allowed_ = video_allowed;
    // Losing a permission switches the device off, but getting it back does not switch it on. If
    // audio goes from allowed to refused and back, audio_allowed_ ends true and mic_on_ stays
    // false.
    if (!audio_allowed_) mic_on_ = false;
    if (!video_allowed_) camera_on_ = false;
    if (before == std::make_tuple(audio_allowed_, video_allowed_, mic_on_, camera_on_)) return;
    if (host_) {
        if (!mic_on_) host_->set_mic(false);
        if (!camera_on_) host_->set_camera(false);
    }
    poll();
    session_changed_ = true;
}

void MediaSessionCore::restart_camera() {
    if (phase() != 2 || !video_allowed_ || !is_camera_problem(camera_health_.health())) return;
    camera_on_ = false;
    if (host_) host_->set_camera(false);
    poll();
    // The poll above may have found that the call has ended. The camera is switched on again only
    // if the call still stands; otherwise camera_on_ stays false.
    if (phase() == 2 && video_allowed_) {
        camera_on_ = true;
        if (host_) host_->set_camera(true);
        poll();
    }
}

void MediaSessionCore::hang_up() {
    if (host_) host_->leave_room();
    release_frames();
    poll();
}

void MediaSessionCore::end_host() {
    if (!host_) return;
    release_frames();
    host_.reset();
    status_ = nullptr;
    // A new host counts from its own start. If its count happened to equal the old one, poll()
    // would take the state as unchanged and not read it.
    status_changes_.reset();
    session_changed_ = true;
}

std::vector<MediaKey> MediaSessionCore::video_users() const {
    std::vector<MediaKey> users;
    if (phase() == 0) return users;
    if (!own_user_id_.empty()) users.emplace_back(room_name_, own_user_id_);
    auto present = status_.find("remotePresent");
    auto remote = status_.find("remoteUser");
    if (present != status_.end() && present->is_boolean() && present->get<bool>() && remote != status_.end() &&
        remote->is_string())
        users.emplace_back(room_name_, remote->get<std::string>());
    return users;
}

Image MediaSessionCore::video_frame(const MediaKey& key) const {
    // poll() stops copying the own picture when the camera has a problem but leaves the last one
    // cached, so it is hidden here.
    if (key.second == own_user_id_ && is_camera_problem(camera_health_.health())) return nullptr;
    auto it = frames_.find(key);
    return it == frames_.end() ? nullptr : it->second.second;
}

std::uint64_t MediaSessionCore::newest_remote_frame() const {
    std::uint64_t newest = 0;
    for (const auto& [key, entry] : frames_)
        if (key.second != own_user_id_) newest = std::max(newest, entry.first);
    return newest;
}

void MediaSessionCore::release_frames() {
    for (auto& [key, entry] : frames_) drop_image(entry.second);
    frames_.clear();
    frames_changed_ = true;
}

void MediaSessionCore::adopt_host_room_name() {
    if (phase() != 0) return;
    if (!host_) host_ = ports_.make_host();
    std::string answer = host_->query_text(0, room_name_);
    // An answer that is not a valid room id is ignored and the current name stays.
    if (!media_diagnostics::is_valid_rtc_id(answer)) return;
    room_name_ = std::move(answer);
    session_changed_ = true;
}

}  // namespace scene::media
