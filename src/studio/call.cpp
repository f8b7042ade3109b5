#include "studio/call.hpp"

namespace studio {

namespace {

const nlohmann::ordered_json* member(const nlohmann::ordered_json& state, const char* key) {
    if (!state.is_object()) return nullptr;
    auto it = state.find(key);
    return it == state.end() ? nullptr : &*it;
}

}  // namespace

bool in_call(const nlohmann::ordered_json& state) {
    const auto* v = member(state, "phase");
    return v && (v->is_number_integer() || v->is_number_unsigned()) && v->get<std::int64_t>() == 2;
}

bool flag_true(const nlohmann::ordered_json& state, const char* key) {
    const auto* v = member(state, key);
    return v && v->is_boolean() && v->get<bool>();
}

std::uint64_t count_of(const nlohmann::ordered_json& state, const char* key) {
    const auto* v = member(state, key);
    if (!v) return 0;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
    return 0;
}

std::string status_text(const std::string& notice, const nlohmann::ordered_json& state) {
    if (!notice.empty()) return notice;
    const auto* v = member(state, "status");
    if (v && v->is_string()) return v->get<std::string>();
    return "未加入通话";
}

std::string statistics_line(const nlohmann::ordered_json& state) {
    return "到腾讯云 RTT " + std::to_string(count_of(state, "rtt")) + " ms · 视频发送 / 接收 " +
           std::to_string(count_of(state, "txVideo")) + " / " + std::to_string(count_of(state, "rxVideo")) +
           " kbps · 接收丢包 " + std::to_string(count_of(state, "downLoss")) + "%";
}

std::string room_line(const std::string& room) { return "腾讯 TRTC · 房间 " + room; }

std::string initial_room_name(const char* env_value) { return env_value ? env_value : "nz-cn-test"; }

}  // namespace studio
