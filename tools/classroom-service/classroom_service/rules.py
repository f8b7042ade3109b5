"""Who may do what, as a school expects: staff run the school, teachers their courses,
students only read what they are enrolled in and never private preparations."""
from .common import ServiceError, is_uuid

STAFF = ("owner", "admin", "teacher")
ADMINS = ("owner", "admin")


def tenant_role(state, tenant_id, user):
    if not is_uuid(tenant_id) or tenant_id not in state.tenants:
        raise ServiceError(404, "机构不存在")
    role = state.role_in(tenant_id, user["id"])
    if role is None:
        raise ServiceError(403, "你不是该机构成员")
    return role


def require_staff(state, tenant_id, user):
    role = tenant_role(state, tenant_id, user)
    if role not in STAFF:
        raise ServiceError(403, "学生不能执行此操作")
    return role


def find_course(state, tenant_id, course_id):
    course = state.courses.get(course_id)
    if course is None or course["tenantId"] != tenant_id:
        raise ServiceError(404, "课程不存在")
    return course


def teaches(state, course, user):
    role = state.role_in(course["tenantId"], user["id"])
    return role in ADMINS or (role in STAFF and user["id"] in course["teacherIds"])


def enrolled(state, course, user):
    e = state.enrollments.get((course["id"], user["id"]))
    return e is not None and e["status"] == "active"


def can_see_course(state, course, user):
    return teaches(state, course, user) or enrolled(state, course, user)


def require_teacher(state, tenant_id, course_id, user):
    tenant_role(state, tenant_id, user)
    course = find_course(state, tenant_id, course_id)
    if not teaches(state, course, user):
        raise ServiceError(403, "只有本课程的老师可以执行此操作")
    return course


def require_course_member(state, tenant_id, course_id, user):
    tenant_role(state, tenant_id, user)
    course = find_course(state, tenant_id, course_id)
    if not can_see_course(state, course, user):
        raise ServiceError(403, "你不是该课程成员")
    return course
