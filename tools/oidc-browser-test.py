#!/usr/bin/python3
"""Completes an OpenID provider's login form in place of a person, for the
identity-provider sign-in self-test.

Reads {"url": authorization URL, "role": "owner" | "student"} on standard input,
opens the URL, fills the first form that has a password field with the role's
credentials, submits it and follows the redirects until the provider has sent the
browser back to the loopback redirect URI, whose answer must be 200.

Given the URL as its one argument it stands in for a browser (BROWSER=this script):
the role is then YALO_OIDC_TEST_ROLE, "owner" when unset.

YALO_OIDC_TEST_CREDENTIALS: a JSON object {"owner": {"username", "password"},
"student": {...}}, or the path of a file holding one. Exit code 0 on success."""
import http.cookiejar
import json
import os
import sys
import urllib.error
import urllib.parse
import urllib.request
from html.parser import HTMLParser


class Forms(HTMLParser):
    def __init__(self):
        super().__init__()
        self.forms = []
        self._current = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "form":
            self._current = {"action": attrs.get("action") or "", "method": (attrs.get("method") or "get").lower(),
                             "inputs": [], "submit": None}
            self.forms.append(self._current)
        elif self._current is not None and tag in ("input", "button"):
            kind = (attrs.get("type") or ("submit" if tag == "button" else "text")).lower()
            if kind == "submit":
                if self._current["submit"] is None and attrs.get("name"):
                    self._current["submit"] = (attrs["name"], attrs.get("value") or "")
            else:
                self._current["inputs"].append((attrs.get("name"), kind, attrs.get("value") or ""))

    def handle_endtag(self, tag):
        if tag == "form":
            self._current = None


def credentials(role):
    raw = os.environ.get("YALO_OIDC_TEST_CREDENTIALS", "")
    if not raw.lstrip().startswith("{"):
        with open(raw, encoding="utf-8") as f:
            raw = f.read()
    entry = json.loads(raw)[role]
    return entry["username"], entry["password"]


def fail(text):
    print(f"oidc-browser-test: {text}", file=sys.stderr)
    return 1


def main():
    if len(sys.argv) > 1:
        url, role = sys.argv[1], os.environ.get("YALO_OIDC_TEST_ROLE", "owner")
    else:
        payload = json.loads(sys.stdin.read())
        url, role = payload["url"], payload["role"]
    query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(url).query))
    redirect_uri = query.get("redirect_uri", "")
    username, password = credentials(role)

    jar = http.cookiejar.CookieJar()
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                         urllib.request.HTTPCookieProcessor(jar))
    with opener.open(url, timeout=30) as reply:
        page = reply.read().decode("utf-8", "replace")
        page_url = reply.geturl()
    parser = Forms()
    parser.feed(page)
    form = next((f for f in parser.forms if any(kind == "password" for _, kind, _ in f["inputs"])), None)
    if form is None:
        return fail("no login form")
    fields = []
    user_filled = False
    for name, kind, value in form["inputs"]:
        if not name:
            continue
        if kind == "password":
            value = password
        elif kind in ("text", "email") and not user_filled:
            value, user_filled = username, True
        fields.append((name, value))
    if form["submit"]:
        fields.append(form["submit"])
    target = urllib.parse.urljoin(page_url, form["action"] or page_url)
    data = urllib.parse.urlencode(fields).encode("ascii")
    try:
        with opener.open(urllib.request.Request(target, data=data, method="POST"), timeout=30) as reply:
            final_url, status = reply.geturl(), reply.status
    except urllib.error.HTTPError as e:
        return fail(f"{e.code} from {e.geturl()}")
    if not redirect_uri or not final_url.startswith(redirect_uri + "?") or status != 200:
        return fail(f"ended at {final_url} with {status}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
