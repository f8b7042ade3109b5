"""A sample web page over https on loopback, for the embedded web view's check.

POST /_test/sample-page starts it on first use with a fresh self-signed certificate for
127.0.0.1 (its key never leaves this process's temporary folder) and answers
{"url", "certificate"}: the page's address and the PEM file of the certificate, which a
client trusts only when told to. GET / on it answers a page titled "Example Domain"."""
import datetime
import ipaddress
import os
import ssl
import tempfile

from aiohttp import web
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

from .common import answer, at_terminate

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Example Domain</title></head>
<body><h1>Example Domain</h1>
<p>This domain is for use in illustrative examples in documents.</p></body></html>
"""


def register(app):
    app.router.add_post("/_test/sample-page", start_sample_page)
    app.on_cleanup.append(_stop)


def _certificate(folder):
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (
        x509.CertificateBuilder()
        .subject_name(name)
        .issuer_name(name)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(minutes=5))
        .not_valid_after(now + datetime.timedelta(days=1))
        .add_extension(x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
                       critical=False)
        .sign(key, hashes.SHA256())
    )
    cert_path = os.path.join(folder, "sample-page.pem")
    key_path = os.path.join(folder, "sample-page.key")
    with open(cert_path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    fd = os.open(key_path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    return cert_path, key_path


async def _page(_request):
    return web.Response(text=PAGE, content_type="text/html")


async def start_sample_page(request):
    app = request.app
    if "sample_page" not in app:
        folder = tempfile.TemporaryDirectory(prefix="sample-page-")
        at_terminate(folder.cleanup)  # its private key must not outlive the service
        cert_path, key_path = _certificate(folder.name)
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(cert_path, key_path)
        page_app = web.Application()
        page_app.router.add_get("/", _page)
        runner = web.AppRunner(page_app, access_log=None)
        await runner.setup()
        site = web.TCPSite(runner, "127.0.0.1", 0, ssl_context=context)
        await site.start()
        port = site._server.sockets[0].getsockname()[1]
        app["sample_page"] = {"runner": runner, "folder": folder,
                              "url": f"https://127.0.0.1:{port}/", "certificate": cert_path}
    page = app["sample_page"]
    return answer({"url": page["url"], "certificate": page["certificate"]})


async def _stop(app):
    page = app.get("sample_page")
    if page:
        await page["runner"].cleanup()
        page["folder"].cleanup()
