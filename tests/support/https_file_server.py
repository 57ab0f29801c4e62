#!/usr/bin/env python3
"""HTTPS peer for the install tests: serves the files of the folder HTTPS_TEST_DIR over TLS
with HTTPS_TEST_DIR/cert.pem and key.pem, on 127.0.0.1 only. /nolength/<name> sends the
file without Content-Length; /slow/<name> sends it in pieces over a few seconds;
/truncated/<name> announces the whole file but sends half of it and closes; /stall/<name>
announces the whole file, sends half of it, then nothing more until the client hangs up (or,
after a minute, the rest); /trickle/<name> sends one byte every 0.2 s; any other missing
file is a 404.

Prints "PORT <n>" once listening, and exits when its standard input closes."""
import os
import select
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = os.environ["HTTPS_TEST_DIR"]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path
        chunked = path.startswith("/nolength/")
        truncated = path.startswith("/truncated/")
        # /slow/<name> sends the file in small timed pieces, so that a download lasts a while.
        slow = path.startswith("/slow/")
        stall = path.startswith("/stall/")
        trickle = path.startswith("/trickle/")
        if chunked or truncated or slow or stall or trickle:
            path = path[path.index("/", 1):]
        name = os.path.join(ROOT, os.path.basename(path))
        if not os.path.isfile(name):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(name, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if chunked:
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
            self.close_connection = True
            return
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if truncated:
            self.wfile.write(data[: len(data) // 2])
            self.close_connection = True
            return
        if stall:
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            # Readable means the client has closed (it sends nothing more).
            select.select([self.connection], [], [], 60)
            try:
                self.wfile.write(data[len(data) // 2:])
            except OSError:
                pass
            self.close_connection = True
            return
        if trickle:
            try:
                for at in range(len(data)):
                    self.wfile.write(data[at:at + 1])
                    self.wfile.flush()
                    time.sleep(0.2)
            except OSError:
                pass
            self.close_connection = True
            return
        if slow:
            for at in range(0, len(data), 65536):
                self.wfile.write(data[at:at + 65536])
                self.wfile.flush()
                time.sleep(0.1)
            return
        self.wfile.write(data)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(ROOT, "cert.pem"), os.path.join(ROOT, "key.pem"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    sys.stdin.read()
    return 0


if __name__ == "__main__":
    sys.exit(main())
