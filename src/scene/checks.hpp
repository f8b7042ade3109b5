#pragma once
// Board self-test steps driven through the real board window: import, fit and
// reading checks, and the call checks. Each call runs one numbered step and reports
// whether the test has finished; a failed check is the error.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/result.hpp"
#include "gui/gui.hpp"
#include "scene/board.hpp"

// A failed check ends a step with its message.
#define BOARD_CHECK_OR(cond, text) \
    if (!(cond)) return ::core::fail(text)
#define BOARD_CHECK(cond) BOARD_CHECK_OR(cond, "check failed: " #cond)

namespace scene::checks {

struct ImportState {
    std::uint32_t step = 10;
    std::filesystem::path pdf_path;
    std::filesystem::path png_path;
    std::vector<Id> ids;
    std::uint64_t vector_baseline = 0;
};

struct RtcState {
    std::uint32_t step = 0;
    std::optional<Id> second;
    std::chrono::steady_clock::time_point step_start = std::chrono::steady_clock::now();
    std::uint64_t frame_baseline = 0;
    std::uint64_t audio_baseline = 0;
};

bool frames_equal(const std::vector<Rect>& a, const std::vector<Rect>& b, std::size_t count);

core::Result<bool> import_step(gui::Window& window, const gui::Entity<Board>& board, ImportState& state);
core::Result<bool> rtc_step(gui::Window& window, const gui::Entity<Board>& board, RtcState& state);
// What the call check waits for: the first of `keys`, in order, whose user is not the
// session's own and that has a picture; none when there is none yet.
std::optional<media::MediaKey> find_remote_stream(std::vector<media::MediaKey> keys, const media::MediaSession& session);

// "assets/video-test.mp4" in the build's folder of the executable, fixed when this is
// built, so a copied or moved program still finds the build's video.
std::string packaged_test_video();

// A stroke through the window's pointer: press at `a`, drag to `b`, release there.
void draw_stroke(gui::Window& window, Vec2 a, Vec2 b);

// The call status: "phase" as an unsigned integer (0 when missing or of another
// kind), the decoded-audio count when present.
std::uint64_t status_phase(const nlohmann::ordered_json& status);
std::optional<std::uint64_t> status_decoded_audio(const nlohmann::ordered_json& status);
// The call has left the room: its phase is 0 (a missing phase counts as 0).
bool call_left(const nlohmann::ordered_json& status);

}  // namespace scene::checks
