"""Test-only control of lessons and their calls, for runs with two clients:

`POST _test/classroom/lesson {"session"?, "pdfPages"?}` prepares a lesson of a new course
of the development teacher with the development student enrolled, optionally with an
open class session whose board holds one PDF of `pdfPages` (2 or more) pages, never
under reading control; it answers the ids.
`POST _test/classroom/rotate {"sessionId", "dismissAfter"?}` gives the class session a
new media room under a new media epoch and announces the plan; the old room is
dismissed `dismissAfter` seconds later (default 5), so that the clients see the plan
first.
`POST _test/classroom/dismiss {"sessionId"}` dismisses the session's current media room."""
import asyncio
import json
import secrets

from . import assets, scene
from .classroom import now_text
from .common import ServiceError, answer, body_object, is_uuid, new_id
from .contents import make_pdf

ROTATION_DISMISS_SECONDS = 5
POLICY = {"maxParticipants": 4, "provider": "trtc", "allowStudentBoard": False, "allowStudentScreen": False,
          "recordingDefault": False, "aiDefault": False, "consentPolicyVersion": "1"}


def register(app):
    r = app.router
    r.add_post("/_test/classroom/lesson", prepare_lesson)
    r.add_post("/_test/classroom/rotate", rotate)
    r.add_post("/_test/classroom/dismiss", dismiss)


def _dev_school(state):
    """The school in which the development teacher is the owner."""
    teacher = state.dev_users["teacher"]
    for m in state.memberships:
        if m["userId"] == teacher and m["role"] == "owner":
            return m["tenantId"]
    raise ServiceError(409, "没有开发老师的学校")


def _pdf_material(state, tenant_id, course, pages):
    asset = {"id": new_id(), "name": "课堂讲义.pdf", "kind": "pdf", "revision": "1", "currentVersionId": None,
             "tenantId": tenant_id, "courseId": course["id"]}
    state.assets[asset["id"]] = asset
    blob = new_id()
    state.blobs[blob] = make_pdf(pages)
    version = assets.add_version(state, asset, "pdf", blob_id=blob, mime="application/pdf")
    asset["currentVersionId"] = version["id"]
    return version


async def prepare_lesson(request):
    state, room = request.app["state"], request.app["classroom"]
    body = await body_object(request)
    with_session, pages = body.get("session", False), body.get("pdfPages", 0)
    if not isinstance(with_session, bool) or not isinstance(pages, int) or isinstance(pages, bool) \
            or pages < 0 or pages > 50 or pages == 1 or (pages and not with_session):
        raise ServiceError(400, "session 或 pdfPages 无效")
    tenant_id = _dev_school(state)
    teacher, student = state.dev_users["teacher"], state.dev_users["student"]
    state.add_membership(tenant_id, student, "student")
    course = {"id": new_id(), "title": "课堂媒体验收", "teacherIds": [teacher], "status": "active",
              "version": "1", "tenantId": tenant_id}
    state.courses[course["id"]] = course
    for user, role in ((teacher, "teacher"), (student, "student")):
        state.enrollments[(course["id"], user)] = {"userId": user, "role": role, "status": "active", "version": "1"}
    lesson = {"id": new_id(), "courseId": course["id"], "title": "课堂媒体验收课",
              "startsAt": now_text(), "endsAt": now_text(3600), "timeZone": "Pacific/Auckland",
              "status": "scheduled", "version": "1", "tenantId": tenant_id}
    state.lessons[lesson["id"]] = lesson
    result = {"tenantId": tenant_id, "courseId": course["id"], "lessonId": lesson["id"]}
    if with_session:
        session = room.open_session(tenant_id, lesson, dict(POLICY))
        session["status"] = "active"
        result["sessionId"] = session["id"]
        if pages:
            version = _pdf_material(state, tenant_id, course, pages)
            instance = new_id()
            session["scene"]["revision"] = 1
            first_page = version["manifest"]["pages"][0]["pageId"]
            session["scene"]["materials"][instance] = {
                "id": instance, "placement": {"x": 60, "y": 60, "width": 420, "height": 315, "zIndex": 0},
                "sceneRevision": "1", "assetVersionId": version["id"],
                "manifestId": version["manifest"]["manifestId"], "pageId": first_page,
                "sourcePreparationSnapshotId": new_id(), "sourceItemId": new_id()}
            scene.add_view(session, instance, version["id"], first_page)
            result["pdfInstanceId"] = instance
    return answer(result, status=201)


def _session_of(request, body):
    session_id = body.get("sessionId")
    session = request.app["classroom"].sessions.get(session_id) if is_uuid(session_id) else None
    if session is None:
        raise ServiceError(404, "课堂不存在")
    if session["status"] == "ended":
        raise ServiceError(409, "课堂已结束")
    return session


async def rotate(request):
    room = request.app["classroom"]
    body = await body_object(request)
    session = _session_of(request, body)
    delay = body.get("dismissAfter", ROTATION_DISMISS_SECONDS)
    if not isinstance(delay, (int, float)) or isinstance(delay, bool) or not 0 <= delay <= 120:
        raise ServiceError(400, "dismissAfter 无效")
    plan = session["mediaPlan"]
    old_room = plan["providerRoomId"]
    plan["providerRoomId"] = "r" + secrets.token_hex(8)
    plan["mediaEpoch"] = str(int(plan["mediaEpoch"]) + 1)
    room.emit(session, "media.plan", json.loads(json.dumps(plan)))

    async def dismiss_old():
        await asyncio.sleep(delay)
        await room.media.destroy(old_room)

    room.media_follow(lambda _media: dismiss_old())
    return answer({"oldRoomId": old_room, "providerRoomId": plan["providerRoomId"],
                   "mediaEpoch": plan["mediaEpoch"]})


async def dismiss(request):
    room = request.app["classroom"]
    body = await body_object(request)
    session = _session_of(request, body)
    room_id = session["mediaPlan"]["providerRoomId"]
    if room.media is None:
        raise ServiceError(503, "音视频服务暂不可用")
    await room.media.destroy(room_id)
    return answer({"roomId": room_id})
