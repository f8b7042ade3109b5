/*
 * Brings a test to an open, idle material library by the path a user takes, then offers the
 * gestures and waits to work it. Construction starts the service, opens a window on its URL, signs
 * in, makes a course when there is no sample, and clicks through to the library. Positions come
 * from the last drawn frame, so the helpers draw before they look an element up and again after
 * they act. Waiting means running the app's loop until the view's busy flag falls. The free
 * functions supply generated pictures and PDFs and the path of a video.
 */
#include "fixture.hpp"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "control/auth/platform.hpp"
#include "support/pdf_pages.hpp"
#include "support/product_app.hpp"
#include "support/ui_app_end.hpp"
#include "shell/embedded_assets.hpp"
#include "workspace/input/actions.hpp"
#include "yalo_credential.h"

namespace library_test {

namespace {
struct AppEnvironment : ::testing::Environment {
    void SetUp() override { app(); }
};
// Registered while statics are initialised, so it is in place before the tests run. googletest
// owns the object and deletes it.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);
}  // namespace

gui::App& app() { return test_support::product_app("test_library"); }

Library::Library(gui::Size size) : service({"--sample"}) { start(true, size); }

Library::Library(Empty, gui::Size size) : service(std::vector<std::string>{}) { start(false, size); }

void Library::start(bool sample, gui::Size size) {
    auto opened = test_support::open_product_window(app(), service.url(), size, "library");
    root = opened.root;
    // Throwing ends the constructor. A fatal assertion would merely return from here and hand the
    // test a half-built library.
    if (!opened.handle) throw std::runtime_error("no window");
    handle = *opened.handle;
    app().run_until([&] { return !root.read().busy; }, std::chrono::seconds(20));
    root.update([](workspace::product::ProductRoot& p, gui::Context<workspace::product::ProductRoot>& cx) {
        p.sign_in(std::string("teacher"), cx);
    });
    // Lets the work that sign_in queued get its turn before busy is looked at.
    app().run_for(std::chrono::milliseconds(1));
    app().run_until([&] { return !root.read().busy; }, std::chrono::seconds(20));
    if (!sample) {
        draw();
        EXPECT_TRUE(window().simulate_click("courses"));
        draw();
        workspace::input::TextInput::set_text(root.read().fields.course_title_input, "素材课");
        draw();
        EXPECT_TRUE(window().simulate_click("create-course"));
        app().run_for(std::chrono::milliseconds(1));
        app().run_until([&] { return !root.read().busy; }, std::chrono::seconds(20));
    }
    const auto& overview = root.read().overview;
    // This also catches a wait above that ran out, as its result is not checked there. The page's
    // status goes into the message.
    if (!overview || overview->courses.empty()) throw std::runtime_error("no course: " + root.read().status);
    course_id = overview->courses.front().id;
    draw();
    EXPECT_TRUE(window().simulate_click("preparations"));
    draw();
    EXPECT_TRUE(window().simulate_click("prepare-" + course_id));
    draw();
    if (!root.read().library_view) throw std::runtime_error("the library did not open");
    // These checks come before wait_idle on purpose: once the loop has run, the loading state may
    // be gone.
    EXPECT_TRUE(state().busy) << "a new library starts reading at once";
    EXPECT_EQ(state().status, "正在读取课程素材…");
    EXPECT_FALSE(state().fields.preparation_title_input.read().is_enabled()) << "until the first load is applied";
    EXPECT_FALSE(state().fields.note_input.read().is_enabled()) << "until the first load is applied";
    wait_idle();
}

// The window may be closed already, then there is nothing to close. The service is the first
// member and so is destroyed last, after the window and the root handle.
Library::~Library() {
    if (auto* w = handle.get()) w->close();
    app().run_for(std::chrono::milliseconds(1));
}

void Library::wait_idle(std::chrono::seconds limit) {
    app().run_for(std::chrono::milliseconds(1));
    // A library that closed itself counts as idle. That test must come first, since state()
    // dereferences library_view.
    EXPECT_TRUE(app().run_until([&] { return !root.read().library_view || !state().busy; }, limit));
    draw();
}

bool Library::shows(std::string_view id) {
    draw();
    return window().element_bounds(id).has_value();
}

void Library::click(std::string_view id) {
    draw();
    // The card scrolls: what lies below its edge is scrolled to first, as a user would.
    window().scroll_into_view(id);
    // The scroll moved the element, so a new frame is needed for the click to land on it.
    draw();
    EXPECT_TRUE(window().simulate_click(id)) << id;
    draw();
}

// Replaces what the field holds: select all, delete, then one commit as from an input method,
// which also takes Chinese text. An empty text just clears the field.
void Library::type(const gui::Entity<workspace::input::TextInput>& field, const std::string& text) {
    draw();
    window().focus(field.read().focus_handle);
    draw();
    window().simulate_keystrokes("ctrl-a backspace");
    draw();
    if (!text.empty()) window().simulate_ime_commit(text);
    draw();
}

void Library::drag(std::string_view source, std::string_view target) {
    draw();
    auto from = window().element_bounds(source);
    auto to = window().element_bounds(target);
    ASSERT_TRUE(from && to) << source << " -> " << target;
    gui::Point start = from->center();
    gui::Point end = to->center();
    window().simulate_mouse_move(start);
    window().simulate_mouse_down(start);
    // The first move goes about 14 pixels with the button held, enough to begin the drag, and the
    // draw lets it appear before the pointer reaches the target.
    window().simulate_mouse_move({start.x + 10, start.y + 10}, gui::MouseButton::Left);
    draw();
    window().simulate_mouse_move(end, gui::MouseButton::Left);
    draw();
    window().simulate_mouse_up(end);
    draw();
}

// Notes the status before, during and after the wait. Repeats in a row count once, so A, A, B, A
// gives A, B, A. A text that comes and goes between two checks is not seen.
std::vector<std::string> Library::watch_statuses(const std::function<bool()>& done, std::chrono::seconds limit) {
    std::vector<std::string> seen;
    auto note = [&] {
        if (!root.read().library_view) return;
        const std::string& s = state().status;
        if (!s.empty() && (seen.empty() || seen.back() != s)) seen.push_back(s);
    };
    note();
    EXPECT_TRUE(app().run_until(
        [&] {
            note();
            return done();
        },
        limit));
    note();
    draw();
    return seen;
}

// The first asset of that name, or null. The pointer leads into the view's own list, so look it up
// again after a reload.
const control::Asset* Library::asset_named(std::string_view name) const {
    if (!state().library) return nullptr;
    for (const auto& a : state().library->assets)
        if (a.name == name) return &a;
    return nullptr;
}

// Writes a picture of the window when YALO_LIBRARY_SHOTS names a folder, and otherwise does
// nothing. A failed write does not fail the test.
void Library::save(const std::string& name) {
    if (const char* dir = std::getenv("YALO_LIBRARY_SHOTS")) {
        draw();
        (void)window().render_to_image().save_png(std::string(dir) + "/" + name + ".png");
    }
}

// The process id keeps test processes that run side by side out of each other's files.
std::filesystem::path temp_dir() {
    auto dir = std::filesystem::path(::testing::TempDir()) / ("library-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

std::string png_bytes(int width, int height) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        px[i] = 160;
        // Green follows the pixel's index and starts over after 200 pixels: pixel 199 gives 199,
        // pixel 200 gives 0.
        px[i + 1] = static_cast<std::uint8_t>((i / 4) % 200);
        px[i + 2] = 40;
        px[i + 3] = 255;
    }
    // save_png takes a path, so the bytes go through a file and are read back.
    auto path = temp_dir() / ("p" + std::to_string(width) + "x" + std::to_string(height) + ".png");
    auto saved = gui::Image::from_bgra(width, height, std::move(px)).save_png(path.string());
    EXPECT_TRUE(saved.has_value());
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::filesystem::path write_png(const std::string& name, int width, int height) {
    auto path = temp_dir() / name;
    std::ofstream(path, std::ios::binary) << png_bytes(width, height);
    return path;
}

std::string pdf_bytes(int pages) { return test_support::pdf_with_pages(pages); }

std::filesystem::path write_pdf(const std::string& name, int pages) {
    auto path = temp_dir() / name;
    std::ofstream(path, std::ios::binary) << pdf_bytes(pages);
    return path;
}

std::filesystem::path test_video() { return std::filesystem::path(YALO_SOURCE_DIR) / "assets" / "video-test.mp4"; }

}  // namespace library_test
