"""E-mail sign-in (`--auth email`): one-time codes, passwords, refresh and logout.

The service is its own e-mail login provider. Codes are not mailed: the latest one
waits in the test mailbox GET /_test/email-code."""
import hashlib
import hmac
import secrets
import time

from .bearer import book
from .common import ServiceError, answer, body_object, current_user, text_field

ACCESS_LIFETIME = 900
CODE_LIFETIME = 600
RETRY_AFTER = 30
MAX_ATTEMPTS = 5


class Mail:
    def __init__(self):
        self.challenges = {}    # challenge -> {"email", "code", "expires", "attempts"}
        self.accounts = {}      # e-mail address -> {"userId", "password": (salt, hash) or None}
        self.refresh = {}       # refresh token -> user id
        self.mailbox = None     # the last code sent: {"email", "code"}


def register(app):
    app["mail"] = Mail()
    r = app.router
    r.add_post("/v1/auth/email/code", send_code)
    r.add_post("/v1/auth/email/verify", verify)
    r.add_post("/v1/auth/email/password", password_login)
    r.add_post("/v1/auth/email/password/set", set_password)
    r.add_post("/v1/auth/email/refresh", refresh)
    r.add_post("/v1/auth/email/logout", logout)
    r.add_get("/_test/email-code", mailbox)


def _mail(request):
    if request.app["state"].auth_mode != "email":
        raise ServiceError(404, "此服务未开放邮箱登录")
    return request.app["mail"]


def _address(body):
    email = text_field(body, "email", max_len=254).strip().lower()
    if "@" not in email or email.startswith("@") or email.endswith("@"):
        raise ServiceError(400, "请输入有效邮箱地址")
    return email


def _hash(password, salt):
    return hashlib.scrypt(password.encode("utf-8"), salt=salt, n=2 ** 14, r=8, p=1)


def _tokens(request, user_id):
    state = request.app["state"]
    mail = request.app["mail"]
    access = secrets.token_urlsafe(32)
    book(state).issue(access, user_id, ACCESS_LIFETIME)
    refresh_token = secrets.token_urlsafe(32)
    mail.refresh[refresh_token] = user_id
    return answer({"accessToken": access, "refreshToken": refresh_token, "expiresIn": ACCESS_LIFETIME})


async def send_code(request):
    mail = _mail(request)
    email = _address(await body_object(request))
    challenge = secrets.token_urlsafe(24)
    code = f"{secrets.randbelow(1000000):06d}"
    mail.challenges[challenge] = {"email": email, "code": code, "expires": time.time() + CODE_LIFETIME,
                                  "attempts": 0}
    mail.mailbox = {"email": email, "code": code}
    return answer({"challenge": challenge, "expiresIn": CODE_LIFETIME, "retryAfter": RETRY_AFTER})


async def verify(request):
    mail = _mail(request)
    body = await body_object(request)
    email = _address(body)
    challenge = text_field(body, "challenge", max_len=200)
    code = text_field(body, "code", max_len=32)
    entry = mail.challenges.get(challenge)
    if entry is None or entry["email"] != email or time.time() >= entry["expires"]:
        raise ServiceError(401, "验证码已失效，请重新获取")
    entry["attempts"] += 1
    if entry["attempts"] > MAX_ATTEMPTS:
        del mail.challenges[challenge]
        raise ServiceError(429, "尝试次数过多，请重新获取验证码")
    # Compared as bytes: compare_digest refuses texts with non-ASCII characters.
    if not hmac.compare_digest(entry["code"].encode(), code.encode("utf-8", "surrogatepass")):
        raise ServiceError(401, "验证码不正确")
    del mail.challenges[challenge]
    account = mail.accounts.get(email)
    if account is None:
        user = request.app["state"].add_user(email.split("@")[0])
        account = {"userId": user["id"], "password": None}
        mail.accounts[email] = account
    return _tokens(request, account["userId"])


async def password_login(request):
    mail = _mail(request)
    body = await body_object(request)
    email = _address(body)
    password = text_field(body, "password", max_len=1024)
    account = mail.accounts.get(email)
    if account is None or account["password"] is None:
        raise ServiceError(401, "邮箱或密码不正确")
    salt, digest = account["password"]
    if not hmac.compare_digest(_hash(password, salt), digest):
        raise ServiceError(401, "邮箱或密码不正确")
    return _tokens(request, account["userId"])


async def set_password(request):
    mail = _mail(request)
    user = current_user(request)
    body = await body_object(request)
    password = text_field(body, "password", max_len=1024)
    if len(password) < 8:
        raise ServiceError(400, "密码至少需要 8 个字符")
    for account in mail.accounts.values():
        if account["userId"] == user["id"]:
            salt = secrets.token_bytes(16)
            account["password"] = (salt, _hash(password, salt))
            return answer({"ok": True})
    raise ServiceError(403, "此账号不是邮箱账号")


async def refresh(request):
    mail = _mail(request)
    body = await body_object(request)
    token = text_field(body, "refreshToken", max_len=200)
    user_id = mail.refresh.pop(token, None)  # one use: each refresh hands out a new one
    if user_id is None:
        raise ServiceError(401, "登录已失效，请重新登录")
    return _tokens(request, user_id)


async def logout(request):
    mail = _mail(request)
    body = await body_object(request)
    token = text_field(body, "refreshToken", max_len=200)
    mail.refresh.pop(token, None)
    return answer({"ok": True})


async def mailbox(request):
    mail = request.app["mail"]
    if mail.mailbox is None:
        raise ServiceError(404, "没有验证码")
    return answer(dict(mail.mailbox))
