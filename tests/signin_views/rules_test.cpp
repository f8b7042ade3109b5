// The sign-in pages' rules as tables: the e-mail rule, the order of the form checks,
// the countdown's seconds, the panel variant, labels, texts and the page sizes.
#include <gtest/gtest.h>

#include <cmath>

#include "gui/picture.hpp"
#include "workspace/product/login/rules.hpp"

namespace {

using namespace workspace::product::login;
using Clock = std::chrono::steady_clock;

// Builds an address of exactly total bytes: for 254 that is 247 letters and the 7 bytes of the
// domain. A total below 7 would wrap around in the unsigned subtraction.
std::string of_bytes(std::size_t total) {
    const std::string domain = "@ex.com";
    return std::string(total - domain.size(), 'x') + domain;
}

TEST(EmailRule, Table) {
    struct Case {
        std::string text;
        bool plausible;
    };
    // White space around the address is trimmed, including the ideographic, no-break and em
    // spaces, but inside it is refused. There must be one @ with text before it, and a dot in the
    // domain that is neither first nor last. The limit is 254 bytes after trimming, so the last
    // row passes with 258 bytes of input.
    const Case cases[] = {
        {"a@b.co", true},
        {"  teacher@sample.school\t", true},
        {"\u3000a@b.co\u3000", true},
        {"\u00A0a@b.co\u2003", true},
        {"用户@例子.中国", true},
        {"", false},
        {"ab.co", false},
        {"@b.co", false},
        {"a@bco", false},
        {"a@.b.co", false},
        {"a@b.co.", false},
        {"a@b.", false},
        {"a@b@c.co", false},
        {"a b@c.co", false},
        {"a\u3000b@c.co", false},
        {"a@b.c\u00A0o", false},
        {"a@b.c\u202Fo", false},
        {"a\u0085b@c.co", false},
        {of_bytes(254), true},
        {of_bytes(255), false},
        {"  " + of_bytes(254) + "  ", true},
    };
    for (const auto& c : cases) EXPECT_EQ(email_looks_valid(c.text), c.plausible) << "\"" << c.text << "\"";
}

TEST(FormChecks, OrderAndMessages) {
    struct Case {
        const char* name;
        // The values are the address, the code, the password, whether the password tab is open,
        // and the address a code was sent to, if any.
        FormInput input;
        std::optional<Problem> problem;
    };
    const std::string_view sent = "a@b.co";
    // The address is checked first on both tabs, then only the fields of the open tab. On the code
    // tab the address comes before the digits, so a code of "1" with none requested reports the
    // missing request. The addresses are compared after trimming but with letter case. Full-width
    // digits don't count as digits, and a password isn't trimmed, so one space is enough.
    const Case cases[] = {
        {"bad address on the password tab", {"a@", "", "", true, std::nullopt}, Problem::Email},
        {"bad address on the code tab", {"", "123456", "", false, sent}, Problem::Email},
        {"empty password", {"a@b.co", "", "", true, std::nullopt}, Problem::Password},
        {"a password of one space", {"a@b.co", "", " ", true, std::nullopt}, std::nullopt},
        {"password tab ignores the code", {"a@b.co", "x", "pw", true, std::nullopt}, std::nullopt},
        {"no code requested, bad code too", {"a@b.co", "1", "", false, std::nullopt}, Problem::NoCodeForAddress},
        {"code for another address", {"c@d.co", "123456", "", false, sent}, Problem::NoCodeForAddress},
        {"code for another letter case", {"A@b.co", "123456", "", false, sent}, Problem::NoCodeForAddress},
        {"five digits", {"a@b.co", "12345", "", false, sent}, Problem::CodeNotSixDigits},
        {"seven digits", {"a@b.co", "1234567", "", false, sent}, Problem::CodeNotSixDigits},
        {"five digits and a letter", {"a@b.co", "12345a", "", false, sent}, Problem::CodeNotSixDigits},
        {"full-width digits", {"a@b.co", "１２３４５６", "", false, sent}, Problem::CodeNotSixDigits},
        {"trimmed address and code", {" a@b.co ", " 123456\u3000", "", false, sent}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(first_problem(c.input), c.problem) << c.name;

    EXPECT_EQ(problem_text(Problem::Email), "请输入有效的邮箱地址，例如 name@example.com");
    // The example shown in the error text must itself pass the rule.
    EXPECT_TRUE(email_looks_valid(EMAIL_EXAMPLE));
    EXPECT_EQ(problem_text(Problem::Password), "请输入密码");
    EXPECT_EQ(problem_text(Problem::NoCodeForAddress), "请先为当前邮箱获取验证码");
    EXPECT_EQ(problem_text(Problem::CodeNotSixDigits), "请输入邮件中的 6 位数字验证码");
}

TEST(Countdown, SecondsLeft) {
    // One instant serves for the deadlines and the calls, so the exact millisecond rows don't
    // depend on how fast the test runs.
    const Clock::time_point now = Clock::now();
    using std::chrono::milliseconds;
    struct Case {
        std::optional<Clock::time_point> deadline;
        std::uint64_t seconds;
    };
    // Part of a second counts as a whole one: 1000 ms gives 1 and 1001 ms gives 2, so the
    // countdown doesn't show 0 while time is left. A deadline in the past gives 0 and must not
    // wrap in the unsigned result.
    const Case cases[] = {
        {std::nullopt, 0},
        {now, 0},
        {now - milliseconds(1500), 0},
        {now + milliseconds(59200), 60},
        {now + milliseconds(200), 1},
        {now + milliseconds(1000), 1},
        {now + milliseconds(1001), 2},
        {now + std::chrono::hours(2), 7200},
    };
    for (const auto& c : cases) EXPECT_EQ(seconds_left(c.deadline, now), c.seconds);
}

TEST(Panel, VariantsLabelsAndTexts) {
    auto config = [](std::string method, bool development) {
        control::auth::Configuration c;
        c.method.value = std::move(method);
        c.development_only = development;
        return std::optional(c);
    };
    struct Case {
        std::optional<control::auth::Configuration> config;
        Variant variant;
        bool email_method;
        // Enter sends the form: only where the e-mail form is the page shown.
        bool enter_submits;
    };
    // The development flag wins over the method. The method must be exactly "email": another
    // letter case or a trailing space leads to the browser page. Without a configuration the
    // e-mail page is shown, but the method doesn't count as e-mail and Enter sends nothing.
    const Case cases[] = {
        {std::nullopt, Variant::Email, false, false},
        {config("email", false), Variant::Email, true, true},
        {config("Email", false), Variant::Browser, false, false},
        {config("email ", false), Variant::Browser, false, false},
        {config("oidc", false), Variant::Browser, false, false},
        {config("", false), Variant::Browser, false, false},
        {config("email", true), Variant::Development, true, false},
        {config("oidc", true), Variant::Development, false, false},
    };
    for (const auto& c : cases) {
        const std::string name = c.config ? c.config->method.value + (c.config->development_only ? " (development)" : "") : "none";
        EXPECT_EQ(variant(c.config), c.variant) << name;
        EXPECT_EQ(method_is_email(c.config), c.email_method) << name;
        EXPECT_EQ(form_submits_on_enter(c.config), c.enter_submits) << name;
    }

    EXPECT_EQ(send_label(0), "获取验证码");
    EXPECT_EQ(send_label(42), "42 秒后重发");
    // While the first argument is true the waiting text wins, whatever the second says.
    EXPECT_EQ(submit_label(true, false), "请稍候…");
    EXPECT_EQ(submit_label(true, true), "请稍候…");
    EXPECT_EQ(submit_label(false, true), "登录");
    EXPECT_EQ(submit_label(false, false), "登录 / 注册");
}

TEST(Landing, Sizes) {
    struct Case {
        float width, height;
        bool wide;
        float hero, padding, headline, ill_w, ill_h, pane_padding;
    };
    // The wide layout starts above 820. In the wide rows the hero takes 55.8% of the width but
    // leaves at least 420 beside it: 1000 gives 558, while 950 gives 530 instead of 530.1. The
    // illustration is the hero less its padding on both sides, at most 660 wide: 725.4 - 2 * 79.3
    // = 566.8. A width that is not a number falls back to the narrow layout.
    const Case cases[] = {
        {820, 720, false, 0, 0, 30, 0, 0, 28},
        {821, 720, true, 401, 36, 30, 329, 275, 36},
        {1300, 900, true, 725.4f, 79.3f, 36, 566.8f, 390, 36},
        {1000, 720, true, 558, 36, 30, 486, 275, 36},
        {950, 800, true, 530, 36, 36, 458, 355, 36},
        {960, 760, true, 535.68f, 36, 36, 463.68f, 315, 36},
        {1920, 1200, true, 1071.36f, 117.12f, 36, 660, 390, 36},
        {NAN, 900, false, 0, 0, 36, 0, 0, 28},
    };
    for (const auto& c : cases) {
        LandingLayout l = landing_layout(c.width, c.height);
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        EXPECT_EQ(l.wide, c.wide);
        // Computed sizes are compared with a tolerance for float rounding, while those picked from
        // fixed values are compared exactly.
        EXPECT_NEAR(l.hero_width, c.hero, 0.01);
        EXPECT_NEAR(l.hero_padding_x, c.padding, 0.01);
        EXPECT_EQ(l.headline_size, c.headline);
        EXPECT_NEAR(l.illustration_width, c.ill_w, 0.01);
        EXPECT_NEAR(l.illustration_height, c.ill_h, 0.01);
        EXPECT_EQ(l.pane_padding_x, c.pane_padding);
    }
}

TEST(Illustration, Sizes) {
    struct Case {
        float width, height;
        float frame, stage, title, sprout_w, sprout_h;
        int lines;
    };
    // The rows fit a frame of the given height but at most the width divided by 1.43: 329 gives
    // 230.07. The stage is the frame less 123, here 107.07, and the sprout takes a quarter of the
    // width and 65% of the stage, 82.25 by 69.6. The title grows from 19 to 24 at a width of 430,
    // and the story gets more lines as the stage grows.
    const Case cases[] = {
        {566.8f, 390, 390, 267, 24, 141.7f, 173.55f, 4},
        {486, 275, 275, 152, 24, 121.5f, 98.8f, 2},
        // A window 821 x 720: two lines, the reading page clips what does not fit.
        {329, 275, 230.07f, 107.07f, 19, 82.25f, 69.6f, 2},
        {358, 275, 250.35f, 127.35f, 19, 89.5f, 82.78f, 2},
        {329, 160, 160, 37, 19, 82.25f, 24.05f, 2},
        {458, 355, 320.28f, 197.28f, 24, 114.5f, 128.23f, 3},
        {660, 293, 293, 170, 24, 165, 110.5f, 2},
        {660, 323, 323, 200, 24, 165, 130, 3},
        {430, 390, 300.70f, 177.70f, 24, 107.5f, 115.5f, 3},
        {429.9f, 390, 300.63f, 177.63f, 19, 107.475f, 115.46f, 3},
    };
    for (const auto& c : cases) {
        IllustrationLayout l = illustration_layout(c.width, c.height);
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        EXPECT_NEAR(l.frame_height, c.frame, 0.01);
        EXPECT_NEAR(l.stage_height, c.stage, 0.01);
        EXPECT_EQ(l.title_size, c.title);
        EXPECT_NEAR(l.sprout_width, c.sprout_w, 0.01);
        EXPECT_NEAR(l.sprout_height, c.sprout_h, 0.01);
        EXPECT_EQ(l.story_lines, c.lines);
    }
}

TEST(Picture, CoverCropsTheLongerSide) {
    struct Case {
        float vw, vh, bw, bh;
        gui::CoverSource part;
    };
    // The part has the shape of the box and sits in the middle of the picture. A box of 98 x 56
    // has the ratio 1.75, so a picture 145 high gives 145 * 1.75 = 253.75 of its 260 width, with
    // 3.125 cut off on either side. With equal ratios the whole picture is used.
    const Case cases[] = {
        {260, 145, 98, 56, {3.125f, 0, 253.75f, 145}},
        {180, 180, 141.7f, 173.55f, {16.52f, 0, 146.97f, 180}},
        {180, 180, 90, 45, {0, 45, 180, 90}},
        {100, 50, 200, 100, {0, 0, 100, 50}},
    };
    for (const auto& c : cases) {
        auto p = gui::cover_source(c.vw, c.vh, c.bw, c.bh);
        EXPECT_NEAR(p.x, c.part.x, 0.01);
        EXPECT_NEAR(p.y, c.part.y, 0.01);
        EXPECT_NEAR(p.width, c.part.width, 0.01);
        EXPECT_NEAR(p.height, c.part.height, 0.01);
    }
}

}  // namespace
