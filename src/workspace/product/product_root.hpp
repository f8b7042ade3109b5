#pragma once
// The teacher workbench: the product window's root view. It connects to the service,
// signs in, loads the account, courses and lessons, and draws its pages (home, courses,
// schedule, account, preparations, materials, one course). Every service request goes
// through one runner: the workbench is busy, the sign-in inputs are off and a progress
// text shows until `on_request_outcome` applies the newest request's result.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "control/auth/records.hpp"
#include "control/client.hpp"
#include "control/overview.hpp"
#include "control/room/room.hpp"
#include "gui/gui.hpp"
#include "gui/list.hpp"
#include "scene/media/media_session.hpp"
#include "shell/modes.hpp"
#include "workspace/input/forms.hpp"
#include "workspace/library/library_view.hpp"
#include "workspace/members/members_view.hpp"
#include "workspace/room/room_view.hpp"
#include "workspace/product/rules.hpp"
#include "workspace/product/sign_in_form.hpp"
#include "workspace/ui/focus.hpp"

namespace workspace::product {


// An invitation code together with the course it admits to; it is offered on that
// course's page only.
struct HeldInvitation {
    std::string course_id;
    std::string code;
};

// What a finished request yields besides a failure text.
namespace outcome {
struct Connected {
    control::ControlClient client;
    control::auth::Configuration config;
    std::optional<Overview> overview;
};
// A sign-in, reload, tenant switch or write. After a write whose reload failed there is
// no overview, and `stale` holds the reload's error: the write itself was saved.
struct Loaded {
    std::optional<Overview> overview;
    std::string stale;
    // A development or browser sign-in ran on a client of its own, so that a sign-in
    // dropped for a cancel leaves nobody in the workbench's session slot; the
    // workbench takes this client over when it applies the outcome.
    std::optional<control::ControlClient> signed_in;
    // A write of the teacher's (a course, a lesson, an invitation accepted): its result
    // is said on the page it was made on.
    bool write = false;
};
struct InvitationCreated {
    std::optional<Overview> overview;
    std::string stale;
    HeldInvitation invitation;
};
// The login has ended locally; `warning` holds a revocation failure at the service.
struct SignedOut {
    std::string warning;
};
struct CodeSent {
    std::string email;
    std::string challenge;
    std::chrono::steady_clock::time_point resend_at;
};
struct PasswordSet {};
struct RoomJoined {
    std::shared_ptr<control::room::RoomHandle> room;
    std::string title;
    std::string course_id;
};
}  // namespace outcome

using RequestOutcome = std::variant<outcome::Connected, outcome::Loaded, outcome::InvitationCreated, outcome::SignedOut,
                                    outcome::CodeSent, outcome::PasswordSet, outcome::RoomJoined>;
struct Failure {
    std::string text;
};
using RequestResult = std::variant<Failure, RequestOutcome>;

// The work of a development (with a role) or browser sign-in, on a client of its own.
RequestResult run_sign_in(const std::string& base, const control::ControlClient::Options& options,
                          const std::optional<std::string>& role, const std::atomic<bool>& cancel);
// Ends the login of a sign-in whose outcome was dropped: its session slot is emptied and
// its saved entry deleted when the entry still holds that login.
void end_dropped_sign_in(RequestResult result);
gui::Task<> end_dropped(std::shared_ptr<RequestResult> result);

// The status texts of a write or invitation whose reload failed afterwards.
std::string stale_save_text(std::string_view reload_error);
std::string stale_invitation_text(std::string_view reload_error);

class ProductRoot {
public:
    // ---- state ----
    std::uint64_t request_generation = 0;
    bool busy = false;
    std::string status;
    bool status_is_error = false;
    // A text that tells the result of the last request (an invitation's terms, a login
    // that will not be kept) stays in view on the page it was made on until the next
    // request, where the status line would otherwise show only progress and errors.
    std::optional<Route> result_shown_on;
    std::optional<control::ControlClient> client;
    std::optional<control::auth::Configuration> auth_config;
    std::optional<Overview> overview;
    Route route;
    std::optional<Lesson> editing_lesson;
    std::optional<HeldInvitation> invitation;
    SignInForm sign_in_form;
    std::uint64_t redraw_count = 0;
    // The schedule page lists every lesson; only the cards in view are built.
    gui::ListState schedule_list;
    std::string device_id;

    gui::Entity<scene::media::MediaSession> media_session;
    input::WorkbenchFields fields;
    gui::FocusHandle focus_handle = gui::FocusHandle::create();
    // Tab reaches every button of the sign-in and workbench pages.
    ui::ControlFocus controls;

    // Views held in front of the pages, the first of them filling the window; a joined
    // room's handle is kept beside its view.
    std::optional<gui::Entity<members::MembersView>> members_view;
    std::optional<gui::Entity<library::LibraryView>> library_view;
    std::optional<outcome::RoomJoined> joined_room;
    std::optional<gui::Entity<room::RoomView>> room_view;
    std::optional<gui::Entity<classroom::ClassroomView>> free_board;
    bool free_board_open = false;
    // The run's modes: a joined room's call follows the classroom and workbench self-tests.
    shell::Modes modes;

    // ---- creation ----
    // Builds the workbench for the run's modes; it connects at once unless the run is
    // the sign-in or the workbench self-test.
    static gui::Entity<ProductRoot> open(gui::App& app, const shell::Modes& modes);
    static gui::Entity<ProductRoot> open(gui::App& app, input::WorkbenchFields fields, bool connect_at_start,
                                         const shell::Modes& modes = {});

    // ---- request launchers ----
    void connect(gui::Context<ProductRoot>& cx);
    void sign_in(std::optional<std::string> role, gui::Context<ProductRoot>& cx);
    void cancel_sign_in(gui::Context<ProductRoot>& cx);
    void load_courses(gui::Context<ProductRoot>& cx);
    void send_write(std::string path, std::string method, control::Json body, gui::Context<ProductRoot>& cx);
    void switch_tenant(std::string progress, control::ControlClient client, std::string tenant,
                       gui::Context<ProductRoot>& cx);
    void create_invitation(std::string progress, std::string course_id, gui::Context<ProductRoot>& cx);
    void set_password(gui::Context<ProductRoot>& cx);
    void sign_out(std::string progress, control::ControlClient client, gui::Context<ProductRoot>& cx);
    void enter_classroom(Lesson lesson, bool teacher, gui::Context<ProductRoot>& cx);

    void on_request_outcome(std::uint64_t generation, RequestResult result, gui::Context<ProductRoot>& cx);

    // ---- the sign-in form (login/sign_in.cpp) ----
    void send_code(gui::Context<ProductRoot>& cx);
    void submit_login(gui::Context<ProductRoot>& cx);
    bool validate_email(gui::Context<ProductRoot>& cx);
    bool validate_login(gui::Context<ProductRoot>& cx);
    void on_login_submit(gui::Window& window, gui::Context<ProductRoot>& cx);
    // The code and password tabs (also the self-test's mode switch): only while idle.
    void select_login_tab(bool password_tab, gui::Context<ProductRoot>& cx);
    void forgot_password(gui::Window& window, gui::Context<ProductRoot>& cx);
    // "取消等待" on the sign-in page: the wait ends and the form is free again.
    void cancel_wait(gui::Context<ProductRoot>& cx);
    // Redraws once a second until the resend moment has passed or the workbench is gone.
    static gui::Task<> run_resend_countdown(gui::WeakEntity<ProductRoot> root);

    // ---- page handlers ----
    void show_courses_page();
    void open_course(const std::string& course_id, const std::string& title);
    void edit_lesson(const Lesson& lesson);
    void cancel_lesson(const Lesson& lesson, gui::Context<ProductRoot>& cx);
    void select_tenant(const std::string& tenant, gui::Context<ProductRoot>& cx);
    void create_course(gui::Context<ProductRoot>& cx);
    void rename_course(const Course& course, gui::Context<ProductRoot>& cx);
    void archive_or_restore_course(const Course& course, gui::Context<ProductRoot>& cx);
    void invite_student(const std::string& course_id, gui::Context<ProductRoot>& cx);
    void save_lesson(const std::string& course_id, gui::Context<ProductRoot>& cx);
    void redeem_invitation(gui::Context<ProductRoot>& cx);
    void bootstrap_studio(gui::Context<ProductRoot>& cx);
    void log_out(gui::Context<ProductRoot>& cx);
    void open_members(const Course& course, gui::Context<ProductRoot>& cx);
    void on_members_closed(gui::Context<ProductRoot>& cx);
    // The course's material library fills the window until it closes.
    void open_library(const Course& course, gui::Context<ProductRoot>& cx);
    void on_classroom_closed(gui::Context<ProductRoot>& cx);
    // Shows that classroom in the slot, in place of the one held; the classroom left is
    // not closed.
    void show_room_view(gui::Entity<room::RoomView> view, gui::Context<ProductRoot>& cx);
    void open_free_board(gui::Context<ProductRoot>& cx);
    void on_free_board_closed(bool release, gui::Context<ProductRoot>& cx);

    // ---- rendering ----
    gui::AnyElement render(gui::Window& window, gui::Context<ProductRoot>& cx);  // render_root
    gui::Div render_workbench(gui::Window& window, gui::Context<ProductRoot>& cx);
    gui::Div nav_button(const char* id, const char* icon, const char* label, Route entry, gui::Context<ProductRoot>& cx);

private:
    void start_request(std::string progress, std::function<RequestResult()> work, gui::Context<ProductRoot>& cx);
    gui::Div sidebar(gui::Context<ProductRoot>& cx);
    gui::Div top_bar(gui::Context<ProductRoot>& cx);
    gui::Div page(gui::Window& window, gui::Context<ProductRoot>& cx);
    gui::Div home_page(gui::Context<ProductRoot>& cx);
    gui::Div courses_page(gui::Context<ProductRoot>& cx);
    gui::Div course_page(const std::string& course_id, gui::Context<ProductRoot>& cx);
    gui::Div schedule_page(gui::Window& window, gui::Context<ProductRoot>& cx);
    gui::Div folders_page(const char* heading, const char* caption, gui::Context<ProductRoot>& cx);
    gui::Div account_page(gui::Context<ProductRoot>& cx);
    gui::Div lesson_card(const Lesson& lesson, gui::Context<ProductRoot>& cx);
    gui::Div course_card(const Course& course, gui::Context<ProductRoot>& cx);
    gui::Div agenda_row(const Lesson& lesson);
    gui::Div course_folder_row(const Course& course, gui::Context<ProductRoot>& cx);
    gui::Div tenant_button(std::size_t index, const control::Membership& membership, gui::Context<ProductRoot>& cx);
    gui::Div labelled(const char* label, const gui::Entity<input::TextInput>& field);
    // The pressed look, then the busy dimming of the workbench's buttons; Tab reaches them.
    gui::Div finish(gui::Div button, bool primary);
};

}  // namespace workspace::product
