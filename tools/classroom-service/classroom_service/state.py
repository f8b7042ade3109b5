"""All data of the stand-in, in memory. One instance per process."""
import secrets

from . import seeds
from .common import new_id


class State:
    def __init__(self, auth_mode, port=0, sample=False):
        self.auth_mode = auth_mode
        self.port = port
        self.test_endpoints = False  # the _test/ endpoints answer (the tests' option)
        self.users = {}          # id -> {"id", "displayName", "available"}
        self.tokens = {}         # access token -> user id
        self.tenants = {}        # id -> {"id", "name", "homeRegion"}
        self.memberships = []    # {"tenantId", "userId", "role"} in creation order
        self.courses = {}        # id -> course record + "tenantId"
        self.lessons = {}        # id -> lesson record + "tenantId"
        self.enrollments = {}    # (course id, user id) -> {"userId", "role", "status", "version"}
        self.invitations = {}    # token -> {"id", "tenantId", "courseId", "role", "used"}
        self.assets = {}         # id -> asset record + "tenantId", "courseId"
        self.versions = {}       # id -> {"id", "assetId", "status", "manifest", "blobId"}
        self.uploads = {}        # id -> upload record + private keys
        self.blobs = {}          # id -> bytes
        self.grants = {}         # grant token -> {"blobId", "header"}
        self.preparations = {}   # id -> {"id", "title", "revision", "items", "tenantId", "courseId"}
        self.snapshots = {}      # id -> {"id", "tenantId", "courseId", "items"}
        self.idempotency = {}    # (user id, key) -> {"fingerprint", "status", "body"}
        self.faults = []         # failure injection, see testing.py
        self.requests = []       # request log, see testing.py
        self.config = {"pageSize": 20, "processingPolls": 1, "grantSeconds": 300}
        self.dev_users = {}      # role -> user id
        self.sample = sample
        self.seed(sample)

    # --- users and tokens -------------------------------------------------
    def add_user(self, display_name):
        user = {"id": new_id(), "displayName": display_name, "available": True}
        self.users[user["id"]] = user
        return user

    def issue_token(self, user_id):
        token = secrets.token_urlsafe(32)
        self.tokens[token] = user_id
        return token

    def add_tenant(self, name, home_region="nz"):
        tenant = {"id": new_id(), "name": name, "homeRegion": home_region}
        self.tenants[tenant["id"]] = tenant
        return tenant

    def add_membership(self, tenant_id, user_id, role):
        for m in self.memberships:
            if m["tenantId"] == tenant_id and m["userId"] == user_id:
                return m
        m = {"tenantId": tenant_id, "userId": user_id, "role": role}
        self.memberships.append(m)
        return m

    def role_in(self, tenant_id, user_id):
        for m in self.memberships:
            if m["tenantId"] == tenant_id and m["userId"] == user_id:
                return m["role"]
        return None

    def seed(self, sample):
        """A school with the two development identities; with `sample` also a course
        with lessons in which the development student is enrolled."""
        school = self.add_tenant("示例学校")
        teacher = self.add_user("开发老师")
        student = self.add_user("开发学生")
        self.add_membership(school["id"], teacher["id"], "owner")
        self.add_membership(school["id"], student["id"], "student")
        self.dev_users = {"teacher": teacher["id"], "student": student["id"]}
        if not sample:
            return
        # A second school, so that the workbench can switch between two.
        second = self.add_tenant("第二学校")
        self.add_membership(second["id"], teacher["id"], "teacher")
        course = {"id": new_id(), "title": "中文阅读", "teacherIds": [teacher["id"]], "status": "active",
                  "version": "1", "tenantId": school["id"]}
        self.courses[course["id"]] = course
        self.enrollments[(course["id"], teacher["id"])] = {
            "userId": teacher["id"], "role": "teacher", "status": "active", "version": "1"}
        self.enrollments[(course["id"], student["id"])] = {
            "userId": student["id"], "role": "student", "status": "active", "version": "1"}
        for title, day in (("第一课：问候", "2030-03-02"), ("第二课：家庭", "2030-03-09")):
            lesson = {"id": new_id(), "courseId": course["id"], "title": title,
                      "startsAt": f"{day}T16:00:00+13:00", "endsAt": f"{day}T16:45:00+13:00",
                      "timeZone": "Pacific/Auckland", "status": "scheduled", "version": "1",
                      "tenantId": school["id"]}
            self.lessons[lesson["id"]] = lesson
        seeds.seed_sample_preparation(self, school["id"], course, teacher["id"])
