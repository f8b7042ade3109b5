"""E-mail sign-in (`--auth email`): one-time codes, passwords, refresh and logout.

The service is its own e-mail login provider. Codes are not mailed: each one is printed
on the service's output, and the latest one waits in the test mailbox
GET /_test/email-code. POST /_test/config {"codeLifetime": s, "codeRetryAfter": s}
changes the lifetime of new codes and the wait the service asks for between two.

With `--sample` the sample school's teacher and student sign in with the addresses of
SAMPLE_ADDRESSES."""
import hashlib
import hmac
import secrets
import time

from .bearer import book
from .common import ServiceError, answer, body_object, current_user, say, text_field

ACCESS_LIFETIME = 900
CODE_LIFETIME = 600
RETRY_AFTER = 30
SAMPLE_ADDRESSES = {"teacher": "teacher@sample.school", "student": "student@sample.school"}
MAX_ATTEMPTS = 5
PASSWORD_MIN = 10
PASSWORD_WINDOW = 600   # a password is set within 10 minutes of a code sign-in


class Mail:
    def __init__(self):
        self.challenges = {}    # challenge -> {"email", "code", "expires", "attempts"}
        self.accounts = {}      # e-mail address -> {"userId", "password": (salt, hash) or None}
        self.refresh = {}       # refresh token -> user id
        self.mailbox = None     # the last code sent: {"email", "code"}
        # access token -> {"refresh": its refresh token, "codeAt": time of the code
        # sign-in that began this login, or None for a password login}
        self.logins = {}


def register(app):
    app["mail"] = Mail()
    state = app["state"]
    if state.auth_mode == "email" and state.sample:
        for role, address in SAMPLE_ADDRESSES.items():
            app["mail"].accounts[address] = {"userId": state.dev_users[role], "password": None}
    r = app.router
    r.add_post("/v1/auth/email/code", send_code)
    r.add_post("/v1/auth/email/verify", verify)
    r.add_post("/v1/auth/email/password", password_login)
    r.add_post("/v1/auth/email/password/set", set_password)
    r.add_post("/v1/auth/email/refresh", refresh)
    r.add_post("/v1/auth/email/logout", logout)
    r.add_get("/_test/email-code", mailbox)


def sample_lines(state):
    """The sign-ins of the sample school, for the person running the service."""
    if state.auth_mode != "email" or not state.sample:
        return []
    names = {"teacher": "教师", "student": "学生"}
    return [f"sample {names[role]}: {address} (the code is printed here when it is sent)"
            for role, address in SAMPLE_ADDRESSES.items()]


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


def _clock(request):
    state = request.app["state"]
    return time.time() + float(state.config.get("clockOffset", 0))


def _tokens(request, user_id, code_at=None):
    state = request.app["state"]
    mail = request.app["mail"]
    access = secrets.token_urlsafe(32)
    book(state).issue(access, user_id, ACCESS_LIFETIME)
    refresh_token = secrets.token_urlsafe(32)
    mail.refresh[refresh_token] = user_id
    mail.logins[access] = {"refresh": refresh_token, "codeAt": code_at}
    return answer({"accessToken": access, "refreshToken": refresh_token, "expiresIn": ACCESS_LIFETIME})


async def send_code(request):
    mail = _mail(request)
    email = _address(await body_object(request))
    config = request.app["state"].config
    lifetime = int(config.get("codeLifetime", CODE_LIFETIME))
    retry_after = int(config.get("codeRetryAfter", RETRY_AFTER))
    challenge = secrets.token_urlsafe(32)  # 43 characters
    code = f"{secrets.randbelow(1000000):06d}"
    mail.challenges[challenge] = {"email": email, "code": code, "expires": time.time() + lifetime,
                                  "attempts": 0}
    mail.mailbox = {"email": email, "code": code}
    say(f"code for {email}: {code}")
    return answer({"challenge": challenge, "expiresIn": lifetime, "retryAfter": retry_after})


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
    return _tokens(request, account["userId"], code_at=_clock(request))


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
    """As the account page says: at least 10 characters, within 10 minutes of a code
    sign-in; every other login of the account ends."""
    mail = _mail(request)
    user = current_user(request)
    body = await body_object(request)
    password = text_field(body, "password", max_len=1024)
    if len(password) < PASSWORD_MIN:
        raise ServiceError(400, f"密码至少需要 {PASSWORD_MIN} 个字符")
    account = next((a for a in mail.accounts.values() if a["userId"] == user["id"]), None)
    if account is None:
        raise ServiceError(403, "此账号不是邮箱账号")
    access = request.headers.get("Authorization", "")[len("Bearer "):]
    login = mail.logins.get(access)
    if login is None or login["codeAt"] is None or _clock(request) - login["codeAt"] > PASSWORD_WINDOW:
        raise ServiceError(403, "请先用邮箱验证码登录，并在 10 分钟内设置密码")
    salt = secrets.token_bytes(16)
    account["password"] = (salt, _hash(password, salt))
    _end_other_logins(request, user["id"], access, login["refresh"])
    return answer({"ok": True})


def _end_other_logins(request, user_id, keep_access, keep_refresh):
    state = request.app["state"]
    mail = request.app["mail"]
    tokens = book(state)
    for token, owner in list(tokens.items()):
        if owner == user_id and token != keep_access:
            tokens.revoke(token)
            mail.logins.pop(token, None)
    for token, owner in list(mail.refresh.items()):
        if owner == user_id and token != keep_refresh:
            del mail.refresh[token]


async def refresh(request):
    mail = _mail(request)
    body = await body_object(request)
    token = text_field(body, "refreshToken", max_len=200)
    user_id = mail.refresh.pop(token, None)  # one use: each refresh hands out a new one
    if user_id is None:
        raise ServiceError(401, "登录已失效，请重新登录")
    # The renewed login keeps the time of the code sign-in that began it.
    code_at = next((entry["codeAt"] for entry in mail.logins.values() if entry["refresh"] == token), None)
    return _tokens(request, user_id, code_at=code_at)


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
