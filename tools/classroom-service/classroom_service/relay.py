"""The loopback real-time relay: WebSocket at /v1/rtc.

A member joins a room (keyed by application id and room id) with a user signature
that is checked with the test secret (environment variable YALO_RTC_SECRET, never
logged or echoed); then its binary messages (video, audio, custom commands) go to
every other member of the room, prefixed with the sender's id. A member leaves when
it disconnects. Runs inside the stand-in service or alone:
    /usr/bin/python3 relay.py --port 0
"""
import argparse
import asyncio
import base64
import binascii
import hashlib
import hmac
import json
import os
import re
import sys
import time
import zlib

from aiohttp import web, WSMsgType

PATH = "/v1/rtc"
SECRET_VARIABLE = "YALO_RTC_SECRET"

KIND_VIDEO, KIND_AUDIO, KIND_COMMAND = 1, 2, 3
MAX_COMMAND_ID = 10
MAX_COMMAND_BYTES = 1000
MAX_COMMANDS_PER_SECOND = 30
MAX_MESSAGE_BYTES = 4 * 1024 * 1024
QUEUE_LIMIT = 64

ERR_SIGNATURE_REFUSED = -3319
ERR_ENTER_PARAMS = -3316

RTC_ID = re.compile(r"^[A-Za-z0-9_-]{1,32}$")


class Refused(Exception):
    pass


def check_user_sig(secret, app_id, user_id, sig, now=None):
    """Raises Refused unless `sig` is a valid, unexpired signature of `user_id`
    for `app_id` under `secret`."""
    if not secret:
        raise Refused("relay has no signing secret")
    if now is None:
        now = int(time.time())
    try:
        text = sig.replace("*", "+").replace("-", "/").replace("_", "=")
        raw = base64.b64decode(text.encode("ascii"), validate=True)
        inflater = zlib.decompressobj()
        body = inflater.decompress(raw, 65537)
        if len(body) > 65536 or not inflater.eof:
            raise Refused("signature too large")
        doc = json.loads(body.decode("utf-8"))
    except (ValueError, UnicodeError, binascii.Error, zlib.error):
        raise Refused("signature unreadable")
    if not isinstance(doc, dict):
        raise Refused("signature unreadable")
    if doc.get("TLS.identifier") != user_id or doc.get("TLS.sdkappid") != app_id:
        raise Refused("signature for another user or application")
    sig_time, expire = doc.get("TLS.time"), doc.get("TLS.expire")
    for value in (sig_time, expire):
        if not isinstance(value, int) or isinstance(value, bool) or value < 0:
            raise Refused("signature times invalid")
    if sig_time + expire <= now:
        raise Refused("signature expired")
    signing = (f"TLS.identifier:{user_id}\nTLS.sdkappid:{app_id}\n"
               f"TLS.time:{sig_time}\nTLS.expire:{expire}\n")
    digest = hmac.new(secret.encode("utf-8"), signing.encode("utf-8"), hashlib.sha256).digest()
    expected = base64.b64encode(digest).decode("ascii")
    given = doc.get("TLS.sig")
    if not isinstance(given, str) or not hmac.compare_digest(expected, given):
        raise Refused("signature does not match")


class Member:
    def __init__(self, ws, user_id):
        self.ws = ws
        self.user_id = user_id
        self.video = False
        self.audio = False
        self.queue = asyncio.Queue(QUEUE_LIMIT)
        self.command_times = []
        self.stopped = False
        self.sender = asyncio.ensure_future(self._send_loop())

    def offer(self, item):
        try:
            self.queue.put_nowait(item)
        except asyncio.QueueFull:
            pass  # a slow member loses media instead of piling it up

    def stop(self, notice=None):
        """Ends the member's connection after `notice`; queued media is dropped so that
        a full queue cannot swallow the notice or the close."""
        if self.stopped:
            return
        self.stopped = True
        while not self.queue.empty():
            self.queue.get_nowait()
        if notice is not None:
            self.queue.put_nowait(notice)
        self.queue.put_nowait(None)

    async def _send_loop(self):
        try:
            while True:
                item = await self.queue.get()
                if item is None:
                    await self.ws.close()
                    return
                if isinstance(item, bytes):
                    await self.ws.send_bytes(item)
                else:
                    await self.ws.send_str(item)
        except (ConnectionError, RuntimeError, asyncio.CancelledError):
            pass

    def allow_command(self):
        now = time.monotonic()
        self.command_times = [t for t in self.command_times if now - t < 1.0]
        if len(self.command_times) >= MAX_COMMANDS_PER_SECOND:
            return False
        self.command_times.append(now)
        return True


class Relay:
    def __init__(self, secret):
        self._secret = secret
        self.rooms = {}

    def others(self, key, member):
        return [m for m in self.rooms.get(key, {}).values() if m is not member]

    def broadcast(self, key, member, message):
        text = json.dumps(message)
        for other in self.others(key, member):
            other.offer(text)

    async def handle(self, request):
        ws = web.WebSocketResponse(max_msg_size=MAX_MESSAGE_BYTES, heartbeat=None)
        await ws.prepare(request)
        try:
            first = await asyncio.wait_for(ws.receive(), 10)
        except asyncio.TimeoutError:
            await ws.close()
            return ws
        if first.type != WSMsgType.TEXT:
            await ws.close()
            return ws
        try:
            join = json.loads(first.data)
            key, user_id = self.admit(join)
        except (ValueError, Refused) as e:
            code = ERR_SIGNATURE_REFUSED if isinstance(e, Refused) else ERR_ENTER_PARAMS
            await ws.send_str(json.dumps({"type": "error", "code": code, "message": "进房被拒绝"}))
            await ws.close()
            return ws

        room = self.rooms.setdefault(key, {})
        previous = room.get(user_id)
        if previous is not None:
            previous.stop(json.dumps({"type": "kicked"}))
        member = Member(ws, user_id)
        room[user_id] = member
        members = [{"userId": m.user_id, "video": m.video, "audio": m.audio}
                   for m in self.others(key, member)]
        member.offer(json.dumps({"type": "joined", "members": members}))
        if previous is None:
            self.broadcast(key, member, {"type": "member-joined", "userId": user_id})
        try:
            async for msg in ws:
                if not self.current(key, member):
                    break  # replaced by a newer connection of the same user
                if msg.type == WSMsgType.BINARY:
                    self.forward(key, member, msg.data)
                elif msg.type == WSMsgType.TEXT:
                    self.control(key, member, msg.data)
                else:
                    break
        finally:
            if room.get(user_id) is member:
                del room[user_id]
                if not room:
                    self.rooms.pop(key, None)
                self.broadcast(key, member, {"type": "member-left", "userId": user_id})
            member.stop()
            # A replaced member's notice and close are still on their way.
            await asyncio.wait([member.sender], timeout=15)
        return ws

    def current(self, key, member):
        return self.rooms.get(key, {}).get(member.user_id) is member

    def admit(self, join):
        if not isinstance(join, dict) or join.get("type") != "join":
            raise ValueError("not a join")
        app_id, user_id, room_id, sig = (join.get("appId"), join.get("userId"),
                                         join.get("roomId"), join.get("userSig"))
        if (not isinstance(app_id, int) or isinstance(app_id, bool) or not 0 < app_id < 2**32
                or not isinstance(user_id, str) or not RTC_ID.match(user_id)
                or not isinstance(room_id, str) or not RTC_ID.match(room_id)
                or not isinstance(sig, str)):
            raise ValueError("join parameters invalid")
        check_user_sig(self._secret, app_id, user_id, sig)
        return (app_id, room_id), user_id

    def control(self, key, member, data):
        try:
            message = json.loads(data)
        except ValueError:
            return
        if not isinstance(message, dict):
            return
        kind = message.get("type")
        if kind == "ping":
            member.offer(json.dumps({"type": "pong", "t": message.get("t")}))
        elif kind in ("video", "audio"):
            available = message.get("available") is True
            setattr(member, kind, available)
            self.broadcast(key, member, {"type": kind, "userId": member.user_id, "available": available})

    def forward(self, key, member, data):
        if not data or data[0] not in (KIND_VIDEO, KIND_AUDIO, KIND_COMMAND):
            return
        if data[0] == KIND_COMMAND:
            if len(data) < 9 or len(data) - 9 > MAX_COMMAND_BYTES:
                return
            command = int.from_bytes(data[1:5], "little")
            if not 1 <= command <= MAX_COMMAND_ID or not member.allow_command():
                return
        sender = member.user_id.encode("ascii")
        out = bytes([data[0], len(sender)]) + sender + bytes(data[1:])
        for other in self.others(key, member):
            other.offer(out)


def register(app):
    relay = Relay(os.environ.get(SECRET_VARIABLE, ""))
    app["rtc_relay"] = relay
    app.router.add_get(PATH, relay.handle)


async def _serve(port):
    app = web.Application()
    register(app)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", port)
    await site.start()
    bound = site._server.sockets[0].getsockname()[1]
    print(f"listening on ws://127.0.0.1:{bound}{PATH}", flush=True)
    await asyncio.Event().wait()


def main(argv):
    parser = argparse.ArgumentParser(prog="rtc-relay")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args(argv)
    try:
        asyncio.run(_serve(args.port))
    except KeyboardInterrupt:
        sys.exit(0)


if __name__ == "__main__":
    main(sys.argv[1:])
