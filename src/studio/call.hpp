#pragma once
// What the studio's call controls read from the native host's state.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace studio {

enum class StudioScene : std::uint8_t { Pdf = 0, Video = 1, Web = 2 };

// Deep equality of two host states, numbers only of the same kind (an integer never
// equals a float), so the page redraws when a value changes its kind.
bool same_host_state(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b);
// "phase" is the integer 2 (a float 2.0 does not count).
bool in_call(const nlohmann::ordered_json& state);
// A key that is the boolean true.
bool flag_true(const nlohmann::ordered_json& state, const char* key);
// A non-negative integer member, else 0.
std::uint64_t count_of(const nlohmann::ordered_json& state, const char* key);
// The notice when set, else the host's "status", else "未加入通话".
std::string status_text(const std::string& notice, const nlohmann::ordered_json& state);
std::string statistics_line(const nlohmann::ordered_json& state);
std::string room_line(const std::string& room);
// The sidebar's line for the scene shown: the PDF status, or what the player or web view report.
std::string scene_status(StudioScene scene, const std::string& pdf_status, const nlohmann::ordered_json& state);
// The room a fresh studio joins: YALO_RTC_TEST_ROOM when set and valid UTF-8, else the default room.
std::string initial_room_name(const char* env_value);

}  // namespace studio
