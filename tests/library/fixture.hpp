#pragma once
// The material library opened through the workbench in an offscreen window, against
// the stand-in service with its sample course; plus test files of every kind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gui/gui.hpp"
#include "support/stand_in.hpp"
#include "workspace/library/library_view.hpp"
#include "workspace/product/product_root.hpp"

namespace library_test {

using workspace::library::LibraryView;

gui::App& app();

struct Library {
    yalo::test::StandIn service;
    gui::Entity<workspace::product::ProductRoot> root;
    gui::WindowHandle handle;
    std::string course_id;

    // Signs in as the sample teacher and opens the sample course's library with the
    // preparation page's "打开备课", then waits for its first load.
    explicit Library(gui::Size size = {1400, 1000});
    // Without the sample: an empty course made through the courses page first.
    struct Empty {};
    explicit Library(Empty, gui::Size size = {1400, 1000});
    ~Library();

    gui::Window& window() const { return *handle.get(); }
    gui::Entity<LibraryView> view() const { return *root.read().library_view; }
    const LibraryView& state() const { return view().read(); }

    // Runs the UI until no library task runs, then draws.
    void wait_idle(std::chrono::seconds limit = std::chrono::seconds(30));
    void draw() { window().draw_now(); }
    bool shows(std::string_view id);
    void click(std::string_view id);
    // Focus the element's window, then the key goes through the window's key dispatch.
    void type(const gui::Entity<workspace::input::TextInput>& field, const std::string& text);
    // A press, a move past the drag distance and a release over `target`.
    void drag(std::string_view source, std::string_view target);
    // Runs the UI until `done`, taking note of every status text the page showed.
    std::vector<std::string> watch_statuses(const std::function<bool()>& done, std::chrono::seconds limit);
    const control::Asset* asset_named(std::string_view name) const;
    void save(const std::string& name);
    // Runs f(LibraryView&, Context&) inside an update of the view.
    template <class F>
    decltype(auto) with(F&& f) {
        return view().update(std::forward<F>(f));
    }

private:
    void start(bool sample, gui::Size size);
};

// Files under the test's own temporary folder.
std::filesystem::path temp_dir();
std::filesystem::path write_png(const std::string& name, int width, int height);
std::filesystem::path write_pdf(const std::string& name, int pages);
std::string pdf_bytes(int pages);
std::string png_bytes(int width, int height);
std::filesystem::path test_video();

}  // namespace library_test
