/*
 * Implements the Engine interface over one plain WebSocket to a relay, which carries pictures,
 * sound, commands and membership news. Callers' threads check and copy their input, then post it
 * to a single io thread that owns the session, the socket and the counters. Entering a room runs
 * through resolve, connect, handshake, a join message and the relay's "joined" reply; from then on
 * reads, writes and a stats timer keep rescheduling themselves. Their handlers compare the Session
 * they captured with session_ and stop when it has been replaced. The provider and a runtime
 * self-check close the file.
 */
#include "rtc/relay_engine.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "rtc/codec.hpp"

namespace rtc {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

// One deadline for the TCP connection and the WebSocket handshake together; resolving the name
// comes before it starts.
constexpr auto CONNECT_LIMIT = std::chrono::seconds(10);
constexpr auto STATS_PERIOD = std::chrono::seconds(2);
constexpr std::size_t MAX_OUTBOX_MEDIA = 24;  // queued messages beyond which media is dropped

// Used for intervals and ping times, which a change of the system clock must not disturb. The
// value means nothing on another machine.
std::uint64_t steady_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

std::uint64_t wall_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

struct RelayUrl {
    std::string host;
    std::string port;
    std::string target;
};

// ws://host[:port][/path]; loopback relays only need plain WebSocket.
std::optional<RelayUrl> parse_url(const std::string& url) {
    constexpr std::string_view scheme = "ws://";
    if (url.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
    std::string rest = url.substr(scheme.size());
    RelayUrl out;
    auto slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    out.target = slash == std::string::npos ? "/" : rest.substr(slash);
    // An IPv6 address has colons of its own, so its brackets mark where it ends: "[::1]:9000"
    // gives host "::1" and port "9000".
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        out.host = authority.substr(1, close - 1);
        std::string tail = authority.substr(close + 1);
        out.port = tail.size() > 1 && tail[0] == ':' ? tail.substr(1) : "80";
    } else {
        auto colon = authority.rfind(':');
        // With no colon the position is npos, and substr then takes the whole authority as the
        // host.
        out.host = authority.substr(0, colon);
        out.port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
    }
    if (out.host.empty() || out.port.empty()) return std::nullopt;
    return out;
}

// One WebSocket message waiting to be sent. `text` selects a text or a binary message; `media`
// marks those that queue() may drop under load, so commands, which are binary, leave it false.
struct Outgoing {
    bool text = false;
    bool media = false;
    std::string bytes;
};

// Everything that belongs to one connection attempt. Pending handlers hold it by shared_ptr, so
// the socket and buffers outlive session_ until the last handler has run.
struct Session {
    explicit Session(asio::io_context& io) : resolver(io), socket(io), stats_timer(io) {}
    tcp::resolver resolver;
    websocket::stream<beast::tcp_stream> socket;
    beast::flat_buffer buffer;
    asio::steady_timer stats_timer;
    std::deque<Outgoing> outbox;
    // True while an async_write is under way; the stream allows one at a time, so queue() starts a
    // write only when this is false.
    bool writing = false;
    bool joined = false;
    EnterParams params;
    std::uint64_t started = 0;
};

// Counts for one sender. report_stats() clears the byte, frame and loss counts each period, while
// the size, the last frame number and the first_ flags last for the session.
struct PeerCounters {
    std::uint64_t video_bytes = 0, audio_bytes = 0, frames = 0, audio_frames = 0;
    std::uint32_t width = 0, height = 0;
    std::optional<std::uint32_t> last_frame_no;
    // `expected` grows by the distance between frame numbers and `lost` by that distance less one:
    // after frame 10, frame 13 adds 3 and 2.
    std::uint64_t expected = 0, lost = 0;
    bool first_video = false, first_audio = false;
};

// Methods of the public part run on the caller's thread and touch only members guarded by a mutex,
// atomic, or tied to starting the thread; the rest is reached by posting to io_. Code that holds
// mu_ does not call notify(), so a callback may use methods that take mu_.
class RelayEngine final : public Engine {
public:
    explicit RelayEngine(std::string url) : url_(std::move(url)) {}

    ~RelayEngine() override {
        if (thread_.joinable()) {
            asio::post(io_, [this] { drop_session(); });
            work_.reset();
            io_.stop();
            // The join must finish before the members are destroyed, because handlers on the io
            // thread use them through `this`.
            thread_.join();
        }
    }

    const char* version() override { return ENGINE_VERSION; }
    void set_console_enabled(bool) override {}
    void set_log_level(std::int32_t) override {}

    void add_callback(EngineCallback* callback) override {
        std::lock_guard guard(cb_mutex_);
        callback_ = callback;
    }
    void remove_callback(EngineCallback* callback) override {
        // Taking the lock waits for a running callback to return, so after this call the removed
        // object is no longer used. A callback must not call this itself, since the mutex is not
        // recursive.
        std::lock_guard guard(cb_mutex_);
        if (callback_ == callback) callback_ = nullptr;
    }

    void enter_room(const EnterParams& params, std::int32_t) override {
        ensure_thread();
        // The parameters are copied into the handler, as the caller's object may be gone when it
        // runs. Entering again while in a room replaces the session without an exit callback.
        asio::post(io_, [this, params] { start_session(params); });
    }

    void exit_room() override {
        // Cleared at once on the caller's thread, so sound and commands are refused before
        // leave_session() gets its turn.
        in_room_ = false;
        // Without the thread there has been no session, so the exit is reported directly, on the
        // caller's thread.
        if (!thread_.joinable()) {
            notify([](EngineCallback& cb) { cb.on_exit_room(EXIT_BY_USER); });
            return;
        }
        asio::post(io_, [this] { leave_session(); });
    }

    void set_local_video_render_callback(std::int32_t format, std::int32_t, VideoRenderCallback* callback) override {
        std::lock_guard guard(cb_mutex_);
        local_render_ = callback;
        local_format_ = format;
    }
    void set_remote_video_render_callback(const char* user_id, std::int32_t format, std::int32_t,
                                          VideoRenderCallback* callback) override {
        std::lock_guard guard(cb_mutex_);
        std::string user = user_id ? user_id : "";
        // One renderer per user: a second call replaces the first and a null callback removes it.
        // deliver_remote_video() also needs the user in viewing_, so both calls are required
        // before pictures arrive.
        if (callback) remote_render_[user] = {callback, format};
        else remote_render_.erase(user);
    }

    void set_video_encoder_param(const EncoderParam& param) override {
        std::lock_guard guard(mu_);
        encoder_ = param;
    }
    void enable_custom_video_capture(std::int32_t, bool enable) override {
        std::lock_guard guard(mu_);
        custom_video_ = enable;
    }
    void enable_custom_audio_capture(bool enable) override {
        std::lock_guard guard(mu_);
        custom_audio_ = enable;
    }

    void send_custom_video_data(std::int32_t stream, const VideoFrame& frame) override {
        // The size limits come before i420_size() is evaluated, and the length check makes sure
        // that the copy below stays inside the caller's buffer.
        if (stream != STREAM_MAIN || frame.pixel_format != PIXEL_FORMAT_I420 || !frame.data || frame.width < 1 ||
            frame.height < 1 || frame.width > 2048 || frame.height > 2048 ||
            frame.length < codec::i420_size(frame.width, frame.height))
            return;
        {
            std::lock_guard guard(mu_);
            if (!custom_video_ || !preview_on_) return;
            // The encoder's frame rate, with a little slack for the capture clock's jitter.
            const std::uint64_t now = steady_ms();
            // 900 / fps is nine tenths of the frame interval: at 15 fps it is 60 ms, where the
            // exact interval is about 66, so a picture that comes slightly early still passes. An
            // fps of 0 turns the limit off.
            const std::uint64_t spacing = encoder_.fps ? 900 / encoder_.fps : 0;
            if (last_encode_ms_ && now - last_encode_ms_ < spacing) return;
            last_encode_ms_ = now;
        }
        ensure_thread();
        // The picture is encoded after this call has returned, so the handler needs a copy. Only
        // the bytes of the I420 picture are taken, even if frame.length is larger.
        auto pixels = std::make_shared<std::vector<std::uint8_t>>(
            frame.data, frame.data + codec::i420_size(frame.width, frame.height));
        asio::post(io_, [this, pixels, w = frame.width, h = frame.height, r = frame.rotation, ts = frame.timestamp] {
            publish_video(*pixels, w, h, r, ts);
        });
    }

    void send_custom_audio_data(const AudioFrame& frame) override {
        if (!frame.data || frame.length == 0 || frame.length > 8192) return;
        {
            std::lock_guard guard(mu_);
            // Muted sound is dropped here without telling the relay; the "audio" announcement
            // follows start and stop alone.
            if (!custom_audio_ || !audio_on_ || audio_muted_) return;
        }
        if (!in_room_) return;
        std::string bytes;
        // The message is the kind byte, eight bytes of timestamp and then the samples. Unlike
        // incoming binary messages it carries no sender.
        bytes.push_back(static_cast<char>(codec::KIND_AUDIO));
        std::vector<std::uint8_t> ts;
        codec::put_u64(ts, frame.timestamp);
        bytes.append(ts.begin(), ts.end());
        bytes.append(reinterpret_cast<const char*>(frame.data), frame.length);
        asio::post(io_, [this, bytes = std::move(bytes)]() mutable {
            tx_audio_bytes_ += bytes.size();
            queue(Outgoing{false, true, std::move(bytes)});
        });
    }

    // Wall clock milliseconds, unlike the steady clock used for the engine's own intervals.
    std::uint64_t generate_custom_pts() override { return wall_ms(); }

    void mute_all_remote_audio(bool) override {}
    void set_audio_playout_volume(std::int32_t) override {}

    void start_local_preview() override {
        bool custom;
        {
            std::lock_guard guard(mu_);
            // Set before the handler is posted, so that the order of preview and entry does not
            // matter: if the join is not yet complete, announce() sends nothing and the "joined"
            // branch reads this flag instead.
            preview_on_ = true;
            custom = custom_video_;
        }
        if (!custom) return;  // no camera capture on this platform: only the custom picture
        ensure_thread();
        asio::post(io_, [this] {
            announce("video", true);
            notify([](EngineCallback& cb) { cb.on_camera_did_ready(); });
        });
    }

    void stop_local_preview() override {
        {
            std::lock_guard guard(mu_);
            // A second stop, or one without a start, sends no announcement.
            if (!preview_on_) return;
            preview_on_ = false;
        }
        // Without a thread there is no session to announce to, and stopping should not be what
        // starts one.
        if (thread_.joinable()) asio::post(io_, [this] { announce("video", false); });
    }

    void start_remote_view(const char* user_id, std::int32_t) override {
        std::lock_guard guard(mu_);
        viewing_.insert(user_id ? user_id : "");
    }
    void stop_remote_view(const char* user_id, std::int32_t) override {
        std::lock_guard guard(mu_);
        viewing_.erase(user_id ? user_id : "");
    }
    void stop_all_remote_view() override {
        // Renderers stay registered; only the wish to view is cleared, so start_remote_view()
        // alone brings the pictures back.
        std::lock_guard guard(mu_);
        viewing_.clear();
    }

    void start_local_audio(std::int32_t) override {
        {
            std::lock_guard guard(mu_);
            audio_on_ = true;
        }
        ensure_thread();
        asio::post(io_, [this] {
            announce("audio", true);
            // Reports readiness whether or not a room has been entered. No microphone is opened
            // here: sound comes in through send_custom_audio_data().
            notify([](EngineCallback& cb) { cb.on_mic_did_ready(); });
        });
    }
    void stop_local_audio() override {
        {
            std::lock_guard guard(mu_);
            if (!audio_on_) return;
            audio_on_ = false;
        }
        if (thread_.joinable()) asio::post(io_, [this] { announce("audio", false); });
    }
    void mute_local_audio(bool mute) override {
        std::lock_guard guard(mu_);
        audio_muted_ = mute;
    }

    std::optional<std::uint32_t> device_count(std::int32_t device_type) override {
        // Camera capture is not available on this platform: report no camera.
        if (device_type == DEVICE_TYPE_CAMERA) return 0u;
        // No answer, as distinct from the 0 above, which states that there are none.
        return std::nullopt;
    }

    bool send_custom_cmd_msg(std::uint32_t cmd_id, const std::uint8_t* data, std::uint32_t length, bool,
                             bool) override {
        // Commands are refused outside a room rather than kept for later. The true returned at the
        // end means accepted for sending, not delivered.
        if (!in_room_ || !data || cmd_id < 1 || cmd_id > MAX_COMMAND_ID || length < 1 || length > MAX_COMMAND_BYTES)
            return false;
        std::uint32_t seq;
        {
            std::lock_guard guard(mu_);
            // A sliding window: times at least 1000 ms old leave the front, and what remains is
            // the number sent within the last second. A refused command adds no time and uses no
            // sequence number.
            const std::uint64_t now = steady_ms();
            while (!command_times_.empty() && now - command_times_.front() >= 1000) command_times_.pop_front();
            if (command_times_.size() >= MAX_COMMANDS_PER_SECOND) return false;
            command_times_.push_back(now);
            seq = ++command_seq_;
        }
        std::vector<std::uint8_t> bytes;
        // Kind byte, command id, sequence number, then the data; handle_binary() reads the same
        // two numbers back from the start of its payload.
        bytes.push_back(codec::KIND_COMMAND);
        codec::put_u32(bytes, cmd_id);
        codec::put_u32(bytes, seq);
        bytes.insert(bytes.end(), data, data + length);
        asio::post(io_, [this, b = std::string(bytes.begin(), bytes.end())]() mutable {
            queue(Outgoing{false, false, std::move(b)});
        });
        return true;
    }

    void call_experimental_api(const char* json) override {
        if (!json || !thread_.joinable()) return;
        // With exceptions turned off, malformed text gives a discarded value, which is not an
        // object and so ends the call below.
        Json request = Json::parse(json, nullptr, false);
        if (!request.is_object() || request.value("api", "") != "updatePrivateMapKey") return;
        auto key = request["params"].value("privateMapKey", "");
        asio::post(io_, [this, key] {
            // Sent only once the relay has admitted this user; before that, the join message
            // carries the key from the enter parameters.
            if (session_ && session_->joined) send_text(Json{{"type", "private-map-key"}, {"key", key}});
        });
    }

private:
    template <class F>
    void notify(F&& f) {
        // Held during the call itself, so callback_ cannot be removed halfway. A callback must
        // therefore not call methods that lock cb_mutex_, or it would block its own thread.
        std::lock_guard guard(cb_mutex_);
        if (callback_) f(*callback_);
    }

    void ensure_thread() {
        std::call_once(thread_once_, [this] {
            // The guard keeps run() from returning while nothing is pending; without it the thread
            // would end before the first handler is posted.
            work_.emplace(asio::make_work_guard(io_));
            thread_ = std::thread([this] { io_.run(); });
        });
    }

    // ---- io thread ----

    void drop_session() {
        if (!session_) return;
        beast::error_code ignored;
        session_->stats_timer.cancel();
        // Closing the socket makes its pending operations finish with an error. Their handlers
        // still hold the Session, see that it is no longer session_ and return without reporting
        // anything.
        beast::get_lowest_layer(session_->socket).socket().close(ignored);
        session_.reset();
    }

    void start_session(const EnterParams& params) {
        // A second entry must first retire the old connection, or its handlers would still match
        // session_.
        drop_session();
        auto url = parse_url(url_);
        if (!url) {
            notify([](EngineCallback& cb) { cb.on_enter_room(ERR_RELAY_UNREACHABLE); });
            return;
        }
        auto s = std::make_shared<Session>(io_);
        s->params = params;
        s->started = steady_ms();
        // Set before the first asynchronous step, because its handler compares against it.
        session_ = s;
        // Counters and the round trip time start afresh, so the first report of a new room holds
        // nothing from the last one.
        peers_.clear();
        tx_video_bytes_ = tx_audio_bytes_ = tx_frames_ = 0;
        first_local_ = false;
        rtt_ = 0;
        s->resolver.async_resolve(url->host, url->port, [this, s, url = *url](beast::error_code ec,
                                                                               tcp::resolver::results_type found) {
            // leave_session() or a newer start_session() may have run while the name was being
            // resolved; the attempt then ends silently, as its outcome has been reported or no
            // longer matters.
            if (s != session_) return;
            if (ec) return fail_entry(ERR_RELAY_UNREACHABLE);
            beast::get_lowest_layer(s->socket).expires_after(CONNECT_LIMIT);
            beast::get_lowest_layer(s->socket).async_connect(
                found, [this, s, url](beast::error_code ec, const tcp::endpoint&) {
                    if (s != session_) return;
                    if (ec) return fail_entry(ERR_RELAY_UNREACHABLE);
                    // Sends small messages such as sound and pings at once instead of letting TCP
                    // collect them.
                    beast::get_lowest_layer(s->socket).socket().set_option(tcp::no_delay(true));
                    s->socket.async_handshake(url.host + ":" + url.port, url.target, [this, s](beast::error_code ec) {
                        if (s != session_) return;
                        if (ec) return fail_entry(ERR_RELAY_UNREACHABLE);
                        // The WebSocket stream brings its own timeouts, set next. The deadline of
                        // the TCP layer has to be lifted first, or it would end a healthy
                        // connection ten seconds after connecting.
                        beast::get_lowest_layer(s->socket).expires_never();
                        s->socket.set_option(
                            websocket::stream_base::timeout::suggested(beast::role_type::client));
                        // queue() lets this through although `joined` is still false, because it
                        // is text. The entry is reported only when the relay answers.
                        send_text(Json{{"type", "join"},
                                       {"appId", s->params.sdk_app_id},
                                       {"userId", s->params.user_id},
                                       {"userSig", s->params.user_sig},
                                       {"roomId", s->params.str_room_id},
                                       {"privateMapKey", s->params.private_map_key},
                                       {"role", s->params.role}});
                        read_next(s);
                    });
                });
        });
    }

    void fail_entry(std::int32_t code) {
        // Dropping the session first makes any handler still pending stale, so an attempt fails
        // once.
        drop_session();
        in_room_ = false;
        notify([code](EngineCallback& cb) { cb.on_enter_room(code); });
    }

    void leave_session() {
        auto s = session_;
        // Cleared before closing, so the read and write handlers that end because of the close do
        // not report a lost connection as well.
        session_.reset();
        if (!s) {
            notify([](EngineCallback& cb) { cb.on_exit_room(EXIT_BY_USER); });
            return;
        }
        s->stats_timer.cancel();
        // Before admission there is nothing to take leave of: the socket is closed straight away
        // and the exit is reported just the same.
        if (!s->joined) {
            beast::error_code ignored;
            beast::get_lowest_layer(s->socket).socket().close(ignored);
            notify([](EngineCallback& cb) { cb.on_exit_room(EXIT_BY_USER); });
            return;
        }
        // A clean close tells the relay at once; the exit is reported when it is done.
        beast::get_lowest_layer(s->socket).expires_after(std::chrono::seconds(2));
        // If the relay does not answer the close, the two second limit set above ends the wait.
        // The error is ignored because the exit is reported either way.
        s->socket.async_close(websocket::close_code::normal, [this, s](beast::error_code) {
            beast::error_code ignored;
            beast::get_lowest_layer(s->socket).socket().close(ignored);
            notify([](EngineCallback& cb) { cb.on_exit_room(EXIT_BY_USER); });
        });
    }

    void lost(const std::shared_ptr<Session>& s, std::int32_t reason) {
        // Read before drop_session(), since it decides which callback follows: an entry that never
        // succeeded ends with on_enter_room, a room already entered with on_exit_room.
        const bool joined = s->joined;
        drop_session();
        in_room_ = false;
        if (!joined) {
            notify([](EngineCallback& cb) { cb.on_enter_room(ERR_RELAY_UNREACHABLE); });
            return;
        }
        // A broken connection is reported as an error before the exit; being kicked or a dismissed
        // room is an exit alone.
        if (reason == EXIT_CONNECTION_LOST)
            notify([](EngineCallback& cb) { cb.on_error(ERR_RELAY_LOST, "relay connection lost"); });
        notify([reason](EngineCallback& cb) { cb.on_exit_room(reason); });
    }

    void read_next(const std::shared_ptr<Session>& s) {
        s->socket.async_read(s->buffer, [this, s](beast::error_code ec, std::size_t) {
            if (s != session_) return;
            if (ec) return lost(s, EXIT_CONNECTION_LOST);
            const bool text = s->socket.got_text();
            // A view into the session's buffer, valid until consume() below. The handlers must
            // copy whatever they want to keep.
            std::string_view data(static_cast<const char*>(s->buffer.data().data()), s->buffer.size());
            if (text) handle_text(s, data);
            else handle_binary(data);
            s->buffer.consume(s->buffer.size());
            // A message such as "kicked" can end the session inside handle_text(), and then no
            // further read may start.
            if (s == session_) read_next(s);
        });
    }

    void handle_text(const std::shared_ptr<Session>& s, std::string_view data) {
        Json message = Json::parse(data, nullptr, false);
        // Text that does not parse is skipped and the connection stays open.
        if (!message.is_object()) return;
        const std::string type = message.value("type", "");
        auto user = message.value("userId", "");
        // A repeated "joined" is ignored; otherwise the entry would be reported twice and a second
        // stats timer chain would start.
        if (type == "joined" && !s->joined) {
            s->joined = true;
            in_room_ = true;
            const auto elapsed = static_cast<std::int64_t>(steady_ms() - s->started);
            // Success is reported as the milliseconds since start_session(), so a failed entry
            // must carry a negative code to be told apart.
            notify([elapsed](EngineCallback& cb) { cb.on_enter_room(elapsed); });
            if (message.contains("members") && message["members"].is_array()) {
                for (const auto& m : message["members"]) {
                    if (!m.is_object()) continue;
                    std::string id = m.value("userId", "");
                    bool video = m.value("video", false);
                    // The user is announced before the picture, under one lock, so no other
                    // callback comes between the two.
                    notify([&](EngineCallback& cb) {
                        cb.on_remote_user_enter_room(id.c_str());
                        if (video) cb.on_user_video_available(id.c_str(), true);
                    });
                }
            }
            bool video, audio;
            {
                std::lock_guard guard(mu_);
                // Catches up on what was started before the join, when announce() had nobody to
                // tell.
                video = preview_on_ && custom_video_;
                audio = audio_on_;
            }
            if (video) announce("video", true);
            if (audio) announce("audio", true);
            schedule_stats(s);
        } else if (type == "error") {
            const std::int32_t code = message.value("code", ERR_ENTER_REFUSED);
            // A relay code of zero or more would look like a successful entry time, so it is
            // replaced. After the join, an error is passed on and the session continues.
            if (!s->joined) return fail_entry(code < 0 ? code : ERR_ENTER_REFUSED);
            notify([code](EngineCallback& cb) { cb.on_error(code, "relay error"); });
        } else if (type == "member-joined") {
            notify([&](EngineCallback& cb) { cb.on_remote_user_enter_room(user.c_str()); });
        } else if (type == "member-left") {
            // Forgets the frame numbers too, so a user who comes back is not charged with losses
            // for the gap.
            peers_.erase(user);
            notify([&](EngineCallback& cb) { cb.on_remote_user_leave_room(user.c_str(), 0); });
        } else if (type == "video") {
            const bool available = message.value("available", false);
            notify([&](EngineCallback& cb) { cb.on_user_video_available(user.c_str(), available); });
        } else if (type == "pong") {
            const std::uint64_t sent = message.value("t", std::uint64_t{0});
            const std::uint64_t now = steady_ms();
            // The relay returns our own steady_ms() value, so no clocks need to agree. A missing
            // time reads as 0, and a time in the future would wrap the subtraction; both are
            // ignored.
            if (sent && sent <= now) rtt_ = static_cast<std::uint32_t>(now - sent);
        } else if (type == "kicked") {
            lost(s, EXIT_KICKED);
        } else if (type == "dismissed") {
            lost(s, EXIT_ROOM_DISMISSED);
        }
    }

    void handle_binary(std::string_view data) {
        if (data.size() < 2) return;
        const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
        const std::uint8_t kind = p[0];
        const std::size_t sender_len = p[1];
        // The length byte comes from the network: the whole name must be present before it is cut
        // out. The layout is kind, name length, name, payload.
        if (data.size() < 2 + sender_len) return;
        const std::string sender(data.substr(2, sender_len));
        std::string_view payload = data.substr(2 + sender_len);
        // Creates the counters on a sender's first message, without waiting for "member-joined".
        PeerCounters& peer = peers_[sender];
        if (kind == codec::KIND_VIDEO) {
            peer.video_bytes += payload.size();
            deliver_remote_video(sender, payload, peer);
        } else if (kind == codec::KIND_AUDIO) {
            peer.audio_bytes += payload.size();
            ++peer.audio_frames;
            if (!peer.first_audio) {
                peer.first_audio = true;
                notify([&](EngineCallback& cb) { cb.on_first_audio_frame(sender.c_str()); });
            }
        } else if (kind == codec::KIND_COMMAND && payload.size() >= 8) {
            const auto* q = reinterpret_cast<const std::uint8_t*>(payload.data());
            const std::uint32_t cmd = codec::get_u32(q);
            const std::uint32_t seq = codec::get_u32(q + 4);
            const auto size = static_cast<std::uint32_t>(payload.size() - 8);
            notify([&](EngineCallback& cb) {
                cb.on_recv_custom_cmd_msg(sender.c_str(), static_cast<std::int32_t>(cmd), seq, q + 8, size);
            });
        }
    }

    void deliver_remote_video(const std::string& sender, std::string_view payload, PeerCounters& peer) {
        {
            std::lock_guard guard(mu_);
            // A cheap test before the costly decoding: pictures of a user nobody views count as
            // received bytes but not as frames.
            if (!viewing_.count(sender)) return;
        }
        {
            std::lock_guard guard(cb_mutex_);
            auto it = remote_render_.find(sender);
            if (it == remote_render_.end() || it->second.second != PIXEL_FORMAT_BGRA32) return;
        }
        auto video = codec::decode_video(payload);
        if (!video) return;
        // The first picture has nothing to compare with, and a number that did not grow adds no
        // loss, which also keeps the unsigned subtraction from wrapping.
        if (peer.last_frame_no && video->frame_no > *peer.last_frame_no) {
            peer.expected += video->frame_no - *peer.last_frame_no;
            peer.lost += video->frame_no - *peer.last_frame_no - 1;
        }
        peer.last_frame_no = video->frame_no;
        ++peer.frames;
        peer.width = video->width;
        peer.height = video->height;
        // Reused from picture to picture to save allocations. The renderer gets a pointer into it
        // that holds only until its call returns.
        bgra_.resize(std::size_t(video->width) * video->height * 4);
        codec::i420_to_bgra(video->pixels.data(), video->width, video->height, bgra_.data());
        VideoFrame frame;
        frame.pixel_format = PIXEL_FORMAT_BGRA32;
        frame.buffer_type = BUFFER_TYPE_BUFFER;
        frame.data = bgra_.data();
        frame.length = static_cast<std::uint32_t>(bgra_.size());
        frame.width = video->width;
        frame.height = video->height;
        frame.timestamp = video->capture_ms;
        frame.rotation = video->rotation;
        {
            std::lock_guard guard(cb_mutex_);
            // Looked up again because the lock was released during decoding, and the renderer may
            // have been removed or replaced meanwhile.
            auto it = remote_render_.find(sender);
            if (it != remote_render_.end() && it->second.second == PIXEL_FORMAT_BGRA32)
                it->second.first->on_render_video_frame(sender.c_str(), STREAM_MAIN, &frame);
            if (!peer.first_video) {
                peer.first_video = true;
                if (callback_) callback_->on_first_video_frame(sender.c_str(), STREAM_MAIN, frame.width, frame.height);
            }
        }
    }

    void publish_video(const std::vector<std::uint8_t>& i420, std::uint32_t w, std::uint32_t h, std::int32_t rotation,
                       std::uint64_t capture_ms) {
        // Local preview first: the picture as captured.
        {
            std::lock_guard guard(cb_mutex_);
            // The preview needs no room, so it is drawn before the session is checked. Conversion
            // happens under the lock, and is skipped when no BGRA renderer is set.
            if (local_render_ && local_format_ == PIXEL_FORMAT_BGRA32) {
                local_bgra_.resize(std::size_t(w) * h * 4);
                codec::i420_to_bgra(i420.data(), w, h, local_bgra_.data());
                VideoFrame frame;
                frame.pixel_format = PIXEL_FORMAT_BGRA32;
                frame.buffer_type = BUFFER_TYPE_BUFFER;
                frame.data = local_bgra_.data();
                frame.length = static_cast<std::uint32_t>(local_bgra_.size());
                frame.width = w;
                frame.height = h;
                frame.timestamp = capture_ms;
                frame.rotation = rotation;
                local_render_->on_render_video_frame("", STREAM_MAIN, &frame);
                if (!first_local_) {
                    first_local_ = true;
                    if (callback_) callback_->on_first_video_frame("", STREAM_MAIN, w, h);
                }
            }
        }
        if (!session_ || !session_->joined) return;
        EncoderParam param;
        {
            std::lock_guard guard(mu_);
            // Copied so that encoding runs without the lock and uses one consistent set of values.
            param = encoder_;
        }
        // Bitrate control: coarser levels while the last period ran over the target.
        const std::uint64_t now = steady_ms();
        if (now - window_start_ >= 1000) {
            // Bits per millisecond equal kilobits per second: 100000 bytes in 1000 ms make 800
            // kbps.
            const std::uint64_t kbps = window_bytes_ * 8 / std::max<std::uint64_t>(1, now - window_start_);
            // Moves one step per period and leaves a gap between the two limits against swinging.
            // With a target of 600 kbps, 700 makes the level coarser, 400 keeps it and 250 makes
            // it finer. The coarsest level is 3 if the resolution may change, otherwise 2.
            if (kbps > param.bitrate_kbps && level_ < (param.adjust_resolution ? 3 : 2)) ++level_;
            else if (kbps * 2 < param.bitrate_kbps && level_ > 0) --level_;
            window_start_ = now;
            window_bytes_ = 0;
        }
        std::vector<std::uint8_t> encoded = codec::encode_video(i420.data(), w, h, rotation, capture_ms,
                                                                ++frame_no_, level_);
        if (encoded.empty()) return;
        std::string bytes;
        bytes.reserve(encoded.size() + 1);
        bytes.push_back(static_cast<char>(codec::KIND_VIDEO));
        bytes.append(encoded.begin(), encoded.end());
        // Counted as encoded, before queue() decides about dropping, so the level follows the
        // encoder's output.
        window_bytes_ += bytes.size();
        tx_video_bytes_ += bytes.size();
        ++tx_frames_;
        queue(Outgoing{false, true, std::move(bytes)});
    }

    void announce(const char* kind, bool available) {
        // Silently does nothing outside a room; the current state is sent when the join completes.
        if (session_ && session_->joined) send_text(Json{{"type", kind}, {"available", available}});
    }

    void send_text(const Json& message) { queue(Outgoing{true, false, message.dump()}); }

    void queue(Outgoing out) {
        auto s = session_;
        if (!s || !s->joined) {
            if (!(s && out.text)) return;  // only the join goes out before the relay admitted us
        }
        // New media is dropped when 24 messages wait, so a slow connection loses pictures and
        // sound rather than falling further behind. Text and commands are still queued.
        if (out.media && s->outbox.size() >= MAX_OUTBOX_MEDIA) return;
        s->outbox.push_back(std::move(out));
        // If a write is running, its handler will reach this message in turn.
        if (!s->writing) write_next(s);
    }

    void write_next(const std::shared_ptr<Session>& s) {
        if (s->outbox.empty() || s != session_) {
            s->writing = false;
            return;
        }
        s->writing = true;
        // Applies to the next message written, so it is set anew each time.
        s->socket.text(s->outbox.front().text);
        // The buffer points into the front entry, which therefore stays in the deque until the
        // write is done. Appending to a deque does not move its elements.
        s->socket.async_write(asio::buffer(s->outbox.front().bytes), [this, s](beast::error_code ec, std::size_t) {
            if (s != session_) return;
            if (ec) return lost(s, EXIT_CONNECTION_LOST);
            s->outbox.pop_front();
            write_next(s);
        });
    }

    void schedule_stats(const std::shared_ptr<Session>& s) {
        // Each period opens with a ping, so the round trip time in a report usually comes from the
        // period just ending.
        send_text(Json{{"type", "ping"}, {"t", steady_ms()}});
        period_start_ = steady_ms();
        s->stats_timer.expires_after(STATS_PERIOD);
        s->stats_timer.async_wait([this, s](beast::error_code ec) {
            // Cancelling cannot recall a handler that is already due, so the session is compared
            // as well.
            if (ec || s != session_) return;
            report_stats();
            schedule_stats(s);
        });
    }

    void report_stats() {
        // The measured length is used, as the timer may fire late; at least 1 keeps the divisions
        // below valid.
        const std::uint64_t ms = std::max<std::uint64_t>(1, steady_ms() - period_start_);
        Statistics stats;
        stats.rtt = rtt_;
        LocalStatistics local;
        local.video_bitrate = static_cast<std::uint32_t>(tx_video_bytes_ * 8 / ms);
        local.audio_bitrate = static_cast<std::uint32_t>(tx_audio_bytes_ * 8 / ms);
        local.frame_rate = static_cast<std::uint32_t>(tx_frames_ * 1000 / ms);
        stats.local.push_back(local);
        std::uint64_t expected = 0, lost = 0;
        for (auto& [user, peer] : peers_) {
            RemoteStatistics remote;
            remote.user_id = user;
            remote.width = peer.width;
            remote.height = peer.height;
            remote.video_bitrate = static_cast<std::uint32_t>(peer.video_bytes * 8 / ms);
            remote.audio_bitrate = static_cast<std::uint32_t>(peer.audio_bytes * 8 / ms);
            // Adding half the period rounds to nearest: 29 frames in 2000 ms give (29000 + 1000) /
            // 2000 = 15, where plain division gives 14.
            remote.frame_rate = static_cast<std::uint32_t>((peer.frames * 1000 + ms / 2) / ms);
            remote.audio_frames = static_cast<std::uint32_t>(peer.audio_frames);
            stats.remote.push_back(remote);
            expected += peer.expected;
            lost += peer.lost;
            peer.video_bytes = peer.audio_bytes = peer.frames = peer.audio_frames = 0;
            peer.expected = peer.lost = 0;
        }
        // A percentage over all senders together: 2 lost of 50 expected give 4. With nothing
        // expected it is 0.
        stats.down_loss = expected ? static_cast<std::uint32_t>(lost * 100 / expected) : 0;
        tx_video_bytes_ = tx_audio_bytes_ = tx_frames_ = 0;
        notify([&](EngineCallback& cb) { cb.on_statistics(stats); });
    }

    const std::string url_;

    // The pointers below are not owned. Whoever registers one must remove it before destroying the
    // object.
    std::mutex cb_mutex_;  // held while any callback runs
    EngineCallback* callback_ = nullptr;
    VideoRenderCallback* local_render_ = nullptr;
    std::int32_t local_format_ = PIXEL_FORMAT_UNKNOWN;
    std::map<std::string, std::pair<VideoRenderCallback*, std::int32_t>> remote_render_;

    std::mutex mu_;  // settings written by the caller's thread
    EncoderParam encoder_;
    bool custom_video_ = false, custom_audio_ = false;
    bool preview_on_ = false, audio_on_ = false, audio_muted_ = false;
    std::set<std::string> viewing_;
    std::uint64_t last_encode_ms_ = 0;
    std::deque<std::uint64_t> command_times_;
    std::uint32_t command_seq_ = 0;
    // Written by both the io thread and exit_room(), and read by senders without a lock, hence
    // atomic.
    std::atomic<bool> in_room_{false};

    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::once_flag thread_once_;
    std::thread thread_;

    // io thread only
    std::shared_ptr<Session> session_;
    std::map<std::string, PeerCounters> peers_;
    std::vector<std::uint8_t> bgra_, local_bgra_;
    std::uint64_t tx_video_bytes_ = 0, tx_audio_bytes_ = 0, tx_frames_ = 0;
    std::uint64_t window_start_ = 0, window_bytes_ = 0, period_start_ = 0;
    // Runs on across rooms and is raised before each encoding, so the first picture is number 1.
    std::uint32_t frame_no_ = 0;
    std::uint8_t level_ = 0;
    std::uint32_t rtt_ = 0;
    bool first_local_ = false;
};

class RelayProvider final : public EngineProvider {
public:
    // Ownership leaves the unique_ptr here, so each engine acquired must be handed back to
    // release(). Every call reads the setting anew and makes a separate engine.
    Engine* acquire() override { return make_relay_engine(relay_url_setting()).release(); }
    void release(Engine* engine) override { delete engine; }
};

}  // namespace

std::string relay_url_setting() {
    const char* value = std::getenv(RELAY_URL_VARIABLE);
    // An unset variable and an empty one both give the default address.
    return value && *value ? std::string(value) : std::string(DEFAULT_RELAY_URL);
}

std::unique_ptr<Engine> make_relay_engine(std::string relay_url) {
    return std::make_unique<RelayEngine>(std::move(relay_url));
}

EngineProvider& relay_engine_provider() {
    // Created on first use and kept until the program ends, so the returned reference stays valid
    // for callers.
    static RelayProvider provider;
    return provider;
}

namespace {

// A small picture through the frame codec and back, bit for bit.
bool codec_round_trip(bool broken) {
    constexpr std::uint32_t width = 32, height = 24;
    std::vector<std::uint8_t> picture(codec::i420_size(width, height));
    // The cast keeps the low byte, so the pattern wraps: index 37 gives 259, stored as 3.
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<std::uint8_t> payload = codec::encode_video(picture.data(), width, height, 0, 1, 1, 0);
    if (broken && !payload.empty()) payload.back() ^= 0xff;
    auto decoded = codec::decode_video(
        std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    // The comparison is exact, so level 0 of the codec has to return every byte unchanged. With
    // `broken`, the flipped last byte is meant to make this false.
    return decoded && decoded->width == width && decoded->height == height && decoded->pixels == picture;
}

// The io loop runs on a thread of its own and carries one loopback connection.
bool network_starts(bool broken) {
    asio::io_context io;
    beast::error_code ec;
    // 192.0.2.1 (a documentation address) is no address of this machine: binding fails.
    tcp::acceptor acceptor(io);
    // Port 0 lets the system pick a free one, which the client then reads from local_endpoint().
    const tcp::endpoint local(asio::ip::make_address(broken ? "192.0.2.1" : "127.0.0.1"), 0);
    acceptor.open(local.protocol(), ec);
    // Each step runs only if the one before succeeded, so ec keeps the first failure.
    if (!ec) acceptor.bind(local, ec);
    if (!ec) acceptor.listen(1, ec);
    if (ec) return false;
    tcp::socket client(io), server(io);
    std::atomic<int> done{0};
    bool ok = true;
    acceptor.async_accept(server, [&](beast::error_code e) {
        if (e) ok = false;
        ++done;
    });
    client.async_connect(acceptor.local_endpoint(), [&](beast::error_code e) {
        if (e) ok = false;
        ++done;
    });
    // run_for() returns early once both handlers have run, and after five seconds at the latest,
    // so a stalled connection cannot hang the check.
    std::thread runner([&io] { io.run_for(std::chrono::seconds(5)); });
    // Joining before the results are read makes `ok` readable without a lock and keeps the
    // captured locals alive for the handlers.
    runner.join();
    // Both ends must have completed; a timeout leaves the count below 2.
    return done == 2 && ok;
}

}  // namespace

bool check_runtime(std::string_view broken) {
    // `broken` names the part to fail on purpose; any other value runs both unaltered. The network
    // part is not run if the codec part fails.
    return codec_round_trip(broken == "codec") && network_starts(broken == "network");
}

}  // namespace rtc
