#pragma once
// Command-line modes: every flag is a whole argument matched byte for byte.
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace shell {

inline constexpr std::string_view UPDATE_SMOKE = "--windows-update-smoke";
inline constexpr std::string_view RUNTIME_SMOKE = "--windows-runtime-smoke";

// True when any argument, the program path included, equals `flag` exactly.
bool has_flag(std::span<const std::string> args, std::string_view flag);
// A self-test run ("--…-smoke"): the call's test credentials are allowed.
bool is_test_mode(std::span<const std::string> args);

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

ViewFlags view_flags(std::span<const std::string> args);

// A headless service self-test run chosen by a flag; it prints its own success lines.
struct HeadlessRun {
    std::string_view flag;
    std::string_view failure_prefix;  // e.g. "CONTROL_SMOKE_FAILED: "
    core::Status (*run)();
};

// The first run of `runs`, in table order, whose flag is present; null when none is.
const HeadlessRun* select_headless(std::span<const std::string> args, std::span<const HeadlessRun> runs);

}  // namespace shell
