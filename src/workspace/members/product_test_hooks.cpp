// The roster view's hook for the product check.
#include "workspace/members/members_view.hpp"

namespace workspace::members {

void MembersView::test_confirm_first_student(gui::Context<MembersView>& cx) {
    confirm.reset();
    for (const auto& m : members)
        if (m.enrollment.role == "student") {
            confirm = m;
            break;
        }
    cx.notify();
}

}  // namespace workspace::members
