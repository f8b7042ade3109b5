// The native web view inside an app window: a child window of it, placed and clipped in
// its coordinates, following the element's bounds when the window is resized.
#include <QGuiApplication>
#include <QWindow>

#include "fixture.hpp"
#include "yalo_native.h"

namespace {

using namespace gui;
using gui_test::any;
using gui_test::app;

QWindow* qt_window(std::uintptr_t id) {
    for (QWindow* w : QGuiApplication::allWindows())
        if (w->handle() && std::uintptr_t(w->winId()) == id) return w;
    return nullptr;
}

TEST(WebOverlay, TheWebViewIsANativeChildOfTheAppWindowAndFollowsItsBounds) {
    auto t = gui_test::open([](Window&) { return any(div().size_full().p(px(20)).child(div().id("web").size_full())); },
                            {500, 400});
    Window& w = t->window();
    QWindow* parent = qt_window(w.native_handle());
    ASSERT_NE(parent, nullptr);
    YaloWeb* web = yalo_web_create(w.native_handle(), yalo_web_fixture_address(), yalo_web_fixture_page());
    ASSERT_NE(web, nullptr);
    auto place = [&] {
        w.draw_now();
        Bounds b = *w.element_bounds("web");
        yalo_web_set_bounds(web, b.origin.x, b.origin.y, b.size.width, b.size.height, 1);
    };
    auto child = [&]() -> QWindow* {
        for (QWindow* q : QGuiApplication::allWindows())
            if (q->parent() == parent) return q;
        return nullptr;
    };
    place();
    QWindow* view = child();
    ASSERT_NE(view, nullptr) << "the web view is a child window of the app window, not a window of its own";
    EXPECT_FALSE(view->isTopLevel());
    EXPECT_EQ(view->geometry(), QRect(20, 20, 460, 360));

    struct Case {
        Size window;
        QRect expected;
    };
    for (Case c : std::vector<Case>{{{700, 500}, QRect(20, 20, 660, 460)}, {{300, 200}, QRect(20, 20, 260, 160)}}) {
        w.resize(c.window);
        app().run_for(std::chrono::milliseconds(20));
        place();
        EXPECT_EQ(child(), view);
        EXPECT_EQ(view->geometry(), c.expected) << c.window.width;
    }
    // Hidden again: no longer a child of the window (parked off screen for snapshots).
    yalo_web_set_bounds(web, 0, 0, 0, 0, 0);
    EXPECT_EQ(child(), nullptr);
    yalo_web_destroy(web);
}

}  // namespace
