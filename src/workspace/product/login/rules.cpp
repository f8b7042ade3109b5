/*
 * Makes the sign-in pages' decisions from the values passed in and keeps no state between calls. A
 * submit goes through `first_problem`, which stops at the first failed check, and `problem_text`
 * turns that into the message. The panel shown and the Enter rule both rest on `variant`, so they
 * have to agree. `landing_layout` yields the box that `illustration_layout` then divides up.
 */
#include "workspace/product/login/rules.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/text.hpp"

namespace workspace::product::login {

bool email_looks_valid(std::string_view text) {
    std::string_view t = core::trim_white_space(text);
    // Takes the first "@", so a second one ends up in `domain` and is refused there.
    std::size_t at = t.find('@');
    if (at == std::string_view::npos || at == 0) return false;
    std::string_view domain = t.substr(at + 1);
    if (domain.find('.') == std::string_view::npos || domain.starts_with('.') ||
        domain.find('@') != std::string_view::npos || t.ends_with('.'))
        return false;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (core::white_space_length(t, i) != 0) return false;
    return t.size() < 255;
}

std::string invalid_email_text() { return "请输入有效的邮箱地址，例如 " + std::string(EMAIL_EXAMPLE); }

std::optional<Problem> first_problem(const FormInput& input) {
    if (!email_looks_valid(input.email)) return Problem::Email;
    // The password is tested as typed, without trimming, and the code checks are skipped on this
    // tab.
    if (input.password_tab) return input.password.empty() ? std::optional(Problem::Password) : std::nullopt;
    // An exact comparison: editing the address after a code was sent, even just its case, asks for
    // a new code.
    if (!input.challenge_email || *input.challenge_email != core::trim_white_space(input.email)) return Problem::NoCodeForAddress;
    std::string_view code = core::trim_white_space(input.code);
    if (code.size() != 6 || !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return Problem::CodeNotSixDigits;
    return std::nullopt;
}

std::string problem_text(Problem problem) {
    switch (problem) {
        case Problem::Email: return invalid_email_text();
        case Problem::Password: return "请输入密码";
        case Problem::NoCodeForAddress: return "请先为当前邮箱获取验证码";
        case Problem::CodeNotSixDigits: return "请输入邮件中的 6 位数字验证码";
    }
    // Reached only by a value outside the enum.
    return {};
}

std::uint64_t seconds_left(std::optional<std::chrono::steady_clock::time_point> deadline,
                           std::chrono::steady_clock::time_point now) {
    if (!deadline || *deadline <= now) return 0;
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - now).count();
    // Rounding up keeps the wait from showing 0 too early: 59.2 s gives 60, and a single
    // nanosecond gives 1.
    double seconds = std::ceil(static_cast<double>(left) / 1e9);
    if (seconds >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(seconds);
}

Variant variant(const std::optional<control::auth::Configuration>& config) {
    // Tested first, so a development service wins over its method. Without a configuration the
    // e-mail form is the default.
    if (config && config->development_only) return Variant::Development;
    if (!config || config->method.value == "email") return Variant::Email;
    return Variant::Browser;
}

bool method_is_email(const std::optional<control::auth::Configuration>& config) {
    return config && config->method.value == "email";
}

bool form_submits_on_enter(const std::optional<control::auth::Configuration>& config) {
    return method_is_email(config) && variant(config) == Variant::Email;
}

std::string send_label(std::uint64_t seconds) {
    if (seconds == 0) return "获取验证码";
    return std::to_string(seconds) + " 秒后重发";
}

std::string submit_label(bool busy, bool password_tab) {
    if (busy) return "请稍候…";
    return password_tab ? "登录" : "登录 / 注册";
}

LandingLayout landing_layout(float width, float height) {
    LandingLayout l;
    l.wide = width > 820;  // NaN compares false: narrow
    l.pane_padding_x = l.wide ? 36 : 28;
    l.headline_size = height < 760 ? 30 : 36;
    if (!l.wide) return l;
    // The second bound leaves the sign-in pane at least 420 px: a width of 900 gives min(502.2,
    // 480) = 480, while 1200 gives 669.6.
    l.hero_width = std::min(0.558f * width, width - 420);
    l.hero_padding_x = width > 1100 ? 0.061f * width : 36;
    l.illustration_width = std::clamp(l.hero_width - 2 * l.hero_padding_x, 280.0f, 660.0f);
    l.illustration_height = std::clamp(height - 445, 160.0f, 390.0f);
    return l;
}

IllustrationLayout illustration_layout(float width, float height) {
    IllustrationLayout l;
    l.frame_height = std::min(width / 1.43f, height);
    // 123 equals the 26 px title bar, the 73 px strip and two 0.75 rem paddings at 16 px per rem,
    // as `illustration` draws them. A box 275 high leaves a stage of 152.
    l.stage_height = l.frame_height - 123;
    l.title_size = width >= 430 ? 24 : 19;
    l.sprout_width = 0.25f * width;
    l.sprout_height = 0.65f * l.stage_height;
    // The reading page clips what does not fit.
    l.story_lines = 2 + (l.stage_height > 170 ? 1 : 0) + (l.stage_height > 200 ? 1 : 0);
    return l;
}

}  // namespace workspace::product::login
