"""Test-only endpoints under /_test/, failure injection and idempotency keys.

Faults: POST /_test/faults {"match": path substring, "method": optional, "mode": ...,
"times": 1}. Modes: "drop" (close the connection before handling), "drop_after"
(handle, then close without answering), "delay" ("seconds"), "oversize" (a 2xx JSON
body of 4 MiB and more), "sized" (a JSON body of exactly "size" bytes), "gzip" (the answer gzip-encoded), "oversize_error" (an error body of 16 KiB and more with a
"message"), "redirect" (302 to another path), "pages" (empty pages with
new cursors, the hit numbered "last" without one), "status" ("status" and optional "body"),
"emptied" (the handler's JSON answer with the list under "key" emptied), "replaced" (the
handler's JSON answer with "key" set to "value"). "skip" lets that
many matching requests through before the fault applies.

The test endpoints exist only when the service runs with --test-endpoints (the tests
start it so). They and dev/login answer only requests of no other origin (an `Origin`
header naming another origin is refused with 403, as a web page shown in the client
would send) whose bodies are JSON (415 otherwise): a page cannot reach them with a
cross-origin "simple" request."""
import asyncio
import hashlib
import json

from aiohttp import web

from .common import ServiceError, answer, body_object, current_user, error, new_id

IDEMPOTENT_PREFIXES = ("/v1/tenants/", "/v1/account/", "/asset-api/v1/")


def register(app):
    r = app.router
    r.add_post("/_test/faults", add_fault)
    r.add_delete("/_test/faults", clear_faults)
    r.add_get("/_test/requests", list_requests)
    r.add_delete("/_test/requests", clear_requests)
    r.add_post("/_test/config", set_config)
    r.add_post("/_test/users", add_user)
    r.add_post("/_test/tenants", add_tenant)
    r.add_post("/_test/elsewhere", elsewhere)
    r.add_get("/_test/elsewhere", elsewhere)


# --- who may reach the test endpoints and dev/login ----------------------------

TEST_PREFIXES = ("/_test/", "/v1/_test/")
GUARDED_PATHS = ("/dev/login",)


def _own_origins(state):
    return {f"http://127.0.0.1:{state.port}", f"http://localhost:{state.port}"}


def _json_body(request):
    kind = request.headers.get("Content-Type")
    if kind is None:
        # No body at all, as in a GET or a bare POST.
        return request.content_length in (None, 0) and not request.body_exists
    return kind.split(";")[0].strip().lower() == "application/json"


@web.middleware
async def guard(request, handler):
    state = request.app["state"]
    test_path = request.path.startswith(TEST_PREFIXES)
    if test_path and not state.test_endpoints:
        return error(404, "没有这个接口")
    if test_path or request.path in GUARDED_PATHS:
        origin = request.headers.get("Origin")
        if origin is not None and origin not in _own_origins(state):
            return error(403, "不接受其他来源的请求")
        if not _json_body(request):
            return error(415, "请求内容必须是 JSON")
    return await handler(request)


# --- failure injection and the request log ---------------------------------

def _matching_fault(state, request):
    for fault in state.faults:
        if fault["times"] <= 0:
            continue
        if fault.get("method") and fault["method"] != request.method:
            continue
        if fault["match"] in request.path_qs:
            if fault.get("skip", 0) > 0:
                fault["skip"] -= 1
                continue
            fault["times"] -= 1
            return fault
    return None


def _drop(request):
    request.transport.close()
    raise asyncio.CancelledError()


@web.middleware
async def faults(request, handler):
    state = request.app["state"]
    if request.path.startswith("/_test/"):
        return await handler(request)
    state.requests.append({
        "method": request.method,
        "path": request.path_qs.lstrip("/"),
        "idempotencyKey": request.headers.get("Idempotency-Key"),
        "authorization": request.headers.get("Authorization") is not None,
    })
    fault = _matching_fault(state, request)
    if fault is None:
        return await handler(request)
    mode = fault["mode"]
    if mode == "drop":
        _drop(request)
    if mode == "drop_after":
        await handler(request)
        _drop(request)
    if mode == "delay":
        await asyncio.sleep(float(fault.get("seconds", 13)))
        return await handler(request)
    if mode == "oversize":
        pad = "x" * (4 * 1024 * 1024)
        return web.Response(text=json.dumps({"pad": pad}), content_type="application/json")
    if mode == "oversize_error":
        pad = "y" * (16 * 1024)
        return answer({"message": "过长的错误内容", "pad": pad}, status=fault.get("status", 409))
    if mode == "pages":
        # Empty pages chained by new cursors; the hit numbered "last" ends the list.
        fault["hits"] = fault.get("hits", 0) + 1
        page = {"items": []}
        if fault["hits"] != fault.get("last"):
            page["nextCursor"] = f"n{fault['hits']}"
        return answer(page)
    if mode == "gzip":
        # The handler's answer, gzip-encoded.
        response = await handler(request)
        response.enable_compression(web.ContentCoding.gzip)
        return response
    if mode == "sized":
        # A JSON document of exactly "size" bytes, with "status".
        size = int(fault["size"])
        text = '{"pad":"' + "x" * (size - 10) + '"}'
        return web.Response(status=int(fault.get("status", 200)), text=text,
                            content_type="application/json")
    if mode == "emptied":
        response = await handler(request)
        value = json.loads(response.body)
        value[fault["key"]] = []
        return answer(value, status=response.status)
    if mode == "replaced":
        response = await handler(request)
        value = json.loads(response.body)
        value[fault["key"]] = fault.get("value")
        return answer(value, status=response.status)
    if mode == "redirect":
        raise web.HTTPFound(location=f"http://127.0.0.1:{state.port}/_test/elsewhere")
    if mode == "status":
        body = fault.get("body")
        if body is None:
            return web.Response(status=int(fault["status"]))
        if isinstance(body, str):
            return web.Response(status=int(fault["status"]), text=body)
        return answer(body, status=int(fault["status"]))
    return await handler(request)


async def add_fault(request):
    body = await body_object(request)
    if not isinstance(body.get("match"), str) or not isinstance(body.get("mode"), str):
        return error(400, "match and mode are required")
    body.setdefault("times", 1)
    request.app["state"].faults.append(body)
    return answer({"faults": len(request.app["state"].faults)})


async def clear_faults(request):
    request.app["state"].faults.clear()
    return answer({})


async def list_requests(request):
    return answer({"items": request.app["state"].requests})


async def clear_requests(request):
    request.app["state"].requests.clear()
    return answer({})


async def set_config(request):
    body = await body_object(request)
    request.app["state"].config.update(body)
    return answer(request.app["state"].config)


async def elsewhere(request):
    request.app["state"].requests.append({"method": request.method, "path": "_test/elsewhere",
                                          "idempotencyKey": request.headers.get("Idempotency-Key"),
                                          "authorization": request.headers.get("Authorization") is not None})
    return answer({"elsewhere": True, "authorization": request.headers.get("Authorization")})


async def add_user(request):
    """A user with a token; with "tenantId" and "role" also a membership."""
    state = request.app["state"]
    body = await body_object(request)
    user = state.add_user(body.get("displayName") or "测试用户")
    if body.get("tenantId"):
        if body["tenantId"] not in state.tenants:
            return error(404, "机构不存在")
        state.add_membership(body["tenantId"], user["id"], body.get("role", "student"))
    if body.get("available") is False:
        user["available"] = False
    return answer({"user": {"id": user["id"], "displayName": user["displayName"]},
                   "accessToken": state.issue_token(user["id"])})


async def add_tenant(request):
    """A fresh tenant with its owner, so tests do not share data."""
    state = request.app["state"]
    body = await body_object(request)
    tenant = state.add_tenant(body.get("name") or "测试学校")
    owner = state.add_user(body.get("ownerName") or "测试老师")
    state.add_membership(tenant["id"], owner["id"], "owner")
    return answer({"tenantId": tenant["id"],
                   "owner": {"user": {"id": owner["id"], "displayName": owner["displayName"]},
                             "accessToken": state.issue_token(owner["id"])}})


# --- idempotency keys -------------------------------------------------------

@web.middleware
async def idempotency(request, handler):
    """A repeated key with the same request gets the saved answer; with another
    request it is refused. Keys are kept per user."""
    if request.method not in ("POST", "PUT") or not request.path.startswith(IDEMPOTENT_PREFIXES):
        return await handler(request)
    try:
        user = current_user(request)
    except ServiceError:
        return await handler(request)  # the handler answers 401
    key = request.headers.get("Idempotency-Key")
    if not key:
        return error(400, "缺少 Idempotency-Key")
    raw = await request.read()
    try:
        value = json.loads(raw.decode("utf-8")) if raw else None
    except (UnicodeDecodeError, ValueError):
        value = hashlib.sha256(raw).hexdigest()
    fingerprint = (request.method, request.path_qs, value)
    state = request.app["state"]
    saved = state.idempotency.get((user["id"], key))
    if saved is not None:
        if saved["fingerprint"] != fingerprint:
            return error(422, "Idempotency-Key 已用于其他请求")
        if saved.get("pending"):
            return error(409, "相同请求正在处理，请稍后核对")
        return web.Response(status=saved["status"], body=saved["body"],
                            content_type="application/json", headers={"Idempotent-Replayed": "true"})
    state.idempotency[(user["id"], key)] = {"fingerprint": fingerprint, "pending": True}
    try:
        response = await handler(request)
    except ServiceError as e:
        response = error(e.status, e.message)
    except BaseException:
        del state.idempotency[(user["id"], key)]
        raise
    status = response.status
    if status >= 500 or status in (408, 429) or not isinstance(response, web.Response):
        del state.idempotency[(user["id"], key)]
    else:
        state.idempotency[(user["id"], key)] = {
            "fingerprint": fingerprint, "status": status, "body": response.body or b""}
    return response


def new_key():
    return new_id()
