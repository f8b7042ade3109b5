"""Sign-in configuration, the development login, the account and school set-up."""
from .common import ServiceError, answer, body_object, current_user, text_field


def register(app):
    r = app.router
    r.add_get("/v1/auth/config", auth_config)
    r.add_post("/dev/login", dev_login)
    r.add_get("/v1/account", account)
    r.add_post("/v1/account/bootstrap", bootstrap)


async def auth_config(request):
    state = request.app["state"]
    base = f"http://127.0.0.1:{state.port}"
    return answer({
        "method": state.auth_mode,
        "issuer": getattr(state, "oidc_issuer", None) or f"{base}/oidc",
        "clientId": getattr(state, "oidc_client_id", None) or "yalo-desktop",
        "audience": getattr(state, "oidc_audience", None) or "yalo-classroom",
        "developmentOnly": state.auth_mode == "dev",
    })


async def dev_login(request):
    state = request.app["state"]
    if state.auth_mode != "dev":
        raise ServiceError(404, "此服务未开放本机测试身份")
    body = await body_object(request)
    role = body.get("role")
    if role not in state.dev_users:
        raise ServiceError(400, "角色无效")
    return answer({"accessToken": state.issue_token(state.dev_users[role])})


def account_of(state, user):
    return {
        "user": {"id": user["id"], "displayName": user["displayName"]},
        "memberships": [{"tenantId": m["tenantId"], "role": m["role"]}
                        for m in state.memberships if m["userId"] == user["id"]],
    }


async def account(request):
    state = request.app["state"]
    return answer(account_of(state, current_user(request)))


async def bootstrap(request):
    """Creates a school for an account that has none yet; it becomes its owner."""
    state = request.app["state"]
    user = current_user(request)
    body = await body_object(request)
    name = text_field(body, "name", max_len=100).strip()
    region = text_field(body, "homeRegion", max_len=16)
    if not name:
        raise ServiceError(400, "请输入工作室名称")
    if any(m["userId"] == user["id"] for m in state.memberships):
        raise ServiceError(409, "账号已属于一个机构")
    tenant = state.add_tenant(name, region)
    state.add_membership(tenant["id"], user["id"], "owner")
    return answer(dict(tenant), status=201)
