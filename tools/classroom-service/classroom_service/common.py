"""Shared helpers of the areas: errors, sign-in checks, paging, ids and versions."""
import asyncio
import json
import os
import signal
import uuid

from aiohttp import web


class ServiceError(Exception):
    """Ends a handler with an error answer {"message": ...}."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


_at_terminate = []


def at_terminate(cleanup):
    """Runs `cleanup` (quick, synchronous) when the service is told to end (SIGTERM),
    then the service ends as before, without an orderly shutdown: what it made that
    must not outlive it (a Janus process, folders with keys or secrets) goes there.
    Called on the service's event loop."""
    if not _at_terminate:
        loop = asyncio.get_running_loop()

        def terminate():
            for run in _at_terminate:
                try:
                    run()
                except Exception:  # each cleanup on its own
                    pass
            loop.remove_signal_handler(signal.SIGTERM)
            os.kill(os.getpid(), signal.SIGTERM)

        try:
            loop.add_signal_handler(signal.SIGTERM, terminate)
        except (RuntimeError, ValueError):
            return  # not the main thread: the parent-death signal alone ends Janus
    _at_terminate.append(cleanup)


def error(status, message):
    return web.json_response({"message": message}, status=status,
                             dumps=lambda v: json.dumps(v, ensure_ascii=False))


def answer(value, status=200):
    return web.json_response(value, status=status,
                             dumps=lambda v: json.dumps(v, ensure_ascii=False))


def new_id():
    return str(uuid.uuid4())


def is_uuid(text):
    try:
        uuid.UUID(str(text))
        return True
    except ValueError:
        return False


def next_version(text):
    return str(int(text) + 1)


async def body_object(request):
    """The request's JSON object body, or a 400."""
    raw = await request.read()
    try:
        value = json.loads(raw.decode("utf-8")) if raw else None
    except (UnicodeDecodeError, ValueError):
        raise ServiceError(400, "请求内容不是有效的 JSON")
    if not isinstance(value, dict):
        raise ServiceError(400, "请求内容必须是 JSON 对象")
    return value


def text_field(body, key, required=True, max_len=None):
    value = body.get(key)
    if value is None and not required:
        return None
    if not isinstance(value, str):
        raise ServiceError(400, f"缺少字段 {key}")
    if max_len is not None and len(value) > max_len:
        raise ServiceError(400, f"字段 {key} 过长")
    return value


def expect_version(body, key, current):
    """The optimistic-concurrency rule: the named version must be the current one."""
    expected = body.get(key)
    if not isinstance(expected, str):
        raise ServiceError(400, f"缺少字段 {key}")
    if expected != current:
        raise ServiceError(409, "数据已被他人修改，请刷新后重试")


def current_user(request):
    """The signed-in user of a bearer token, or a 401."""
    state = request.app["state"]
    header = request.headers.get("Authorization", "")
    if not header.startswith("Bearer "):
        raise ServiceError(401, "请先登录")
    user_id = state.tokens.get(header[len("Bearer "):])
    if user_id is None or user_id not in state.users:
        raise ServiceError(401, "登录已过期，请重新登录")
    return state.users[user_id]


def page(request, items):
    """One page of a cursor-paged list: {"items", "nextCursor"}."""
    state = request.app["state"]
    size = max(1, int(state.config.get("pageSize", 20)))
    cursor = request.query.get("cursor")
    start = 0
    if cursor is not None:
        if not cursor.startswith("p") or not cursor[1:].isdigit():
            raise ServiceError(400, "分页游标无效")
        start = int(cursor[1:])
    chunk = items[start:start + size]
    following = start + size
    result = {"items": chunk}
    if following < len(items):
        result["nextCursor"] = f"p{following}"
    return result


def say(line):
    """A line on the service's output for the person running it; a reader that took
    only the address line has closed the pipe, which is fine."""
    try:
        print(line, flush=True)
    except (BrokenPipeError, OSError):
        pass
