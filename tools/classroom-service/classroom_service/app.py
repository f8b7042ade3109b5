"""The application: middlewares, the areas and the command line.

Each area is a module with `register(app)`; add a new one to AREAS."""
import argparse
import asyncio
import sys

from aiohttp import web

from . import accounts, assets, preparations, school, testing
from . import classroom, control_socket, lesson_media, media_server, scene
from . import auth_email, oidc, sample_page
from .common import ServiceError, error, say
from .state import State

# Areas of the API, each adding its routes.
AREAS = [
    testing,
    accounts,
    school,
    assets,
    preparations,
    media_server,
    classroom,
    control_socket,
    scene,
    lesson_media,
    auth_email,
    oidc,
    sample_page,
]


@web.middleware
async def service_errors(request, handler):
    try:
        return await handler(request)
    except ServiceError as e:
        return error(e.status, e.message)


def make_app(auth_mode="dev", sample=False, test_endpoints=False):
    app = web.Application(
        client_max_size=80 * 1024 * 1024,
        middlewares=[testing.guard, testing.faults, testing.idempotency, service_errors],
    )
    app["state"] = State(auth_mode, sample=sample)
    app["state"].test_endpoints = test_endpoints
    for area in AREAS:
        area.register(app)
    return app


async def serve(port, auth_mode, seed_reading=False, sample=False, test_endpoints=False,
                rejoin_window=classroom.REJOIN_WINDOW_SECONDS):
    app = make_app(auth_mode, sample, test_endpoints)
    app["classroom"].rejoin_window = rejoin_window
    seed = scene.seed_reading(app) if seed_reading else None
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", port)
    await site.start()
    bound = site._server.sockets[0].getsockname()[1]
    app["state"].port = bound
    print(f"listening on http://127.0.0.1:{bound}", flush=True)
    for line in auth_email.sample_lines(app["state"]) + oidc.sample_lines(app["state"]):
        say(line)
    if seed is not None:
        try:
            print(f"seed tenant={seed['tenantId']} session={seed['classSessionId']} "
                  f"instance={seed['instanceId']}", flush=True)
        except (BrokenPipeError, OSError):
            pass  # a reader that took only the address line
    await asyncio.Event().wait()


def main(argv):
    parser = argparse.ArgumentParser(prog="classroom-service")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--auth", choices=["dev", "email", "oidc"], default="dev")
    parser.add_argument("--sample", action="store_true", help="add a sample course with lessons")
    parser.add_argument("--rejoin-window", type=float, default=classroom.REJOIN_WINDOW_SECONDS,
                        help="seconds a participant whose connection closed stays present")
    parser.add_argument("--seed-reading", action="store_true",
                        help="create a tenant, class session and PDF instance and print their ids")
    parser.add_argument("--test-endpoints", action=argparse.BooleanOptionalAction, default=False,
                        help="answer the test endpoints under _test/ (failure injection, test users, ...)")
    parser.add_argument("--issuer", help="with --auth oidc: trust this external OpenID provider")
    parser.add_argument("--client-id", help="the client id the external provider knows the app by")
    parser.add_argument("--audience", help="the audience of the service's access tokens")
    args = parser.parse_args(argv)
    oidc.trust_external(args.issuer, args.client_id, args.audience)
    try:
        asyncio.run(serve(args.port, args.auth, args.seed_reading, sample=args.sample,
                          test_endpoints=args.test_endpoints, rejoin_window=args.rejoin_window))
    except KeyboardInterrupt:
        sys.exit(0)
