"""The sample data the service starts with: the first lesson's preparation."""
import pathlib

from . import assets
from .common import new_id
from .contents import make_pdf, make_png

FIXTURE_WEB_ADDRESS = "https://classroom-fixture.invalid/fixture"
REPO_ASSETS = pathlib.Path(__file__).resolve().parents[3] / "assets"


def seed_sample_preparation(state, tenant_id, course, teacher_id):
    """The first lesson's preparation: a PDF of several pages, a picture, the test
    video and a web link to the web view's fixture page."""
    items = []

    def add(name, kind, data=None, mime=None, content=None):
        asset = {"id": new_id(), "name": name, "kind": kind, "revision": "1", "currentVersionId": None,
                 "tenantId": tenant_id, "courseId": course["id"]}
        state.assets[asset["id"]] = asset
        blob = None
        if data is not None:
            blob = new_id()
            state.blobs[blob] = data
        version = assets.add_version(state, asset, kind, blob_id=blob, mime=mime, content=content)
        asset["currentVersionId"] = version["id"]
        items.append({"id": new_id(), "label": name,
                      "source": {"kind": "asset_version", "assetId": asset["id"], "assetVersionId": version["id"],
                                 "manifestId": version["manifest"]["manifestId"]}})

    add("问候讲义.pdf", "pdf", make_pdf(4), "application/pdf")
    add("课堂插图.png", "image", make_png(96, 64), "image/png")
    video = REPO_ASSETS / "video-test.mp4"
    if video.is_file():
        add("问候视频.mp4", "video", video.read_bytes(), "video/mp4")
    add("观察网页", "web_link", content={"adapterId": "isolated-web-v1", "url": FIXTURE_WEB_ADDRESS})
    prep = {"id": new_id(), "title": "第一课备课", "revision": "1", "items": items, "tenantId": tenant_id,
            "courseId": course["id"]}
    state.preparations[prep["id"]] = prep
    return prep
