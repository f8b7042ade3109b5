/*
 * Turns the argument list into mode flags and picks the headless run to start. Flags match whole
 * arguments exactly, except in is_test_mode, which goes by prefix and suffix.
 */
#include "shell/modes.hpp"

#include <algorithm>

namespace shell {

bool has_flag(std::span<const std::string> args, std::string_view flag) {
    return std::ranges::any_of(args, [&](const std::string& arg) { return arg == flag; });
}

// The prefix and suffix may overlap: "--smoke" counts, as does "--ui-smoke", while "-smoke" does
// not.
bool is_test_mode(std::span<const std::string> args) {
    return std::ranges::any_of(args, [](const std::string& arg) {
        return arg.starts_with("--") && arg.ends_with("-smoke");
    });
}

ViewFlags view_flags(std::span<const std::string> args) {
    ViewFlags flags;
    flags.smoke = has_flag(args, "--smoke");
    flags.ui_smoke = has_flag(args, "--ui-smoke");
    flags.rtc_smoke = has_flag(args, "--rtc-smoke");
    flags.embed_smoke = has_flag(args, "--embed-smoke");
    // Three of the self-tests run in the studio, so their flags switch it on without "--studio".
    flags.studio = flags.smoke || flags.rtc_smoke || flags.embed_smoke || has_flag(args, "--studio");
    flags.scene_smoke = has_flag(args, "--scene-smoke");
    flags.scene_rtc_smoke = has_flag(args, "--scene-rtc-smoke");
    flags.video_object_smoke = has_flag(args, "--video-object-smoke");
    return flags;
}

// With several flags given, the order of runs decides, not that of the arguments. The pointer
// leads into the caller's runs.
const HeadlessRun* select_headless(std::span<const std::string> args, std::span<const HeadlessRun> runs) {
    for (const auto& run : runs)
        if (has_flag(args, run.flag)) return &run;
    return nullptr;
}

}  // namespace shell
