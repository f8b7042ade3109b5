#pragma once
// The run's modes: what the process entry read from its arguments, handed down to the
// windows and the self-tests. Only the app shell (src/app/modes.hpp) reads arguments.
#include <string_view>

#include "core/result.hpp"

namespace shell {

inline constexpr std::string_view UPDATE_SMOKE = "--windows-update-smoke";
inline constexpr std::string_view RUNTIME_SMOKE = "--windows-runtime-smoke";

// The eight view flags handed to the UI start, one byte each, in this order.
struct ViewFlags {
    bool smoke = false;
    bool ui_smoke = false;
    bool studio = false;
    bool scene_smoke = false;
    bool scene_rtc_smoke = false;
    bool video_object_smoke = false;
    bool rtc_smoke = false;
    bool embed_smoke = false;

    bool operator==(const ViewFlags&) const = default;
};
static_assert(sizeof(ViewFlags) == 8);

// Everything a run's arguments decide beyond the headless runs.
struct Modes {
    ViewFlags view;
    // "--demo-ui": the demo workbench, unless a board self-test or the studio outranks it.
    bool demo_ui = false;
    // A self-test run: an argument after the program path starts with "--" and ends
    // with "-smoke". The call's test credentials are allowed.
    bool self_test = false;
    // No argument after the program path ends with "-smoke" or equals "--demo-ui" or
    // "--studio": the application menu and the updater are installed.
    bool plain_product_use = true;
    // The workbench's self-tests, each by its flag.
    bool login_ui_smoke = false;         // "--login-ui-smoke"
    bool product_ui_smoke = false;       // "--product-ui-smoke"
    bool classroom_media_smoke = false;  // "--classroom-media-smoke"

    bool operator==(const Modes&) const = default;
};

// A headless service self-test run chosen by a flag; it prints its own success lines.
struct HeadlessRun {
    std::string_view flag;
    std::string_view failure_prefix;  // e.g. "CONTROL_SMOKE_FAILED: "
    core::Status (*run)();
};

}  // namespace shell
