#pragma once
// The call host: one per window. It wraps one real-time engine, receives the
// engine's callbacks on the engine's threads and keeps what the application polls:
// the state object, the newest picture per shown user and the pending custom
// messages. The application drives it from its UI thread only.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rtc/engine.hpp"

namespace call {

// One stored picture: BGRA, rows packed.
struct CallFrame {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t rotation = 0;
    std::uint64_t seq = 0;
};

inline constexpr std::uint64_t ENTER_TIMEOUT_MS = 30'000;
inline constexpr std::uint64_t SEND_SPACING_MS = 75;
inline constexpr std::uint32_t MAX_FRAME_SIDE = 2048;
inline constexpr std::size_t MAX_SENDER_BYTES = 128;
inline constexpr std::size_t MAX_PENDING_SENDERS = 32;
inline constexpr std::uint32_t SYNTHETIC_WIDTH = 640;
inline constexpr std::uint32_t SYNTHETIC_HEIGHT = 360;
inline constexpr std::uint64_t SYNTHETIC_VIDEO_MS = 66;
inline constexpr std::uint64_t SYNTHETIC_AUDIO_MS = 20;
inline constexpr std::uint64_t DEVICE_COUNT_MS = 1000;

// Accepted custom message sizes: command 3 carries 118..910 bytes, command 4 exactly 136.
bool message_size_fits(std::int64_t cmd_id, std::uint64_t length);

// Bytes that start on a 32-byte boundary: picture converters read them a vector at a time.
template <class T>
struct Aligned32 {
    using value_type = T;
    static constexpr std::align_val_t ALIGNMENT{32};
    Aligned32() = default;
    template <class U>
    Aligned32(const Aligned32<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), ALIGNMENT)); }
    void deallocate(T* p, std::size_t) { ::operator delete(p, ALIGNMENT); }
    template <class U>
    bool operator==(const Aligned32<U>&) const { return true; }
};
using Picture = std::vector<std::uint8_t, Aligned32<std::uint8_t>>;

// The synthetic test picture number `index` (I420, 640 x 360): bands 80 columns wide
// and a bright bar 43 columns wide that moves one column per frame.
Picture synthetic_picture(std::uint64_t index);
// Audio frame `index` of the synthetic 440 Hz tone (320 samples at 16 kHz).
void synthetic_tone(std::uint64_t index, std::int16_t (&samples)[320]);

// The studio's scene layer: the embedded web page, the video player and the call preview,
// shown as native views in the host's window. The native layer registers its maker when
// it is loaded; where none is registered (no widgets) the scene calls do nothing.
class SceneLayer {
public:
    virtual ~SceneLayer() = default;
    virtual void load(const std::string& text) = 0;
    virtual void set_scene(std::int32_t scene) = 0;
    virtual void notice(std::int32_t code) = 0;
    virtual void video_command(std::int32_t code) = 0;
    virtual void web_command(std::int32_t code) = 0;
    virtual void place(std::uint32_t slot, double x, double y, double width, double height) = 0;
    // Adds the scene members to the host's state.
    virtual void report(nlohmann::json& state) = 0;
};

// The newest own (remote false) or remote picture, when one is newer than `frame.seq`.
using PreviewSource = std::function<bool(bool remote, CallFrame& frame)>;
using SceneLayerMaker = std::unique_ptr<SceneLayer> (*)(void* window, PreviewSource preview);
void register_scene_layer(SceneLayerMaker maker);

class Host final : public rtc::EngineCallback, public rtc::VideoRenderCallback {
public:
    struct Options {
        void* window = nullptr;
        rtc::EngineProvider* provider = nullptr;          // null: the WebRTC engine
        std::function<std::uint64_t()> ticks;             // ms; null: the system's monotonic clock
        std::function<bool(void*)> window_visible;        // null: the platform's check
    };

    explicit Host(Options options);
    // Detaches from the engine first (no exit report arrives), then leaves and gives
    // the engine back.
    ~Host() override;
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The classroom service of the next entry (the address the client is signed in to).
    void set_service(std::string url);
    void enter_room(std::uint32_t sdk_app_id, const std::string& user_id, const std::string& user_sig,
                    const std::string& room_id, const std::string& private_map_key, bool synthetic, bool mic,
                    bool camera);
    void leave();
    void set_mic(bool on);
    void set_camera(bool on);
    std::int32_t copy_frame(const std::string& user_id, std::uint64_t after_seq, std::uint8_t* buffer,
                            std::uint32_t capacity, std::uint32_t* width, std::uint32_t* height, std::uint64_t* seq,
                            std::int32_t* rotation);
    std::uint32_t pop_message(std::uint32_t cmd_id, char* sender, std::uint32_t sender_capacity, std::uint8_t* data,
                              std::int32_t data_capacity);
    bool send_message(std::int32_t cmd_id, const std::uint8_t* data, std::uint32_t length);
    const char* state_json();
    // Runs the periodic step like state_json(); the count of the state's changes, which
    // moves whenever its text would be different.
    std::uint64_t state_changes();
    bool update_private_map_key(const std::string& key);
    const char* query_text(std::uint32_t code, const std::string& text);

    // The scene layer, made on first use; null where none is registered.
    SceneLayer* scene_layer();
    bool preview_frame(bool remote, CallFrame& frame);

    void step();
    void start_camera();
    void start_mic();

    std::int32_t phase() const { return phase_.load(); }
    // Test pictures produced so far (UI thread).
    std::uint64_t synthetic_video_count() const { return synthetic_video_count_; }

    // rtc::EngineCallback
    void on_error(std::int32_t code, const char* message) override;
    void on_warning(std::int32_t code, const char* message) override;
    void on_enter_room(std::int64_t result) override;
    void on_exit_room(std::int32_t reason) override;
    void on_remote_user_enter_room(const char* user_id) override;
    void on_remote_user_leave_room(const char* user_id, std::int32_t reason) override;
    void on_user_video_available(const char* user_id, bool available) override;
    void on_user_audio_available(const char* user_id, bool available) override;
    void on_first_video_frame(const char* user_id, std::int32_t stream, std::uint32_t w, std::uint32_t h) override;
    void on_first_audio_frame(const char* user_id) override;
    void on_statistics(const rtc::Statistics& statistics) override;
    void on_camera_did_ready() override;
    void on_mic_did_ready() override;
    void on_recv_custom_cmd_msg(const char* user_id, std::int32_t cmd_id, std::uint32_t seq,
                                const std::uint8_t* message, std::uint32_t size) override;
    void on_private_map_key_accepted() override;
    // rtc::VideoRenderCallback
    void on_render_video_frame(const char* user_id, std::int32_t stream_type, const rtc::VideoFrame* frame) override;

private:
    std::uint64_t now() const;
    // Sets one member of state_, counting it when it changes; lock_ held.
    void set_state(const char* key, nlohmann::json value);

    // ---- the UI thread's own (the thread that made the host and calls its methods) ----
    void* window_ = nullptr;
    std::unique_ptr<SceneLayer> scene_;
    rtc::EngineProvider* provider_ = nullptr;
    std::function<std::uint64_t()> ticks_;
    std::function<bool(void*)> window_visible_;
    rtc::Engine* cloud_ = nullptr;
    std::string service_;  // the classroom service of the next entry
    std::string query_answer_;
    std::map<std::int32_t, std::uint64_t> last_send_;
    bool synthetic_ = false;
    std::uint64_t synthetic_video_count_ = 0;
    std::uint64_t synthetic_audio_count_ = 0;
    std::uint64_t enter_tick_ = 0;
    std::uint64_t last_video_tick_ = 0;
    std::uint64_t last_audio_tick_ = 0;
    std::uint64_t last_device_tick_ = 0;

    // ---- guarded by lock_: the engine's callbacks (its threads) write them, the UI thread reads ----
    std::mutex lock_;
    nlohmann::json state_;
    // Bumped with every change of state_; state_text_ is written again only once it moved.
    std::uint64_t state_changes_ = 0;
    std::string state_text_;               // state_json()'s answer, valid until the next call
    std::uint64_t text_changes_ = 0;       // state_changes_ as state_text_ was written
    bool text_written_ = false;
    // The members state_changes() writes on every call, as last written into state_.
    struct Periodic {
        std::int32_t phase = 0;
        bool mic = false, camera = false;
        std::uint64_t local_frames = 0, remote_frames = 0;
        bool visible = false;
        bool operator==(const Periodic&) const = default;
    };
    std::optional<Periodic> written_;
    std::vector<std::string> scene_keys_;  // members the scene layer reported last
    std::string own_user_;
    std::string remote_user_;
    std::map<std::string, CallFrame> latest_frames_;
    std::map<std::uint32_t, std::map<std::string, std::vector<std::uint8_t>>> pending_messages_;
    std::uint64_t decoded_audio_frames_ = 0;
    std::uint64_t map_key_updates_ = 0;
    std::map<std::string, bool> video_changes_;
    // Remote users in the room, and those of them whose video is up: a leaving user
    // takes only its own place, the one who stays is shown in its stead.
    std::set<std::string> present_users_;
    std::set<std::string> video_users_;
    bool start_devices_ = false;
    std::uint64_t frame_counter_ = 0;
    std::uint64_t local_frames_ = 0;
    std::uint64_t remote_frames_ = 0;

    // ---- read and written by both sides without the lock ----
    std::atomic<std::int32_t> phase_{0};
    std::atomic<bool> mic_wanted_{false};
    std::atomic<bool> camera_wanted_{false};
    std::atomic<bool> accepting_{false};
};

}  // namespace call
