"""The control WebSocket v1/control: auth with a one-time ticket, welcome, resume
from a cursor, pings, acknowledgements, room commands with their results or error
codes, and room events pushed with their roomSeq and cursors.

Test faults (POST /_test/control {"mode": ..., "times": 1}):
  "silence"       every socket open now stops sending anything;
  "drop_result"   the next command is applied but its result is never sent;
  "drop_command"  the next command is applied, then its socket is cut without a result;
  "drop_before"   the socket of the next command is cut before the command is applied;
  "malformed"     every open socket receives a text frame that is not JSON;
  "nested"        every open socket receives an events message whose chat event holds
                  arrays nested "depth" deep (70000 when not given) as its text;
  "error"         the next command is answered with {"code", "message"} of the fault;
  "frame_first"   the next socket to authenticate gets a WebSocket "frame" ("ping" or
                  "pong") before its welcome.
POST v1/_test/disconnect cuts every control socket (no close frame); with
{"participantId": id} only that participant's."""
import asyncio
import json

from aiohttp import WSMsgType, web

from .classroom import Classroom, classroom_of
from .common import answer, body_object, error, new_id

PATH = "/v1/control"
AUTH_SECONDS = 5


def register(app):
    app.router.add_get(PATH, control)
    app.router.add_post("/v1/_test/disconnect", disconnect)
    app.router.add_post("/_test/control", add_fault)
    app.router.add_get("/_test/echo", echo)


class Sock:
    """One authenticated control connection."""

    def __init__(self, ws, request, connection_id):
        self.ws = ws
        self.request = request
        self.connection_id = connection_id
        self.silent = False
        self.queue = asyncio.Queue()
        self.sender = asyncio.ensure_future(self._send_loop())

    def push(self, message):
        if not self.silent:
            self.queue.put_nowait(message)

    def push_raw(self, text):
        self.queue.put_nowait(("raw", text))

    async def _send_loop(self):
        try:
            while True:
                item = await self.queue.get()
                if self.silent:
                    continue
                if isinstance(item, tuple):
                    await self.ws.send_str(item[1])
                else:
                    await self.ws.send_str(json.dumps(item, ensure_ascii=False, separators=(",", ":")))
        except (ConnectionError, RuntimeError, asyncio.CancelledError):
            pass

    def abort(self):
        """Cuts the TCP connection without a close frame."""
        transport = self.request.transport
        if transport is not None:
            transport.abort()
        self.sender.cancel()


def _take_fault(room, mode):
    for fault in room.faults:
        if fault["mode"] == mode and fault["times"] > 0:
            fault["times"] -= 1
            return fault
    return None


async def add_fault(request):
    body = await body_object(request)
    mode = body.get("mode")
    if mode not in ("silence", "drop_result", "drop_command", "drop_before", "malformed", "nested", "error",
                    "frame_first"):
        return error(400, "unknown mode")
    room = classroom_of(request)
    if mode in ("silence", "malformed", "nested"):
        for session in room.sessions.values():
            for sock in list(session["sockets"]):
                if mode == "silence":
                    sock.silent = True
                elif mode == "nested":
                    sock.push_raw(_nested_events(session, int(body.get("depth", 70000))))
                else:
                    sock.push_raw("{not json")
        return answer({"faults": len(room.faults)})
    body.setdefault("times", 1)
    room.faults.append(body)
    return answer({"faults": len(room.faults)})


def _nested_events(session, depth):
    """Written by hand: the json module itself cannot write a value this deep."""
    seq = session["seq"] + 1
    head = json.dumps({"classSessionId": session["id"], "roomSeq": str(seq),
                       "roomVersion": str(session["version"]), "kind": "chat.created"})
    payload = '{"id":"' + new_id() + '","senderParticipantId":"","text":' + "[" * depth + "]" * depth + "}"
    event = head[:-1] + ',"payload":' + payload + "}"
    return '{"type":"events","events":[' + event + '],"nextCursor":"c' + str(seq) + '"}'


async def disconnect(request):
    room = classroom_of(request)
    body = await body_object(request) if request.can_read_body else {}
    only = body.get("participantId")
    cut = 0
    for session in room.sessions.values():
        for sock in list(session["sockets"]):
            connection = room.connections.get(sock.connection_id) or {}
            if only is not None and connection.get("participantId") != only:
                continue
            sock.abort()
            cut += 1
    return answer({"disconnected": cut})


async def echo(request):
    """A bare WebSocket echo: the yardstick for the control socket's own cost."""
    ws = web.WebSocketResponse(max_msg_size=262144)
    await ws.prepare(request)
    async for message in ws:
        if message.type == WSMsgType.TEXT:
            await ws.send_str(message.data)
        else:
            break
    return ws


async def control(request):
    ws = web.WebSocketResponse(autoping=True, max_msg_size=262144)
    await ws.prepare(request)
    room = classroom_of(request)
    try:
        first = await asyncio.wait_for(ws.receive(), AUTH_SECONDS)
    except asyncio.TimeoutError:
        await ws.close()
        return ws
    connection = None
    if first.type == WSMsgType.TEXT:
        try:
            auth = json.loads(first.data)
        except ValueError:
            auth = None
        if isinstance(auth, dict) and auth.get("type") == "auth" and auth.get("protocol") == "1.0":
            connection_id = room.tickets.pop(auth.get("ticket"), None) if isinstance(auth.get("ticket"), str) else None
            candidate = room.connections.get(connection_id)
            if candidate is not None and candidate["active"]:
                connection = candidate
    if connection is None:
        await ws.send_str(json.dumps({"type": "error", "code": "AUTH_FAILED", "message": "课堂认证失败"}))
        await ws.close()
        return ws
    session = room.sessions[connection["sessionId"]]
    frame = _take_fault(room, "frame_first")
    if frame is not None:
        await (ws.pong() if frame.get("frame") == "pong" else ws.ping())
    sock = Sock(ws, request, connection["id"])
    sock.push({"type": "welcome", "connectionId": connection["id"], "protocol": "1.0"})
    try:
        async for message in ws:
            if message.type != WSMsgType.TEXT:
                break
            try:
                value = json.loads(message.data)
            except ValueError:
                continue
            if not isinstance(value, dict):
                continue
            kind = value.get("type")
            if kind == "ping":
                sock.push({"type": "pong", "nonce": value.get("nonce")})
            elif kind == "ack":
                pass
            elif kind == "resume":
                _resume(room, session, sock, value)
            elif "commandId" in value:
                _command(room, session, sock, connection, value)
    finally:
        session["sockets"].discard(sock)
        sock.sender.cancel()
        room.watch_departure(session, connection["id"])
    return ws


def _resume(room, session, sock, value):
    cursor = value.get("cursor")
    start = session["seq"]
    if isinstance(cursor, str) and cursor.startswith("c") and cursor[1:].isdigit():
        start = min(int(cursor[1:]), session["seq"])
    backlog = [e for e in session["events"] if int(e["roomSeq"]) > start]
    sock.push({"type": "events", "events": backlog, "nextCursor": f"c{session['seq']}"})
    session["sockets"].add(sock)


def _fail(sock, code, message):
    sock.push({"type": "error", "code": code, "message": message})


def _command(room, session, sock, connection, command):
    command_id = command.get("commandId")
    if not connection["active"]:
        _fail(sock, "LEASE_REPLACED", "课堂连接已被替换，请重新进入")
        return
    saved = session["results"].get(command_id) if isinstance(command_id, str) else None
    if saved is not None:
        sock.push(saved)
        return
    if command.get("protocol") != "1.0" or command.get("classSessionId") != session["id"] \
            or not isinstance(command_id, str):
        _fail(sock, "BAD_COMMAND", "课堂指令无效")
        return
    if _take_fault(room, "drop_before") is not None:
        sock.abort()
        return
    fault = _take_fault(room, "error")
    if fault is not None:
        reply = {"type": "error", "code": fault.get("code", "FAILED")}
        if "message" in fault:
            reply["message"] = fault["message"]
        sock.push(reply)
        return
    if command.get("expectedVersion") != str(session["version"]):
        _fail(sock, "VERSION_CONFLICT", "课堂状态已更新，请重试")
        return
    participant = session["participants"][connection["participantId"]]
    problem = _apply(room, session, participant, command.get("kind"), command.get("payload"))
    if problem is not None:
        _fail(sock, problem[0], problem[1])
        return
    result = {"type": "result", "commandId": command_id, "ok": True,
              "roomVersion": str(session["version"])}
    session["results"][command_id] = result
    if _take_fault(room, "drop_result") is not None:
        return
    if _take_fault(room, "drop_command") is not None:
        sock.abort()
        return
    sock.push(result)


def _apply(room, session, participant, kind, payload):
    """Applies one command; an (error code, message) pair when it is refused."""
    teacher = participant["role"] == "teacher"
    if not isinstance(payload, dict):
        return ("BAD_COMMAND", "课堂指令无效")
    if session["status"] == "ended":
        return ("SESSION_ENDED", "课堂已结束")
    if kind in ("session.start", "session.end"):
        if not teacher:
            return ("FORBIDDEN", "只有老师可以开始或结束课堂")
        session["status"] = "active" if kind == "session.start" else "ended"
        if kind == "session.end":
            room_id = session["mediaPlan"]["providerRoomId"]
            room.media_follow(lambda m: m.destroy(room_id))
        room.emit(session, "session.updated", Classroom.session_view(session))
        return None
    if kind == "hand.set":
        raised = payload.get("raised")
        if not isinstance(raised, bool):
            return ("BAD_COMMAND", "课堂指令无效")
        hand = {"participantId": participant["id"], "raised": raised}
        session["hands"][participant["id"]] = hand
        room.emit(session, "hand.updated", dict(hand))
        return None
    if kind == "chat.send":
        message_id, text = payload.get("messageId"), payload.get("text")
        if not isinstance(message_id, str) or not isinstance(text, str) or not text.strip() \
                or len(text) > 4000:
            return ("BAD_COMMAND", "消息内容无效")
        if any(m["id"] == message_id for m in session["chat"]):
            return None  # the same message sent again
        message = {"id": message_id, "senderParticipantId": participant["id"],
                   "senderName": participant["displayName"], "text": text,
                   "audience": payload.get("audience"), "attachmentIds": payload.get("attachmentIds", [])}
        session["chat"].append(message)
        room.emit(session, "chat.created", dict(message))
        return None
    if kind == "participant.permissions":
        if not teacher:
            return ("FORBIDDEN", "只有老师可以修改权限")
        target = session["participants"].get(payload.get("participantId"))
        if target is None:
            return ("BAD_COMMAND", "成员不存在")
        names = {"audio": "canPublishAudio", "video": "canPublishVideo", "screen": "canShareScreen",
                 "board": "canWriteBoard", "materials": "canEditMaterials"}
        publishing = (target["canPublishAudio"], target["canPublishVideo"])
        for key, field in names.items():
            if isinstance(payload.get(key), bool):
                target[field] = payload[key]
        target["version"] = str(int(target["version"]) + 1)
        room.emit(session, "participant.updated", Classroom.participant_view(target))
        plan = session["mediaPlan"]
        for binding in plan["bindings"]:
            if binding["participantId"] == target["id"]:
                binding["publishAudio"] = target["canPublishAudio"]
                binding["publishVideo"] = target["canPublishVideo"]
        # A changed right to send audio or video is a new media plan in the same room:
        # the members join again under it, and the media server stops at once what
        # the member may no longer send.
        if (target["canPublishAudio"], target["canPublishVideo"]) != publishing:
            plan["mediaEpoch"] = str(int(plan["mediaEpoch"]) + 1)
            room_id = plan["providerRoomId"]
            room.media_follow(lambda m: m.enforce(room_id))
        room.emit(session, "media.plan", json.loads(json.dumps(plan)))
        return None
    return ("BAD_COMMAND", "未知的课堂指令")
