"""The classroom scene of the asset API: the shared board of a class session
(materials placed from a published preparation, live video tiles, ink), manifests
and read grants in the classroom context, and shared PDF reading with its control
lease. Every write names the connection lease it comes from."""
import copy
import datetime
import json

from aiohttp import web

from . import assets
from .classroom import classroom_of, find_session, now_text
from .common import ServiceError, answer, body_object, current_user, is_uuid, new_id
from .contents import video_duration_ms

CONTROL_SECONDS = 30


def register(app):
    r = app.router
    base = "/asset-api/v1/tenants/{tenant}/classrooms/{session}"
    r.add_get(base + "/scene", get_scene)
    r.add_post(base + "/materials/from-preparation", insert_material)
    r.add_post(base + "/live-videos", insert_live_video)
    r.add_post(base + "/{kind:materials|live-videos}/{object}/placement", move)
    r.add_post(base + "/{kind:materials|live-videos}/{object}/remove", remove)
    r.add_post(base + "/materials/{object}/page", set_page)
    r.add_post(base + "/materials/{object}/playback", set_playback)
    r.add_get(base + "/materials/{object}/manifest", manifest)
    r.add_post(base + "/ink", add_ink)
    r.add_get(base + "/ink/{object}", get_ink)
    r.add_post(base + "/ink/{object}/{action:placement|remove|restore}", change_ink)
    r.add_get(base + "/materials/{object}/view", get_view)
    r.add_post(base + "/materials/{object}/view", update_view)
    r.add_post(base + "/materials/{object}/view/control", set_control)
    r.add_post(base + "/materials/{object}/view/renew", renew)
    # The asset area asks this for read grants in the classroom context.
    app["state"].config["classroomReadCheck"] = ClassroomReadCheck(app["classroom"])


class ClassroomReadCheck(str):
    """A text in the service settings (so they stay JSON) that the asset area calls
    for a read grant with a classroom context: the reader must be a participant and
    the material instance must still be on that session's board."""

    def __new__(cls, room):
        obj = super().__new__(cls, "classroom-scene")
        obj.room = room
        return obj

    def __call__(self, state, tenant, asset, context, user):
        session = self.room.sessions.get(context.get("classSessionId"))
        if session is None or session["tenantId"] != tenant:
            return False
        if self.room.participant_of(session, user) is None:
            return False
        obj = session["scene"]["materials"].get(context.get("materialInstanceId"))
        if obj is None:
            return False
        version = state.versions.get(obj["assetVersionId"])
        return version is not None and version["assetId"] == asset["id"]


# --- scene -------------------------------------------------------------------

HEAD_KEYS = ("id", "authorParticipantId", "placement", "size", "width", "color", "revision", "parentId",
             "pageId", "baseSize")


def ink_head(stroke):
    # Shares the stored values: every head goes out as JSON at once.
    return {k: stroke[k] for k in HEAD_KEYS if k in stroke}


def material_view(session, obj):
    out = copy.deepcopy(obj)
    view = session["views"].get(obj["id"])
    if view is not None:
        out["pdfView"] = view_state(view)
    return out


def _head_text(stroke):
    """One stroke's head as JSON text, kept while the stroke's revision stays (every change
    of a stroke gives it a new one)."""
    kept = stroke.get("headText")
    if kept is None or kept[0] != stroke["revision"]:
        kept = (stroke["revision"], json.dumps(ink_head(stroke), ensure_ascii=False))
        stroke["headText"] = kept
    return kept[1]


def _ink_text(scene):
    """The scene's stroke list as JSON text, kept while the scene revision stays. Every
    client fetches the whole list after each change, so a long lesson would otherwise
    write thousands of heads several times a stroke."""
    kept = scene.get("inkText")
    if kept is None or kept[0] != scene["revision"]:
        heads = (_head_text(i) for i in scene["ink"].values() if not i.get("removed"))
        kept = (scene["revision"], "[" + ", ".join(heads) + "]")
        scene["inkText"] = kept
    return kept[1]


def scene_text(session):
    """The scene document as JSON text: the materials, live videos and clock as they are
    now, the stroke heads as kept for this revision."""
    scene = session["scene"]
    materials = sorted(scene["materials"].values(), key=lambda m: m["placement"]["zIndex"])
    rest = json.dumps({"revision": str(scene["revision"]), "serverTime": now_text(),
                       "materials": [material_view(session, m) for m in materials],
                       "liveVideos": [copy.deepcopy(v) for v in scene["liveVideos"].values()]},
                      ensure_ascii=False)
    return rest[:-1] + ', "ink": ' + _ink_text(scene) + "}"


def _session(request, user):
    session = find_session(request, user)
    classroom_of(request).require_participant(session, user)
    return session


def _placement(body):
    p = body.get("placement")
    if not isinstance(p, dict):
        raise ServiceError(400, "缺少字段 placement")
    for key in ("x", "y", "width", "height", "zIndex"):
        value = p.get(key)
        if not isinstance(value, (int, float)) or isinstance(value, bool):
            raise ServiceError(400, "位置无效")
    if not isinstance(p["zIndex"], int):
        raise ServiceError(400, "位置无效")
    return {k: p[k] for k in ("x", "y", "width", "height", "zIndex")}


def _may_edit(request, session, participant):
    if participant["role"] != "teacher" and not participant["canEditMaterials"]:
        raise ServiceError(403, "没有操作课件的权限")


def _changed(request, session):
    session["scene"]["revision"] += 1
    classroom_of(request).emit(session, "scene.changed", {"revision": str(session["scene"]["revision"])})
    return str(session["scene"]["revision"])


def _expect(body, key, current):
    value = body.get(key)
    if not isinstance(value, str):
        raise ServiceError(400, f"缺少字段 {key}")
    if value != current:
        raise ServiceError(409, "白板已被他人修改，请刷新后重试")


async def _write(request):
    """The signed-in participant of a scene write, after its lease check."""
    user = current_user(request)
    session = _session(request, user)
    body = await body_object(request)
    participant, _ = classroom_of(request).check_lease(session, user, body)
    if session["status"] == "ended":
        raise ServiceError(409, "课堂已结束")
    return session, participant, body


async def get_scene(request):
    user = current_user(request)
    return web.Response(text=scene_text(_session(request, user)), content_type="application/json")


def _new_instance(body, scene):
    instance = body.get("instanceId")
    if not is_uuid(instance):
        raise ServiceError(400, "缺少字段 instanceId")
    if instance in scene["materials"] or instance in scene["liveVideos"]:
        raise ServiceError(409, "对象已存在")
    if instance in scene.setdefault("tombstones", set()):
        raise ServiceError(409, "对象已删除，不能再次插入")
    return instance


def _on_board(scene, object_id):
    return object_id in scene["materials"] or object_id in scene["liveVideos"]


async def insert_material(request):
    state = request.app["state"]
    session, participant, body = await _write(request)
    _may_edit(request, session, participant)
    scene = session["scene"]
    instance = _new_instance(body, scene)
    placement = _placement(body)
    _expect(body, "expectedSceneRevision", str(scene["revision"]))
    snapshot = state.snapshots.get(body.get("preparationSnapshotId"))
    if snapshot is None or snapshot["tenantId"] != session["tenantId"] \
            or snapshot["courseId"] != session["courseId"]:
        raise ServiceError(404, "备课快照不存在")
    item = next((i for i in snapshot["items"] if i["id"] == body.get("itemId")), None)
    if item is None:
        raise ServiceError(404, "备课条目不存在")
    revision = _changed(request, session)
    obj = {"id": instance, "placement": placement, "sceneRevision": revision,
           "assetVersionId": item["assetVersionId"], "manifestId": item["manifestId"],
           "sourcePreparationSnapshotId": snapshot["id"], "sourceItemId": item["id"]}
    version = state.versions.get(item["assetVersionId"])
    kind = version["manifest"]["kind"] if version is not None else None
    if kind == "video":
        obj["playback"] = {"playing": False, "positionMs": 0, "anchorAt": now_text(),
                           "durationMs": video_duration_ms(state.blobs.get(version.get("blobId")) or b"")}
    scene["materials"][instance] = obj
    if kind == "pdf":
        pages = version["manifest"].get("pages") or []
        add_view(session, instance, item["assetVersionId"], pages[0]["pageId"] if pages else None)
        if pages:
            obj["pageId"] = pages[0]["pageId"]
    return answer(material_view(session, obj), status=201)


async def insert_live_video(request):
    session, participant, body = await _write(request)
    _may_edit(request, session, participant)
    scene = session["scene"]
    instance = _new_instance(body, scene)
    placement = _placement(body)
    _expect(body, "expectedSceneRevision", str(scene["revision"]))
    if body.get("participantId") not in session["participants"]:
        raise ServiceError(404, "成员不存在")
    revision = _changed(request, session)
    obj = {"id": instance, "placement": placement, "sceneRevision": revision,
           "participantId": body["participantId"]}
    scene["liveVideos"][instance] = obj
    return answer(dict(obj), status=201)


def _object(session, kind, object_id):
    table = session["scene"]["materials" if kind == "materials" else "liveVideos"]
    obj = table.get(object_id)
    if obj is None:
        raise ServiceError(404, "白板对象不存在")
    return table, obj


async def move(request):
    session, participant, body = await _write(request)
    _may_edit(request, session, participant)
    _, obj = _object(session, request.match_info["kind"], request.match_info["object"])
    _expect(body, "expectedObjectRevision", obj["sceneRevision"])
    obj["placement"] = _placement(body)
    obj["sceneRevision"] = _changed(request, session)
    return answer(material_view(session, obj))


async def remove(request):
    session, participant, body = await _write(request)
    _may_edit(request, session, participant)
    table, obj = _object(session, request.match_info["kind"], request.match_info["object"])
    _expect(body, "expectedObjectRevision", obj["sceneRevision"])
    del table[obj["id"]]
    session["scene"].setdefault("tombstones", set()).add(obj["id"])
    session["views"].pop(obj["id"], None)
    return answer({"id": obj["id"], "removed": True, "sceneRevision": _changed(request, session)})


async def set_page(request):
    session, participant, body = await _write(request)
    _may_edit(request, session, participant)
    _, obj = _object(session, "materials", request.match_info["object"])
    _expect(body, "expectedObjectRevision", obj["sceneRevision"])
    if not is_uuid(body.get("pageId")):
        raise ServiceError(400, "缺少字段 pageId")
    if body["pageId"] not in _page_ids(request.app["state"], obj):
        raise ServiceError(400, "页码不属于此 PDF")
    obj["pageId"] = body["pageId"]
    obj["placement"] = _placement(body)
    obj["sceneRevision"] = _changed(request, session)
    return answer(material_view(session, obj))


async def set_playback(request):
    session, participant, body = await _write(request)
    _may_edit(request, session, participant)
    _, obj = _object(session, "materials", request.match_info["object"])
    _expect(body, "expectedObjectRevision", obj["sceneRevision"])
    playing, position = body.get("playing"), body.get("positionMs")
    if not isinstance(playing, bool) or not isinstance(position, int) or isinstance(position, bool) \
            or position < 0:
        raise ServiceError(400, "播放状态无效")
    duration = obj.get("playback", {}).get("durationMs")
    if duration is None:
        version = request.app["state"].versions.get(obj["assetVersionId"]) or {}
        duration = video_duration_ms(request.app["state"].blobs.get(version.get("blobId")) or b"")
    obj["playback"] = {"playing": playing, "positionMs": min(position, duration) if duration else position,
                       "anchorAt": now_text(), "durationMs": duration}
    obj["sceneRevision"] = _changed(request, session)
    return answer(material_view(session, obj))


async def manifest(request):
    state = request.app["state"]
    user = current_user(request)
    session = _session(request, user)
    obj = session["scene"]["materials"].get(request.match_info["object"])
    if obj is None:
        raise ServiceError(404, "课堂素材不存在")
    version = state.versions.get(obj["assetVersionId"])
    if version is None:
        raise ServiceError(404, "课堂素材不存在")
    return answer(version["manifest"])


# --- ink -----------------------------------------------------------------------

def _number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _point(value):
    if not isinstance(value, dict) or not _number(value.get("x")) or not _number(value.get("y")):
        raise ServiceError(400, "笔迹数据无效")
    return {"x": value["x"], "y": value["y"]}


def _may_draw(participant):
    if participant["role"] != "teacher" and not participant["canWriteBoard"]:
        raise ServiceError(403, "没有白板标注权限")


def _parent_present(request, session, stroke):
    """A stroke hangs on a board object (and maybe one of its PDF pages); a write is
    refused once that object left the board."""
    parent = stroke.get("parentId")
    if parent is None:
        return
    scene = session["scene"]
    if not _on_board(scene, parent):
        raise ServiceError(409, "笔迹所在的课件已删除")
    page = stroke.get("pageId")
    if page is not None:
        obj = scene["materials"].get(parent)
        if obj is None or page not in _page_ids(request.app["state"], obj):
            raise ServiceError(409, "笔迹所在的页面不存在")


async def add_ink(request):
    session, participant, body = await _write(request)
    _may_draw(participant)
    scene = session["scene"]
    ink_id = body.get("id")
    if not is_uuid(ink_id):
        raise ServiceError(400, "笔迹编号无效")
    stored = scene["ink"].get(ink_id)
    if stored is not None:
        # The same create sent again (its answer was lost): the stored stroke.
        if stored["authorParticipantId"] == participant["id"] and not stored.get("removed"):
            return answer(ink_head(stored), status=200)
        raise ServiceError(409, "笔迹编号已被使用")
    stroke = {"id": ink_id, "authorParticipantId": participant["id"], "placement": _placement(body),
              "size": _point(body.get("size"))}
    if not _number(body.get("width")) or not isinstance(body.get("color"), int) or isinstance(body.get("color"), bool):
        raise ServiceError(400, "笔迹数据无效")
    stroke["width"], stroke["color"] = body["width"], body["color"]
    points = body.get("points")
    if not isinstance(points, list) or not points:
        raise ServiceError(400, "笔迹数据无效")
    stroke["points"] = [_point(p) for p in points]
    if body.get("parentId") is not None:
        if not is_uuid(body["parentId"]):
            raise ServiceError(400, "笔迹数据无效")
        stroke["parentId"] = body["parentId"]
        stroke["baseSize"] = _point(body.get("baseSize"))
        if body.get("pageId") is not None:
            if not is_uuid(body["pageId"]):
                raise ServiceError(400, "笔迹数据无效")
            stroke["pageId"] = body["pageId"]
    _parent_present(request, session, stroke)
    stroke["revision"] = _changed(request, session)
    scene["ink"][ink_id] = stroke
    return answer(ink_head(stroke), status=201)


async def get_ink(request):
    user = current_user(request)
    session = _session(request, user)
    stroke = session["scene"]["ink"].get(request.match_info["object"])
    if stroke is None or stroke.get("removed"):
        raise ServiceError(404, "笔迹不存在")
    out = ink_head(stroke)
    out["points"] = copy.deepcopy(stroke["points"])
    return answer(out)


async def change_ink(request):
    session, participant, body = await _write(request)
    _may_draw(participant)
    stroke = session["scene"]["ink"].get(request.match_info["object"])
    if stroke is None:
        raise ServiceError(404, "笔迹不存在")
    if participant["role"] != "teacher" and stroke["authorParticipantId"] != participant["id"]:
        raise ServiceError(403, "只能修改自己的笔迹")
    _expect(body, "expectedObjectRevision", stroke["revision"])
    action = request.match_info["action"]
    if action != "restore" and stroke.get("removed"):
        raise ServiceError(404, "笔迹不存在")
    if action == "restore" and not stroke.get("removed"):
        raise ServiceError(409, "笔迹未被删除")
    if action != "remove":
        _parent_present(request, session, stroke)
    if action == "placement":
        stroke["placement"] = _placement(body)
    stroke["removed"] = action == "remove"
    stroke["revision"] = _changed(request, session)
    if action == "remove":
        return answer({"id": stroke["id"], "sceneRevision": stroke["revision"]})
    return answer(ink_head(stroke))


# --- material contents ------------------------------------------------------------

def _page_ids(state, obj):
    version = state.versions.get(obj.get("assetVersionId")) or {}
    return [p["pageId"] for p in version.get("manifest", {}).get("pages") or []]


# --- shared PDF reading --------------------------------------------------------------

def add_view(session, instance, asset_version_id, page_id=None):
    view = {"instanceId": instance, "assetVersionId": asset_version_id, "classSessionId": session["id"],
            "revision": 1, "controlEpoch": 0, "sequence": 0,
            "anchor": {"pageId": page_id or new_id(), "point": {"x": 0.5, "y": 0.0},
                       "viewport": {"x": 0.5, "y": 0.0}, "zoom": 1.0},
            "controller": None}
    session["views"][instance] = view
    return view


def view_state(view):
    out = {"instanceId": view["instanceId"], "assetVersionId": view["assetVersionId"],
           "classSessionId": view["classSessionId"], "revision": str(view["revision"]),
           "controlEpoch": str(view["controlEpoch"]), "sequence": str(view["sequence"]),
           "anchor": copy.deepcopy(view["anchor"])}
    if view["controller"] is not None:
        out["controller"] = dict(view["controller"])
    return out


def _view(request, session):
    view = session["views"].get(request.match_info["object"])
    if view is None:
        raise ServiceError(404, "共享阅读不存在")
    return view


def _counter(body, key):
    value = body.get(key)
    if not isinstance(value, str) or not value.isdigit() or (len(value) > 1 and value[0] == "0"):
        raise ServiceError(400, f"缺少字段 {key}")
    return int(value)


def _anchor(body):
    anchor = body.get("anchor")
    if not isinstance(anchor, dict) or not is_uuid(anchor.get("pageId")):
        raise ServiceError(400, "阅读位置无效")
    numbers = []
    for key in ("point", "viewport"):
        p = anchor.get(key)
        if not isinstance(p, dict):
            raise ServiceError(400, "阅读位置无效")
        numbers += [p.get("x"), p.get("y")]
    numbers.append(anchor.get("zoom"))
    if not all(isinstance(n, (int, float)) and not isinstance(n, bool) for n in numbers):
        raise ServiceError(400, "阅读位置无效")
    px, py, vx, vy, zoom = numbers
    if not (0 <= px <= 1 and 0 <= py <= 1 and -128 <= vx <= 129 and -128 <= vy <= 129 and 0.5 <= zoom <= 8):
        raise ServiceError(400, "阅读位置超出范围")
    return {"pageId": anchor["pageId"], "point": {"x": px, "y": py}, "viewport": {"x": vx, "y": vy},
            "zoom": zoom}


def _holds(view, participant, connection):
    c = view["controller"]
    if c is None:
        return False
    expires = datetime.datetime.fromisoformat(c["expiresAt"].replace("Z", "+00:00"))
    return (c["participantId"] == participant["id"] and c["connectionId"] == connection["id"]
            and c["leaseTerm"] == str(connection["leaseTerm"])
            and c["participantVersion"] == participant["version"]
            and expires > datetime.datetime.now(datetime.timezone.utc))


async def get_view(request):
    user = current_user(request)
    session = _session(request, user)
    return answer(view_state(_view(request, session)))


async def update_view(request):
    session, participant, body = await _write(request)
    view = _view(request, session)
    connection = classroom_of(request).connections[participant["connectionId"]]
    if not _holds(view, participant, connection):
        raise ServiceError(403, "没有阅读控制权")
    epoch, sequence, anchor = _counter(body, "controlEpoch"), _counter(body, "sequence"), _anchor(body)
    if epoch != view["controlEpoch"]:
        raise ServiceError(409, "阅读控制已变化")
    if sequence == view["sequence"] and anchor == view["anchor"]:
        return answer(view_state(view))  # the same view written again
    if sequence <= view["sequence"]:
        raise ServiceError(409, "阅读位置序号已过期")
    obj = session["scene"]["materials"].get(view["instanceId"])
    if obj is not None and anchor["pageId"] not in _page_ids(request.app["state"], obj):
        raise ServiceError(400, "阅读位置不在此 PDF 中")
    view.update(sequence=sequence, anchor=anchor, revision=view["revision"] + 1)
    _changed(request, session)
    return answer(view_state(view))


async def set_control(request):
    session, participant, body = await _write(request)
    view = _view(request, session)
    if participant["role"] != "teacher":
        raise ServiceError(403, "只有老师可以分配阅读控制权")
    if _counter(body, "expectedControlEpoch") != view["controlEpoch"]:
        raise ServiceError(409, "阅读控制已变化")
    owner_id = body.get("ownerParticipantId")
    controller = None
    if owner_id is not None:
        owner = session["participants"].get(owner_id)
        connection = classroom_of(request).connections.get(owner["connectionId"]) if owner else None
        if owner is None or owner["status"] != "present" or connection is None or not connection["active"]:
            raise ServiceError(409, "该成员不在课堂中")
        controller = {"participantId": owner["id"], "participantVersion": owner["version"],
                      "connectionId": connection["id"], "leaseTerm": str(connection["leaseTerm"]),
                      "expiresAt": now_text(CONTROL_SECONDS)}
    view.update(controller=controller, controlEpoch=view["controlEpoch"] + 1, sequence=0,
                revision=view["revision"] + 1)
    _changed(request, session)
    return answer(view_state(view))


async def renew(request):
    session, participant, body = await _write(request)
    view = _view(request, session)
    connection = classroom_of(request).connections[participant["connectionId"]]
    if not _holds(view, participant, connection):
        raise ServiceError(403, "没有阅读控制权")
    if _counter(body, "controlEpoch") != view["controlEpoch"] \
            or _counter(body, "expectedViewRevision") != view["revision"]:
        raise ServiceError(409, "阅读控制已变化")
    view["controller"]["expiresAt"] = now_text(CONTROL_SECONDS)
    view["revision"] += 1
    _changed(request, session)
    return answer(view_state(view))


# --- the reading seed ------------------------------------------------------------

MINIMAL_PDF = (b"%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
               b"2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
               b"3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\n"
               b"trailer<</Root 1 0 R>>\n%%EOF\n")


def seed_reading(app):
    """A tenant with the two development identities, a course, a lesson, an active
    class session and a PDF instance on its board with a shared-reading state."""
    state, room = app["state"], app["classroom"]
    teacher, student = state.dev_users["teacher"], state.dev_users["student"]
    tenant = state.add_tenant("共享阅读学校")
    state.add_membership(tenant["id"], teacher, "owner")
    state.add_membership(tenant["id"], student, "student")
    course = {"id": new_id(), "title": "共享阅读", "teacherIds": [teacher], "status": "active",
              "version": "1", "tenantId": tenant["id"]}
    state.courses[course["id"]] = course
    state.enrollments[(course["id"], student)] = {"userId": student, "role": "student",
                                                  "status": "active", "version": "1"}
    lesson = {"id": new_id(), "courseId": course["id"], "title": "共享阅读课",
              "startsAt": now_text(), "endsAt": now_text(2700), "timeZone": "Pacific/Auckland",
              "status": "scheduled", "version": "1", "tenantId": tenant["id"]}
    state.lessons[lesson["id"]] = lesson
    asset = {"id": new_id(), "name": "reading.pdf", "kind": "pdf", "revision": "1",
             "currentVersionId": None, "tenantId": tenant["id"], "courseId": course["id"]}
    state.assets[asset["id"]] = asset
    blob = new_id()
    state.blobs[blob] = MINIMAL_PDF
    version = assets.add_version(state, asset, "pdf", blob_id=blob, mime="application/pdf")
    asset["currentVersionId"] = version["id"]
    policy = {"maxParticipants": 2, "provider": "trtc", "allowStudentBoard": False,
              "allowStudentScreen": False, "recordingDefault": False, "aiDefault": False,
              "consentPolicyVersion": "1"}
    session = room.open_session(tenant["id"], lesson, policy)
    session["status"] = "active"
    instance = new_id()
    session["scene"]["revision"] = 1
    session["scene"]["materials"][instance] = {
        "id": instance, "placement": {"x": 0, "y": 0, "width": 600, "height": 800, "zIndex": 0},
        "sceneRevision": "1", "assetVersionId": version["id"],
        "manifestId": version["manifest"]["manifestId"],
        "sourcePreparationSnapshotId": new_id(), "sourceItemId": new_id()}
    add_view(session, instance, version["id"], version["manifest"]["pages"][0]["pageId"])
    room.seed = {"tenantId": tenant["id"], "classSessionId": session["id"], "instanceId": instance}
    return room.seed
