"""Identity-provider sign-in (`--auth oidc`).

By default the service runs an OpenID provider of its own under /oidc: discovery, an
authorization endpoint with a login form, a token endpoint (authorization code with
PKCE S256, refresh-token grants with rotation) and signed JWT access tokens, which
the API verifies like any other provider's. With `--issuer URL --client-id ID
--audience AUD` it trusts that provider instead: discovery and keys come from the
issuer, and tokens are checked by signature, issuer, audience and expiry.

Test accounts of the own provider: POST /_test/oidc/users {"username", "password",
"displayName"}. With `--sample` the provider also has accounts for the sample school's
teacher and student (SAMPLE_ACCOUNTS), signed in as those users."""
import base64
import hashlib
import hmac
import html
import json
import secrets
import time
import urllib.parse
import urllib.request

import jwt
from aiohttp import web
from cryptography.hazmat.primitives.asymmetric import rsa

from .bearer import book
from .common import ServiceError, answer, body_object, text_field

CLIENT_ID = "yalo-desktop"
SAMPLE_ACCOUNTS = {"teacher": ("teacher", "teacher-pass-1"), "student": ("student", "student-pass-1")}
AUDIENCE = "yalo-classroom"
ACCESS_LIFETIME = 300
CODE_LIFETIME = 60

# Set from the command line before the app is made (trust of an external provider).
_external = {"issuer": None, "client_id": None, "audience": None}


def trust_external(issuer, client_id, audience):
    if issuer is None and client_id is None and audience is None:
        return
    if not (issuer and client_id and audience):
        raise SystemExit("--issuer, --client-id and --audience go together")
    _external.update(issuer=issuer, client_id=client_id, audience=audience)


class Provider:
    """The own provider's keys, accounts, codes and refresh tokens."""

    def __init__(self):
        self.key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        self.kid = secrets.token_hex(8)
        self.accounts = {}   # username -> {"password": (salt, hash), "sub", "name"}
        self.codes = {}      # code -> {"clientId", "redirectUri", "challenge", "sub", "expires"}
        self.refresh = {}    # refresh token -> {"sub", "clientId"}
        self.users_by_sub = {}   # sub of an account made for an existing user -> user id

    def add(self, username, password, name):
        """A login-form account; its subject id."""
        salt = secrets.token_bytes(16)
        sub = secrets.token_hex(16)
        self.accounts[username] = {"password": (salt, _hash(password, salt)), "sub": sub, "name": name}
        return sub

    def jwk(self):
        numbers = self.key.public_key().public_numbers()

        def b64(n):
            raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
            return base64.urlsafe_b64encode(raw).rstrip(b"=").decode()
        return {"kty": "RSA", "use": "sig", "alg": "RS256", "kid": self.kid, "n": b64(numbers.n),
                "e": b64(numbers.e)}


class Trust:
    """What the API accepts: tokens of one issuer for one audience."""

    def __init__(self, state, provider):
        self.state = state
        self.provider = provider
        self.subjects = {}   # (issuer, sub) -> user id
        self.jwks_client = None

    def issuer(self):
        return _external["issuer"] or f"http://127.0.0.1:{self.state.port}/oidc"

    def audience(self):
        return _external["audience"] or AUDIENCE

    def signing_key(self, token):
        if _external["issuer"] is None:
            return self.provider.key.public_key()
        if self.jwks_client is None:
            url = _external["issuer"].rstrip("/") + "/.well-known/openid-configuration"
            with urllib.request.urlopen(url, timeout=10) as reply:
                discovery = json.load(reply)
            if discovery.get("issuer") != _external["issuer"]:
                raise jwt.InvalidIssuerError("discovery names another issuer")
            self.jwks_client = jwt.PyJWKClient(discovery["jwks_uri"])
        return self.jwks_client.get_signing_key_from_jwt(token).key

    def verify(self, token):
        """The user id of a valid access token, or None."""
        if token.count(".") != 2:
            return None
        try:
            claims = jwt.decode(token, self.signing_key(token), algorithms=["RS256"], audience=self.audience(),
                                issuer=self.issuer(), options={"require": ["exp", "iss", "aud", "sub"]})
        except (jwt.PyJWTError, OSError, ValueError, KeyError):
            return None
        key = (claims["iss"], claims["sub"])
        user_id = self.subjects.get(key)
        if user_id is None and _external["issuer"] is None:
            user_id = self.provider.users_by_sub.get(claims["sub"])
        if user_id is None or user_id not in self.state.users:
            name = claims.get("name") or claims.get("preferred_username") or "新用户"
            user_id = self.state.add_user(str(name)[:100])["id"]
            self.subjects[key] = user_id
        return user_id


def register(app):
    state = app["state"]
    provider = Provider()
    app["oidc"] = provider
    if state.auth_mode == "oidc" and state.sample and _external["issuer"] is None:
        names = {"teacher": "开发老师", "student": "开发学生"}
        for role, (username, password) in SAMPLE_ACCOUNTS.items():
            sub = provider.add(username, password, names[role])
            provider.users_by_sub[sub] = state.dev_users[role]
    state.oidc_issuer = _external["issuer"]
    state.oidc_client_id = _external["client_id"]
    state.oidc_audience = _external["audience"]
    trust = Trust(state, provider)
    app["oidc_trust"] = trust
    if state.auth_mode == "oidc":
        book(state).verifiers.append(trust.verify)
    r = app.router
    r.add_get("/oidc/.well-known/openid-configuration", discovery)
    r.add_get("/oidc/jwks", jwks)
    r.add_get("/oidc/authorize", authorize_form)
    r.add_post("/oidc/authorize", authorize_submit)
    r.add_post("/oidc/token", token)
    r.add_post("/_test/oidc/users", add_account)


def sample_lines(state):
    """The sign-ins of the sample school, for the person running the service."""
    if state.auth_mode != "oidc" or not state.sample or _external["issuer"] is not None:
        return []
    names = {"teacher": "教师", "student": "学生"}
    return [f"sample {names[role]}: provider account {username}, password {password}"
            for role, (username, password) in SAMPLE_ACCOUNTS.items()]


def _own(request):
    """The own provider, or a 404 when the service does not run one."""
    state = request.app["state"]
    if state.auth_mode != "oidc" or _external["issuer"] is not None:
        raise ServiceError(404, "此服务没有身份服务")
    return request.app["oidc"]


def _issuer(request):
    return request.app["oidc_trust"].issuer()


def _hash(password, salt):
    return hashlib.scrypt(password.encode("utf-8"), salt=salt, n=2 ** 14, r=8, p=1)


async def add_account(request):
    provider = _own(request)
    body = await body_object(request)
    username = text_field(body, "username", max_len=100)
    password = text_field(body, "password", max_len=1024)
    provider.add(username, password, body.get("displayName") or username)
    return answer({"username": username})


async def discovery(request):
    _own(request)
    issuer = _issuer(request)
    return answer({
        "issuer": issuer,
        "authorization_endpoint": f"{issuer}/authorize",
        "token_endpoint": f"{issuer}/token",
        "jwks_uri": f"{issuer}/jwks",
        "response_types_supported": ["code"],
        "grant_types_supported": ["authorization_code", "refresh_token"],
        "code_challenge_methods_supported": ["S256"],
        "subject_types_supported": ["public"],
        "id_token_signing_alg_values_supported": ["RS256"],
        "token_endpoint_auth_methods_supported": ["none"],
        "authorization_response_iss_parameter_supported": True,
        "scopes_supported": ["openid", "profile", "offline_access"],
    })


async def jwks(request):
    return answer({"keys": [_own(request).jwk()]})


def _loopback_redirect(uri):
    """RFC 8252: a loopback IP literal, any port, plain http."""
    parts = urllib.parse.urlsplit(uri)
    return parts.scheme == "http" and parts.hostname == "127.0.0.1" and parts.port is not None \
        and not parts.username and not parts.fragment


def _check_request(params):
    """The authorization request's own errors (shown, never redirected)."""
    if params.get("client_id") != CLIENT_ID:
        raise ServiceError(400, "unknown client_id")
    if not _loopback_redirect(params.get("redirect_uri", "")):
        raise ServiceError(400, "redirect_uri must be a loopback address")
    if params.get("response_type") != "code":
        raise ServiceError(400, "response_type must be code")
    if params.get("code_challenge_method") != "S256" or len(params.get("code_challenge", "")) != 43:
        raise ServiceError(400, "PKCE with S256 is required")
    if not params.get("state"):
        raise ServiceError(400, "state is required")


FORM_KEYS = ("response_type", "client_id", "redirect_uri", "scope", "state", "code_challenge",
             "code_challenge_method")


def _form(params, message=""):
    hidden = "".join(f'<input type="hidden" name="{k}" value="{html.escape(params.get(k, ""), quote=True)}">'
                     for k in FORM_KEYS)
    note = f'<p class="error">{html.escape(message)}</p>' if message else ""
    page = f"""<!doctype html>
<html><head><meta charset="utf-8"><title>Sign in</title></head>
<body><h1>Sign in</h1>{note}
<form id="login" method="post" action="/oidc/authorize">{hidden}
<label>Username <input name="username" autocomplete="username"></label>
<label>Password <input name="password" type="password" autocomplete="current-password"></label>
<button type="submit" name="action" value="login">Sign in</button>
<button type="submit" name="action" value="deny">Cancel</button>
</form></body></html>"""
    return web.Response(text=page, content_type="text/html", headers={"Cache-Control": "no-store"})


async def authorize_form(request):
    _own(request)
    params = dict(request.query)
    _check_request(params)
    return _form(params)




async def authorize_submit(request):
    provider = _own(request)
    form = await request.post()
    params = {k: form.get(k, "") for k in FORM_KEYS}
    _check_request(params)
    issuer = _issuer(request)
    reply = {"state": params["state"], "iss": issuer}
    if form.get("action") == "deny":
        reply["error"] = "access_denied"
    else:
        account = provider.accounts.get(form.get("username", ""))
        salt, digest = account["password"] if account else (b"x" * 16, b"")
        if account is None or not hmac.compare_digest(_hash(form.get("password", ""), salt), digest):
            response = _form(params, "Wrong username or password.")
            response.set_status(401)
            return response
        code = secrets.token_urlsafe(32)
        provider.codes[code] = {"clientId": params["client_id"], "redirectUri": params["redirect_uri"],
                                "challenge": params["code_challenge"], "sub": account["sub"],
                                "name": account["name"], "expires": time.time() + CODE_LIFETIME}
        reply = {"code": code, **reply}
    location = params["redirect_uri"] + "?" + urllib.parse.urlencode(reply)
    raise web.HTTPFound(location=location, headers={"Cache-Control": "no-store"})


def _grant_error(kind, status=400):
    return web.json_response({"error": kind}, status=status, headers={"Cache-Control": "no-store"})


def _issue(request, provider, sub, name, client_id):
    now = int(time.time())
    issuer = _issuer(request)
    headers = {"kid": provider.kid}
    access = jwt.encode({"iss": issuer, "sub": sub, "aud": AUDIENCE, "azp": client_id, "iat": now,
                         "exp": now + ACCESS_LIFETIME, "jti": secrets.token_hex(8), "name": name,
                         "scope": "openid profile offline_access"},
                        provider.key, algorithm="RS256", headers=headers)
    id_token = jwt.encode({"iss": issuer, "sub": sub, "aud": client_id, "iat": now, "exp": now + ACCESS_LIFETIME,
                           "name": name}, provider.key, algorithm="RS256", headers=headers)
    refresh = secrets.token_urlsafe(32)
    provider.refresh[refresh] = {"sub": sub, "name": name, "clientId": client_id}
    return web.json_response({"access_token": access, "token_type": "Bearer", "expires_in": ACCESS_LIFETIME,
                              "refresh_token": refresh, "id_token": id_token,
                              "scope": "openid profile offline_access"},
                             headers={"Cache-Control": "no-store", "Pragma": "no-cache"})


async def token(request):
    provider = _own(request)
    form = await request.post()
    grant = form.get("grant_type")
    client_id = form.get("client_id")
    if client_id != CLIENT_ID:
        return _grant_error("invalid_client", 401)
    if grant == "authorization_code":
        entry = provider.codes.pop(form.get("code", ""), None)  # one use, whatever the outcome
        if entry is None or time.time() >= entry["expires"] or entry["clientId"] != client_id \
                or entry["redirectUri"] != form.get("redirect_uri"):
            return _grant_error("invalid_grant")
        verifier = form.get("code_verifier", "")
        if not 43 <= len(verifier) <= 128:
            return _grant_error("invalid_grant")
        digest = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode("ascii", "replace")).digest())
        if not hmac.compare_digest(digest.rstrip(b"=").decode(), entry["challenge"]):
            return _grant_error("invalid_grant")
        return _issue(request, provider, entry["sub"], entry["name"], client_id)
    if grant == "refresh_token":
        entry = provider.refresh.pop(form.get("refresh_token", ""), None)  # rotated on every use
        if entry is None or entry["clientId"] != client_id:
            return _grant_error("invalid_grant")
        return _issue(request, provider, entry["sub"], entry["name"], client_id)
    return _grant_error("unsupported_grant_type")


