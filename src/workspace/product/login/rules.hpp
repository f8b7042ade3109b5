#pragma once
// The sign-in pages' choices that need no window: the e-mail rule, the form checks'
// order, the countdown's seconds, the panel variant, labels and the landing page's and
// illustration's sizes. The views and handlers read them from here.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "control/auth/records.hpp"

namespace workspace::product::login {

// A plausible e-mail address: trimmed of Unicode white space, one "@" with something
// before it, a domain with a "." not at its start, no white space inside, not ending in
// ".", at most 254 bytes.
bool email_looks_valid(std::string_view text);

inline constexpr std::string_view EMAIL_EXAMPLE = "name@example.com";
std::string invalid_email_text();

// Which check of a submit failed first; none when the form may be sent.
enum class Problem : std::uint8_t { Email, Password, NoCodeForAddress, CodeNotSixDigits };
struct FormInput {
    std::string_view email;
    std::string_view code;
    std::string_view password;
    bool password_tab = false;
    // The address the pending code was sent to, if any.
    std::optional<std::string_view> challenge_email;
};
std::optional<Problem> first_problem(const FormInput& input);
std::string problem_text(Problem problem);

// Whole seconds until `deadline`, rounded up; 0 once passed or without a deadline.
std::uint64_t seconds_left(std::optional<std::chrono::steady_clock::time_point> deadline,
                           std::chrono::steady_clock::time_point now);

enum class Variant : std::uint8_t { Development, Email, Browser };
Variant variant(const std::optional<control::auth::Configuration>& config);
// The e-mail form's Enter rule and the cancel of the workbench page read the method
// exactly as written.
bool method_is_email(const std::optional<control::auth::Configuration>& config);
// Enter sends the e-mail form only where it is shown: a configured e-mail method, not a
// development-only service (whose page shows the development identities whatever its method).
bool form_submits_on_enter(const std::optional<control::auth::Configuration>& config);

std::string send_label(std::uint64_t seconds);
std::string submit_label(bool busy, bool password_tab);

// The form's code texts name the usual lifetime and wait, whatever the service's are.
inline constexpr std::string_view CODE_SENT_TEXT = "验证码已发送，10 分钟内有效；请同时检查垃圾邮件。";
inline constexpr std::string_view RESEND_WAIT_TEXT = "请等待 60 秒再发送验证码";

// The landing page's sizes for a window content of `width` × `height`.
struct LandingLayout {
    bool wide = false;
    float hero_width = 0;
    float hero_padding_x = 0;
    float headline_size = 0;
    float illustration_width = 0;
    float illustration_height = 0;
    float pane_padding_x = 0;
};
LandingLayout landing_layout(float width, float height);

// The illustration's sizes for the box it is given.
struct IllustrationLayout {
    float frame_height = 0;
    float stage_height = 0;
    float title_size = 0;
    float sprout_width = 0;
    float sprout_height = 0;
    int story_lines = 2;
};
IllustrationLayout illustration_layout(float width, float height);

}  // namespace workspace::product::login
