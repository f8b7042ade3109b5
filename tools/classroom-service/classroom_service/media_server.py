"""The media server of calls: a Janus process (VideoRoom plugin, HTTP API on loopback)
that this service starts on free ports and controls.

Janus checks signed tokens (HMAC-SHA1 with expiry) made with a secret that only this
process and Janus know: the API token lets a client use the VideoRoom plugin, a room
token ("privateMapKey" of a grant) lets it into one room. Every room is created with
signed tokens required and with a room secret kept here; kicks, mutes and the end of a
room go through that secret. The secrets never leave this process except into Janus's
configuration, which is read at start and deleted at once.

Media stays on the machine: Janus sees only the loopback interface (a small preloaded
library hides the others and its loopback flag) and writes 127.0.0.1 into its SDP.

Also the test credentials of the call: `POST v1/rtc/test-grant` takes a user
signature of the older test scheme (checked with YALO_RTC_SECRET) and answers Janus
tokens for a test room, so a client without a classroom grant can still enter."""
import asyncio
import base64
import binascii
import hashlib
import hmac
import json
import os
import re
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import zlib

import aiohttp
from aiohttp import web

from .common import ServiceError, answer, at_terminate, body_object

SECRET_VARIABLE = "YALO_RTC_SECRET"
JANUS_VARIABLE = "YALO_JANUS"  # the janus executable; default: janus on PATH
LOG_VARIABLE = "YALO_STAND_IN_LOG"  # set: Janus's own output goes to this process's output
PLUGIN = "janus.plugin.videoroom"
RTC_ID = re.compile(r"^[A-Za-z0-9_-]{1,32}$")
# Janus writes a room's token descriptor into 26 bytes ("room=" and the id): longer
# ids would share the truncated descriptor and so their tokens.
MAX_ROOM_ID = 20
TEST_GRANT_SECONDS = 3600
# The media server checks the API token on every request of a call, so it lasts a whole
# lesson; what a member may enter, and for how long, is its room key's business.
SESSION_TOKEN_SECONDS = 12 * 3600
MAX_PUBLISHERS = 16
START_LIMIT = 15.0
START_ATTEMPTS = 4
LIB_DIRS = ("/usr/lib/x86_64-linux-gnu/janus", "/usr/lib/aarch64-linux-gnu/janus", "/usr/lib/janus")

WATCH_PERIOD = 1.0  # how often the members of keyed rooms are checked against their keys
ROOM_EXISTS = 427  # Janus: another request created the room meanwhile
ERR_SIGNATURE_REFUSED = -3319
ERR_ENTER_PARAMS = -3316


class Refused(Exception):
    pass


def sign(secret, realm, descriptors, expires_at):
    """A Janus signed token: "expiry,realm,descriptors...:base64(HMAC-SHA1)"."""
    text = ",".join([str(int(expires_at)), realm] + list(descriptors))
    digest = hmac.new(secret.encode("utf-8"), text.encode("utf-8"), hashlib.sha1).digest()
    return text + ":" + base64.b64encode(digest).decode("ascii")


def read_token(secret, token):
    """(expiry, realm, descriptors) of a token signed with `secret`; Refused when it
    is malformed or its signature does not match."""
    if not isinstance(token, str):
        raise Refused("token unreadable")
    text, colon, signature = token.rpartition(":")
    if not colon:
        raise Refused("token unreadable")
    digest = hmac.new(secret.encode("utf-8"), text.encode("utf-8"), hashlib.sha1).digest()
    if not hmac.compare_digest(base64.b64encode(digest).decode("ascii"), signature):
        raise Refused("token signature does not match")
    fields = text.split(",")
    if len(fields) < 3 or not fields[0].isdigit():
        raise Refused("token unreadable")
    return int(fields[0]), fields[1], fields[2:]


def key_rights(descriptors):
    """What a room key lets its member send: {"audio", "video"}; a key without a
    "publish=" descriptor lets both."""
    for d in descriptors:
        if d.startswith("publish="):
            kinds = d[len("publish="):]
            return {"audio": "a" in kinds, "video": "v" in kinds}
    return {"audio": True, "video": True}


def check_user_sig(secret, app_id, user_id, sig, now=None):
    """Raises Refused unless `sig` is a valid, unexpired test signature of `user_id`
    for `app_id` under `secret`."""
    if not secret:
        raise Refused("no signing secret")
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


def _end_with_parent(parent):
    """In the child before exec: killed when the service goes, however it goes (Janus
    may hang in its orderly shutdown, and it keeps nothing worth an orderly end)."""
    import ctypes
    import resource
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    # Janus crashes when its port was taken meanwhile (another one is then tried):
    # no core file in the service's folder.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    if os.getppid() != parent:  # the service went before the line above
        os._exit(1)


def _free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _lib_dir():
    for d in LIB_DIRS:
        if os.path.exists(os.path.join(d, "plugins", "libjanus_videoroom.so")):
            return d
    raise ServiceError(503, "媒体服务器未安装")


class JanusError(Exception):
    def __init__(self, code, reason):
        super().__init__(f"{code} {reason}")
        self.code = code


class MediaServer:
    """One Janus process, started at the first need and stopped with the service."""

    def __init__(self):
        self._token_secret = secrets.token_urlsafe(32)
        self._admin_key = secrets.token_urlsafe(32)
        self._room_secrets = {}  # room id -> its secret
        self._process = None
        self._folder = None
        self._name = None
        self._ends_with_service = False
        self._lock = asyncio.Lock()
        self.url = None
        # Room keys: the newest one issued per (room, user), and per member in a call the
        # key it presented ("deadline", rights, the mutes applied to it).
        self._issued = {}
        self._members = {}
        self._watch = None
        self._enforcing = {}  # room id -> lock: one enforcement at a time
        # (room, user) -> {"audio", "video"} that the member's binding allows, or None;
        # set by the classroom.
        self.binding_rights = None

    # --- tokens ---------------------------------------------------------------
    def api_token(self, seconds, now=None):
        return sign(self._token_secret, "janus", [PLUGIN], (now or time.time()) + seconds)

    def room_token(self, room_id, seconds, now=None, user=None, rights=None):
        """A room key; with `user` it names its member, with `rights` ({"audio",
        "video"}) what the member may send."""
        descriptors = ["room=" + room_id]
        if user is not None:
            descriptors.append("user=" + user)
        if rights is not None:
            descriptors.append("publish=" + ("a" if rights["audio"] else "") + ("v" if rights["video"] else ""))
        return sign(self._token_secret, PLUGIN, descriptors, (now or time.time()) + seconds)

    def issue_room_key(self, room_id, user, seconds, rights=None):
        """A member's room key, remembered as the newest issued to that member."""
        expires = time.time() + seconds
        rights = dict(rights) if rights is not None else {"audio": True, "video": True}
        key = self.room_token(room_id, seconds, user=user, rights=rights)
        self._issued[(room_id, user)] = {"expires": expires, "audio": rights["audio"], "video": rights["video"]}
        self._start_watch()
        return key

    def read_room_key(self, key, room_id, user):
        """The expiry and rights of a valid, unexpired key of this member for this room."""
        expires, realm, descriptors = read_token(self._token_secret, key)
        if realm != PLUGIN or "room=" + room_id not in descriptors or "user=" + user not in descriptors:
            raise Refused("key of another room or member")
        if expires <= time.time():
            raise Refused("key expired")
        return expires, key_rights(descriptors)

    async def present_key(self, room_id, user, key, at_join):
        """A member in the call hands over its key: at its join, or a renewed one.
        Refused (Refused, or 404 when not in the call) unless the key is valid for it."""
        expires, rights = self.read_room_key(key, room_id, user)
        if user not in await self.participants(room_id):
            raise ServiceError(404, "成员不在通话中")
        member = self._members.get((room_id, user))
        if at_join or member is None:
            member = {"deadline": expires, "muted": {}}
            self._members[(room_id, user)] = member
        if expires >= member["deadline"] or at_join:
            member["deadline"] = expires
            member.update(rights)
        self._start_watch()
        return expires

    # --- process --------------------------------------------------------------
    async def start(self):
        async with self._lock:
            if self._process is not None and self._process.poll() is None:
                return self.url
            if not self._ends_with_service:
                # Also while Janus is being prepared: its folder must not outlive the service.
                at_terminate(self._end_now)
                self._ends_with_service = True
            # The port is free when chosen but may be taken before Janus binds it (by
            # another service's Janus, or a connection's local port): then another
            # port is tried.
            for _ in range(START_ATTEMPTS):
                command, env = await asyncio.get_running_loop().run_in_executor(None, self._prepare)
                # Started from this thread: Janus ends when the thread that started it does.
                self._process = subprocess.Popen(
                    command, stdin=subprocess.DEVNULL,
                    stdout=None if os.environ.get(LOG_VARIABLE) else subprocess.DEVNULL,
                    stderr=subprocess.STDOUT, env=env,
                    preexec_fn=lambda parent=os.getpid(): _end_with_parent(parent))
                try:
                    outcome = await self._wait_ready()
                finally:
                    # Janus has read its configuration and loaded its plugins (or failed):
                    # the folder with the secret goes.
                    shutil.rmtree(self._folder, ignore_errors=True)
                    self._folder = None
                if outcome == "ready":
                    return self.url
                self.stop()
                if outcome != "port taken":
                    break
            raise ServiceError(503, "媒体服务器无法启动")

    def _prepare(self):
        lib = _lib_dir()
        self._folder = tempfile.mkdtemp(prefix="yalo-janus-")
        os.chmod(self._folder, 0o700)
        conf = os.path.join(self._folder, "conf")
        folders = {name: os.path.join(self._folder, name) for name in ("plugins", "transports", "none")}
        for path in (conf, *folders.values()):
            # mkdir, not makedirs: a folder removed at the service's end is not made again.
            os.mkdir(path, mode=0o700)
        os.symlink(os.path.join(lib, "plugins", "libjanus_videoroom.so"),
                   os.path.join(folders["plugins"], "libjanus_videoroom.so"))
        os.symlink(os.path.join(lib, "transports", "libjanus_http.so"),
                   os.path.join(folders["transports"], "libjanus_http.so"))
        preload = os.path.join(self._folder, "loopback.so")
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "janus_loopback.c")
        subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", preload, source, "-ldl"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port = _free_port()
        # Told apart from another service's Janus that may answer on the same port.
        self._name = f"yalo-media-{secrets.token_hex(8)}"
        low = 20000 + secrets.randbelow(20000)
        files = {
            "janus.jcfg": (
                "general: {\n"
                f'  configs_folder = "{conf}"\n'
                f'  plugins_folder = "{folders["plugins"]}"\n'
                f'  transports_folder = "{folders["transports"]}"\n'
                f'  events_folder = "{folders["none"]}"\n'
                f'  loggers_folder = "{folders["none"]}"\n'
                "  debug_level = 3\n"
                "  token_auth = true\n"
                f'  token_auth_secret = "{self._token_secret}"\n'
                f'  admin_secret = "{secrets.token_urlsafe(32)}"\n'
                '  interface = "127.0.0.1"\n'
                f'  server_name = "{self._name}"\n'
                "  session_timeout = 30\n"
                "}\n"
                f'media: {{ ipv6 = false, rtp_port_range = "{low}-{low + 2000}" }}\n'
                'nat: { ice_enforce_list = "lo", nice_debug = false, full_trickle = false, '
                "ignore_mdns = true }\n"
                "events: { broadcast = false }\n"),
            "janus.plugin.videoroom.jcfg": (
                f'general: {{ admin_key = "{self._admin_key}", string_ids = true, events = false }}\n'),
            "janus.transport.http.jcfg": (
                'general: { json = "compact", base_path = "/janus", http = true, '
                f'port = {port}, ip = "127.0.0.1", https = false }}\n'
                "admin: { admin_http = false }\n"),
        }
        for name, text in files.items():
            fd = os.open(os.path.join(conf, name), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            with os.fdopen(fd, "w") as f:
                f.write(text)
        env = dict(os.environ)
        env["LD_PRELOAD"] = preload
        self.url = f"http://127.0.0.1:{port}/janus"
        return [os.environ.get(JANUS_VARIABLE) or "janus", "-C", os.path.join(conf, "janus.jcfg"),
                "-F", conf, "-o"], env

    async def _wait_ready(self):
        """ "ready" once this Janus answers; "port taken" when it ended at its start or
        another server answers on its port; "failed" when nothing answers in time."""
        end = time.monotonic() + START_LIMIT
        # Each look is short: whatever holds the port may accept and never answer.
        async with aiohttp.ClientSession(timeout=aiohttp.ClientTimeout(total=1)) as http:
            while time.monotonic() < end:
                if self._process.poll() is not None:
                    return "port taken"
                try:
                    async with http.get(self.url + "/info") as r:
                        info = await r.json(content_type=None) if r.status == 200 else None
                    if isinstance(info, dict):
                        return "ready" if info.get("server-name") == self._name else "port taken"
                except (aiohttp.ClientError, asyncio.TimeoutError, ValueError):
                    pass
                await asyncio.sleep(0.05)
        return "failed"

    def _end_now(self):
        """At the service's end: Janus killed, the folder of its configuration (it holds
        the token secret) removed."""
        process, folder = self._process, self._folder
        if process is not None and process.poll() is None:
            process.kill()
        # Janus may still be being prepared in another thread: whatever it adds meanwhile
        # goes with a second pass.
        for _ in range(3):
            if not folder or not os.path.exists(folder):
                break
            shutil.rmtree(folder, ignore_errors=True)

    def stop(self):
        if self._watch is not None:
            self._watch.cancel()
            self._watch = None
        if self._process is not None:
            if self._process.poll() is None:
                self._process.terminate()
                try:
                    self._process.wait(5)
                except subprocess.TimeoutExpired:
                    self._process.kill()
                    self._process.wait()
            self._process = None
        if self._folder:
            shutil.rmtree(self._folder, ignore_errors=True)
            self._folder = None

    # --- the VideoRoom plugin -------------------------------------------------
    async def _request(self, body):
        """One synchronous VideoRoom request on a session of its own."""
        url = await self.start()
        token = self.api_token(60)

        def tx(kind, **fields):
            return dict(janus=kind, transaction=secrets.token_hex(8), token=token, **fields)

        async with aiohttp.ClientSession() as http:
            async def post(path, message):
                async with http.post(url + path, json=message) as r:
                    reply = await r.json(content_type=None)
                if reply.get("janus") == "error":
                    raise JanusError(reply["error"].get("code"), reply["error"].get("reason"))
                return reply

            session = (await post("", tx("create")))["data"]["id"]
            try:
                handle = (await post(f"/{session}", tx("attach", plugin=PLUGIN)))["data"]["id"]
                reply = await post(f"/{session}/{handle}", tx("message", body=body))
            finally:
                try:
                    await post(f"/{session}", tx("destroy"))
                except (JanusError, aiohttp.ClientError):
                    pass
        data = reply.get("plugindata", {}).get("data", {})
        if "error_code" in data:
            raise JanusError(data["error_code"], data.get("error"))
        return data

    async def ensure_room(self, room_id):
        """Creates the room with signed tokens required, unless it exists."""
        if not RTC_ID.match(room_id) or len(room_id) > MAX_ROOM_ID:
            raise ServiceError(400, "房间号无效")
        exists = await self._request({"request": "exists", "room": room_id})
        if exists.get("exists"):
            return
        secret = self._room_secrets.setdefault(room_id, secrets.token_urlsafe(24))
        try:
            await self._create(room_id, secret)
        except JanusError as e:
            if e.code != ROOM_EXISTS:
                raise

    async def _create(self, room_id, secret):
        await self._request({
            "request": "create", "room": room_id, "admin_key": self._admin_key, "secret": secret,
            "is_private": True, "signed_tokens": True, "publishers": MAX_PUBLISHERS,
            "audiocodec": "opus", "videocodec": "vp8", "fir_freq": 10, "notify_joining": True,
            "permanent": False})

    async def replace(self, room_id, user_id):
        """A newer connection of a user replaces the older: the older is sent out."""
        data = await self._request({"request": "listparticipants", "room": room_id})
        if any(p.get("id") == user_id for p in data.get("participants", [])):
            try:
                await self.kick(room_id, user_id)
            except JanusError:
                pass  # it left meanwhile

    async def _moderate(self, body):
        room_id = body["room"]
        secret = self._room_secrets.get(room_id)
        if secret is None:
            raise ServiceError(404, "房间不存在")
        return await self._request(dict(body, secret=secret))

    async def participants(self, room_id):
        data = await self._request({"request": "listparticipants", "room": room_id})
        return {str(p.get("id")) for p in data.get("participants", [])}

    # --- members held to their keys ------------------------------------------------
    def _start_watch(self):
        if self._watch is None:
            try:
                self._watch = asyncio.ensure_future(self._watch_loop())
            except RuntimeError:
                pass  # no loop running (a key made outside the service)

    async def _watch_loop(self):
        while True:
            await asyncio.sleep(WATCH_PERIOD)
            rooms = {room for (room, _) in list(self._issued) + list(self._members)}
            for room in rooms:
                if room not in self._room_secrets:
                    continue
                try:
                    await self.enforce(room)
                except (JanusError, ServiceError, aiohttp.ClientError, OSError):
                    pass

    async def enforce(self, room_id):
        """Ends each member of the room whose newest key has run out, and mutes its
        audio and video while its key or its binding does not allow them."""
        async with self._enforcing.setdefault(room_id, asyncio.Lock()):
            await self._enforce(room_id)

    async def _enforce(self, room_id):
        present = await self.participants(room_id)
        for key in [k for k in self._members if k[0] == room_id and k[1] not in present]:
            del self._members[key]
        now = time.time()
        for user in present:
            member = self._members.get((room_id, user))
            if member is None:
                issued = self._issued.get((room_id, user))
                if issued is None:
                    continue  # never keyed by this server
                member = {"deadline": issued["expires"], "audio": issued["audio"], "video": issued["video"],
                          "muted": {}}
                self._members[(room_id, user)] = member
            if now >= member["deadline"]:
                self._members.pop((room_id, user), None)
                await self.kick(room_id, user)
                continue
            binding = self.binding_rights(room_id, user) if self.binding_rights else None
            for kind in ("audio", "video"):
                mute = not (member[kind] and (binding is None or binding[kind]))
                if member["muted"].get(kind, False) == mute:
                    continue
                # Counted as done only once the member has such a stream.
                if await self.mute(room_id, user, kind, mute):
                    member["muted"][kind] = mute

    async def kick(self, room_id, user_id):
        return await self._moderate({"request": "kick", "room": room_id, "id": user_id})

    async def mute(self, room_id, user_id, kind, muted):
        """Stops (or lets again) the user's audio or video for everyone in the room.
        Our clients name their m-lines by kind and index ("video0", "audio1", ...)."""
        data = await self._request({"request": "listparticipants", "room": room_id})
        if not any(p.get("id") == user_id for p in data.get("participants", [])):
            raise ServiceError(404, "成员不在通话中")
        count = 0
        for index in range(4):
            try:
                await self._moderate({"request": "moderate", "room": room_id, "id": user_id,
                                      "mid": f"{kind}{index}", "mute": bool(muted)})
                count += 1
            except JanusError:
                pass  # no such m-line
        return count

    async def destroy(self, room_id):
        for key in [k for k in list(self._issued) + list(self._members) if k[0] == room_id]:
            self._issued.pop(key, None)
            self._members.pop(key, None)
        if room_id not in self._room_secrets:
            return
        try:
            await self._moderate({"request": "destroy", "room": room_id})
        except JanusError:
            pass
        self._room_secrets.pop(room_id, None)


def media_of(app):
    return app["media_server"]


async def server_address(request):
    return answer({"url": await media_of(request.app).start()})


async def test_grant(request):
    """Janus tokens for a test room, in exchange for a valid test user signature."""
    body = await body_object(request)
    app_id, user_id, room_id, sig = (body.get("appId"), body.get("userId"), body.get("roomId"),
                                     body.get("userSig"))
    if (not isinstance(app_id, int) or isinstance(app_id, bool) or not 0 < app_id < 2**32
            or not isinstance(user_id, str) or not RTC_ID.match(user_id)
            or not isinstance(room_id, str) or not RTC_ID.match(room_id) or len(room_id) > MAX_ROOM_ID
            or not isinstance(sig, str)):
        return web.json_response({"message": "进房参数无效", "code": ERR_ENTER_PARAMS}, status=400)
    try:
        check_user_sig(os.environ.get(SECRET_VARIABLE, ""), app_id, user_id, sig)
    except Refused:
        return web.json_response({"message": "进房被拒绝", "code": ERR_SIGNATURE_REFUSED}, status=403)
    media = media_of(request.app)
    await media.ensure_room(room_id)
    await media.replace(room_id, user_id)
    return answer({"token": media.api_token(TEST_GRANT_SECONDS),
                   "privateMapKey": media.issue_room_key(room_id, user_id, TEST_GRANT_SECONDS)})


async def room_key(request):
    """A member in a call hands its room key to the media side: at its join, or a
    renewed key, which is acknowledged with {"accepted": true}. The key itself is the
    proof: signed by this service for that room and that member, and unexpired."""
    body = await body_object(request)
    room_id, user_id, key, at_join = (body.get("roomId"), body.get("userId"), body.get("privateMapKey"),
                                      body.get("join", False))
    if (not isinstance(room_id, str) or not RTC_ID.match(room_id) or not isinstance(user_id, str)
            or not RTC_ID.match(user_id) or not isinstance(key, str) or not isinstance(at_join, bool)):
        raise ServiceError(400, "房间密钥参数无效")
    media = media_of(request.app)
    try:
        expires = await media.present_key(room_id, user_id, key, at_join)
    except Refused:
        return web.json_response({"message": "房间密钥无效", "code": ERR_SIGNATURE_REFUSED}, status=403)
    return answer({"accepted": True, "expiresAt": int(expires)})


# --- test-only moderation -----------------------------------------------------------

async def _test_body(request):
    body = await body_object(request)
    room_id, user_id = body.get("roomId"), body.get("userId")
    if not isinstance(room_id, str) or not isinstance(user_id, str):
        raise ServiceError(400, "缺少 roomId 或 userId")
    return body, room_id, user_id


async def test_kick(request):
    _, room_id, user_id = await _test_body(request)
    await media_of(request.app).kick(room_id, user_id)
    return answer({"kicked": True})


async def test_mute(request):
    body, room_id, user_id = await _test_body(request)
    kind = body.get("kind")
    if kind not in ("audio", "video"):
        raise ServiceError(400, "kind 无效")
    count = await media_of(request.app).mute(room_id, user_id, kind, body.get("muted", True))
    return answer({"streams": count})


async def test_destroy(request):
    body = await body_object(request)
    await media_of(request.app).destroy(str(body.get("roomId")))
    return answer({"destroyed": True})


async def test_token(request):
    """A room token of any lifetime, to try expired ones."""
    body = await body_object(request)
    room_id, seconds = body.get("roomId"), body.get("seconds")
    if not isinstance(room_id, str) or not isinstance(seconds, int):
        raise ServiceError(400, "缺少 roomId 或 seconds")
    media = media_of(request.app)
    await media.ensure_room(room_id)
    return answer({"token": media.api_token(max(seconds, 60)),
                   "privateMapKey": media.room_token(room_id, seconds)})


def _errors_as_answers(handler):
    async def run(request):
        try:
            return await handler(request)
        except JanusError as e:
            return web.json_response({"message": "媒体服务器拒绝了请求", "janusCode": e.code}, status=409)
        except (aiohttp.ClientError, OSError, subprocess.CalledProcessError):
            return web.json_response({"message": "媒体服务器不可用"}, status=503)
    return run


def register(app):
    media = MediaServer()
    app["media_server"] = media

    async def stop(_app):
        media.stop()

    app.on_cleanup.append(stop)
    r = app.router
    r.add_get("/v1/rtc/server", _errors_as_answers(server_address))
    r.add_post("/v1/rtc/test-grant", _errors_as_answers(test_grant))
    r.add_post("/v1/rtc/room-key", _errors_as_answers(room_key))
    r.add_post("/_test/rtc/kick", _errors_as_answers(test_kick))
    r.add_post("/_test/rtc/mute", _errors_as_answers(test_mute))
    r.add_post("/_test/rtc/destroy", _errors_as_answers(test_destroy))
    r.add_post("/_test/rtc/token", _errors_as_answers(test_token))


async def _serve(port):
    app = web.Application()
    register(app)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", port)
    await site.start()
    bound = site._server.sockets[0].getsockname()[1]
    print(f"listening on http://127.0.0.1:{bound}", flush=True)
    try:
        await asyncio.Event().wait()
    finally:
        await runner.cleanup()


def main(argv):
    import argparse
    parser = argparse.ArgumentParser(prog="media-server")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args(argv)
    try:
        asyncio.run(_serve(args.port))
    except KeyboardInterrupt:
        sys.exit(0)
