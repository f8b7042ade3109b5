#pragma once
// The roster of one course: the enrolled students, removing and restoring an
// enrolment after a confirmation, and single-use invitation codes to copy. One request
// at a time; the view is busy until its outcome is applied.
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "control/client.hpp"
#include "control/records/roster.hpp"
#include "gui/gui.hpp"
#include "workspace/ui/focus.hpp"

namespace workspace::members {

using control::CourseMember;

// The view's event: Back when the user leaves the roster ("members-back"); the workbench
// drops the view.
enum class MembersEvent { Back };

// The outcome of one request of the view.
struct RosterLoaded {
    std::vector<CourseMember> members;
    std::string text;
};
struct InvitationMade {
    std::string code;
};
struct Failed {
    std::string text;
};
using MembersResult = std::variant<RosterLoaded, InvitationMade, Failed>;

// Texts of the confirmation panel for a member: restore when the status is "removed".
struct Confirmation {
    std::string title, explanation, confirm_label;
};
Confirmation confirmation_texts(const CourseMember& member);
// A row offers its button for a student, unless removed with no account left.
bool row_has_button(const CourseMember& member);
// The row's label: "老师" for a teacher, else "已移除" or "学生", then "账号不可用" when the
// account can no longer be used.
std::string row_label(const CourseMember& member);
// Students with status "active" and "removed".
std::pair<std::size_t, std::size_t> student_counts(const std::vector<CourseMember>& members);

class MembersView {
public:
    std::vector<CourseMember> members;
    bool loaded = false;
    std::string status;
    bool failed = false;
    bool busy = false;
    std::optional<CourseMember> confirm;
    std::optional<std::string> invite_code;
    bool show_removed = false;

    control::ControlClient client;
    std::string tenant;
    std::string course_id;
    std::string course_title;

    MembersView(control::ControlClient client, std::string tenant, std::string course_id, std::string course_title)
        : client(std::move(client)),
          tenant(std::move(tenant)),
          course_id(std::move(course_id)),
          course_title(std::move(course_title)) {}

    // Creates the view and starts the first roster read.
    static gui::Entity<MembersView> open(gui::App& app, control::ControlClient client, std::string tenant,
                                         std::string course_id, std::string course_title);

    void load_roster(gui::Context<MembersView>& cx);
    void create_invitation(gui::Context<MembersView>& cx);
    void change_enrollment(CourseMember member, gui::Context<MembersView>& cx);
    void on_task_result(MembersResult result, gui::Context<MembersView>& cx);
    // The UI side of every request: awaits its result and applies it, unless the view is gone.
    static gui::Task<> task(gui::WeakEntity<MembersView> view, std::function<MembersResult()> work);

    // The handlers of the controls: each does nothing while busy and redraws the view.
    void on_refresh(gui::Context<MembersView>& cx);
    void on_back(gui::Context<MembersView>& cx);
    void on_toggle_removed(gui::Context<MembersView>& cx);
    void on_invite(gui::Context<MembersView>& cx);
    void on_copy_code(gui::Window& window, gui::Context<MembersView>& cx);
    void on_row_action(const CourseMember& member, gui::Context<MembersView>& cx);
    void on_confirm(gui::Context<MembersView>& cx);
    void on_cancel(gui::Context<MembersView>& cx);

    gui::Div render(gui::Window& window, gui::Context<MembersView>& cx);
    gui::Div member_row(const CourseMember& member, gui::Context<MembersView>& cx);
    // The keyboard focus of a button, by its element id, once it has been rendered.
    const gui::FocusHandle* control_focus(std::string_view id) const { return controls_.handle(id); }

    // Product check hook (product_test_hooks.cpp): the first student into the
    // confirmation slot, or an empty slot when there is none.
    void test_confirm_first_student(gui::Context<MembersView>& cx);

private:
    ui::ControlFocus controls_;
    void start(std::string progress, std::function<MembersResult()> work, gui::Context<MembersView>& cx);
};

}  // namespace workspace::members
