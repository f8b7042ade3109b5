/*
 * Loads what a signed-in user sees and manages the enrollments of a course. load_overview goes
 * from the account to one of its memberships and then to that tenant's courses and lessons, each
 * step needing the one before. The two roster functions share enrollments_path, so listing and
 * changing use the same address and the same id checks.
 */
#include "control/overview.hpp"

#include "control/paging.hpp"

namespace control {
namespace {

core::Result<std::string> enrollments_path(std::string_view tenant, std::string_view course) {
    // The tenant is the only id the roster calls test; it is checked before the course.
    if (auto checked = tenant_path(tenant, ""); !checked) return core::fail(std::move(checked.error()));
    // The course id is turned into one path segment, so it cannot add further levels to the
    // address.
    auto segment = path_segment(course, "课程编号无效");
    if (!segment) return core::fail(std::move(segment.error()));
    return tenant_path(tenant, "courses/" + *segment + "/enrollments");
}

}  // namespace

core::Result<Overview> load_overview(const ControlClient& client, const std::optional<std::string>& tenant) {
    auto account = client.request<Account>("GET", "v1/account");
    if (!account) return core::fail(std::move(account.error()));
    Overview overview;
    overview.account = std::move(*account);
    // Taken after the account has been moved into overview: chosen points into this list, which
    // must stay unchanged while it is used.
    const auto& memberships = overview.account.memberships;
    // An account without memberships is a success, with no tenant set and both lists empty.
    if (memberships.empty()) return overview;
    const Membership* chosen = &memberships.front();
    // A requested tenant that is not among the memberships is no error, the first one stays
    // chosen. With memberships A and B, asking for B gives B, and asking for C gives A.
    if (tenant) {
        for (const auto& m : memberships) {
            if (m.tenant_id == *tenant) {
                chosen = &m;
                break;
            }
        }
    }
    overview.tenant = chosen->tenant_id;
    // The tenant id came from the service: it goes into the path as one segment.
    auto segment = path_segment(*overview.tenant, "机构编号无效");
    if (!segment) return core::fail(std::move(segment.error()));
    // If either list fails, the whole call fails; a partly filled overview is not returned.
    auto courses = list_all_pages<Course>(client, "v1/tenants/" + *segment + "/courses");
    if (!courses) return core::fail(std::move(courses.error()));
    auto lessons = list_all_pages<Lesson>(client, "v1/tenants/" + *segment + "/lessons");
    if (!lessons) return core::fail(std::move(lessons.error()));
    overview.courses = std::move(*courses);
    overview.lessons = std::move(*lessons);
    return overview;
}

core::Result<std::vector<CourseMember>> list_course_members(const ControlClient& client, std::string_view tenant,
                                                             std::string_view course) {
    auto path = enrollments_path(tenant, course);
    if (!path) return core::fail(std::move(path.error()));
    return list_all_pages<CourseMember>(client, *path);
}

// Removing is a change of status through the same PUT as restoring, not a DELETE. The role is
// fixed to student.
core::Status set_enrollment_status(const ControlClient& client, std::string_view tenant, std::string_view course,
                                   const Enrollment& enrollment, bool restore) {
    auto path = enrollments_path(tenant, course);
    if (!path) return core::fail(std::move(path.error()));
    Json body = Json::object();
    body["userId"] = enrollment.user_id;
    body["role"] = "student";
    body["status"] = restore ? "active" : "removed";
    body["expectedVersion"] = enrollment.version;
    // The answer is used only to detect failure. The caller's enrollment keeps its old version
    // number, so the roster has to be loaded again before another change.
    auto answer = client.request<Json>("PUT", *path, std::move(body));
    if (!answer) return core::fail(std::move(answer.error()));
    return core::ok();
}

}  // namespace control
