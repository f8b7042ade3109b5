// A web page on the board, on a desktop with a window manager: no top-level window of
// its own, and it never takes the keyboard from the focused field.
#include "scene/board.hpp"
#include "scene/media/media_session.hpp"
#include "session.hpp"
#include "workspace/input/text_input.hpp"
#include "yalo_native.h"

namespace {

using namespace desktop_test;

TEST(DesktopWeb, AWebPageOnTheBoardIsNoWindowOfItsOwnAndNeverTakesTheKeyboard) {
    setenv("YALO_WEB_SCENE_TEST", "1", 1);
    auto media = app().create<scene::media::MediaSession>(
        [](gui::Context<scene::media::MediaSession>& cx) { return scene::media::MediaSession::create(cx); });
    auto board = app().create<scene::Board>([&](gui::Context<scene::Board>& cx) { return scene::Board::create(media, cx); });
    auto field = workspace::input::TextInput::create(app(), "聊天", "", false, false);
    auto main = open_main(
        [board, field](gui::Window&) {
            return gui::AnyView::to_any(gui::div()
                                            .size_full()
                                            .flex_col()
                                            .child(gui::div().h(gui::px(40)).w(gui::px(300)).child(field))
                                            .child(gui::div().flex_1().child(board)));
        },
        gui::Bounds{{100, 80}, {1100, 760}});
    // Focus is given once, here. No later step gives it back, so a page that takes the keyboard
    // makes the next key check fail.
    main->window().focus(field.read().focus_handle);
    auto draw = [&] { main->window().draw_now(); };

    std::string typed;
    // After each step: only the main window is managed, it is the active one, and a key
    // typed reaches the chat field.
    auto key_reaches_the_field = [&](const std::string& step) {
        SCOPED_TRACE(step);
        // Compares the whole list, so an extra managed window fails even though the main one is
        // there.
        EXPECT_EQ(desktop().clients(), std::vector<unsigned long>{main->x_id()}) << "no other top-level window";
        EXPECT_EQ(desktop().active(), std::optional(main->x_id()));
        // The next letter by the number typed so far: "a", "b", "c", then "d" in the four calls.
        // The field must hold the whole run, "abcd" at the end, so a key lost or doubled in one
        // step also fails the later ones.
        const std::string key = std::string(1, static_cast<char>('a' + typed.size()));
        type_key(key);
        typed += key;
        // xdotool has finished by now, but the application sees the key only when its event loop
        // runs, hence the polling.
        EXPECT_TRUE(run_until([&] {
            draw();
            return std::string(field.read().value()) == typed;
        })) << "the field holds \"" << field.read().value() << "\"";
    };

    // The baseline: with no page yet, the field must already receive keys, so a later failure
    // points to the page.
    key_reaches_the_field("before");
    scene::Id page;
    board.update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
        page = b.add_object(scene::Content::Web{yalo_web_fixture_address(), scene::Id::random()}, "网页", 320, 240,
                            scene::Vec2{40, 40}, cx);
    });
    draw();
    // Checked before waiting for the load, since a page could take the focus on insertion as well
    // as on loading.
    key_reaches_the_field("inserted");
    ASSERT_TRUE(run_until([&] {
        draw();
        return board.read().web_idle();
    }, 30s)) << "the page loaded";
    key_reaches_the_field("loaded");
    board.update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
        // delete_selection works on the selection, so the page's id, kept from the insertion, is
        // selected first.
        b.model.selection = page;
        b.delete_selection(cx);
    });
    // The last key is typed only once the board holds no web view, so it tests the state after
    // removal.
    ASSERT_TRUE(run_until([&] {
        draw();
        return board.read().web_views.empty();
    }));
    key_reaches_the_field("removed");
}

}  // namespace
