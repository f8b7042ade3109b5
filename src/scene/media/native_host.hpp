#pragma once
// The application-side handle of one native call host (the yalo_rtc_* functions).
// Shared by its holders; the host is destroyed with the last share.
#include <memory>

#include "scene/media/call_host.hpp"

struct YaloRtcHost;

namespace scene::media {

inline constexpr std::size_t FRAME_SCRATCH_BYTES = 16 * 1024 * 1024;

class NativeHost final : public CallHost {
public:
    // For a window's native handle; a host that cannot be created stops the program.
    static std::shared_ptr<NativeHost> create(void* window_handle);
    ~NativeHost() override;
    NativeHost(const NativeHost&) = delete;
    NativeHost& operator=(const NativeHost&) = delete;

    void enter_room(const RtcCredentials& credentials, const std::string& room, bool synthetic, bool mic,
                    bool camera) override;
    void leave_room() override;
    void set_mic(bool on) override;
    void set_camera(bool on) override;
    nlohmann::ordered_json state() override;
    std::optional<std::uint64_t> state_changes() override;
    std::optional<RtcFrame> copy_frame(const std::string& user, std::uint64_t after_seq,
                                       std::vector<std::uint8_t>& scratch) override;
    bool update_private_map_key(const std::string& key) override;
    std::string query_text(std::uint32_t code, const std::string& text) override;
    // The studio's scene layer (see yalo_rtc.h): a video file path, the built-in HTML page
    // or an https address; the scene to show (0 canvas, 1 video, 2 web page); commands to
    // the video (0 play) and the web page (1 back); the media check's notices; and where
    // a view goes in the window (slot 0 the call preview, slot 1 the scene's view).
    void load_web(const std::string& text);
    void show_scene(std::uint32_t scene);
    void video_command(std::int32_t code);
    void web_command(std::int32_t code);
    void media_notice(std::int32_t code);
    void place_view(std::uint32_t slot, double x, double y, double width, double height);
    bool send_message(std::int32_t cmd_id, const std::vector<std::uint8_t>& data) override;
    std::optional<Message> pop_message(std::uint32_t cmd_id) override;

    YaloRtcHost* raw() const { return host_; }

private:
    explicit NativeHost(YaloRtcHost* host) : host_(host) {}
    YaloRtcHost* host_;
    // The state is asked for on every poll and mostly the same text again: parsed once.
    std::string state_text_;
    nlohmann::ordered_json state_ = nullptr;
    bool state_read_ = false;
};

// A text returned by the native layer as an owned text (null: empty; bad UTF-8 repaired).
std::string c_text_to_string(const char* text);

}  // namespace scene::media
