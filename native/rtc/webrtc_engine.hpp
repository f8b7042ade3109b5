#pragma once
// The engine on WebRTC: GStreamer's webrtcbin (VP8, Opus, ICE through libnice,
// DTLS-SRTP, data channels) with Janus's VideoRoom as the media server. One peer
// connection publishes the local picture, sound and custom messages; one per remote
// member receives them. The server's address comes from the classroom service the
// client is signed in to (EnterParams::service_url; only without one, as in tests, from
// YALO_RTC_SERVICE_URL, else YALO_CLASSROOM_URL): it answers GET v1/rtc/server with the
// media server's URL, which must pass the client's transfer rule (https, or plain http
// to a loopback host when the service itself is on loopback; no user info), and trades
// a test user signature for media server tokens (POST v1/rtc/test-grant). A grant's own
// tokens go straight to the server: the user signature is the API token, the private
// map key the room token.
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "rtc/engine.hpp"
#include "rtc/loopback.hpp"

namespace rtc {

inline constexpr const char* SERVICE_URL_VARIABLE = "YALO_RTC_SERVICE_URL";
inline constexpr const char* CLASSROOM_URL_VARIABLE = "YALO_CLASSROOM_URL";
inline constexpr const char* WEBRTC_ENGINE_VERSION = "yalo-rtc 2.0.0 (webrtc)";

// Limits of the custom-message channel.
inline constexpr std::uint32_t MAX_COMMAND_ID = 10;
inline constexpr std::uint32_t MAX_COMMAND_BYTES = 1000;
inline constexpr std::uint32_t MAX_COMMANDS_PER_SECOND = 30;

// An ICE candidate on an address other than loopback while only loopback is allowed.
inline constexpr std::int32_t ERR_NOT_LOOPBACK = -3360;
// The media server refused the room token (forged, expired or for another room).
inline constexpr std::int32_t ERR_ROOM_TOKEN_REFUSED = -3320;
// The media server's address that the service named breaks the transfer rule.
inline constexpr std::int32_t ERR_MEDIA_SERVER_REFUSED = -3330;
inline constexpr const char* MEDIA_SERVER_REFUSED_TEXT =
    "媒体服务器地址不安全，已拒绝连接（须使用 HTTPS 且不含账号信息）";

struct WebrtcOptions {
    std::string service_url;  // empty: the entry's, else the test override (see above)
    // Only 127.0.0.1 candidates, on both sides; any other fails the call loudly.
    // Empty: on when the media server's address is a loopback address.
    std::optional<bool> loopback_only;
};

std::unique_ptr<Engine> make_webrtc_engine(WebrtcOptions options = {});
EngineProvider& webrtc_engine_provider();
// The test override of the call service's address (empty: none).
std::string service_url_override();
// The GStreamer elements the engine needs that this machine lacks (empty: none).
std::vector<std::string> missing_elements();

}  // namespace rtc
