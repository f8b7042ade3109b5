/*
 * Turns plain values into what the classroom screen shows: menu flags, button and status texts,
 * pixel positions and seek targets. Apart from the menu toggles, which change their own three
 * flags, the functions keep no state and work from their arguments alone. Numeric input is mostly
 * clamped here, so odd durations or tiny viewports still give a usable result. The status text is
 * built in layers, where a later layer replaces an earlier one.
 */
#include "workspace/classroom/rules.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace workspace::classroom {

void Menus::toggle_reading_menu() {
    reading_menu_open = !reading_menu_open;
    imports_open = drawer_open = false;
}

void Menus::toggle_imports() {
    imports_open = !imports_open;
    reading_menu_open = drawer_open = false;
}

void Menus::toggle_drawer() {
    drawer_open = !drawer_open;
    // The reading menu stays open here, yet opening that menu closes the drawer, so both show
    // together only when the drawer was opened second.
    imports_open = false;
}

bool Menus::escape() {
    if (!reading_menu_open && !imports_open && !drawer_open) return false;
    reading_menu_open = imports_open = drawer_open = false;
    return true;
}

std::string_view import_prompt(ImportKind kind) {
    switch (kind) {
    case ImportKind::Pdf: return "插入 PDF";
    case ImportKind::Image: return "插入 PNG 图片";
    case ImportKind::Video: return "插入 MP4 / MOV 视频";
    }
    return {};
}

std::string_view kind_label(std::uint8_t kind) {
    static constexpr std::string_view labels[] = {"PDF", "视频", "图片", "网页"};
    return kind < std::size(labels) ? labels[kind] : std::string_view();
}

namespace {

std::uint64_t whole_seconds(double s) {
    if (!(s > 0)) return 0;  // negative or not a number
    // The bound is 2^64; converting a double that large, or infinity, to the integer type would be
    // undefined, so it saturates first.
    if (s >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return std::uint64_t(s);
}

std::string clock_text(double s) {
    const std::uint64_t t = whole_seconds(s);
    char out[48];
    // Minutes are not carried into hours: 3725 s reads "62:05".
    std::snprintf(out, sizeof out, "%02llu:%02llu", (unsigned long long)(t / 60), (unsigned long long)(t % 60));
    return out;
}

}  // namespace

std::string time_text(double position_s, double duration_s) {
    return clock_text(position_s) + " / " + clock_text(duration_s);
}

std::string zoom_text(float zoom) {
    char out[64];
    std::snprintf(out, sizeof out, "%.0f%%", double(zoom) * 100.0);
    return out;
}

double seek_back_target(double position_s) {
    const double v = position_s - 5.0;
    return v > 0 ? v : 0.0;  // also when not a number
}

// Near the end the target stops at the duration: 118 of 120 s gives 120. A duration that is not a
// number sets no cap.
double seek_forward_target(double position_s, double duration_s) {
    const double v = position_s + 5.0;
    // A position that is not a number goes to the end, never to a seek of no number.
    return v < duration_s || std::isnan(duration_s) ? v : duration_s;
}

scene::Vec2 object_bar_position(std::optional<scene::Rect> frame, float zoom, scene::Vec2 pan, scene::Vec2 viewport) {
    if (!frame) return {12, 12};
    // The upper limit itself never drops below 8, so a viewport narrower than 528 pins the bar at
    // 8. With x 100, zoom 2, pan 10 and width 1000, left is min(480, 210) = 210.
    const float left = std::min(std::max(viewport.x - 520, 8.0f), std::max(8.0f, frame->x * zoom + pan.x));
    const float top = std::min(std::max(viewport.y - 70, 8.0f), std::max(8.0f, frame->y * zoom + pan.y - 42));
    return {left, top};
}

float tool_column_top(float viewport_height) { return std::max(viewport_height * 0.5f - 141, 12.0f); }
float palette_top(float viewport_height) { return std::max(viewport_height * 0.5f - 90, 12.0f); }

bool strip_centred(float viewport_width, std::size_t tiles) {
    // No tiles count as one; three need 606, so a width of at least 970.
    return viewport_width - 364 >= float(std::max<std::size_t>(tiles, 1)) * 202;
}

std::string_view mic_tooltip(bool audio_allowed, bool mic_on) {
    if (!audio_allowed) return "老师已禁止开麦";
    return mic_on ? "静音" : "开启麦克风";
}

std::string_view camera_tooltip(bool video_allowed, bool camera_on) {
    if (!video_allowed) return "老师已禁止摄像头";
    return camera_on ? "关闭摄像头" : "开启摄像头";
}

std::optional<std::string> camera_problem_text(scene::media::CameraHealth health) {
    using H = scene::media::CameraHealth;
    switch (health) {
    case H::Missing: return "未检测到摄像头 · 请连接摄像头，再点“重试摄像头”";
    case H::NoFrames: return "摄像头没有画面 · 请检查连接、供电或是否被占用，再重试";
    case H::Interrupted: return "摄像头画面已中断 · 请检查摄像头连接，再点“重试摄像头”";
    default: return std::nullopt;
    }
}

// Precedence runs from the bottom up: camera problem, media error, test call error, then shared or
// board state.
std::string status_line(const StatusInputs& in) {
    std::string text;
    if (!in.test_call_error.empty()) {
        text = in.test_call_error;
    } else if (in.shared) {
        const SaveState& s = *in.shared;
        if (s.write_failed) text = "保存失败 · 请在本课备课中重试";
        else if (s.pending) text = "共享课件 · 正在保存";
        else if (s.ink_load_failed) text = "笔迹加载失败 · 请在本课备课中重试";
        else if (s.images_failed) text = "图片加载失败 · 请在本课备课中重试";
        else text = "课件 / 笔迹已同步 · 本地文件仅本机";
    } else {
        text = in.board_status;
    }
    if (in.this_call && !in.media_error.is_null()) text = "音视频错误：" + in.media_error.dump();
    if (in.this_call)
        if (auto problem = camera_problem_text(in.camera)) text = *problem;
    return text;
}

}  // namespace workspace::classroom
