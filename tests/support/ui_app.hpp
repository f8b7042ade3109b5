#pragma once
// The one application of a UI test program, made on first use as the process entry makes
// it: the embedded assets, and the text-input keys bound.
#include <string>

#include "gui/app.hpp"
#include "shell/embedded_assets.hpp"
#include "workspace/input/actions.hpp"

namespace test_support {

inline gui::App*& ui_app_instance() {
    static gui::App* instance = nullptr;
    return instance;
}
inline gui::App& ui_app(const char* program) {
    static int argc = 1;
    static std::string name = program;
    static char* argv[] = {name.data(), nullptr};
    gui::App*& instance = ui_app_instance();
    if (!instance) {
        instance = new gui::App(argc, argv, gui::AssetSource::of<shell::EmbeddedAssets>());
        workspace::input::bind_keys(*instance);
    }
    return *instance;
}

}  // namespace test_support
