// The library's web preview on its own when its native page cannot be made: the reason
// under the button, a white canvas, a button that still toggles, nothing sent anywhere.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fixture.hpp"
#include "workspace/library_web/preview.hpp"

namespace {

using workspace::library_web::Preview;

struct Host {
    gui::Entity<Preview> preview;
    gui::Div render(gui::Window&, gui::Context<Host>&) {
        return gui::div().size_full().p(gui::px(16)).bg(gui::rgb(0x1B2633)).child(preview);
    }
};

bool near(gui::Rgba p, std::uint32_t c, int tolerance) {
    return std::abs(p.r - int(c >> 16 & 0xFF)) <= tolerance && std::abs(p.g - int(c >> 8 & 0xFF)) <= tolerance &&
           std::abs(p.b - int(c & 0xFF)) <= tolerance;
}

TEST(LibraryWebPreview, APageThatCannotBeMadeSaysWhy) {
    auto& app = library_test::app();
    struct Case {
        const char* url;
        const char* reason;
    } cases[] = {
        {"http://example.com/lesson", "网页仅支持不含账号密码的 HTTPS 地址"},
        {"https://teacher:pw@example.com/", "网页仅支持不含账号密码的 HTTPS 地址"},
        {"课堂", "请输入完整 HTTPS 地址"},
    };
    for (const auto& c : cases) {
        auto preview = Preview::create(app, c.url);
        auto host = app.create<Host>([&](gui::Context<Host>&) { return Host{preview}; });
        gui::WindowOptions options;
        options.bounds = gui::Bounds{{0, 0}, {700, 500}};
        auto window = app.open_window(options, [host](gui::Window&, gui::App&) { return gui::AnyView(host); });
        ASSERT_TRUE(window);
        gui::Window& w = *window->get();
        w.draw_now();
        EXPECT_FALSE(preview.read().web_view) << c.url;
        EXPECT_EQ(preview.read().open_error, c.reason) << c.url;
        // A later render tries again and the reason stays.
        preview.update([](Preview&, gui::Context<Preview>& cx) { cx.notify(); });
        w.draw_now();
        EXPECT_FALSE(preview.read().web_view) << c.url;
        EXPECT_EQ(preview.read().open_error, c.reason) << c.url;

        auto button = w.element_bounds("web-preview-interact");
        ASSERT_TRUE(button) << c.url;
        auto image = w.render_to_image();
        // The reason is drawn in the error colour below the button; the canvas under it
        // (330 px, the preview's whole width) stays white.
        bool reason_drawn = false;
        for (int y = int(button->bottom()); y < int(button->bottom()) + 30 && !reason_drawn; ++y)
            for (int x = 16; x < 400 && !reason_drawn; ++x) reason_drawn = near(image.pixel(x, y), 0xB34C42, 24);
        EXPECT_TRUE(reason_drawn) << c.url;
        EXPECT_TRUE(near(image.pixel(350, int(button->bottom()) + 200), 0xFFFFFF, 0)) << c.url;

        // The button still toggles both ways; without a page there is nothing to send.
        for (bool expected : {true, false}) {
            EXPECT_TRUE(w.simulate_click("web-preview-interact")) << c.url;
            EXPECT_EQ(preview.read().interacting, expected) << c.url;
            w.draw_now();
        }
        EXPECT_EQ(preview.read().state, scene::web::WebViewState{}) << c.url;
        EXPECT_FALSE(preview.read().snapshot) << c.url;
        w.close();
    }
}

}  // namespace
