#pragma once
// What the workbench shows once signed in: the account, the chosen tenant and all of
// its courses and lessons; and the roster of one course.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/client.hpp"
#include "control/records/account.hpp"
#include "control/records/course.hpp"
#include "control/records/roster.hpp"

namespace control {

struct Overview {
    Account account;
    std::vector<Course> courses;
    std::vector<Lesson> lessons;
    std::optional<std::string> tenant;
};

core::Result<Overview> load_overview(const ControlClient& client, const std::optional<std::string>& tenant = {});

core::Result<std::vector<CourseMember>> list_course_members(const ControlClient& client, std::string_view tenant,
                                                             std::string_view course);

// Restores (true) or removes (false) a student's enrollment, naming its version.
core::Status set_enrollment_status(const ControlClient& client, std::string_view tenant, std::string_view course,
                                   const Enrollment& enrollment, bool restore);

}  // namespace control
