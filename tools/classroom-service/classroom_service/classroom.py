"""Live class sessions of lessons: opening a session, joining it as one device
connection with a ticket and a lease, chat, snapshots, leaving and media credentials.

The live data sits in app["classroom"] (a Classroom); the control socket
(control_socket.py) and the classroom scene (scene.py) work on the same object."""
import asyncio
import datetime
import json
import secrets

import aiohttp

from . import media_server, rules
from .common import ServiceError, answer, body_object, current_user, is_uuid, new_id, text_field

RTC_APP_ID = "1400000000"
GRANT_SECONDS = 300
CHAT_PAGE_LIMIT = 100
# How long a participant whose control connection closed without a leave stays
# "present", waiting for its client to re-join (the client's own cycle takes about 6 s).
REJOIN_WINDOW_SECONDS = 20.0
PERMISSION_KEYS = ("canPublishAudio", "canPublishVideo", "canShareScreen", "canWriteBoard",
                   "canEditMaterials")
PARTICIPANT_KEYS = ("id", "userId", "displayName", "role", "status", "version") + PERMISSION_KEYS


def now_text(offset_seconds=0):
    at = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=offset_seconds)
    return at.isoformat(timespec="milliseconds").replace("+00:00", "Z")


class Classroom:
    """Every class session of the process with its participants and connections."""

    def __init__(self, media=None):
        self.media = media      # the media server (media_server.MediaServer)
        self.sessions = {}      # id -> session record (see open_session)
        self.connections = {}   # connection id -> {"id", "sessionId", "participantId", ...}
        self.tickets = {}       # ws ticket -> connection id (one use)
        self.faults = []        # control-socket faults, see control_socket.py
        self.seed = None
        self.rejoin_window = REJOIN_WINDOW_SECONDS
        self.departures = set()  # the running re-join watches

    # --- sessions ------------------------------------------------------------
    def open_session(self, tenant_id, lesson, policy):
        session = {
            "id": new_id(), "tenantId": tenant_id, "lessonId": lesson["id"],
            "courseId": lesson["courseId"], "status": "created", "policy": policy,
            "seq": 0, "version": 1, "events": [], "participants": {}, "hands": {},
            "chat": [], "results": {}, "sockets": set(), "snapshotToken": secrets.token_urlsafe(12),
            # The media server's room: short enough for its room tokens (at most 20 characters).
            "mediaPlan": {"mediaEpoch": "1", "provider": "trtc",
                          "providerRoomId": "r" + secrets.token_hex(8), "bindings": []},
            "scene": {"revision": 0, "materials": {}, "liveVideos": {}, "ink": {}},
            "views": {},
        }
        self.sessions[session["id"]] = session
        return session

    def active_session(self, lesson_id):
        for session in self.sessions.values():
            if session["lessonId"] == lesson_id and session["status"] != "ended":
                return session
        return None

    def watch_departure(self, session, connection_id):
        """A control socket closed: when its connection is still its participant's
        current one and no socket of it is open again within the re-join window, the
        participant is marked "absent" (a killed client never sends its leave)."""
        async def later():
            await asyncio.sleep(self.rejoin_window)
            connection = self.connections.get(connection_id)
            if connection is None or session["status"] == "ended":
                return
            p = session["participants"].get(connection["participantId"])
            if p is None or p["status"] != "present" or p["connectionId"] != connection_id:
                return
            if any(sock.connection_id == connection_id for sock in session["sockets"]):
                return
            p["status"] = "absent"
            p["version"] = str(int(p["version"]) + 1)
            self.emit(session, "participant.updated", Classroom.participant_view(p))

        task = asyncio.get_running_loop().create_task(later())
        self.departures.add(task)
        task.add_done_callback(self.departures.discard)

    def emit(self, session, kind, payload):
        """Appends one room event and pushes it to every resumed socket."""
        session["seq"] += 1
        session["version"] += 1
        event = {"classSessionId": session["id"], "roomSeq": str(session["seq"]),
                 "roomVersion": str(session["version"]), "kind": kind, "payload": payload}
        session["events"].append(event)
        message = {"type": "events", "events": [event], "nextCursor": f"c{session['seq']}"}
        for sock in list(session["sockets"]):
            sock.push(message)
        return event

    # --- views ---------------------------------------------------------------
    @staticmethod
    def session_view(session):
        return {"id": session["id"], "lessonId": session["lessonId"], "status": session["status"],
                "roomSeq": str(session["seq"]), "version": str(session["version"]),
                "policy": session["policy"]}

    @staticmethod
    def participant_view(p):
        return {k: p[k] for k in PARTICIPANT_KEYS}

    def snapshot(self, session):
        return {
            "session": self.session_view(session),
            "participants": [self.participant_view(p) for p in session["participants"].values()],
            "hands": list(session["hands"].values()),
            "mediaPlan": json.loads(json.dumps(session["mediaPlan"])),
            "cursor": f"c{session['seq']}",
            "snapshotToken": session["snapshotToken"],
        }

    # --- participants and leases -------------------------------------------
    def participant_of(self, session, user):
        for p in session["participants"].values():
            if p["userId"] == user["id"]:
                return p
        return None

    def require_participant(self, session, user):
        p = self.participant_of(session, user)
        if p is None:
            raise ServiceError(403, "你不是本课堂的成员")
        return p

    def check_lease(self, session, user, body):
        """Every write names the connection it comes from; a replaced or closed
        connection is refused."""
        p = self.require_participant(session, user)
        connection = self.connections.get(p.get("connectionId"))
        if (connection is None or not connection["active"] or body.get("connectionId") != connection["id"]
                or body.get("leaseTerm") != str(connection["leaseTerm"])):
            raise ServiceError(409, "课堂连接已被替换，请重新进入")
        return p, connection

    def close_sockets_of(self, connection_id):
        for session in self.sessions.values():
            for sock in list(session["sockets"]):
                if sock.connection_id == connection_id:
                    sock.abort()


    def binding_rights(self, room_id, vendor_user_id):
        """What the media plan of the session in that room lets the member send, or
        None when no plan binds it there."""
        for session in self.sessions.values():
            plan = session["mediaPlan"]
            if plan["providerRoomId"] != room_id or session["status"] == "ended":
                continue
            for b in plan["bindings"]:
                if b["vendorUserId"] == vendor_user_id:
                    return {"audio": b["publishAudio"], "video": b["publishVideo"]}
        return None

    def media_follow(self, work):
        """Runs `work(media server)` in the background: the call follows the classroom
        (a member sent out, muted, the room ended); a member no longer in the call is no error."""
        if self.media is None:
            return

        async def run():
            try:
                await work(self.media)
            except (ServiceError, media_server.JanusError, aiohttp.ClientError, OSError):
                pass

        asyncio.ensure_future(run())


def classroom_of(request):
    return request.app["classroom"]


def find_session(request, user, tenant_key="tenant", session_key="session"):
    state = request.app["state"]
    tenant = request.match_info[tenant_key]
    rules.tenant_role(state, tenant, user)
    session_id = request.match_info[session_key]
    session = classroom_of(request).sessions.get(session_id) if is_uuid(session_id) else None
    if session is None or session["tenantId"] != tenant:
        raise ServiceError(404, "课堂不存在")
    return session


def may_teach(state, session, user):
    course = state.courses.get(session["courseId"])
    return course is not None and rules.teaches(state, course, user)


def register(app):
    app["classroom"] = Classroom(app.get("media_server"))
    if app.get("media_server") is not None:
        app["media_server"].binding_rights = app["classroom"].binding_rights
    r = app.router
    base = "/v1/tenants/{tenant}"
    r.add_get(base + "/lessons/{lesson}/active-session", active_session)
    r.add_post(base + "/sessions", create_session)
    r.add_post(base + "/sessions/{session}/join", join)
    r.add_get(base + "/sessions/{session}/chat", chat)
    r.add_get(base + "/sessions/{session}/snapshot", snapshot)
    r.add_post(base + "/sessions/{session}/leave", leave)
    r.add_post(base + "/sessions/{session}/credentials", credentials)
    r.add_get("/_test/seed-reading", seed_ids)


def _lesson(request, user):
    state = request.app["state"]
    tenant = request.match_info["tenant"]
    rules.tenant_role(state, tenant, user)
    lesson = state.lessons.get(request.match_info["lesson"])
    if lesson is None or lesson["tenantId"] != tenant:
        raise ServiceError(404, "课次不存在")
    rules.require_course_member(state, tenant, lesson["courseId"], user)
    return lesson


async def active_session(request):
    user = current_user(request)
    lesson = _lesson(request, user)
    session = classroom_of(request).active_session(lesson["id"])
    return answer({"session": Classroom.session_view(session) if session else None})


def _policy(body):
    policy = body.get("policy")
    if not isinstance(policy, dict):
        raise ServiceError(400, "缺少字段 policy")
    limit = policy.get("maxParticipants")
    if not isinstance(limit, int) or isinstance(limit, bool) or not 1 <= limit <= 100:
        raise ServiceError(400, "课堂人数设置无效")
    if policy.get("provider") != "trtc":
        raise ServiceError(400, "音视频服务无效")
    for key in ("allowStudentBoard", "allowStudentScreen", "recordingDefault", "aiDefault"):
        if not isinstance(policy.get(key), bool):
            raise ServiceError(400, f"缺少字段 {key}")
    if not isinstance(policy.get("consentPolicyVersion"), str):
        raise ServiceError(400, "缺少字段 consentPolicyVersion")
    return dict(policy)


async def create_session(request):
    state = request.app["state"]
    user = current_user(request)
    tenant = request.match_info["tenant"]
    rules.tenant_role(state, tenant, user)
    body = await body_object(request)
    lesson = state.lessons.get(text_field(body, "lessonId"))
    if lesson is None or lesson["tenantId"] != tenant:
        raise ServiceError(404, "课次不存在")
    rules.require_teacher(state, tenant, lesson["courseId"], user)
    policy = _policy(body)
    room = classroom_of(request)
    if room.active_session(lesson["id"]) is not None:
        raise ServiceError(409, "课堂已经开启")
    session = room.open_session(tenant, lesson, policy)
    return answer(Classroom.session_view(session), status=201)


def _new_participant(session, user, teacher):
    p = {"id": new_id(), "userId": user["id"], "displayName": user["displayName"],
         "role": "teacher" if teacher else "student", "status": "present", "version": "0",
         "canPublishAudio": True, "canPublishVideo": True, "canShareScreen": teacher,
         "canWriteBoard": teacher, "canEditMaterials": teacher, "connectionId": None, "leases": 0}
    session["participants"][p["id"]] = p
    return p


def _binding(session, p):
    for b in session["mediaPlan"]["bindings"]:
        if b["participantId"] == p["id"]:
            return b
    b = {"participantId": p["id"], "vendorUserId": "u_" + p["id"].replace("-", "")[:24],
         "publishAudio": True, "publishVideo": True}
    session["mediaPlan"]["bindings"].append(b)
    return b


def join_participant(room, state, session, user, device_id, take_over):
    """Registers one device connection of the user; its lease replaces the former one."""
    teacher = may_teach(state, session, user)
    course = state.courses.get(session["courseId"])
    if not teacher and not (course is not None and rules.enrolled(state, course, user)):
        raise ServiceError(403, "你不是本课程的成员")
    if session["status"] == "ended":
        raise ServiceError(409, "课堂已结束")
    p = room.participant_of(session, user)
    present = [q for q in session["participants"].values()
               if q["status"] == "present" and q["userId"] != user["id"]]
    if p is None and len(present) >= session["policy"]["maxParticipants"]:
        raise ServiceError(409, "课堂人数已满")
    if p is None:
        p = _new_participant(session, user, teacher)
    old = room.connections.get(p["connectionId"])
    if old is not None and old["active"] and old["deviceId"] != device_id and not take_over \
            and any(s.connection_id == old["id"] for s in session["sockets"]):
        raise ServiceError(409, "已在其他设备进入课堂")
    if old is not None:
        old["active"] = False
        room.close_sockets_of(old["id"])
        binding = _binding(session, p)
        room.media_follow(lambda m: m.replace(session["mediaPlan"]["providerRoomId"], binding["vendorUserId"]))
    p["leases"] += 1
    connection = {"id": new_id(), "sessionId": session["id"], "participantId": p["id"],
                  "leaseTerm": p["leases"], "deviceId": device_id, "active": True}
    room.connections[connection["id"]] = connection
    ticket = secrets.token_urlsafe(24)
    room.tickets[ticket] = connection["id"]
    p["connectionId"] = connection["id"]
    p["status"] = "present"
    p["version"] = str(int(p["version"]) + 1)
    room.emit(session, "participant.updated", Classroom.participant_view(p))
    before = len(session["mediaPlan"]["bindings"])
    _binding(session, p)
    if len(session["mediaPlan"]["bindings"]) != before:
        room.emit(session, "media.plan", json.loads(json.dumps(session["mediaPlan"])))
    return {"snapshot": room.snapshot(session),
            "connection": {"id": connection["id"], "leaseTerm": str(connection["leaseTerm"])},
            "participant": Classroom.participant_view(p), "wsTicket": ticket}


async def join(request):
    state = request.app["state"]
    user = current_user(request)
    session = find_session(request, user)
    body = await body_object(request)
    device_id = text_field(body, "deviceId", max_len=100)
    take_over = body.get("takeOver")
    if not isinstance(take_over, bool):
        raise ServiceError(400, "缺少字段 takeOver")
    capabilities = body.get("capabilities")
    if not isinstance(capabilities, dict) or capabilities.get("protocolVersion") != "1.0":
        raise ServiceError(400, "客户端能力无效")
    return answer(join_participant(classroom_of(request), state, session, user, device_id, take_over))


async def chat(request):
    user = current_user(request)
    room = classroom_of(request)
    session = find_session(request, user)
    room.require_participant(session, user)
    try:
        limit = int(request.query.get("limit", "50"))
    except ValueError:
        raise ServiceError(400, "分页大小无效")
    limit = max(1, min(limit, CHAT_PAGE_LIMIT))
    cursor = request.query.get("cursor")
    start = 0
    if cursor is not None:
        if not cursor.startswith("m") or not cursor[1:].isdigit():
            raise ServiceError(400, "聊天游标无效")
        start = int(cursor[1:])
    messages = session["chat"]
    result = {"items": messages[start:start + limit]}
    if start + limit < len(messages):
        result["nextCursor"] = f"m{start + limit}"
    return answer(result)


async def snapshot(request):
    user = current_user(request)
    room = classroom_of(request)
    session = find_session(request, user)
    room.require_participant(session, user)
    return answer(room.snapshot(session))


async def leave(request):
    user = current_user(request)
    room = classroom_of(request)
    session = find_session(request, user)
    body = await body_object(request)
    p, connection = room.check_lease(session, user, body)
    connection["active"] = False
    room.close_sockets_of(connection["id"])
    p["status"] = "left"
    p["version"] = str(int(p["version"]) + 1)
    room.emit(session, "participant.updated", Classroom.participant_view(p))
    return answer({"left": True})


async def credentials(request):
    user = current_user(request)
    room = classroom_of(request)
    session = find_session(request, user)
    body = await body_object(request)
    p, _ = room.check_lease(session, user, body)
    plan = session["mediaPlan"]
    if body.get("mediaEpoch") != plan["mediaEpoch"] or body.get("provider") != plan["provider"]:
        raise ServiceError(409, "音视频计划已更新，请重试")
    if session["status"] == "ended":
        raise ServiceError(409, "课堂已结束")
    binding = _binding(session, p)
    # The media server's tokens: the API token as the user signature, the room token
    # (the room requires signed tokens) as the private map key.
    media = request.app["media_server"]
    try:
        await media.ensure_room(plan["providerRoomId"])
    except (media_server.JanusError, aiohttp.ClientError, OSError):
        raise ServiceError(503, "音视频服务暂不可用")
    # The grant's lifetime is a test setting; the key names its member and what the
    # binding lets it send.
    seconds = request.app["state"].config.get("grantSeconds", GRANT_SECONDS)
    rights = {"audio": binding["publishAudio"], "video": binding["publishVideo"]}
    return answer({
        "provider": "trtc", "classSessionId": session["id"], "participantId": p["id"],
        "mediaEpoch": plan["mediaEpoch"], "appId": RTC_APP_ID,
        "vendorUserId": binding["vendorUserId"], "providerRoomId": plan["providerRoomId"],
        "token": media.api_token(media_server.SESSION_TOKEN_SECONDS),
        "privateMapKey": media.issue_room_key(plan["providerRoomId"], binding["vendorUserId"], seconds, rights),
        "expiresAt": now_text(seconds),
        "roomProtection": "advanced",
    })


async def seed_ids(request):
    seed = classroom_of(request).seed
    if seed is None:
        raise ServiceError(404, "没有预置的共享阅读课堂")
    return answer(seed)
