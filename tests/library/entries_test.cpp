// The list entries other views place, drawn in a view of their own: ids, labels, the
// values their handlers receive, the material card's drag, and the swatch ring.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "workspace/library/drags.hpp"
#include "workspace/library/entries.hpp"
#include "workspace/ui/swatch.hpp"

namespace {

using namespace workspace::library;

// What a card carries in this test: the label is drawn and given to the dragged asset, while the
// number shows in the log which entry a handler received.
struct Entry {
    std::string label;
    int number = 0;
};

// A view that draws three rows and records what its handlers get. The handlers change the panel
// they are passed, so the test can read the outcome from pen and log afterwards.
struct Panel {
    std::vector<control::Summary> preparations;
    std::vector<Entry> items;
    // This colour is not in the palette drawn below, so at first no swatch equals the pen.
    std::uint32_t pen = 0xDF8A72;
    std::vector<std::string> log;
    gui::Div render(gui::Window&, gui::Context<Panel>& cx) {
        gui::Div root = gui::div().flex().flex_col().gap(gui::px(8)).p(gui::px(8)).bg(gui::rgb(0x1B2633));
        gui::Div preps = gui::div().flex().flex_row().gap(gui::px(8));
        for (std::size_t i = 0; i < preparations.size(); ++i)
            preps.child(preparation_button(i, preparations[i], cx,
                                           [](Panel& p, std::string id, gui::Window&, gui::Context<Panel>&) {
                                               p.log.push_back("pin " + id);
                                           }));
        gui::Div cards = gui::div().flex().flex_row().gap(gui::px(8));
        for (std::size_t i = 0; i < items.size(); ++i)
            cards.child(material_card<Panel, Entry>(
                i, items[i].label, items[i], cx,
                [](Panel& p, const Entry& e, gui::Window&, gui::Context<Panel>&) {
                    p.log.push_back("insert " + std::to_string(e.number));
                },
                [](const Entry& e, gui::Window&, gui::App& app) {
                    // The builder for what follows the pointer. It gets the entry itself, and of
                    // the asset it makes just the name is filled in.
                    return gui::AnyView(app.create<AssetDrag>([&](gui::Context<AssetDrag>&) {
                        control::Asset a;
                        a.name = e.label;
                        return AssetDrag{a};
                    }));
                }));
        gui::Div swatches = gui::div().flex().flex_row().gap(gui::px(8));
        const std::uint32_t palette[] = {0xD36D61, 0x78A9CF, 0x9EC694, 0xE5CB72, 0xE5E7E1};
        for (std::size_t i = 0; i < 5; ++i)
            swatches.child(workspace::ui::pen_colour_swatch(i, palette[i], pen, cx,
                                             [](Panel& p, std::uint32_t c, gui::Window&, gui::Context<Panel>&) {
                                                 p.pen = c;
                                                 p.log.push_back("colour");
                                             }));
        cards.on_drop<Entry>([](const Entry&, gui::Window&, gui::App&) {});
        // The order of the children is the order from top to bottom: preparations, cards,
        // swatches.
        return std::move(root).child(std::move(preps)).child(std::move(cards)).child(std::move(swatches));
    }
};

TEST(LibraryEntries, BuildersDrawAndCallBack) {
    auto& app = library_test::app();
    auto panel = app.create<Panel>([](gui::Context<Panel>&) {
        Panel p;
        control::Summary a{"prep-a", "第一课", "2", 3};
        control::Summary b{"prep-b", "第一课", "5", 0};
        p.preparations = {a, b};
        // The first label is far longer than a card is wide, and that card is still expected to
        // measure 144 by 108. The numbers differ from the indices, so a handler given the index
        // would log 0 and not 7.
        p.items = {{"一个很长很长很长很长很长很长很长的素材名称", 7}, {"短", 8}};
        return p;
    });
    gui::WindowOptions options;
    options.bounds = gui::Bounds{{0, 0}, {700, 300}};
    auto window = app.open_window(options, [panel](gui::Window&, gui::App&) { return gui::AnyView(panel); });
    ASSERT_TRUE(window);
    gui::Window& w = *window->get();
    w.draw_now();

    for (const char* id : {"cloud-prep#0", "cloud-prep#1", "cloud-item#0", "cloud-item#1", "color#0", "color#4"})
        EXPECT_TRUE(w.element_bounds(id)) << id;
    auto card = w.element_bounds("cloud-item#0");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->size.width, 144);
    EXPECT_EQ(card->size.height, 108);
    EXPECT_EQ(w.element_bounds("color#2")->size.width, 21);

    // The second preparation and the first item are clicked, so a mixed-up index would show in the
    // log.
    EXPECT_TRUE(w.simulate_click("cloud-prep#1"));
    EXPECT_TRUE(w.simulate_click("cloud-item#0"));
    w.draw_now();
    // No swatch ringed for the board's first pen colour; then the clicked one is.
    auto ring_at = [&](const char* id) {
        w.draw_now();
        auto b = *w.element_bounds(id);
        // Ten pixels in is about the middle of a swatch 21 wide, and one pixel down lies on its
        // top edge, where the ring runs. The fill further down would not show it.
        return w.render_to_image().pixel(int(b.left() + 10), int(b.top() + 1));
    };
    const gui::Rgba white{255, 255, 255, 255};
    EXPECT_NE(ring_at("color#1"), white);
    EXPECT_TRUE(w.simulate_click("color#1"));
    w.simulate_pointer_leave();  // the hover ring is the accent
    EXPECT_EQ(ring_at("color#1"), white);
    EXPECT_NE(ring_at("color#0"), white);
    EXPECT_EQ(panel.read().pen, 0x78A9CFu);
    // Comparing the whole log also proves that no handler ran twice, ran out of order or ran from
    // a draw.
    EXPECT_EQ(panel.read().log, (std::vector<std::string>{"pin prep-b", "insert 7", "colour"}));
    w.close();
}

}  // namespace
