"""Lesson preparations: private to the course's teachers; publishing freezes a snapshot
that the class may read."""
from . import rules
from .common import (ServiceError, answer, body_object, current_user, expect_version, new_id,
                     next_version, page, text_field)


def register(app):
    r = app.router
    base = "/asset-api/v1/tenants/{tenant}"
    r.add_get(base + "/preparations", list_preparations)
    r.add_post(base + "/preparations", create_preparation)
    r.add_get(base + "/preparations/{preparation}", get_preparation)
    r.add_post(base + "/preparations/{preparation}/save", save_preparation)
    r.add_post(base + "/preparations/{preparation}/publish", publish_preparation)
    r.add_get(base + "/preparation-snapshots/{snapshot}", get_snapshot)


def view(p):
    return {"id": p["id"], "title": p["title"], "revision": p["revision"], "items": p["items"]}


def summary(p):
    return {"id": p["id"], "title": p["title"], "revision": p["revision"], "itemCount": len(p["items"])}


def find(state, request, user):
    tenant = request.match_info["tenant"]
    prep = state.preparations.get(request.match_info["preparation"])
    if prep is None or prep["tenantId"] != tenant:
        raise ServiceError(404, "备课不存在")
    rules.require_teacher(state, tenant, prep["courseId"], user)
    return prep


async def list_preparations(request):
    state = request.app["state"]
    user = current_user(request)
    tenant = request.match_info["tenant"]
    course = rules.require_teacher(state, tenant, request.query.get("courseId", ""), user)
    items = [summary(p) for p in state.preparations.values() if p["courseId"] == course["id"]]
    return answer(page(request, items))


async def create_preparation(request):
    state = request.app["state"]
    user = current_user(request)
    tenant = request.match_info["tenant"]
    body = await body_object(request)
    course = rules.require_teacher(state, tenant, text_field(body, "courseId"), user)
    prep = {"id": new_id(), "title": text_field(body, "title", max_len=200), "revision": "1",
            "items": [], "tenantId": tenant, "courseId": course["id"]}
    state.preparations[prep["id"]] = prep
    return answer(view(prep), status=201)


async def get_preparation(request):
    state = request.app["state"]
    return answer(view(find(state, request, current_user(request))))


OPTIONAL_TEXT = ("teacherNote", "section", "startPageId")


def _check_item(item):
    if not isinstance(item, dict):
        raise ServiceError(400, "备课条目无效")
    for key in ("id", "label"):
        if not isinstance(item.get(key), str):
            raise ServiceError(400, "备课条目无效")
    source = item.get("source")
    if not isinstance(source, dict):
        raise ServiceError(400, "备课条目缺少素材")
    needed = {"upload": ("assetId", "uploadId"),
              "asset_version": ("assetId", "assetVersionId", "manifestId")}.get(source.get("kind"))
    if needed is None or not all(isinstance(source.get(k), str) for k in needed):
        raise ServiceError(400, "备课条目的素材无效")
    for key in OPTIONAL_TEXT:
        if item.get(key) is not None and not isinstance(item[key], str):
            raise ServiceError(400, "备课条目无效")
    pos = item.get("startPositionMs")
    if pos is not None and (not isinstance(pos, int) or isinstance(pos, bool) or pos < 0):
        raise ServiceError(400, "备课条目无效")
    return {k: v for k, v in item.items()
            if k in ("id", "label", "source", "startPositionMs") + OPTIONAL_TEXT}


async def save_preparation(request):
    state = request.app["state"]
    prep = find(state, request, current_user(request))
    body = await body_object(request)
    expect_version(body, "expectedRevision", prep["revision"])
    items = body.get("items")
    if not isinstance(items, list):
        raise ServiceError(400, "缺少字段 items")
    prep["items"] = [_check_item(i) for i in items]
    prep["title"] = text_field(body, "title", max_len=200)
    prep["revision"] = next_version(prep["revision"])
    return answer(view(prep))


async def publish_preparation(request):
    state = request.app["state"]
    prep = find(state, request, current_user(request))
    body = await body_object(request)
    expect_version(body, "expectedRevision", prep["revision"])
    entries = []
    for item in prep["items"]:
        source = item["source"]
        if source["kind"] == "asset_version":
            version_id, manifest_id = source["assetVersionId"], source["manifestId"]
        else:
            upload = state.uploads.get(source["uploadId"])
            if upload is None or upload["state"] != "ready":
                raise ServiceError(409, "备课中有尚未就绪的素材")
            version_id = upload["assetVersionId"]
            manifest_id = state.versions[version_id]["manifest"]["manifestId"]
        entries.append({"id": item["id"], "assetVersionId": version_id, "manifestId": manifest_id,
                        "label": item["label"]})
    snapshot = {"id": new_id(), "tenantId": prep["tenantId"], "courseId": prep["courseId"],
                "preparationId": prep["id"], "revision": prep["revision"], "items": entries}
    state.snapshots[snapshot["id"]] = snapshot
    return answer({"id": snapshot["id"], "preparationId": prep["id"], "revision": prep["revision"]},
                  status=201)


async def get_snapshot(request):
    """Published snapshots are for the whole class: teachers and enrolled students."""
    state = request.app["state"]
    user = current_user(request)
    tenant = request.match_info["tenant"]
    snapshot = state.snapshots.get(request.match_info["snapshot"])
    if snapshot is None or snapshot["tenantId"] != tenant:
        raise ServiceError(404, "备课快照不存在")
    rules.require_course_member(state, tenant, snapshot["courseId"], user)
    return answer({"id": snapshot["id"], "items": snapshot["items"]})
