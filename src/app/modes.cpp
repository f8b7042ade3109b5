/*
 * Turns the argument list into the shell's mode flags by comparing whole strings, and picks a
 * headless run from a table in the same way. read_modes takes the view flags from view_flags and
 * adds modes of its own. has_flag searches whatever span it is given, while self_test and
 * plain_product_use are worked out from the arguments after the program path.
 */
#include "app/modes.hpp"

#include <algorithm>

namespace app {

namespace {

// Whether `flag` is among the arguments after the program path.
bool given(std::span<const std::string> args, std::string_view flag) {
    // The size test comes first because subspan(1) on an empty span is undefined behaviour.
    return args.size() > 1 && has_flag(args.subspan(1), flag);
}

}  // namespace

bool has_flag(std::span<const std::string> args, std::string_view flag) {
    return std::ranges::any_of(args, [&](const std::string& arg) { return arg == flag; });
}

shell::ViewFlags view_flags(std::span<const std::string> args) {
    shell::ViewFlags flags;
    flags.smoke = has_flag(args, "--smoke");
    flags.ui_smoke = has_flag(args, "--ui-smoke");
    flags.rtc_smoke = has_flag(args, "--rtc-smoke");
    flags.embed_smoke = has_flag(args, "--embed-smoke");
    // Three of the self-tests imply the studio, so `--rtc-smoke` alone sets this too; `--ui-smoke`
    // does not.
    flags.studio = flags.smoke || flags.rtc_smoke || flags.embed_smoke || has_flag(args, "--studio");
    flags.scene_smoke = has_flag(args, "--scene-smoke");
    flags.scene_rtc_smoke = has_flag(args, "--scene-rtc-smoke");
    flags.video_object_smoke = has_flag(args, "--video-object-smoke");
    return flags;
}

shell::Modes read_modes(std::span<const std::string> args) {
    shell::Modes modes;
    modes.view = view_flags(args);
    modes.demo_ui = has_flag(args, "--demo-ui");
    // Needs both the dashes and the ending: `--scene-smoke` sets it, while a bare `x-smoke` leaves
    // it false yet still clears plain_product_use below.
    modes.self_test = args.size() > 1 && std::ranges::any_of(args.subspan(1), [](const std::string& arg) {
                          return arg.starts_with("--") && arg.ends_with("-smoke");
                      });
    // Any argument ending in "-smoke", a flag or not, keeps the menu and updater away.
    const bool smoke_like = args.size() > 1 && std::ranges::any_of(args.subspan(1), [](const std::string& arg) {
                                return arg.ends_with("-smoke");
                            });
    modes.plain_product_use = !smoke_like && !given(args, "--demo-ui") && !given(args, "--studio");
    modes.login_ui_smoke = has_flag(args, "--login-ui-smoke");
    modes.product_ui_smoke = has_flag(args, "--product-ui-smoke");
    modes.classroom_media_smoke = has_flag(args, "--classroom-media-smoke");
    return modes;
}

const shell::HeadlessRun* select_headless(std::span<const std::string> args,
                                          std::span<const shell::HeadlessRun> runs) {
    // The result points into the caller's table, so it is valid only as long as that table is.
    for (const auto& run : runs)
        if (has_flag(args, run.flag)) return &run;
    return nullptr;
}

}  // namespace app
