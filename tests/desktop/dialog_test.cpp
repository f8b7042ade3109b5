// The upload's file dialog on a desktop with a window manager: a modal dialog of the
// main window (not of a hidden helper window), centred over it, its columns whole.
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QHeaderView>
#include <QTreeView>

#include "session.hpp"

namespace {

using namespace desktop_test;

// Counts the button presses the X server delivers to the application, before Qt decides
// whether a window may have them: the witness that a blocked click was really handled.
struct PressWitness : QAbstractNativeEventFilter {
    int presses = 0;
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        auto* event = static_cast<const xcb_generic_event_t*>(message);
        const auto kind = event->response_type & 0x7F;
        if (kind == XCB_BUTTON_PRESS) ++presses;
        // Qt takes the pointer through XInput 2: a generic event whose type is XI_ButtonPress (4).
        if (kind == XCB_GE_GENERIC && reinterpret_cast<const xcb_ge_generic_event_t*>(event)->event_type == 4) ++presses;
        return false;
    }
};

TEST(DesktopDialog, TheFileDialogIsAModalDialogOfTheMainWindowCentredOverIt) {
    int clicks = 0;
    auto main = open_main(
        [&clicks](gui::Window&) {
            return gui::AnyView::to_any(gui::div().id("main").size_full().bg(gui::rgb(0xF4F6F8)).on_mouse_down(
                gui::MouseButton::Left, [&clicks](const gui::MouseDownEvent&, gui::Window&, gui::App&) { ++clicks; }));
        },
        gui::Bounds{{120, 90}, {1100, 760}});
    std::optional<gui::PathPromptAnswer> answer;
    auto prompt = [](gui::App& a, std::optional<gui::PathPromptAnswer>& out) -> gui::Task<> {
        gui::PathPromptOptions options;
        options.prompt = "选择素材";
        out = co_await a.prompt_for_paths(options);
    };
    gui::spawn(prompt(app(), answer)).detach();
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(run_until([&] { return (dialog = open_file_dialog()) != nullptr && dialog->isActiveWindow(); }))
        << "the dialog opened and took the focus";
    const auto dialog_id = static_cast<unsigned long>(dialog->winId());
    ASSERT_TRUE(until([&] {
        app().run_for(10ms);
        auto c = desktop().clients();
        return std::find(c.begin(), c.end(), dialog_id) != c.end();
    }));

    // The window manager sees a modal dialog of the main window, not of a hidden helper.
    auto transient = desktop().property(dialog_id, "WM_TRANSIENT_FOR");
    auto at = transient.find("0x");
    ASSERT_NE(at, std::string::npos) << transient;
    EXPECT_EQ(std::stoul(transient.substr(at), nullptr, 16), main->x_id()) << transient;
    EXPECT_NE(desktop().property(dialog_id, "_NET_WM_STATE").find("_NET_WM_STATE_MODAL"), std::string::npos);

    // Centred over the main window.
    auto d = desktop().frame(dialog_id), m = desktop().frame(main->x_id());
    ASSERT_TRUE(d && m);
    EXPECT_NEAR(d->x + d->width / 2, m->x + m->width / 2, 24);
    EXPECT_NEAR(d->y + d->height / 2, m->y + m->height / 2, 24);

    // The file list's columns are whole at the opening size.
    auto* view = dialog->findChild<QTreeView*>();
    ASSERT_NE(view, nullptr) << "the dialog shows its files in a detail view";
    ASSERT_TRUE(run_until([&] { return view->isVisible() && view->viewport()->width() > 0; }));
    auto* header = view->header();
    int end = 0;
    for (int i = 0; i < header->count(); ++i)
        if (!header->isSectionHidden(i)) end = std::max(end, header->sectionViewportPosition(i) + header->sectionSize(i));
    EXPECT_GT(end, 0) << "the view shows columns";
    EXPECT_LE(end, view->viewport()->width()) << "no column cut off";

    // A click on the main window beside the dialog does nothing while it is open; once it
    // is closed, the next click lands.
    PressWitness witness;
    QCoreApplication::instance()->installNativeEventFilter(&witness);
    click_at(m->x + 40, m->y + m->height - 40);
    EXPECT_TRUE(run_until([&] { return witness.presses >= 1; })) << "the press reached the application";
    // Delivery to the window follows the press within the same pass; a short extra pass
    // with the dialog still open covers any event Qt posts on the way.
    app().run_for(yalo::test::scaled_wait(200ms));
    QCoreApplication::instance()->removeNativeEventFilter(&witness);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(clicks, 0) << "the click while the dialog was open reached the main window";
    dialog->reject();
    ASSERT_TRUE(run_until([&] { return answer.has_value(); }));
    click_at(m->x + 40, m->y + m->height - 40);
    ASSERT_TRUE(run_until([&] { return clicks >= 1; })) << "the click after the dialog";
    EXPECT_EQ(clicks, 1) << "the click while the dialog was open reached the main window";
}

}  // namespace
