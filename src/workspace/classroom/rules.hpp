#pragma once
// The classroom view's pure rules: its three menus and Escape, the texts of the
// footer, the object bar and the call strip, the floating positions and the targets
// of the view's zoom and video seeks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nlohmann/json.hpp"
#include "scene/geometry.hpp"
#include "scene/media/camera_health.hpp"

namespace workspace::classroom {

// The reading menu, the imports menu and the drawer: at most one opened by its own
// control at a time, except that the drawer leaves the reading menu as it is.
struct Menus {
    bool reading_menu_open = false;
    bool imports_open = false;
    bool drawer_open = false;

    void toggle_reading_menu();
    void toggle_imports();
    void toggle_drawer();
    // True when a menu was open (all are closed then, and the key stops there).
    bool escape();
};

// What a local file pick asks for, and the dialog's prompt for it.
enum class ImportKind : std::uint8_t { Pdf = 0, Image = 1, Video = 2 };
std::string_view import_prompt(ImportKind kind);
// "PDF", "视频", "图片", "网页" for the sample kinds 0 to 3; empty for others.
std::string_view kind_label(std::uint8_t kind);

// "{:02}:{:02} / {:02}:{:02}" of position and duration; negative or not a number is 0 s.
std::string time_text(double position_s, double duration_s);
// "{:.0}%" of zoom × 100.
std::string zoom_text(float zoom);
// The view zoom factors of "zoom-in" and "zoom-out" (the board keeps its centre).
inline constexpr float ZOOM_IN = 1.15f;
inline constexpr float ZOOM_OUT = 0.86956525f;
// Seek targets of "−5s" and "+5s".
double seek_back_target(double position_s);
double seek_forward_target(double position_s, double duration_s);

// Where the object bar stands inside the board area (px); 12, 12 without a frame.
scene::Vec2 object_bar_position(std::optional<scene::Rect> frame, float zoom, scene::Vec2 pan, scene::Vec2 viewport);
float tool_column_top(float viewport_height);
float palette_top(float viewport_height);
bool strip_centred(float viewport_width, std::size_t tiles);

// Tooltips of the call strip's switches.
std::string_view mic_tooltip(bool audio_allowed, bool mic_on);
std::string_view camera_tooltip(bool video_allowed, bool camera_on);
// "{problem} · {advice}" for the three camera problems, none otherwise.
std::optional<std::string> camera_problem_text(scene::media::CameraHealth health);

// The shared board's save state, as the status line reads it.
struct SaveState {
    bool write_failed = false;  // replica failed or ink save error
    bool pending = false;       // anything waits to be written
    bool ink_load_failed = false;
    bool images_failed = false;
};
struct StatusInputs {
    std::string test_call_error;
    std::optional<SaveState> shared;  // with a shared board attached
    std::string board_status;         // the free board's own text
    bool this_call = false;
    nlohmann::ordered_json media_error;  // null: none
    scene::media::CameraHealth camera{};
};
std::string status_line(const StatusInputs& in);

// The five pen colours of the palette, in order.
inline constexpr std::uint32_t PEN_COLOURS[] = {0xD36D61, 0x78A9CF, 0x9EC694, 0xE5CB72, 0xE5E7E1};

}  // namespace workspace::classroom
