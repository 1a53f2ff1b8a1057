"""Loopback web server for the end-to-end tests of the player.

usage: media_server.py ROOT

Binds 127.0.0.1 on a port chosen by the system, prints that port as the first line of standard
output and serves the files below ROOT with their content types. A path that begins with /slow/
serves the same file (the rest of the path) at about 32 KiB a second, so a download of it runs
long enough to be cancelled. A path that begins with /norange/ serves the same file as a server
without byte ranges does: always whole, with status 200 and no "Accept-Ranges", whatever "Range"
asks. A path that begins with /held/ sends the headers of the same file at once and holds its
body back until a file NAME.release appears beside it (NAME being the file's name); once a body
has gone out whole, the server writes NAME.sent there.
"""

import http.server
import mimetypes
import os
import sys
import time
import urllib.parse

ROOT = sys.argv[1]
SLOW_PREFIX = "/slow/"
NO_RANGE_PREFIX = "/norange/"
HELD_PREFIX = "/held/"
HELD_LIMIT = 300  # seconds a held body waits for its release at most
SLOW_CHUNK = 1600  # bytes per 50 ms


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def resolve(self):
        """The file the path names (None when there is none), whether it goes slowly, whether in
        ranges, whether held."""
        path = urllib.parse.unquote(self.path.split("?", 1)[0])
        slow = path.startswith(SLOW_PREFIX)
        ranges = not path.startswith(NO_RANGE_PREFIX)
        held = path.startswith(HELD_PREFIX)
        for prefix in (SLOW_PREFIX, NO_RANGE_PREFIX, HELD_PREFIX):
            if path.startswith(prefix):
                path = "/" + path[len(prefix):]
        file = os.path.join(ROOT, path.lstrip("/"))
        return (file if os.path.isfile(file) else None), slow, ranges, held

    def headers_for(self, file, ranges):
        """Sends the headers for the whole file, or for the part a "Range: bytes=N-" asks when
        `ranges`; the offset."""
        size = os.path.getsize(file)
        kind = mimetypes.guess_type(file)[0] or "application/octet-stream"
        start = 0
        wanted = self.headers.get("Range", "") if ranges else ""
        if wanted.startswith("bytes=") and wanted[6:].split("-", 1)[0].isdigit():
            start = min(int(wanted[6:].split("-", 1)[0]), size)
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
        else:
            self.send_response(200)
        if ranges:
            self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(size - start))
        self.end_headers()
        return start

    def not_found(self):
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_HEAD(self):
        file, _, ranges, _ = self.resolve()
        if file:
            self.headers_for(file, ranges)
        else:
            self.not_found()

    def do_GET(self):
        file, slow, ranges, held = self.resolve()
        if not file:
            return self.not_found()
        start = self.headers_for(file, ranges)
        if held:
            try:
                self.wfile.flush()
            except OSError:
                return
            deadline = time.monotonic() + HELD_LIMIT
            while not os.path.exists(file + ".release") and time.monotonic() < deadline:
                time.sleep(0.05)
        with open(file, "rb") as f:
            f.seek(start)
            while True:
                data = f.read(SLOW_CHUNK if slow else 1 << 20)
                if not data:
                    break
                try:
                    self.wfile.write(data)
                    self.wfile.flush()
                except OSError:
                    return
                if slow:
                    time.sleep(0.05)
        if held:
            open(file + ".sent", "w").close()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


mimetypes.add_type("audio/mp4", ".m4a")
server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
