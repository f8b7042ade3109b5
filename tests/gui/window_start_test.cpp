// Application start: titles, the plain-product rule, and the real executable opening
// its window offscreen and passing the font check.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <string>

#include "app/modes.hpp"
#include "app/window_root.hpp"
#include "fixture.hpp"
#include "support/executable.hpp"
#include "updater/menu.hpp"

namespace {

// Default flags give the product title with its version in it, so a version change has to reach
// this string too. With studio set the whole title is another one and carries no version.
TEST(WindowStart, TitleFollowsTheStudioFlagAlone) {
    shell::ViewFlags product;
    EXPECT_EQ(app::window_title(product), "quenbrook · 澜禾中文 0.23.0");
    shell::ViewFlags board;
    board.scene_smoke = true;
    board.studio = true;
    EXPECT_EQ(app::window_title(board), "quenbrook · 原生媒体实验室");
}

// The first argument is skipped, so a lone "--studio" still counts as plain use. A flag that is
// known by its ending, such as "--anything-smoke", ends plain use, while "--smoke=1" does not.
TEST(WindowStart, MenuAndUpdaterOnlyInPlainProductUse) {
    struct Case {
        std::vector<std::string> args;
        bool plain;
    };
    std::vector<Case> cases = {
        {{"yalo"}, true},
        {{"yalo", "--demo-ui"}, false},
        {{"yalo", "--studio"}, false},
        {{"yalo", "--anything-smoke"}, false},
        {{"yalo", "--login-ui-smoke"}, false},
        {{"--studio"}, true},  // the program path is never taken for a flag
        {{"yalo", "--smoke=1"}, true},
    };
    // args.back() labels a failing case, so each case needs at least one argument.
    for (const auto& c : cases) EXPECT_EQ(app::read_modes(c.args).plain_product_use, c.plain) << c.args.back();
}

TEST(WindowStart, UpdaterMenuHasTheCheckAndQuitItems) {
    auto& app = gui_test::app();
    updater::install_menu(app);
    ASSERT_EQ(app.menus().size(), 1u);
    const auto& menu = app.menus()[0];
    EXPECT_EQ(menu.name, "quenbrook · 澜禾中文");
    ASSERT_EQ(menu.items.size(), 3u);
    EXPECT_EQ(menu.items[0].name, "检查更新…");
    EXPECT_EQ(menu.items[2].name, "退出 quenbrook · 澜禾中文");
    // The application is shared by the tests of this process, so the menu is taken away again.
    // This comes after the last use of `menu`, which refers into the application's list.
    app.set_menus({});
    updater::cleanup_on_quit(app);
}

TEST(WindowStart, SystemFontsPassTheCheck) {
    gui_test::app();  // the font database needs the application
    EXPECT_EQ(app::check_fonts(), "");
}

// The limits lie between neighbouring cases: 10 families fail and 11 pass, 3 glyphs fail and 4
// pass. The glyph count comes from a callback, so shaping can be left out when the families
// already fail.
TEST(WindowStart, FontCheckLimits) {
    struct Case {
        std::size_t families, glyphs;
        std::string failure;
        bool shaped;
    };
    const std::vector<Case> cases = {
        {10, 7, "native font backend missing", false},
        {0, 7, "native font backend missing", false},
        {11, 3, "no real glyphs shaped", true},
        {11, 4, "", true},
        {11, 7, "", true},
    };
    for (const auto& c : cases) {
        bool shaped = false;
        EXPECT_EQ(app::font_check_failure(c.families, [&] { shaped = true; return c.glyphs; }), c.failure)
            << c.families << " families, " << c.glyphs << " glyph ids";
        EXPECT_EQ(shaped, c.shaped) << "the probe is shaped only once the families pass";
    }
}

// Starts the executable offscreen and reads its standard error until `line` shows.
bool executable_prints(const std::vector<std::string>& args, const std::string& line, std::string& seen) {
    auto child = test_support::start_offscreen(args);
    if (child.pid < 0) return false;
    bool found = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buf[4096];
    while (!found && std::chrono::steady_clock::now() < deadline) {
        // The short wait of 200 ms lets the loop look at the deadline again while the child prints
        // nothing. A timeout and an interrupted poll both just go round once more.
        pollfd p{child.error_fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        ssize_t n = read(child.error_fd, buf, sizeof buf);
        // End of stream or a read error ends the wait early, with `found` still false.
        if (n <= 0) break;
        seen.append(buf, std::size_t(n));
        // The whole collected text is searched, because one read may end in the middle of the
        // line.
        found = seen.find(line) != std::string::npos;
    }
    // The child keeps running after the line is printed, so it is told to stop and then reaped
    // before its remaining resources are given back.
    kill(child.pid, SIGTERM);
    int status = 0;
    waitpid(child.pid, &status, 0);
    test_support::finish_offscreen(child);
    return found;
}

TEST(WindowStart, ExecutableOpensItsWindowAndReportsTheFonts) {
    std::string seen;
    // The newline is part of the expected text, so the complete line must have arrived. The search
    // for "fatal" below covers what was read up to that moment.
    EXPECT_TRUE(executable_prints({}, "TEXT_SHAPE_OK: native Latin and Chinese glyphs available\n", seen)) << seen;
    EXPECT_EQ(seen.find("fatal"), std::string::npos) << seen;
}

}  // namespace

namespace {

// The system dialogs that Qt draws itself (file choosers, message boxes) follow the
// interface's language.
TEST(PlatformTexts, QtDialogsSpeakTheInterfaceLanguage) {
    gui_test::app();
    // The unknown locale has to be tried first: once zh_CN is installed, "Cancel" is translated
    // and the untranslated state can't be seen any more.
    EXPECT_FALSE(gui_test::app().use_platform_texts("xx_XX")) << "no catalogue, nothing installed";
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), "Cancel");
    ASSERT_TRUE(gui_test::app().use_platform_texts("zh_CN"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), "取消");
    // Here a difference from the source text is enough, so the test does not depend on the
    // catalogue's exact wording.
    EXPECT_NE(QCoreApplication::translate("QFileDialog", "Look in:").toStdString(), "Look in:");
}

}  // namespace
