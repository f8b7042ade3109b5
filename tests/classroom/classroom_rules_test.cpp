// The classroom view's rules, as tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "workspace/classroom/rules.hpp"

namespace {

namespace cr = workspace::classroom;
using H = scene::media::CameraHealth;

// Each row applies one toggle through a member pointer to a copy of its start state and compares
// all three flags, so an unwanted side effect on another menu fails too.
TEST(ClassroomMenus, OpenersCloseTheOthersButTheDrawerKeepsTheReadingMenu) {
    struct Case {
        const char* what;
        cr::Menus before;
        void (cr::Menus::*op)();
        cr::Menus after;
    };
    // The flags stand in the order reading menu, imports, drawer.
    auto m = [](bool r, bool i, bool d) { return cr::Menus{r, i, d}; };
    const Case cases[] = {
        {"reading opens, closes the others", m(false, true, true), &cr::Menus::toggle_reading_menu, m(true, false, false)},
        {"reading closes", m(true, false, false), &cr::Menus::toggle_reading_menu, m(false, false, false)},
        {"imports opens, closes the others", m(true, false, true), &cr::Menus::toggle_imports, m(false, true, false)},
        {"imports closes", m(false, true, false), &cr::Menus::toggle_imports, m(false, false, false)},
        {"drawer opens, closes imports, keeps reading", m(true, true, false), &cr::Menus::toggle_drawer, m(true, false, true)},
        {"drawer closes, keeps reading", m(true, false, true), &cr::Menus::toggle_drawer, m(true, false, false)},
    };
    for (const auto& c : cases) {
        cr::Menus menus = c.before;
        (menus.*c.op)();
        EXPECT_EQ(menus.reading_menu_open, c.after.reading_menu_open) << c.what;
        EXPECT_EQ(menus.imports_open, c.after.imports_open) << c.what;
        EXPECT_EQ(menus.drawer_open, c.after.drawer_open) << c.what;
    }
    // escape() changes the value and the elements of an initializer list are const, so the loop
    // takes copies. The last state has the reading menu and the drawer open together, which
    // toggle_drawer allows; one Escape must close both.
    for (auto open : {m(true, false, false), m(false, true, false), m(false, false, true), m(true, false, true)}) {
        EXPECT_TRUE(open.escape());
        EXPECT_FALSE(open.reading_menu_open || open.imports_open || open.drawer_open);
    }
    cr::Menus closed;
    EXPECT_FALSE(closed.escape()) << "nothing open: the key passes on";
}

TEST(ClassroomTexts, TimeAndZoom) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double position, duration;
        const char* text;
    };
    // Seconds are cut, not rounded (5.9 gives 00:05), negative and NaN values count as zero, and
    // minutes run past 59 without an hour part: 6000 s is 100:00.
    const Case cases[] = {
        {0, 0, "00:00 / 00:00"},       {5.9, 65, "00:05 / 01:05"},    {-3, 59.99, "00:00 / 00:59"},
        {nan, nan, "00:00 / 00:00"},   {3600, 6000, "60:00 / 100:00"}, {61, -1, "01:01 / 00:00"},
        {65.4, 3600, "01:05 / 60:00"},
        // Beyond the unsigned 64-bit range the seconds saturate.
        {1e30, std::numeric_limits<double>::infinity(), "307445734561825860:15 / 307445734561825860:15"},
    };
    for (const auto& c : cases) EXPECT_EQ(cr::time_text(c.position, c.duration), c.text) << c.position;
    EXPECT_EQ(cr::zoom_text(1.0f), "100%");
    EXPECT_EQ(cr::zoom_text(1.15f), "115%");
    EXPECT_EQ(cr::zoom_text(0.2f), "20%");
    // This is one step out from 1.0, 1 / 1.15. The percentage is rounded: 86.96 reads 87%, where
    // cutting would give 86%.
    EXPECT_EQ(cr::zoom_text(0.8695652f), "87%");
}

TEST(ClassroomTexts, SeekTargets) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A step is 5 s and stops at the ends: 12 - 5 = 7, while 3 - 5 would be negative and becomes
    // 0.
    EXPECT_EQ(cr::seek_back_target(12), 7);
    EXPECT_EQ(cr::seek_back_target(3), 0);
    EXPECT_EQ(cr::seek_forward_target(12, 30), 17);
    EXPECT_EQ(cr::seek_forward_target(28, 30), 30);
    // A duration that is not a number sets no upper limit, so 28 + 5 = 33 stands, where a duration
    // of 30 held it to 30.
    EXPECT_EQ(cr::seek_forward_target(28, nan), 33);
    EXPECT_EQ(cr::seek_forward_target(58, 60), 60);
    EXPECT_EQ(cr::seek_forward_target(3, 60), 8);
    EXPECT_EQ(cr::seek_back_target(5), 0);
    EXPECT_EQ(cr::seek_back_target(nan), 0) << "a position that is not a number seeks to the start";
    EXPECT_EQ(cr::seek_forward_target(nan, 60), 60) << "a position that is not a number seeks to the end";
}

TEST(ClassroomTexts, ImportPromptsAndKindLabels) {
    EXPECT_EQ(cr::import_prompt(cr::ImportKind::Pdf), "插入 PDF");
    EXPECT_EQ(cr::import_prompt(cr::ImportKind::Image), "插入 PNG 图片");
    EXPECT_EQ(cr::import_prompt(cr::ImportKind::Video), "插入 MP4 / MOV 视频");
    // The index is the kind code. Codes 0 to 3 have a label; 4, the first one past them, gives an
    // empty text, and so does 255, the top of the uint8_t range.
    const char* labels[] = {"PDF", "视频", "图片", "网页", ""};
    for (std::uint8_t kind = 0; kind < 5; ++kind) EXPECT_EQ(cr::kind_label(kind), labels[kind]) << int(kind);
    EXPECT_EQ(cr::kind_label(255), "");
}

// The bar's place is the frame's corner in view terms, corner * zoom + pan, raised by 42 and then
// kept inside the viewport.
TEST(ClassroomPositions, ObjectBarToolColumnPaletteAndStrip) {
    const scene::Vec2 viewport{1000, 600};
    struct Case {
        const char* what;
        std::optional<scene::Rect> frame;
        float zoom;
        scene::Vec2 pan;
        scene::Vec2 at;
    };
    // In the second row x is 100 * 2 + 10 = 210 and y is 100 * 2 + 20 - 42 = 178. The far rows
    // show the limits: at least 8 on both axes, at most 1000 - 520 = 480 across and 600 - 70 = 530
    // down. Without a frame the bar goes to a fixed corner.
    const Case cases[] = {
        {"inside", scene::Rect{100, 100, 50, 50}, 1, {0, 0}, {100, 58}},
        {"zoomed and panned", scene::Rect{100, 100, 50, 50}, 2, {10, 20}, {210, 178}},
        {"off to the top left", scene::Rect{-500, -500, 50, 50}, 1, {0, 0}, {8, 8}},
        {"off to the bottom right", scene::Rect{5000, 5000, 50, 50}, 1, {0, 0}, {480, 530}},
        {"no frame", std::nullopt, 1, {0, 0}, {12, 12}},
    };
    for (const auto& c : cases) {
        auto at = cr::object_bar_position(c.frame, c.zoom, c.pan, viewport);
        EXPECT_FLOAT_EQ(at.x, c.at.x) << c.what;
        EXPECT_FLOAT_EQ(at.y, c.at.y) << c.what;
    }
    // In a viewport this narrow the right limit, 100 - 520, is below the left one; the left limit
    // of 8 must win.
    EXPECT_FLOAT_EQ(cr::object_bar_position(scene::Rect{0, 0, 1, 1}, 1, {0, 0}, {100, 50}).x, 8);
    EXPECT_FLOAT_EQ(cr::tool_column_top(600), 159);
    // A low view would push the column past the top edge, so its top never goes under 12; the
    // palette below keeps the same minimum.
    EXPECT_FLOAT_EQ(cr::tool_column_top(200), 12);
    EXPECT_FLOAT_EQ(cr::palette_top(600), 210);
    EXPECT_FLOAT_EQ(cr::palette_top(100), 12);
    // The limit itself still counts as wide enough, and it grows with the second argument: 566
    // will do for 0, but 2 needs 768 and fails at 767.
    EXPECT_TRUE(cr::strip_centred(566, 0));
    EXPECT_FALSE(cr::strip_centred(565, 1));
    EXPECT_TRUE(cr::strip_centred(768, 2));
    EXPECT_FALSE(cr::strip_centred(767, 2));
}

TEST(ClassroomTexts, CallSwitchTooltips) {
    EXPECT_EQ(cr::mic_tooltip(true, true), "静音");
    EXPECT_EQ(cr::mic_tooltip(true, false), "开启麦克风");
    // Once the first flag is false the second no longer matters: the microphone reads the same
    // whether it is on or off.
    EXPECT_EQ(cr::mic_tooltip(false, true), "老师已禁止开麦");
    EXPECT_EQ(cr::mic_tooltip(false, false), "老师已禁止开麦");
    EXPECT_EQ(cr::camera_tooltip(true, true), "关闭摄像头");
    EXPECT_EQ(cr::camera_tooltip(true, false), "开启摄像头");
    EXPECT_EQ(cr::camera_tooltip(false, true), "老师已禁止摄像头");
}

TEST(ClassroomStatusLine, EachLaterStepReplacesTheEarlier) {
    using J = nlohmann::ordered_json;
    // Each state also sets the flags of the lesser problems after its own, so the expected texts
    // prove the order: failed write, pending write, ink load, images. The default state has no
    // flag set and reads as synced.
    cr::SaveState synced;
    cr::SaveState failed{true, true, true, true};
    cr::SaveState pending{false, true, true, true};
    cr::SaveState ink{false, false, true, true};
    cr::SaveState images{false, false, false, true};
    struct Case {
        const char* what;
        cr::StatusInputs in;
        std::string text;
    };
    // A save state replaces the board's hint ("x" is not shown), but a test call error stands
    // above it. The fourth value tells whether the call is this view's own: when false, both the
    // media error and the camera's health are ignored. When true, a camera problem also replaces
    // the media error, as the row with J(7) shows. Errors are printed as JSON, hence the quotes
    // around a plain string.
    const Case cases[] = {
        {"free board", {"", std::nullopt, "已打开 PDF", false, J(), H::Live}, "已打开 PDF"},
        {"test call error first", {"已有通话，请先结束当前通话", synced, "x", false, J(), H::Live}, "已有通话，请先结束当前通话"},
        {"synced", {"", synced, "x", false, J(), H::Live}, "课件 / 笔迹已同步 · 本地文件仅本机"},
        {"write failed wins", {"", failed, "", false, J(), H::Live}, "保存失败 · 请在本课备课中重试"},
        {"pending", {"", pending, "", false, J(), H::Live}, "共享课件 · 正在保存"},
        {"ink load", {"", ink, "", false, J(), H::Live}, "笔迹加载失败 · 请在本课备课中重试"},
        {"images", {"", images, "", false, J(), H::Live}, "图片加载失败 · 请在本课备课中重试"},
        {"media error of this call", {"", synced, "", true, J("设备忙"), H::Live}, "音视频错误：\"设备忙\""},
        {"media error of another call", {"", synced, "", false, J("设备忙"), H::Missing}, "课件 / 笔迹已同步 · 本地文件仅本机"},
        {"camera problem last", {"", synced, "", true, J(7), H::NoFrames}, "摄像头没有画面 · 请检查连接、供电或是否被占用，再重试"},
        {"object error as JSON", {"", std::nullopt, "", true, J{{"code", 3}}, H::Live}, "音视频错误：{\"code\":3}"},
    };
    for (const auto& c : cases) EXPECT_EQ(cr::status_line(c.in), c.text) << c.what;
    EXPECT_EQ(cr::camera_problem_text(H::Missing), "未检测到摄像头 · 请连接摄像头，再点“重试摄像头”");
    EXPECT_EQ(cr::camera_problem_text(H::Interrupted), "摄像头画面已中断 · 请检查摄像头连接，再点“重试摄像头”");
    // A camera that is off is no problem to report, so there is no text to put over the earlier
    // line.
    EXPECT_FALSE(cr::camera_problem_text(H::Off));
}

}  // namespace
