/*
 * Turns the host's JSON state into the flags, counts and Chinese labels the studio displays.
 * Readers of a single key share one lookup that gives null for an absent key or a non-object
 * state, and a missing value then falls back to a default. Nothing is kept between calls, so each
 * result depends on its arguments alone.
 */
#include "studio/call.hpp"

#include "core/json/member.hpp"
#include "core/text.hpp"

namespace studio {

namespace {

// The result points into `state`, so it is valid only while that object lives unchanged.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& state, const char* key) {
    if (!state.is_object()) return nullptr;
    auto it = state.find(key);
    return it == state.end() ? nullptr : &*it;
}

}  // namespace

bool same_host_state(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b) {
    return core::json::same_kind_equal(a, b);
}

bool in_call(const nlohmann::ordered_json& state) {
    const auto* v = member(state, "phase");
    // The kind check comes first because `get` would truncate a float such as 2.5 to 2.
    return v && (v->is_number_integer() || v->is_number_unsigned()) && v->get<std::int64_t>() == 2;
}

bool flag_true(const nlohmann::ordered_json& state, const char* key) {
    const auto* v = member(state, key);
    return v && v->is_boolean() && v->get<bool>();
}

std::uint64_t count_of(const nlohmann::ordered_json& state, const char* key) {
    const auto* v = member(state, key);
    if (!v) return 0;
    // Unsigned is tried first so counts above the signed 64-bit maximum survive; a signed -3 falls
    // through to 0.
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

std::string scene_status(StudioScene scene, const std::string& pdf_status, const nlohmann::ordered_json& state) {
    switch (scene) {
        case StudioScene::Pdf: return pdf_status;
        case StudioScene::Video:
            // Presence alone decides: even a null error outranks `videoReady`, and `dump` prints
            // any JSON kind, strings with their quotes.
            if (const auto* error = member(state, "videoError"))
                return "视频无法播放（" + error->dump() + "），请换一个 MP4 / MOV 文件";
            return flag_true(state, "videoReady") ? "原生播放器 · 使用画面下方控制条" : "视频加载中…";
        case StudioScene::Web: {
            const auto* status = member(state, "webStatus");
            return status && status->is_string() ? status->get<std::string>() : "网页待加载";
        }
    }
    // Reached only by a value outside the three enumerators.
    return {};
}

std::string initial_room_name(const char* env_value) {
    // The null test must stay ahead of the validation, which needs real text.
    return env_value && core::is_valid_utf8(env_value) ? env_value : "nz-cn-test";
}

}  // namespace studio
