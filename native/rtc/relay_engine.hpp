#pragma once
// The engine of this platform: joins a room on the relay over WebSocket, proves
// itself with the user signature, publishes compressed frames of the custom-captured
// picture, a synthetic tone and custom command messages, and delivers what the other
// members send. One thread with its own io_context per engine.
#include <memory>
#include <string>

#include "rtc/engine.hpp"

namespace rtc {

inline constexpr const char* RELAY_URL_VARIABLE = "YALO_RTC_RELAY_URL";
inline constexpr const char* DEFAULT_RELAY_URL = "ws://127.0.0.1:8790/v1/rtc";
inline constexpr const char* ENGINE_VERSION = "yalo-rtc 1.0.0";

// Limits of the custom-message channel.
inline constexpr std::uint32_t MAX_COMMAND_ID = 10;
inline constexpr std::uint32_t MAX_COMMAND_BYTES = 1000;
inline constexpr std::uint32_t MAX_COMMANDS_PER_SECOND = 30;

std::unique_ptr<Engine> make_relay_engine(std::string relay_url);
// The relay address: YALO_RTC_RELAY_URL, else the loopback default.
std::string relay_url_setting();

}  // namespace rtc
