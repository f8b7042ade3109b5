"""The application: middlewares, the areas and the command line.

Each area is a module with `register(app)`; add a new one to AREAS."""
import argparse
import asyncio
import sys

from aiohttp import web

from . import accounts, assets, preparations, relay, school, testing
from .common import ServiceError, error
from .state import State

# Areas of the API, each adding its routes. Later areas (live room, relay) go here.
AREAS = [
    testing,
    accounts,
    school,
    assets,
    preparations,
    relay,
]


@web.middleware
async def service_errors(request, handler):
    try:
        return await handler(request)
    except ServiceError as e:
        return error(e.status, e.message)


def make_app(auth_mode="dev", sample=False):
    app = web.Application(
        client_max_size=80 * 1024 * 1024,
        middlewares=[testing.faults, testing.idempotency, service_errors],
    )
    app["state"] = State(auth_mode, sample=sample)
    for area in AREAS:
        area.register(app)
    return app


async def serve(port, auth_mode, sample=False):
    app = make_app(auth_mode, sample)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", port)
    await site.start()
    bound = site._server.sockets[0].getsockname()[1]
    app["state"].port = bound
    print(f"listening on http://127.0.0.1:{bound}", flush=True)
    await asyncio.Event().wait()


def main(argv):
    parser = argparse.ArgumentParser(prog="classroom-service")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--auth", choices=["dev", "email", "oidc"], default="dev")
    parser.add_argument("--sample", action="store_true", help="add a sample course with lessons")
    args = parser.parse_args(argv)
    try:
        asyncio.run(serve(args.port, args.auth, sample=args.sample))
    except KeyboardInterrupt:
        sys.exit(0)
