#pragma once
// What the media session needs of a call host; `NativeHost` is the real one.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rtc_auth/credentials.hpp"

namespace scene::media {

using rtc_auth::RtcCredentials;

// One video frame copied out of the host: BGRA, rows packed, already turned upright.
struct RtcFrame {
    std::uint64_t seq = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// Turns a BGRA picture by the host's rotation code: 1 a quarter turn clockwise,
// 2 a half turn, 3 a quarter turn anticlockwise; other codes leave it.
void rotate_frame(RtcFrame& frame, std::int32_t rotation);

class CallHost {
public:
    virtual ~CallHost() = default;
    virtual void enter_room(const RtcCredentials& credentials, const std::string& room, bool synthetic, bool mic,
                            bool camera) = 0;
    virtual void leave_room() = 0;
    virtual void set_mic(bool on) = 0;
    virtual void set_camera(bool on) = 0;
    // The host's state after its periodic step; null when the text does not parse.
    virtual nlohmann::ordered_json state() = 0;
    // Runs the periodic step; a count that moves whenever state() would answer
    // differently, or nothing from a host that does not count (asked for its state
    // on every poll).
    virtual std::optional<std::uint64_t> state_changes() { return std::nullopt; }
    virtual std::optional<RtcFrame> copy_frame(const std::string& user, std::uint64_t after_seq,
                                               std::vector<std::uint8_t>& scratch) = 0;
    virtual bool update_private_map_key(const std::string& key) = 0;
    virtual std::string query_text(std::uint32_t code, const std::string& text) = 0;

    // Custom command messages of the room (the live channels): a host without them
    // sends and receives nothing.
    struct Message {
        std::string sender;  // the sender's user id in the real-time room
        std::vector<std::uint8_t> data;
    };
    virtual bool send_message(std::int32_t /*cmd_id*/, const std::vector<std::uint8_t>& /*data*/) { return false; }
    virtual std::optional<Message> pop_message(std::uint32_t /*cmd_id*/) { return std::nullopt; }
};

}  // namespace scene::media
