/*
 * Creates the text inputs of the sign-in, lesson, library and room forms with their placeholders
 * and first values, and switches groups of them on or off. The first values come from the
 * environment for the service address and from the clock for the lesson times.
 */
#include "workspace/input/forms.hpp"

#include <cstdlib>

#include "core/text.hpp"

namespace workspace::input {

// A null pointer or bytes that are not valid UTF-8 give the default address.
std::string service_address_first_text(const char* value) {
    if (value && core::is_valid_utf8(value)) return value;
    return DEFAULT_SERVICE_ADDRESS;
}

std::string service_address_first_text() {
    const auto value = core::env("YALO_CLASSROOM_URL");
    return service_address_first_text(value ? value->c_str() : nullptr);
}

// Seconds are written as a fixed 00, so 16:00:42 becomes 16:00:00.
std::string format_local_minute(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:00", &local);
    // The sign is taken off first so that the division and remainder work on a positive number:
    // -12600 seconds gives '-', 3 hours and 30 minutes, written "-03:30".
    long offset = local.tm_gmtoff;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    char zone[48];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, offset / 3600, (offset % 3600) / 60);
    return std::string(buf) + zone;
}

// At 15:00:42 the lesson runs from 16:00:00 to 16:45:00. Each time is formatted with its own
// offset, so a clock change between them shows in the text.
std::pair<std::string, std::string> default_lesson_times(std::time_t now) {
    std::time_t start = now + 3600;
    return {format_local_minute(start), format_local_minute(start + 45 * 60)};
}

WorkbenchFields WorkbenchFields::create(gui::App& app) {
    return create(app, service_address_first_text(), std::time(nullptr));
}

WorkbenchFields WorkbenchFields::create(gui::App& app, std::string service_address, std::time_t now) {
    auto [starts, ends] = default_lesson_times(now);
    auto field = [&](const char* placeholder, SharedText first = {}, bool masked = false, bool large = false) {
        return TextInput::create(app, placeholder, std::move(first), masked, large);
    };
    WorkbenchFields f;
    f.service_address_input = field("课堂服务地址", SharedText(std::move(service_address)));
    f.email_input = field(EMAIL_PLACEHOLDER, {}, false, true);
    f.code_input = field("输入 6 位验证码", {}, false, true);
    f.password_input = field("输入密码", {}, true, true);
    f.password_confirm_input = field("再次输入密码", {}, true, false);
    f.course_title_input = field("例如：禾禾的中文课");
    f.lesson_title_input = field("本节课主题");
    f.starts_at_input = field("2026-10-12T16:00:00+13:00", SharedText(std::move(starts)));
    f.ends_at_input = field("2026-10-12T16:45:00+13:00", SharedText(std::move(ends)));
    f.time_zone_input = field("地区时区", "Pacific/Auckland");
    f.school_name_input = field("学校 / 工作室名称");
    f.home_region_input = field("机构地区", "nz");
    f.invitation_code_input = field("粘贴老师分享的邀请码");
    return f;
}

// The password confirmation is not in this list and keeps its state.
void WorkbenchFields::set_sign_in_enabled(bool flag) const {
    for (const auto* f : {&email_input, &code_input, &password_input, &service_address_input})
        TextInput::set_enabled(*f, flag);
}

LibraryFields LibraryFields::create(gui::App& app) {
    auto field = [&](const char* placeholder) { return TextInput::create(app, placeholder, {}, false, false); };
    LibraryFields f;
    f.search_input = field("搜索素材");
    f.preparation_title_input = field("备课标题");
    f.note_input = field("只给老师看的提示，不发送给学生");
    f.web_name_input = field("网页素材名称");
    f.web_url_input = field("https://…");
    return f;
}

// The flag is inverted: a running task disables the title and the note, while the search and web
// fields stay as they are.
void LibraryFields::set_task_running(bool running) const {
    TextInput::set_enabled(preparation_title_input, !running);
    TextInput::set_enabled(note_input, !running);
}

RoomFields RoomFields::create(gui::App& app) {
    return RoomFields{TextInput::create(app, "发给课堂中的所有人", {}, false, false)};
}

}  // namespace workspace::input
