#pragma once
// The application of a test program that drives the product's views, set up as the
// process entry sets it (the keyring and the browser of the native layer), and the
// workbench opened in a window of its own against a stand-in service.
#include <ctime>
#include <optional>
#include <string>

#include "control/auth/platform.hpp"
#include "support/ui_app.hpp"
#include "workspace/input/forms.hpp"
#include "workspace/product/product_root.hpp"
#include "yalo_credential.h"

namespace test_support {

inline gui::App& product_app(const char* program) {
    static gui::App& instance = [program]() -> gui::App& {
        auto& a = ui_app(program);
        control::auth::set_platform({&yalo_credential, &yalo_open_url});
        return a;
    }();
    return instance;
}

struct ProductWindow {
    gui::Entity<workspace::product::ProductRoot> root;
    std::optional<gui::WindowHandle> handle;  // none when the window could not open
};

// The workbench for the service at `service_url`, connecting at once, in a window.
inline ProductWindow open_product_window(gui::App& app, const std::string& service_url, gui::Size size,
                                         const char* title) {
    ProductWindow out;
    auto fields = workspace::input::WorkbenchFields::create(app, service_url, std::time(nullptr));
    out.root = workspace::product::ProductRoot::open(app, fields, true);
    gui::WindowOptions options;
    options.bounds = gui::Bounds{{0, 0}, size};
    options.title = title;
    auto r = out.root;
    if (auto opened = app.open_window(options, [r](gui::Window&, gui::App&) { return gui::AnyView(r); }))
        out.handle = *opened;
    return out;
}

}  // namespace test_support
