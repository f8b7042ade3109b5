#pragma once
// `workspace::room::RoomView`: the live lesson of one participant. It polls the joined
// room every 100 ms (the worker never pushes to the UI thread), carries the room state
// into the shared board and the call, joins and renews the call by itself, and turns
// the controls into room commands.
#include <memory>
#include <optional>
#include <string>

#include "control/room/room.hpp"
#include "gui/gui.hpp"
#include "scene/board.hpp"
#include "scene/media/media_session.hpp"
#include "workspace/classroom/classroom_view.hpp"
#include "workspace/cloud_scene/cloud_scene.hpp"
#include "workspace/input/forms.hpp"
#include "workspace/room/grant.hpp"
#include "workspace/room/live.hpp"
#include "workspace/room/media_probe.hpp"
#include "workspace/room/rules.hpp"
#include "workspace/ui/focus.hpp"

namespace workspace::room {

// The view left the room; the workbench that opened it drops it.
struct RoomLeave {};

class RoomView {
public:
    static constexpr std::chrono::milliseconds STATE_PERIOD{100};

    RoomView(gui::Entity<scene::media::MediaSession> media, gui::Entity<classroom::ClassroomView> classroom,
             gui::Entity<scene::Board> board, gui::Entity<cloud_scene::CloudScene> cloud, input::RoomFields fields)
        : media(std::move(media)),
          classroom(std::move(classroom)),
          board(std::move(board)),
          cloud(std::move(cloud)),
          fields(std::move(fields)) {}

    std::shared_ptr<control::room::RoomHandle> room;
    std::string title;
    std::string course_id;
    control::room::RoomState state;
    GrantMachine call;
    std::string error;           // the last refused command or refused leave
    std::string dispatch_error;  // the last refused permission change
    bool confirming_end = false;
    std::optional<RoomPanel> panel;
    std::optional<std::string> expanded_participant;
    std::optional<std::string> pending_chat;
    // The chat list follows the newest message while its reader stays at the end: the
    // newest message it showed (none while closed; the room keeps a bounded number, so
    // a count would stop changing) and its scroll limit then.
    std::optional<control::Json> chat_shown;
    float chat_limit = 0;
    std::optional<gui::WindowHandle> grant_window;
    InkChannel ink_live;
    PdfViewChannel pdf_live;

    gui::Entity<scene::media::MediaSession> media;
    gui::Entity<classroom::ClassroomView> classroom;
    gui::Entity<scene::Board> board;  // the classroom's
    gui::Entity<cloud_scene::CloudScene> cloud;
    input::RoomFields fields;
    gui::FocusHandle focus = gui::FocusHandle::create();

    // Takes over the joined room and starts the state loop. The program arguments
    // "--classroom-media-smoke" and "--product-ui-smoke" are read by the caller.
    static gui::Entity<RoomView> open(gui::App& app, std::shared_ptr<control::room::RoomHandle> room, std::string title,
                                      std::string course_id, gui::Entity<scene::media::MediaSession> media,
                                      bool synthetic_media = false, bool join_at_once = true);

    // The call controls of a live room's grant, each one update of the media session.
    // Grant ready: the grant's provider room becomes the call's room (also when the join
    // is then refused), then the call joins with the grant's credentials.
    static core::Status on_grant_ready(const gui::Entity<scene::media::MediaSession>& media,
                                       const std::string& room_key, const control::Grant& grant, bool synthetic,
                                       bool audio_allowed, bool video_allowed, gui::Window& window,
                                       const std::string& service = {});
    // Grant renewal: the new grant's deadline once the running call took its key; refused
    // without asking the call while the grant in use or the new one has run out.
    static core::Result<Clock::time_point> on_grant_renewal(const gui::Entity<scene::media::MediaSession>& media,
                                                            const std::string& room_key,
                                                            std::optional<Clock::time_point> in_use,
                                                            const control::Grant& grant,
                                                            Clock::time_point new_deadline, Clock::time_point now);

    std::optional<std::pair<gui::WindowHandle, bool>> media_state_tick(gui::Context<RoomView>& cx);
    // The shared board's first intake of the room, then its preparation list; once, at opening.
    void init_shared_board(gui::Context<RoomView>& cx);
    void request_media_grant(bool synthetic, gui::Window& window, gui::Context<RoomView>& cx);
    void on_media_grant(GrantAnswer answer, const GrantRequest& request, gui::Window& window,
                        gui::Context<RoomView>& cx);
    void rejoin_media(gui::Context<RoomView>& cx);
    void on_renewal_result(GrantAnswer answer, const GrantRequest& request, gui::Context<RoomView>& cx);
    void end_media(gui::Context<RoomView>& cx);

    // The live channels, every LIVE_PERIOD: ink previews, then PDF views.
    void live_channel_tick(gui::Context<RoomView>& cx);
    void ink_preview_channel(const std::optional<LiveContext>& context, scene::media::CallHost* host,
                             InkChannel::Clock::time_point now);
    void pdf_view_channel(const std::optional<LiveContext>& context, scene::media::CallHost* host,
                          PdfViewChannel::Clock::time_point now);
    // Board updates that repaint only when the previews changed.
    void clear_ink_previews();
    // Views of a controller taken under an earlier call or grant no longer lead the board.
    void reset_pdf_live_views();
    void show_ink_previews(PreviewList previews);
    // The live context while the call runs this room's grant; none otherwise.
    std::optional<LiveContext> live_context() const;
    std::uint64_t accepted_ink_previews() const { return ink_live.accepted; }
    std::uint64_t accepted_pdf_views() const { return pdf_live.accepted; }

    // Room commands: refused ones keep their text in `error`; a queued one marks the
    // copy busy until the next tick.
    void send_command(std::string_view kind, control::Json payload, gui::Context<RoomView>& cx);
    void set_hand(bool raised, gui::Context<RoomView>& cx);
    void set_permissions(const control::Json& participant_id, std::string_view key, bool value,
                         gui::Context<RoomView>& cx);
    void send_chat(gui::Context<RoomView>& cx);
    void end_session(gui::Context<RoomView>& cx);
    bool unsaved_changes_warning(gui::Context<RoomView>& cx);
    void leave(gui::Context<RoomView>& cx);

    // The handlers of the view's controls; the hand and the permission switch act on
    // what the view showed when it drew them.
    void on_retry_call(gui::Window& window, gui::Context<RoomView>& cx);
    void on_start_class(gui::Context<RoomView>& cx);
    void on_toggle_hand(bool raised, gui::Context<RoomView>& cx);
    void on_ask_end_class(gui::Context<RoomView>& cx);
    void on_cancel_end(gui::Context<RoomView>& cx);
    void on_confirm_end(gui::Context<RoomView>& cx);
    void on_leave_click(gui::Context<RoomView>& cx);
    void on_toggle_members_panel(gui::Context<RoomView>& cx);
    void on_toggle_chat_panel(gui::Context<RoomView>& cx);
    void on_send_chat(gui::Context<RoomView>& cx);
    void on_toggle_permission_rows(const std::string& participant_id, bool expanded, gui::Context<RoomView>& cx);
    void on_toggle_permission(const control::Json& participant_id, std::string_view key, bool on,
                              gui::Context<RoomView>& cx);
    // Escape closes the side panel and the end confirmation; true when it closed one.
    bool on_key_down(const gui::KeyDownEvent& event, gui::Context<RoomView>& cx);
    void on_classroom_event(const classroom::ClassroomEvent& event, gui::Context<RoomView>& cx);
    // A self-test action of the view's own (`PanelTest`), or else a step of the shared
    // board's self-test.
    enum class PanelTest : std::uint64_t {
        ToggleMembers = 101,
        ToggleChat = 102,
        ToggleChatToClosed = 103,  // toggles the chat, then no side panel may be shown
    };
    void test_action(std::uint64_t code, gui::Context<RoomView>& cx);

    // Derived from the state copy.
    bool is_teacher() const;
    bool own_hand_raised() const;
    bool hand_raised(const control::Json& participant_id) const;

    gui::Div render(gui::Window& window, gui::Context<RoomView>& cx);
    gui::Div chat_message_row(const control::Json& message, const control::Json& own_id) const;
    gui::Div people_list(gui::Context<RoomView>& cx);
    // The keyboard focus of a control, by its element id, once it has been rendered.
    const gui::FocusHandle* control_focus(std::string_view id) const { return controls_.handle(id); }

    // Product check hooks (product_test_hooks.cpp).
    // Ends the test on an error text; true once the shared board is settled and has
    // confirmed the room's current scene revision.
    bool test_assert_scene_synced() const;
    // Sets board writing of the first present student; ends the test when there is none.
    void test_set_student_permission(bool value, gui::Context<RoomView>& cx);
    // The teacher's layout undo after a peer's edits must be refused (shared board
    // self-test step 35), outside any window.
    static void run_shared_board_check(const gui::Entity<RoomView>& room, gui::App& app);

private:
    // The view's tasks: the room-state tick every STATE_PERIOD, the live channels every
    // LIVE_PERIOD, and the wait for each grant request and renewal.
    static gui::Task<> state_loop(gui::WeakEntity<RoomView> view);
    static gui::Task<> live_loop(gui::WeakEntity<RoomView> view);
    static gui::Task<> grant_task(gui::WeakEntity<RoomView> view, control::room::SessionClient client,
                                  GrantRequest request, gui::WindowHandle window);
    static gui::Task<> renewal_task(gui::WeakEntity<RoomView> view, control::room::SessionClient client,
                                    GrantRequest request);
    gui::Div top_bar(gui::Window& window, gui::Context<RoomView>& cx);
    gui::Div members_panel(gui::Context<RoomView>& cx);
    gui::Div chat_panel(gui::Window& window, gui::Context<RoomView>& cx);
    gui::JoinHandle<> state_task_;
    gui::JoinHandle<> live_task_;
    gui::Subscription classroom_events_;
    // Every control takes the keyboard focus, so that Enter and Space reach it.
    ui::ControlFocus controls_;
    gui::Div focusable(gui::Div control) { return controls_.focusable(std::move(control)); }

public:
    // Hooks of the classroom media check (media_test_hooks.cpp); they change nothing.
    MediaProbe test_media_probe() const;
    // The board's strokes; the failure "ink escaped original PDF page" when one is not
    // on page index 0 of a PDF.
    core::Result<InkSummary> test_ink_summary() const;
    // On the classroom board's first PDF (live_test_hooks.cpp): 0 turns it a page on, 1 a
    // page back, 2 drags it by its lower right corner by (80, 25), higher codes delete
    // it. Fails when the board holds no PDF.
    core::Status run_ink_live_step(std::uint32_t code) { return ink_live_step(code); }
    core::Status ink_live_step(std::uint32_t code);
    // Builds the shared board anew from the room, as a client that joins late would:
    // the board first shows no shared object, then a new shared board takes the room
    // state and a session client of this room, is attached to the classroom and
    // replaces this view's (live_video_hooks.cpp).
    void rebuild_shared_board(gui::Context<RoomView>& cx);

    // Hooks of the live PDF view and live ink checks (live_test_hooks.cpp): they act on
    // the classroom board as its user would.
    // The synthetic stroke by step: 0 pen down at its start, 1 to 50 moves, above 50 the
    // pen lifted and the board's resources refreshed.
    void run_synthetic_stroke_step(std::uint64_t step) { draw_synthetic_stroke_step(step); }
    void draw_synthetic_stroke_step(std::uint64_t step);
    // Reading input on the board's first PDF: a scroll by (0, -4).
    void run_pdf_live_view() { apply_pdf_live_view(); }
    void apply_pdf_live_view();
};

}  // namespace workspace::room
