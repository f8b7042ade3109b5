"""Courses, lessons, enrollments and invitations of a tenant."""
import datetime
import re
import secrets
import time

from . import rules
from .common import (ServiceError, answer, body_object, current_user, expect_version,
                     new_id, next_version, page, text_field)

COURSE_KEYS = ("id", "title", "teacherIds", "status", "version")
LESSON_KEYS = ("id", "courseId", "title", "startsAt", "endsAt", "timeZone", "status", "version")
INVITATION_SECONDS = 48 * 3600
# RFC 3339 date-time: full date, time with optional fraction, "Z" or a numeric offset.
RFC3339 = re.compile(r"^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$")


def now(state):
    """The service clock; tests move it forward with _test/config {"clockOffset": seconds}."""
    return time.time() + float(state.config.get("clockOffset", 0))


def parse_rfc3339(text):
    """The instant of an RFC 3339 date-time, or None."""
    m = RFC3339.match(text)
    if m is None:
        return None
    zone = m.group(8)
    if zone in ("Z", "z"):
        zone = "+00:00"
    try:
        return datetime.datetime.fromisoformat(
            f"{m.group(1)}-{m.group(2)}-{m.group(3)}T{m.group(4)}:{m.group(5)}:{m.group(6)}{zone}")
    except ValueError:
        return None


def register(app):
    r = app.router
    base = "/v1/tenants/{tenant}"
    r.add_get(base + "/courses", list_courses)
    r.add_post(base + "/courses", create_course)
    r.add_get(base + "/courses/{course}", get_course)
    r.add_put(base + "/courses/{course}", update_course)
    r.add_get(base + "/courses/{course}/enrollments", list_enrollments)
    r.add_put(base + "/courses/{course}/enrollments", put_enrollment)
    r.add_get(base + "/lessons", list_lessons)
    r.add_post(base + "/lessons", create_lesson)
    r.add_get(base + "/lessons/{lesson}", get_lesson)
    r.add_put(base + "/lessons/{lesson}", update_lesson)
    r.add_post(base + "/invitations", create_invitation)
    r.add_post(base + "/invitations/accept", accept_invitation)


def course_view(course):
    return {k: course[k] for k in COURSE_KEYS}


def lesson_view(lesson):
    return {k: lesson[k] for k in LESSON_KEYS}


def _teacher_ids(state, tenant_id, body):
    ids = body.get("teacherIds")
    if not isinstance(ids, list) or not all(isinstance(i, str) for i in ids):
        raise ServiceError(400, "缺少字段 teacherIds")
    for i in ids:
        if state.role_in(tenant_id, i) not in rules.STAFF:
            raise ServiceError(400, "授课老师必须是本机构的老师")
    return ids


def _title(body):
    title = text_field(body, "title", max_len=200)
    if not title.strip():
        raise ServiceError(400, "请输入标题")
    return title


async def list_courses(request):
    state = request.app["state"]
    user = current_user(request)
    tenant = request.match_info["tenant"]
    rules.tenant_role(state, tenant, user)
    visible = [course_view(c) for c in state.courses.values()
               if c["tenantId"] == tenant and rules.can_see_course(state, c, user)]
    return answer(page(request, visible))


async def create_course(request):
    state = request.app["state"]
    user = current_user(request)
    tenant = request.match_info["tenant"]
    rules.require_staff(state, tenant, user)
    body = await body_object(request)
    course = {"id": new_id(), "title": _title(body), "teacherIds": _teacher_ids(state, tenant, body),
              "status": "active", "version": "1", "tenantId": tenant}
    state.courses[course["id"]] = course
    for teacher in course["teacherIds"]:
        state.enrollments[(course["id"], teacher)] = {
            "userId": teacher, "role": "teacher", "status": "active", "version": "1"}
    return answer(course_view(course), status=201)


async def get_course(request):
    state = request.app["state"]
    user = current_user(request)
    course = rules.require_course_member(state, request.match_info["tenant"],
                                         request.match_info["course"], user)
    return answer(course_view(course))


async def update_course(request):
    state = request.app["state"]
    user = current_user(request)
    tenant = request.match_info["tenant"]
    course = rules.require_teacher(state, tenant, request.match_info["course"], user)
    body = await body_object(request)
    expect_version(body, "expectedVersion", course["version"])
    status = text_field(body, "status")
    if status not in ("active", "archived"):
        raise ServiceError(400, "课程状态无效")
    course.update(title=_title(body), teacherIds=_teacher_ids(state, tenant, body), status=status,
                  version=next_version(course["version"]))
    return answer(course_view(course))


def _member_row(state, enrollment):
    user = state.users.get(enrollment["userId"], {"displayName": "", "available": False})
    return {"enrollment": dict(enrollment), "displayName": user["displayName"],
            "accountAvailable": user["available"]}


async def list_enrollments(request):
    state = request.app["state"]
    user = current_user(request)
    course = rules.require_teacher(state, request.match_info["tenant"],
                                   request.match_info["course"], user)
    rows = [_member_row(state, e) for (cid, _), e in state.enrollments.items() if cid == course["id"]]
    return answer(page(request, rows))


async def put_enrollment(request):
    """Adds, removes or restores a student. A new enrollment expects version "0"."""
    state = request.app["state"]
    user = current_user(request)
    tenant = request.match_info["tenant"]
    course = rules.require_teacher(state, tenant, request.match_info["course"], user)
    body = await body_object(request)
    student = text_field(body, "userId")
    if text_field(body, "role") != "student":
        raise ServiceError(400, "只能为学生修改报名")
    status = text_field(body, "status")
    if status not in ("active", "removed"):
        raise ServiceError(400, "报名状态无效")
    if state.role_in(tenant, student) is None:
        raise ServiceError(404, "该用户不是本机构成员")
    key = (course["id"], student)
    current = state.enrollments.get(key)
    expect_version(body, "expectedVersion", current["version"] if current else "0")
    if current and current["role"] != "student":
        raise ServiceError(400, "只能为学生修改报名")
    enrollment = {"userId": student, "role": "student", "status": status,
                  "version": next_version(current["version"] if current else "0")}
    state.enrollments[key] = enrollment
    if status == "removed":
        _leave_running_classes(request.app, course["id"], student)
    return answer(dict(enrollment))


def _leave_running_classes(app, course_id, user_id):
    """A removed student leaves every class of the course that is still open: the
    connection ends (its socket is closed) and the participant shows as left. Joining
    again is refused, since the join asks for an active enrolment."""
    room = app.get("classroom")
    if room is None:
        return
    for session in list(room.sessions.values()):
        if session["courseId"] != course_id or session["status"] == "ended":
            continue
        participant = room.participant_of(session, {"id": user_id})
        if participant is None:
            continue
        connection = room.connections.get(participant.get("connectionId"))
        if connection is not None:
            connection["active"] = False
            room.close_sockets_of(connection["id"])
        if participant["status"] != "left":
            participant["status"] = "left"
            participant["version"] = str(int(participant["version"]) + 1)
            room.emit(session, "participant.updated", room.participant_view(participant))


def _visible_lessons(state, tenant, user):
    out = []
    for lesson in state.lessons.values():
        if lesson["tenantId"] != tenant:
            continue
        course = state.courses.get(lesson["courseId"])
        if course and rules.can_see_course(state, course, user):
            out.append(lesson_view(lesson))
    return out


async def list_lessons(request):
    state = request.app["state"]
    user = current_user(request)
    tenant = request.match_info["tenant"]
    rules.tenant_role(state, tenant, user)
    return answer(page(request, _visible_lessons(state, tenant, user)))


def _lesson_times(body):
    times = {"startsAt": text_field(body, "startsAt", max_len=64),
             "endsAt": text_field(body, "endsAt", max_len=64),
             "timeZone": text_field(body, "timeZone", max_len=64)}
    starts = parse_rfc3339(times["startsAt"])
    if starts is None:
        raise ServiceError(400, "开始时间格式无效，请写成 2026-10-12T16:00:00+13:00 的形式")
    ends = parse_rfc3339(times["endsAt"])
    if ends is None:
        raise ServiceError(400, "结束时间格式无效，请写成 2026-10-12T16:45:00+13:00 的形式")
    if ends <= starts:
        raise ServiceError(400, "结束时间必须晚于开始时间")
    return times


async def create_lesson(request):
    state = request.app["state"]
    user = current_user(request)
    tenant = request.match_info["tenant"]
    body = await body_object(request)
    course = rules.require_teacher(state, tenant, text_field(body, "courseId"), user)
    lesson = {"id": new_id(), "courseId": course["id"], "title": _title(body), **_lesson_times(body),
              "status": "scheduled", "version": "1", "tenantId": tenant}
    state.lessons[lesson["id"]] = lesson
    return answer(lesson_view(lesson), status=201)


def _find_lesson(state, tenant, lesson_id):
    lesson = state.lessons.get(lesson_id)
    if lesson is None or lesson["tenantId"] != tenant:
        raise ServiceError(404, "课次不存在")
    return lesson


async def get_lesson(request):
    state = request.app["state"]
    user = current_user(request)
    tenant = request.match_info["tenant"]
    lesson = _find_lesson(state, tenant, request.match_info["lesson"])
    rules.require_course_member(state, tenant, lesson["courseId"], user)
    return answer(lesson_view(lesson))


async def update_lesson(request):
    state = request.app["state"]
    user = current_user(request)
    tenant = request.match_info["tenant"]
    lesson = _find_lesson(state, tenant, request.match_info["lesson"])
    rules.require_teacher(state, tenant, lesson["courseId"], user)
    body = await body_object(request)
    expect_version(body, "expectedVersion", lesson["version"])
    status = text_field(body, "status")
    if status not in ("scheduled", "cancelled"):
        raise ServiceError(400, "课次状态无效")
    lesson.update(title=_title(body), status=status, version=next_version(lesson["version"]),
                  **_lesson_times(body))
    return answer(lesson_view(lesson))


async def create_invitation(request):
    state = request.app["state"]
    user = current_user(request)
    tenant = request.match_info["tenant"]
    body = await body_object(request)
    if text_field(body, "role") != "student":
        raise ServiceError(400, "只能邀请学生")
    course = rules.require_teacher(state, tenant, text_field(body, "courseId"), user)
    token = secrets.token_urlsafe(24)
    invitation = {"id": new_id(), "tenantId": tenant, "courseId": course["id"], "role": "student",
                  "used": False, "expires": now(state) + INVITATION_SECONDS}
    state.invitations[token] = invitation
    return answer({"id": invitation["id"], "token": token, "role": "student",
                   "courseId": course["id"]}, status=201)


async def accept_invitation(request):
    """Single use: the accepting user joins the tenant and the course as a student."""
    state = request.app["state"]
    user = current_user(request)
    tenant = request.match_info["tenant"]
    body = await body_object(request)
    token = body.get("token")
    invitation = state.invitations.get(token) if isinstance(token, str) else None
    if invitation is None or invitation["tenantId"] != tenant:
        raise ServiceError(404, "邀请无效")
    if invitation["used"]:
        raise ServiceError(409, "邀请已被使用")
    if now(state) >= invitation["expires"]:
        raise ServiceError(410, "邀请已过期，请向老师索取新的邀请码")
    invitation["used"] = True
    state.add_membership(tenant, user["id"], "student")
    key = (invitation["courseId"], user["id"])
    current = state.enrollments.get(key)
    if current is None or current["role"] == "student":
        state.enrollments[key] = {"userId": user["id"], "role": "student", "status": "active",
                                  "version": next_version(current["version"] if current else "0")}
    return answer({"tenantId": tenant, "courseId": invitation["courseId"]})
