"""Loopback HTTP server for the updater tests and benchmark.

usage: loopback_server.py ROOT

Binds 127.0.0.1 on a port chosen by the system and prints that port as the first line of
standard output. Serves the files below ROOT/files. ROOT/routes.json (read afresh for every
request) may map a request path to a special answer:
  {"status": 206}                       the file's bytes, with another status
  {"redirect": "http://..."}            302 to that address
  {"stall": true}                       headers and the first bytes, then silence
  {"rate": BYTES_PER_SECOND}            the file, sent slowly (down to one byte a second)
  {"hold": "NAME"}                      no answer until the file ROOT/gates/NAME exists
  {"endless": true}                     status 200, no length, the file's bytes over and over until
                                        the client goes (at most 256 MiB); the bytes it took are
                                        appended to ROOT/sent.log as "PATH BYTES"
  {"gzip": true}                        the file gzip-compressed, with "Content-Encoding: gzip",
                                        whatever the request accepts
Every request path is appended to ROOT/requests.log, one per line, before it is answered.
"""

import gzip
import http.server
import json
import os
import shutil
import sys
import time

ROOT = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(ROOT, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        try:
            with open(os.path.join(ROOT, "routes.json")) as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        route = routes.get(self.path, {})
        if "hold" in route:
            while not os.path.exists(os.path.join(ROOT, "gates", route["hold"])):
                time.sleep(0.02)
        if "redirect" in route:
            self.send_response(302)
            self.send_header("Location", route["redirect"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        path = os.path.join(ROOT, "files", self.path.lstrip("/"))
        if not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if route.get("endless"):
            self.send_endless(path)
            return
        if route.get("gzip"):
            with open(path, "rb") as f:
                body = gzip.compress(f.read())
            self.send_response(200)
            self.send_header("Content-Encoding", "gzip")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        self.send_response(route.get("status", 200))
        self.send_header("Content-Length", str(os.path.getsize(path)))
        self.end_headers()
        with open(path, "rb") as f:
            if route.get("stall"):
                self.wfile.write(f.read(16))
                self.wfile.flush()
                time.sleep(3600)
                return
            rate = route.get("rate")
            if not rate:
                shutil.copyfileobj(f, self.wfile, 1 << 20)
                return
            chunk = max(1, rate // 20)
            while True:
                data = f.read(chunk)
                if not data:
                    break
                self.wfile.write(data)
                self.wfile.flush()
                time.sleep(len(data) / rate)


    def send_endless(self, path):
        with open(path, "rb") as f:
            chunk = f.read() or b" "
        while len(chunk) < 65536:
            chunk += chunk
        self.close_connection = True
        self.send_response(200)
        self.send_header("Connection", "close")
        self.end_headers()
        sent = 0
        try:
            while sent < (256 << 20):
                self.wfile.write(chunk)
                sent += len(chunk)
            self.wfile.flush()
        except OSError:
            pass
        with open(os.path.join(ROOT, "sent.log"), "a") as log:
            log.write("%s %d\n" % (self.path, sent))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
