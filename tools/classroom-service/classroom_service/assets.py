"""The asset API: materials, uploads with direct part URLs, versions, manifests and
read grants whose content URLs serve the stored bytes."""
import hashlib
import re
import secrets
from urllib.parse import urlsplit

from aiohttp import web

from . import rules
from .common import (ServiceError, answer, body_object, current_user, expect_version, new_id,
                     next_version, page, text_field)
from .contents import pdf_pages

MAX_BYTES = 64 * 1024 * 1024
MIMES = {"image/png": "image", "image/jpeg": "image", "application/pdf": "pdf", "video/mp4": "video"}
ASSET_KEYS = ("id", "name", "kind", "revision", "currentVersionId")
UPLOAD_KEYS = ("id", "state", "revision", "assetVersionId", "failureCode")
SHA256 = re.compile(r"^[0-9a-f]{64}$")


def register(app):
    r = app.router
    base = "/asset-api/v1/tenants/{tenant}"
    r.add_get(base + "/assets", list_assets)
    r.add_post(base + "/assets", create_asset)
    r.add_get(base + "/assets/{asset}", get_asset)
    r.add_get(base + "/assets/{asset}/versions", list_versions)
    r.add_get(base + "/assets/{asset}/versions/{version}/manifest", get_manifest)
    r.add_post(base + "/assets/{asset}/current-version", set_current_version)
    r.add_post(base + "/web-links", create_web_link)
    r.add_post(base + "/uploads", create_upload)
    r.add_get(base + "/uploads/{upload}", get_upload)
    r.add_post(base + "/uploads/{upload}/tickets", tickets)
    r.add_get(base + "/uploads/{upload}/progress", progress)
    r.add_post(base + "/uploads/{upload}/complete", complete)
    r.add_post(base + "/uploads/{upload}/abort", abort)
    r.add_post(base + "/read-grants", read_grants)
    r.add_put("/_storage/uploads/{upload}/parts/{part}", storage_put)
    r.add_get("/_storage/blobs/{blob}", storage_get)


def asset_view(asset):
    return {k: asset.get(k) for k in ASSET_KEYS}


def upload_view(upload):
    return {k: upload.get(k) for k in UPLOAD_KEYS}


def find_asset(state, tenant, asset_id):
    asset = state.assets.get(asset_id)
    if asset is None or asset["tenantId"] != tenant:
        raise ServiceError(404, "素材不存在")
    return asset


def asset_for_teacher(state, request, user):
    tenant = request.match_info["tenant"]
    asset = find_asset(state, tenant, request.match_info["asset"])
    rules.require_teacher(state, tenant, asset["courseId"], user)
    return asset


def upload_for_teacher(state, request, user):
    tenant = request.match_info["tenant"]
    upload = state.uploads.get(request.match_info["upload"])
    if upload is None or upload["tenantId"] != tenant:
        raise ServiceError(404, "上传任务不存在")
    asset = state.assets[upload["assetId"]]
    rules.require_teacher(state, tenant, asset["courseId"], user)
    return upload


async def list_assets(request):
    state = request.app["state"]
    user = current_user(request)
    tenant = request.match_info["tenant"]
    course = request.query.get("courseId", "")
    rules.require_teacher(state, tenant, course, user)
    items = [asset_view(a) for a in state.assets.values() if a["courseId"] == course]
    return answer(page(request, items))


async def create_asset(request):
    state = request.app["state"]
    user = current_user(request)
    tenant = request.match_info["tenant"]
    body = await body_object(request)
    course = rules.require_teacher(state, tenant, text_field(body, "courseId"), user)
    name = text_field(body, "name", max_len=255)
    kind = text_field(body, "kind")
    if kind not in ("image", "pdf", "video"):
        raise ServiceError(400, "素材类型无效")
    asset = {"id": new_id(), "name": name, "kind": kind, "revision": "1", "currentVersionId": None,
             "tenantId": tenant, "courseId": course["id"]}
    state.assets[asset["id"]] = asset
    return answer(asset_view(asset), status=201)


async def get_asset(request):
    state = request.app["state"]
    user = current_user(request)
    return answer(asset_view(asset_for_teacher(state, request, user)))


async def list_versions(request):
    state = request.app["state"]
    user = current_user(request)
    asset = asset_for_teacher(state, request, user)
    items = [{"id": v["id"], "status": v["status"], "manifestId": v["manifest"]["manifestId"]}
             for v in state.versions.values() if v["assetId"] == asset["id"]]
    return answer(page(request, items))


async def get_manifest(request):
    state = request.app["state"]
    user = current_user(request)
    asset = asset_for_teacher(state, request, user)
    version = state.versions.get(request.match_info["version"])
    if version is None or version["assetId"] != asset["id"]:
        raise ServiceError(404, "版本不存在")
    return answer(version["manifest"])


async def set_current_version(request):
    state = request.app["state"]
    user = current_user(request)
    asset = asset_for_teacher(state, request, user)
    body = await body_object(request)
    expect_version(body, "expectedRevision", asset["revision"])
    version = state.versions.get(text_field(body, "assetVersionId"))
    if version is None or version["assetId"] != asset["id"] or version["status"] != "ready":
        raise ServiceError(400, "版本不可用")
    asset["currentVersionId"] = version["id"]
    asset["revision"] = next_version(asset["revision"])
    return answer(asset_view(asset))


def add_version(state, asset, kind, blob_id=None, mime=None, content=None):
    version_id = new_id()
    manifest = {"manifestId": new_id(), "assetVersionId": version_id, "kind": kind, "renditions": []}
    if blob_id is not None:
        data = state.blobs[blob_id]
        manifest["renditions"].append({
            "id": new_id(), "role": "original", "mime": mime,
            "blob": {"bytes": str(len(data)), "sha256": hashlib.sha256(data).hexdigest()}})
    if content is not None:
        manifest["content"] = content
    if kind == "pdf" and blob_id is not None:
        manifest["pages"] = pdf_pages(state.blobs[blob_id])
    version = {"id": version_id, "assetId": asset["id"], "status": "ready", "manifest": manifest,
               "blobId": blob_id}
    state.versions[version_id] = version
    return version


def web_address(text):
    """The web-material address rule: an absolute https address with a host and no user
    name or password, at most 8192 bytes; anything else is refused."""
    try:
        parts = urlsplit(text)
        parts.port  # a port that is not a number does not parse
    except ValueError:
        raise ServiceError(400, "请输入完整 HTTPS 地址")
    if not parts.scheme or not re.match(r"^[A-Za-z][A-Za-z0-9+.-]*$", parts.scheme) or \
            any(c in text for c in "\t\n\r\0 "):
        raise ServiceError(400, "请输入完整 HTTPS 地址")
    if (len(text.encode("utf-8")) > 8192 or parts.scheme.lower() != "https" or not parts.hostname
            or "@" in parts.netloc):
        raise ServiceError(400, "网页仅支持不含账号密码的 HTTPS 地址")
    return text


async def create_web_link(request):
    state = request.app["state"]
    user = current_user(request)
    tenant = request.match_info["tenant"]
    body = await body_object(request)
    course = rules.require_teacher(state, tenant, text_field(body, "courseId"), user)
    name = text_field(body, "name", max_len=255)
    url = web_address(text_field(body, "url"))
    asset = {"id": new_id(), "name": name, "kind": "web_link", "revision": "1", "currentVersionId": None,
             "tenantId": tenant, "courseId": course["id"]}
    state.assets[asset["id"]] = asset
    version = add_version(state, asset, "web_link",
                          content={"adapterId": "isolated-web-v1", "url": url})
    asset["currentVersionId"] = version["id"]
    return answer(asset_view(asset), status=201)


async def create_upload(request):
    state = request.app["state"]
    user = current_user(request)
    tenant = request.match_info["tenant"]
    body = await body_object(request)
    asset = find_asset(state, tenant, text_field(body, "assetId"))
    rules.require_teacher(state, tenant, asset["courseId"], user)
    file_name = text_field(body, "fileName", max_len=255)
    size = text_field(body, "bytes")
    if not size.isdigit() or not 1 <= int(size) <= MAX_BYTES:
        raise ServiceError(400, "文件大小无效")
    mime = text_field(body, "declaredMime")
    if MIMES.get(mime) != asset["kind"]:
        raise ServiceError(400, "文件类型与素材类型不符")
    digest = text_field(body, "sha256")
    if not SHA256.match(digest):
        raise ServiceError(400, "文件摘要无效")
    upload = {"id": new_id(), "state": "uploading", "revision": "1", "assetVersionId": None,
              "failureCode": None, "tenantId": tenant, "assetId": asset["id"], "fileName": file_name,
              "bytes": int(size), "mime": mime, "sha256": digest, "parts": {}, "secret":
              secrets.token_urlsafe(16), "polls": 0}
    state.uploads[upload["id"]] = upload
    return answer(upload_view(upload), status=201)


def sniff(data):
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        return "image/png"
    if data[:3] == b"\xff\xd8\xff":
        return "image/jpeg"
    if data[:5] == b"%PDF-":
        return "application/pdf"
    if len(data) >= 8 and data[4:8] == b"ftyp" and data[8:12] != b"qt  ":
        return "video/mp4"
    return None


def advance(state, upload):
    """Processing: after the configured number of polls the stored file is checked
    against what was declared and becomes a version, or is rejected."""
    if upload["state"] != "processing":
        return
    upload["polls"] += 1
    if upload["polls"] < int(state.config.get("processingPolls", 1)):
        return
    data = state.blobs.get(upload.get("blobId"), b"")
    upload["revision"] = next_version(upload["revision"])
    if len(data) != upload["bytes"] or hashlib.sha256(data).hexdigest() != upload["sha256"]:
        upload.update(state="rejected", failureCode="checksum_mismatch")
    elif sniff(data) != upload["mime"]:
        upload.update(state="rejected", failureCode="type_mismatch")
    else:
        version = add_version(state, state.assets[upload["assetId"]],
                              MIMES[upload["mime"]], blob_id=upload["blobId"], mime=upload["mime"])
        upload.update(state="ready", assetVersionId=version["id"])


async def get_upload(request):
    state = request.app["state"]
    user = current_user(request)
    upload = upload_for_teacher(state, request, user)
    advance(state, upload)
    return answer(upload_view(upload))


def part_url(state, upload, part):
    return (f"http://127.0.0.1:{state.port}/_storage/uploads/{upload['id']}/parts/{part}"
            f"?signature={upload['secret']}")


async def tickets(request):
    state = request.app["state"]
    user = current_user(request)
    upload = upload_for_teacher(state, request, user)
    if upload["state"] != "uploading":
        raise ServiceError(409, "上传任务已结束")
    body = await body_object(request)
    parts = body.get("partNumbers")
    if not isinstance(parts, list) or not parts or not all(p == 1 for p in parts):
        raise ServiceError(400, "分片编号无效")
    items = [{"partNumber": 1, "url": part_url(state, upload, 1),
              "requiredHeaders": [{"name": "Content-Type", "value": upload["mime"]},
                                  {"name": "x-oss-meta-upload", "value": upload["id"]}]}]
    return answer({"items": items})


async def storage_put(request):
    """The direct part URL: takes no bearer token, only the ticket's signature and headers."""
    state = request.app["state"]
    upload = state.uploads.get(request.match_info["upload"])
    if upload is None or request.query.get("signature") != upload["secret"]:
        return web.Response(status=403, text="bad signature")
    if request.headers.get("Authorization") is not None:
        return web.Response(status=400, text="unexpected authorization")
    if request.headers.get("x-oss-meta-upload") != upload["id"] or \
            request.headers.get("Content-Type") != upload["mime"]:
        return web.Response(status=400, text="missing required headers")
    if upload["state"] != "uploading" or request.match_info["part"] != "1":
        return web.Response(status=409, text="upload closed")
    data = await request.read()
    blob_id = new_id()
    state.blobs[blob_id] = data
    upload["parts"]["1"] = {"blobId": blob_id, "etag": hashlib.md5(data).hexdigest(), "bytes": len(data)}
    return web.Response(status=200, headers={"ETag": upload["parts"]["1"]["etag"]})


async def progress(request):
    state = request.app["state"]
    user = current_user(request)
    upload = upload_for_teacher(state, request, user)
    confirmed = [{"partNumber": int(n), "etag": p["etag"], "bytes": str(p["bytes"])}
                 for n, p in sorted(upload["parts"].items())]
    return answer({"uploadId": upload["id"], "confirmedParts": confirmed})


async def complete(request):
    state = request.app["state"]
    user = current_user(request)
    upload = upload_for_teacher(state, request, user)
    body = await body_object(request)
    expect_version(body, "expectedRevision", upload["revision"])
    if upload["state"] != "uploading":
        raise ServiceError(409, "上传任务已结束")
    part = upload["parts"].get("1")
    parts = body.get("parts")
    if part is None or not isinstance(parts, list) or len(parts) != 1 or \
            not isinstance(parts[0], dict) or parts[0].get("etag") != part["etag"]:
        raise ServiceError(400, "上传分片不完整")
    upload.update(state="processing", revision=next_version(upload["revision"]), blobId=part["blobId"])
    return answer(upload_view(upload))


async def abort(request):
    state = request.app["state"]
    user = current_user(request)
    upload = upload_for_teacher(state, request, user)
    body = await body_object(request)
    expect_version(body, "expectedRevision", upload["revision"])
    if upload["state"] != "uploading":
        raise ServiceError(409, "上传任务已结束")
    upload.update(state="aborted", revision=next_version(upload["revision"]))
    return answer(upload_view(upload))


def _context_allows(state, tenant, asset, context, user):
    if not isinstance(context, dict):
        return False
    if context.get("kind") == "course":
        if context.get("courseId") != asset["courseId"]:
            return False
        course = state.courses.get(asset["courseId"])
        return course is not None and rules.can_see_course(state, course, user)
    if context.get("kind") == "classroom":
        check = state.config.get("classroomReadCheck")
        if callable(check):
            return check(state, tenant, asset, context, user)
        course = state.courses.get(asset["courseId"])
        return course is not None and rules.can_see_course(state, course, user)
    return False


async def read_grants(request):
    state = request.app["state"]
    user = current_user(request)
    tenant = request.match_info["tenant"]
    rules.tenant_role(state, tenant, user)
    body = await body_object(request)
    manifest_id = text_field(body, "manifestId")
    ids = body.get("renditionIds")
    if not isinstance(ids, list) or not all(isinstance(i, str) for i in ids):
        raise ServiceError(400, "缺少字段 renditionIds")
    version = next((v for v in state.versions.values()
                    if v["manifest"]["manifestId"] == manifest_id), None)
    if version is None:
        raise ServiceError(404, "素材清单不存在")
    asset = state.assets[version["assetId"]]
    if asset["tenantId"] != tenant or not _context_allows(state, tenant, asset, body.get("context"), user):
        raise ServiceError(403, "没有读取此素材的权限")
    items = []
    for rendition in version["manifest"]["renditions"]:
        if rendition["id"] in ids:
            grant = secrets.token_urlsafe(24)
            header = secrets.token_urlsafe(12)
            state.grants[grant] = {"blobId": version["blobId"], "header": header}
            items.append({"renditionId": rendition["id"],
                          "url": f"http://127.0.0.1:{state.port}/_storage/blobs/{version['blobId']}"
                                 f"?grant={grant}",
                          "headers": [{"name": "x-oss-grant-check", "value": header}]})
    return answer({"items": items})


async def storage_get(request):
    state = request.app["state"]
    grant = state.grants.get(request.query.get("grant", ""))
    if grant is None or grant["blobId"] != request.match_info["blob"]:
        return web.Response(status=403, text="bad grant")
    if request.headers.get("Authorization") is not None:
        return web.Response(status=400, text="unexpected authorization")
    if request.headers.get("x-oss-grant-check") != grant["header"]:
        return web.Response(status=403, text="missing grant header")
    corrupt = state.config.get("corruptDownloads")
    data = state.blobs[grant["blobId"]]
    if corrupt:
        data = bytes([data[0] ^ 0xFF]) + data[1:]
    return web.Response(body=data, content_type="application/octet-stream")
