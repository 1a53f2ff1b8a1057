#!/usr/bin/python3
"""Serves the folder given as its only argument over HTTP on 127.0.0.1 at a port chosen by the
system, and prints that port on stdout once it listens."""
import functools
import http.server
import sys

handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(server.server_address[1], flush=True)
server.serve_forever()
