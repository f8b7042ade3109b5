#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QOpenGLContext>
#include <QWidget>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "web/web_rules.hpp"
#include "support.hpp"
#include "yalo_native.h"

namespace {

using namespace std::chrono_literals;
using platform_test::pump_until;
namespace rules = yalo_native::web;

// A shown application window and one web view in it.
struct WebFixture {
    std::unique_ptr<QWidget> window;
    YaloWeb* web = nullptr;

    WebFixture(const char* address, const char* test_page) {
        platform_test::ensure_app();
        window = std::make_unique<QWidget>();
        window->resize(1300, 900);
        window->show();
        web = yalo_web_create(static_cast<uintptr_t>(window->winId()), address, test_page);
    }
    ~WebFixture() {
        if (web) yalo_web_destroy(web);
    }
    nlohmann::json state() const { return nlohmann::json::parse(yalo_web_state_json(web)); }
    bool wait(const std::function<bool(const nlohmann::json&)>& done, std::chrono::milliseconds limit = 30s) const {
        return pump_until([&] { return done(state()); }, limit);
    }
};

TEST(WebRules, Navigation) {
    struct Case { const char* url; bool test_mode; bool allowed; };
    const Case cases[] = {
        {"https://example.com/", false, true},
        {"https://example.com/", true, true},
        {"http://example.com/", false, false},
        {"HTTPS://example.com/", false, false},
        {"https://user:pw@example.com/", false, true},
        {"https://user@example.com/x@y", false, true},
        {"https://example.com/x@y", false, true},
        {"https://%40@example.com/", false, true},
        {"https://example.com\\@evil.example/", false, true},  // a backslash ends the host: the '@' is in the path
        {"https://exa mple.com/", false, false},
        {"about:blank", false, false},
        {"about:blank", true, true},
        {"file:///etc/passwd", true, false},
        {"javascript:alert(1)", true, false},
        {"https://", false, false},
    };
    for (const auto& c : cases) EXPECT_EQ(rules::navigation_allowed(c.url, c.test_mode), c.allowed) << c.url;
}

TEST(WebRules, PlacementScaleAndZoom) {
    auto p = rules::placement(10.7, 20.2, 100, 50, 1.0);
    EXPECT_EQ(p.left, 10);
    EXPECT_EQ(p.top, 20);
    EXPECT_EQ(p.right, 110);
    EXPECT_EQ(p.bottom, 70);
    EXPECT_DOUBLE_EQ(p.zoom, 0.25);  // not 0.098
    EXPECT_DOUBLE_EQ(rules::placement(0, 0, 6000, 10, 1.0).zoom, 5.0);
    EXPECT_DOUBLE_EQ(rules::placement(0, 0, 1024, 768, 1.0).zoom, 1.0);
    EXPECT_DOUBLE_EQ(rules::placement(0, 0, NAN, 768, 1.0).zoom, 5.0);
    p = rules::placement(10.7, 1, 512, 100, 1.5);
    EXPECT_EQ(p.left, 16);  // 16.05 truncated
    EXPECT_EQ(p.right, 784);
    EXPECT_DOUBLE_EQ(p.zoom, 0.75);
}

TEST(WebRules, AutoHideAndBlankness) {
    EXPECT_FALSE(rules::auto_hide_due(1600, 1000));
    EXPECT_TRUE(rules::auto_hide_due(1601, 1000));
    std::vector<uint8_t> flat(YALO_WEB_SNAPSHOT_BYTES, 0x80);
    EXPECT_FALSE(rules::is_nonblank(flat));
    flat[4] = 0;  // between the sample points
    EXPECT_FALSE(rules::is_nonblank(flat));
    flat[128 * 50 + 3] = 0;  // alpha of a sampled pixel
    EXPECT_TRUE(rules::is_nonblank(flat));
}

TEST(WebView, FixtureAddressAndPage) {
    EXPECT_EQ(std::string(yalo_web_fixture_address()).size(), 41u);
    EXPECT_TRUE(std::string(yalo_web_fixture_address()).ends_with("/fixture"));
    EXPECT_EQ(std::string(yalo_web_fixture_page()).size(), 650u);
}

// The web engine and its shared GL context come with the first view, not with the
// application: a program that shows no page never loads them.
TEST(WebView, TheEngineIsLoadedWithTheFirstViewOnly) {
    auto engine_mapped = [] {
        std::ifstream maps("/proc/self/maps");
        for (std::string line; std::getline(maps, line);)
            if (line.find("libQt6WebEngineCore") != std::string::npos) return true;
        return false;
    };
    platform_test::ensure_app();
    EXPECT_FALSE(engine_mapped());
    EXPECT_EQ(QOpenGLContext::globalShareContext(), nullptr);
    WebFixture f(yalo_web_fixture_address(), yalo_web_fixture_page());
    ASSERT_NE(f.web, nullptr);
    EXPECT_TRUE(engine_mapped());
    EXPECT_NE(QOpenGLContext::globalShareContext(), nullptr);
    EXPECT_TRUE(f.wait([](const auto& s) { return s["ready"] == true; })) << f.state().dump();
}

TEST(WebView, TestPageLoadsRunsTheScriptAndHandsOutSnapshots) {
    WebFixture f(yalo_web_fixture_address(), yalo_web_fixture_page());
    ASSERT_TRUE(f.wait([](const auto& s) { return s["ready"] == true && s["frames"] >= 1; })) << f.state().dump();
    auto s = f.state();
    EXPECT_EQ(s["title"], "课堂网页 · 输入测试");
    EXPECT_EQ(s["url"], yalo_web_fixture_address());
    EXPECT_EQ(s["error"], "");
    EXPECT_EQ(s["interactive"], false);
    EXPECT_EQ(s["nonblank"], true);

    std::vector<uint8_t> buffer(YALO_WEB_SNAPSHOT_BYTES);
    EXPECT_EQ(yalo_web_copy_snapshot(f.web, buffer.data(), YALO_WEB_SNAPSHOT_BYTES - 1), 0);
    EXPECT_EQ(yalo_web_copy_snapshot(f.web, buffer.data(), YALO_WEB_SNAPSHOT_BYTES),
              static_cast<int>(YALO_WEB_SNAPSHOT_BYTES));
    EXPECT_EQ(yalo_web_copy_snapshot(f.web, buffer.data(), YALO_WEB_SNAPSHOT_BYTES), 0);
    // The header band is the page's dark green (#126746), opaque, in BGRA order.
    const std::size_t header = (40 * 1024 + 500) * 4;
    EXPECT_EQ(buffer[header], 0x46);
    EXPECT_EQ(buffer[header + 1], 0x67);
    EXPECT_EQ(buffer[header + 2], 0x12);
    EXPECT_EQ(buffer[header + 3], 0xff);

    const auto frames = s["frames"].get<std::uint64_t>();
    yalo_web_action(f.web, 10);
    ASSERT_TRUE(f.wait([&](const auto& st) { return st["title"] == "网页交互完成" && st["frames"] > frames; }))
        << f.state().dump();
    EXPECT_EQ(yalo_web_copy_snapshot(f.web, buffer.data(), YALO_WEB_SNAPSHOT_BYTES),
              static_cast<int>(YALO_WEB_SNAPSHOT_BYTES));
    EXPECT_TRUE(rules::is_nonblank(buffer));
}

TEST(WebView, InteractivePlacementEndsAndHidesAgain) {
    WebFixture f(yalo_web_fixture_address(), yalo_web_fixture_page());
    ASSERT_TRUE(f.wait([](const auto& s) { return s["ready"] == true && s["frames"] >= 1; })) << f.state().dump();
    yalo_web_set_bounds(f.web, 100, 80, 512, 384, 1);
    EXPECT_EQ(f.state()["interactive"], true);
    const auto frames = f.state()["frames"].get<std::uint64_t>();
    yalo_web_set_bounds(f.web, 100, 80, 512, 384, 0);
    EXPECT_EQ(f.state()["interactive"], false);
    ASSERT_TRUE(f.wait([&](const auto& s) { return s["frames"] > frames; })) << f.state().dump();

    // Without further placement a shown view hides itself at a later state query.
    yalo_web_set_bounds(f.web, 0, 0, 300, 200, 1);
    ASSERT_EQ(f.state()["interactive"], true);
    platform_test::pump_for(700ms);
    EXPECT_EQ(f.state()["interactive"], false);
    yalo_web_action(f.web, 10);  // still works after being moved around
    ASSERT_TRUE(f.wait([](const auto& s) { return s["title"] == "网页交互完成"; }));
}

// A flat grab is taken again a few times, in case the page had no frame yet; a page that
// really is one flat colour still gets its snapshots, reported blank.
TEST(WebView, AFlatPageStillGetsItsSnapshotsReportedBlank) {
    WebFixture f(yalo_web_fixture_address(), "<html><body style=\"margin:0;background:#808080\"></body></html>");
    ASSERT_TRUE(f.wait([](const auto& s) { return s["ready"] == true && s["frames"] >= 1; })) << f.state().dump();
    EXPECT_EQ(f.state()["nonblank"], false);
    EXPECT_EQ(f.state()["error"], "");
    const auto frames = f.state()["frames"].get<std::uint64_t>();
    yalo_web_set_bounds(f.web, 100, 80, 512, 384, 1);
    yalo_web_set_bounds(f.web, 100, 80, 512, 384, 0);
    ASSERT_TRUE(f.wait([&](const auto& s) { return s["frames"] > frames; })) << f.state().dump();
    EXPECT_EQ(f.state()["nonblank"], false);
    std::vector<uint8_t> buffer(YALO_WEB_SNAPSHOT_BYTES);
    ASSERT_EQ(yalo_web_copy_snapshot(f.web, buffer.data(), YALO_WEB_SNAPSHOT_BYTES),
              static_cast<int>(YALO_WEB_SNAPSHOT_BYTES));
    EXPECT_EQ(buffer[(300 * 1024 + 500) * 4], 0x80);  // the page's grey, blue byte
}

TEST(WebView, RefusesPlainHttpButNotHttpsWithUserInfo) {
    platform_test::HttpServer server;
    server.set("/", "<title>plain</title>");
    const std::string http = server.base() + "/";
    {
        WebFixture f(http.c_str(), nullptr);
        ASSERT_TRUE(pump_until([&] { return rules::refused_navigations(f.web) >= 1; }, 30s)) << http;
        platform_test::pump_for(200ms);
        const auto s = f.state();
        EXPECT_EQ(s["ready"], false);
        EXPECT_EQ(s["frames"], 0);
        EXPECT_EQ(s["error"], "");
        EXPECT_EQ(s["url"], http);
        yalo_web_action(f.web, 10);  // not a test page: nothing
    }
    EXPECT_EQ(server.requests(), 0);

    // An https address is followed whatever it carries before its host; this one's host
    // does not exist, so the load fails.
    const std::string with_user = "https://user:secret@classroom-fixture.invalid/";
    WebFixture f(with_user.c_str(), nullptr);
    ASSERT_TRUE(f.wait([](const auto& s) { return s["error"] == "网页加载失败，请检查网络或地址"; })) << f.state().dump();
    EXPECT_EQ(rules::refused_navigations(f.web), 0u);
    EXPECT_EQ(f.state()["ready"], false);
}

TEST(WebView, ProfileFolderIsDeletedOnDestroy) {
    std::filesystem::path folder;
    {
        WebFixture f(yalo_web_fixture_address(), yalo_web_fixture_page());
        folder = rules::profile_folder(f.web);
        EXPECT_TRUE(folder.filename().string().starts_with("YaloWeb-{"));
        ASSERT_TRUE(f.wait([](const auto& s) { return s["ready"] == true; }));
        ASSERT_TRUE(pump_until([&] { return std::filesystem::exists(folder); }, 10s)) << folder;
        // Cookies and storage live here: nobody but the user may enter.
        const auto perms = std::filesystem::status(folder).permissions();
        EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
                  std::filesystem::perms::none);
    }
    EXPECT_TRUE(pump_until([&] { return !std::filesystem::exists(folder); }, 10s)) << folder;
}

}  // namespace
