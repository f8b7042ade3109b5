/*
 * Checks how command-line arguments become decisions: the view flags, the modes, and which
 * headless run, if any, replaces the UI. Most tests are tables whose rows are argument lists with
 * the expected result. argv_of puts a program path in front, while rows written as plain lists put
 * a flag in the path's place to show which rules look at the first argument. The headless test
 * also counts calls, to show that choosing a run does not start it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/modes.hpp"

namespace {
using shell::ViewFlags;

// The path must not look like a flag or end in "-smoke", since some of the rules under test look
// at the first argument as well.
std::vector<std::string> argv_of(std::initializer_list<const char*> rest) {
    std::vector<std::string> args{"/opt/yalo/yalo-classroom"};
    for (auto* a : rest) args.emplace_back(a);
    return args;
}

TEST(ViewFlagsTest, FlagsByArguments) {
    struct Case {
        std::vector<std::string> args;
        ViewFlags expected;
    };
    // Fields not named in a row are expected to be false, so each row also checks that nothing
    // else was switched on. "--smoke", "--rtc-smoke" and "--embed-smoke" bring studio with them;
    // the UI, scene and video object ones do not.
    const Case cases[] = {
        {argv_of({}), {}},
        {argv_of({"--smoke"}), {.smoke = true, .studio = true}},
        {argv_of({"--rtc-smoke"}), {.studio = true, .rtc_smoke = true}},
        {argv_of({"--embed-smoke"}), {.studio = true, .embed_smoke = true}},
        {argv_of({"--studio"}), {.studio = true}},
        {argv_of({"--ui-smoke"}), {.ui_smoke = true}},
        {argv_of({"--scene-smoke", "--scene-rtc-smoke"}), {.scene_smoke = true, .scene_rtc_smoke = true}},
        {argv_of({"--video-object-smoke", "x"}), {.video_object_smoke = true}},
        // Only whole, exact arguments count.
        {argv_of({"--SMOKE", "-smoke", "--smoke=1", "--smoke ", " --smoke", "smoke"}), {}},
        {argv_of({"--demo-ui", "--login-ui-smoke", "--product-ui-smoke"}), {}},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (auto& a : c.args) joined += a + " ";
        EXPECT_EQ(app::view_flags(c.args), c.expected) << joined;
    }
}

TEST(ViewFlagsTest, ProgramPathCountsAsArgument) {
    // The only argument stands where the program path normally is, and view_flags still takes it
    // as a flag.
    std::vector<std::string> args{"--studio"};
    EXPECT_TRUE(app::view_flags(args).studio);
}

TEST(ViewFlagsTest, FlagsAreOneBytePerFieldInOrder) {
    ViewFlags flags{.video_object_smoke = true};
    auto* bytes = reinterpret_cast<const unsigned char*>(&flags);
    // Named initialisation sets one field, which must be byte 5 with the other seven zero. Adding,
    // moving or widening a field before it shifts that byte and fails here.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes[i], i == 5 ? 1 : 0) << i;
}

// A self-test run (the call's test credentials) is a flag ending in "-smoke"; any
// argument ending so keeps the menu and updater away.
TEST(ModesTest, SelfTestRunsAndPlainUse) {
    struct Case {
        std::vector<std::string> args;
        bool self_test;
        bool plain;
    };
    // self_test wants the leading dashes as well as the ending, so "x-smoke" is no self-test, yet
    // it is not plain use either. "--smoke=1" does not end in "-smoke" and changes neither. Both
    // results skip the first argument, unlike the single flags.
    const Case cases[] = {
        {argv_of({}), false, true},
        {argv_of({"--smoke"}), true, false},
        {argv_of({"--anything-smoke"}), true, false},
        {argv_of({"--login-ui-smoke", "x"}), true, false},
        {argv_of({"x-smoke"}), false, false},  // no flag, but it ends in "-smoke"
        {argv_of({"--smoke=1"}), false, true},
        {argv_of({"--demo-ui"}), false, false},
        {argv_of({"--studio"}), false, false},
        {{"--rtc-smoke"}, false, true},  // the program path is no flag
        {{"--studio"}, false, true},
    };
    for (const auto& c : cases) {
        const shell::Modes modes = app::read_modes(c.args);
        // Every row has at least one argument, so back() has something to name in the message.
        EXPECT_EQ(modes.self_test, c.self_test) << c.args.back();
        EXPECT_EQ(modes.plain_product_use, c.plain) << c.args.back();
    }
}

TEST(ModesTest, WorkbenchSelfTestsAndDemoFlag) {
    const auto modes = app::read_modes(argv_of({"--classroom-media-smoke", "--demo-ui", "--product-ui-smoke"}));
    EXPECT_TRUE(modes.classroom_media_smoke);
    EXPECT_TRUE(modes.product_ui_smoke);
    EXPECT_FALSE(modes.login_ui_smoke);
    EXPECT_TRUE(modes.demo_ui);
    // Like every flag, the program path counts as an argument here.
    EXPECT_TRUE(app::read_modes(std::vector<std::string>{"--login-ui-smoke"}).login_ui_smoke);
    // The named flags are compared whole, so a value after "=" makes it a different argument.
    EXPECT_FALSE(app::read_modes(argv_of({"--login-ui-smoke=1"})).login_ui_smoke);
}

// One counter for each row of the table below, zero from the start because it is a global.
int g_calls[5];
template <int N>
core::Status count_run() {
    ++g_calls[N];
    return {};
}

TEST(HeadlessSelectionTest, TableOrderDecidesNotArgumentOrder) {
    // Each row gets its own instance of count_run, so a call could be traced to its row. The order
    // of the rows is the priority: in the first case "--control-smoke" comes first on the command
    // line, but "--email-auth-smoke" stands higher here and wins.
    const shell::HeadlessRun runs[] = {
        {"--email-auth-smoke", "EMAIL_AUTH_SMOKE_FAILED: ", &count_run<0>},
        {"--oidc-provider-smoke", "OIDC_PROVIDER_SMOKE_FAILED: ", &count_run<1>},
        {"--material-smoke", "MATERIAL_SMOKE_FAILED: ", &count_run<2>},
        {"--pdf-view-smoke", "PDF_VIEW_SMOKE_FAILED: ", &count_run<3>},
        {"--control-smoke", "CONTROL_SMOKE_FAILED: ", &count_run<4>},
    };
    struct Case {
        std::vector<std::string> args;
        const char* expected;  // flag, or null for the UI application
    };
    const Case cases[] = {
        {argv_of({"--control-smoke", "--email-auth-smoke"}), "--email-auth-smoke"},
        {argv_of({"--control-smoke", "--pdf-view-smoke"}), "--pdf-view-smoke"},
        {argv_of({"--control-smoke", "--studio"}), "--control-smoke"},
        {argv_of({"--material-smoke", "--oidc-provider-smoke"}), "--oidc-provider-smoke"},
        {argv_of({"--control-smoke=1", "--Control-smoke"}), nullptr},
        {argv_of({"--studio"}), nullptr},
    };
    for (const auto& c : cases) {
        const auto* run = app::select_headless(c.args, runs);
        if (c.expected == nullptr) {
            EXPECT_EQ(run, nullptr);
        } else {
            // Has to stop the test on null, because the next line reads through the pointer.
            ASSERT_NE(run, nullptr) << c.expected;
            EXPECT_EQ(run->flag, c.expected);
        }
    }
    // Selecting never runs anything.
    for (int n : g_calls) EXPECT_EQ(n, 0);
}

}  // namespace
