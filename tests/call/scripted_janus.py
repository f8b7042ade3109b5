"""A media server (and the call service's media side) whose room events the test sends:
one session, handles attached in turn, every request answered at once, and the events
that the test posts to /_script/event delivered on the next poll as if the room had
sent them to the first handle (the publisher); /_script/raw takes the event's data as
bytes, to be sent exactly so (answers no JSON library here would write); /_script/server
{"url"} changes the media server's address that GET v1/rtc/server names. Prints its port, then serves until
/_script/quit or two minutes have passed."""
import json
import queue
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SESSION = 1
events = queue.Queue()
handles = []
lock = threading.Lock()
named_server = []  # the address v1/rtc/server names instead of this server's own


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, value, status=200):
        self.answer_bytes(json.dumps(value).encode(), status)

    def answer_bytes(self, data, status=200):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/v1/rtc/server":
            with lock:
                url = named_server[-1] if named_server else f"http://127.0.0.1:{self.server.server_port}/janus"
            return self.answer({"url": url})
        if path == f"/janus/{SESSION}":
            try:
                event = events.get(timeout=1.0)
            except queue.Empty:
                return self.answer([{"janus": "keepalive"}])
            if isinstance(event, bytes):
                return self.answer_bytes(event)
            return self.answer([event])
        self.answer({"error": "no such path"}, 404)

    def do_POST(self):
        raw = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        path = self.path.split("?")[0]
        if path == "/_script/raw":
            with lock:
                sender = handles[0] if handles else 0
            events.put(b'[{"janus": "event", "session_id": %d, "sender": %d, "plugindata": '
                       b'{"plugin": "janus.plugin.videoroom", "data": %s}}]' % (SESSION, sender, raw))
            return self.answer({"queued": True})
        body = json.loads(raw or b"{}")
        if path == "/_script/server":
            with lock:
                named_server.append(body["url"])
            return self.answer({"named": True})
        if path == "/_script/event":
            with lock:
                sender = handles[0] if handles else 0
            events.put({"janus": "event", "session_id": SESSION, "sender": sender,
                        "plugindata": {"plugin": "janus.plugin.videoroom", "data": body}})
            return self.answer({"queued": True})
        if path == "/_script/quit":
            self.answer({"bye": True})
            threading.Thread(target=self.server.shutdown).start()
            return
        if path == "/v1/rtc/room-key":
            return self.answer({"accepted": True})
        tx = body.get("transaction", "")
        kind = body.get("janus", "")
        if kind == "create":
            return self.answer({"janus": "success", "transaction": tx, "data": {"id": SESSION}})
        if kind == "attach":
            with lock:
                handles.append(100 + len(handles))
                handle = handles[-1]
            return self.answer({"janus": "success", "transaction": tx, "data": {"id": handle}})
        if kind == "message" and body.get("body", {}).get("ptype") == "publisher":
            with lock:
                sender = handles[0]
            room = body["body"].get("room", "")
            events.put({"janus": "event", "session_id": SESSION, "sender": sender,
                        "plugindata": {"plugin": "janus.plugin.videoroom",
                                       "data": {"videoroom": "joined", "room": room,
                                                "id": body["body"].get("id", ""), "publishers": []}}})
        self.answer({"janus": "ack", "transaction": tx} if kind in ("message", "trickle") else
                    {"janus": "success", "transaction": tx})


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_port, flush=True)
    limit = threading.Timer(120, server.shutdown)
    limit.daemon = True
    limit.start()
    server.serve_forever()
    sys.stdout.close()


if __name__ == "__main__":
    main()
