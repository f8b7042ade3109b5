// The example at the top of gui.hpp, as written there, works.
#include "fixture.hpp"

namespace {

// The view keeps its state and its drawing in one entity. render shows count, and the click
// listener gets the same Counter back by reference, so it changes the live object rather than a
// copy held by the button.
struct Counter {
    int count = 0;
    gui::Div render(gui::Window&, gui::Context<Counter>& cx) {
        return gui::div()
            .flex().items_center().gap(gui::rems(0.75)).px(gui::px(12))
            .bg(gui::rgb(0x1B2633)).text_color(gui::white()).text_size(gui::px(12))
            .child(std::to_string(count))
            .child(gui::div().id("plus").px(gui::px(10)).h(gui::px(30)).cursor_pointer()
                       .rounded(gui::rems(0.375)).border(gui::px(1)).border_color(gui::transparent_black())
                       .hover(gui::StyleRefinement().border_color(gui::rgb(0x4D7396)))
                       .pressed(gui::StyleRefinement().bg(gui::rgb(0x37434F)))
                       .on_click(cx.listener([](Counter& c, const gui::ClickEvent&, gui::Window&,
                                                gui::Context<Counter>& cx) { ++c.count; cx.notify(); }))
                       .child("加一"));
    }
};

TEST(Guide, CounterExampleCountsClicks) {
    auto& app = gui_test::app();
    auto counter = app.create<Counter>([](gui::Context<Counter>&) { return Counter{}; });
    // The root view wraps the same entity handle the test keeps, which is why counter.read() below
    // sees what clicks in the window did.
    auto window = app.open_window({.title = "示例"}, [&](gui::Window&, gui::App&) { return gui::AnyView(counter); });
    ASSERT_TRUE(window);
    gui::Window& w = *window->get();
    // The click goes to an element by its id, so a frame with "plus" in it is drawn first.
    w.draw_now();
    ASSERT_TRUE(w.simulate_click("plus"));
    ASSERT_TRUE(w.simulate_click("plus"));
    EXPECT_EQ(counter.read().count, 2);
    // A closed window lets go of its views once the close has been handled.
    auto weak = counter.downgrade();
    w.close();
    // The test's own strong handle has to go too, or the entity would outlive the window and the
    // weak handle would never report it released.
    counter = {};
    EXPECT_TRUE(app.run_until([&] { return weak.is_released(); }, std::chrono::seconds(2)));
}

}  // namespace
