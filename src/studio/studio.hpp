#pragma once
// The studio window: the teaching canvas with its toolbars, page bar and sidebar.
#include <cstdint>
#include <filesystem>
#include <string>

#include "gui/gui.hpp"
#include "scene/media/native_host.hpp"
#include "studio/board.hpp"
#include "studio/call.hpp"

namespace studio {

// The built-in HTML test page handed to the native host's web view.
const std::string& test_page();
// The sample address offered by the web-address prompt.
inline constexpr const char* SAMPLE_ADDRESS = "https://example.com";
// The test video beside the executable (assets/video-test.mp4), else the one of the
// project folder the program was built from.
std::string test_video_path(const std::filesystem::path& executable);

// Texts of the page that depend on the board.
std::string zoom_label(float zoom);
std::string page_label(std::size_t page, std::size_t pages);
std::string stroke_count_line(const CanvasStats& stats);
std::string build_note(const CanvasStats& stats);

struct Studio {
    std::shared_ptr<scene::media::NativeHost> host;
    std::string room_name;
    std::string notice;
    nlohmann::ordered_json host_state;  // null until the first tick
    gui::Entity<Board> board;
    CanvasStats canvas_stats;
    StudioScene scene = StudioScene::Pdf;
    gui::Subscription stats_subscription;

    static Studio create(std::shared_ptr<scene::media::NativeHost> host, gui::Context<Studio>& cx);

    // Every 250 ms a status tick, until the studio is gone.
    static gui::Task<> status_loop(gui::WeakEntity<Studio> studio);
    // One refresh of the host's state; redraws only when it changed.
    void status_tick(gui::Context<Studio>& cx);
    // The board's newest statistics, shown in the sidebar.
    void on_canvas_stats(const CanvasStats& stats, gui::Context<Studio>& cx);
    void join_rtc(bool synthetic, gui::Context<Studio>& cx);
    void edit_room(gui::Context<Studio>& cx);
    void toggle_mic(gui::Context<Studio>& cx);
    void toggle_camera(gui::Context<Studio>& cx);
    void leave_rtc(gui::Context<Studio>& cx);
    // The field and the host's scene notice move together.
    void set_scene(StudioScene scene, gui::Context<Studio>& cx);
    void show_pdf_scene(gui::Context<Studio>& cx);
    // Starts playback unless the host reports it playing.
    void show_video_scene(gui::Context<Studio>& cx);
    void show_web_scene(gui::Context<Studio>& cx);
    // The system file dialog; the first chosen path plays in the video scene.
    void pick_video(gui::Context<Studio>& cx);
    void open_video_path(const std::string& path, gui::Context<Studio>& cx);
    // The host's address prompt; a non-empty answer opens in the web scene.
    void prompt_web_address(gui::Context<Studio>& cx);
    void load_test_page(gui::Context<Studio>& cx);
    void web_back(gui::Context<Studio>& cx);
    gui::Div render(gui::Window& window, gui::Context<Studio>& cx);
    // One pen colour of the sidebar's row, ringed in white while it is the pen's colour.
    static gui::Div color_swatch(const char* id, std::uint32_t colour, std::uint32_t pen_colour,
                                 gui::Context<Studio>& cx);

    // The system file dialog; the first chosen path opens on the canvas.
    void pick_pdf(gui::Context<Studio>& cx);
    // The dialogs' answers: the first chosen path, once it comes.
    static gui::Task<> video_pick_task(gui::WeakEntity<Studio> studio, gui::App* app);
    static gui::Task<> pdf_pick_task(gui::Entity<Board> board, gui::App* app);
};

// What the file dialog answered: the first path, or none for a cancel or no path.
std::optional<std::string> first_path(const gui::PathPromptAnswer& answer);

}  // namespace studio
