#pragma once
// The library's local preview of one video material: the native player on the cached
// copy of the video, its frames in a video area, a position line and three buttons.
// It starts paused at 0 and mutes once when the player is first ready.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/gui.hpp"
#include "workspace/ui/focus.hpp"
#include "scene/video.hpp"

namespace workspace::library_video {

class Preview {
public:
    // Declared before the player, so it outlives it: the player lets go of the file
    // before the last share deletes it (a file still open cannot be deleted everywhere).
    std::shared_ptr<const scene::video::CacheFile> file;
    std::unique_ptr<scene::video::Player> player;
    scene::video::VideoPlayerState state;
    std::optional<gui::Image> frame;
    std::string name;
    std::vector<std::uint8_t> frame_buffer;
    bool muted_on_ready = false;
    // Tab reaches the buttons.
    ui::ControlFocus controls;

    static Preview make(std::shared_ptr<const scene::video::CacheFile> file, std::string name,
                        gui::Context<Preview>& cx);
    static gui::Entity<Preview> create(gui::App& app, std::shared_ptr<const scene::video::CacheFile> file,
                                       std::string name);

    gui::Div render(gui::Window& window, gui::Context<Preview>& cx);
    void poll(gui::Context<Preview>& cx);
    // Release hook: the frame leaves every window's renderer with the preview.
    void release_frame(gui::App& app);
    // The handlers act on the flag the button was drawn with.
    void toggle_play(bool shown_playing, gui::Context<Preview>& cx);
    void rewind(gui::Context<Preview>& cx);
    void toggle_mute(bool shown_muted, gui::Context<Preview>& cx);

    bool loaded() const { return state.error.empty() && state.ready && frame.has_value(); }
};

// "{position} / {duration} 秒", one decimal each.
std::string position_line(double position, double duration);

}  // namespace workspace::library_video
