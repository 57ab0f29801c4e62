#!/usr/bin/env python3
"""Local web peer for the web command tests: recorded search pages, articles, odd
content types and charsets, errors, redirect chains and oversized bodies.

Prints "PORT <n>" once listening on 127.0.0.1, and exits when its standard input closes,
so it never outlives the test run that started it."""
import os
import struct
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
MAX_PAGE = 8388608


def fixture(name):
    with open(os.path.join(HERE, "web", name), "rb") as f:
        return f.read()


def many_results(count):
    rows = []
    for i in range(count):
        rows.append(
            '<div class="result results_links web-result"><h2 class="result__title">'
            f'<a class="result__a" href="https://example.org/{i}">Résultat {i}</a></h2>'
            f'<a class="result__snippet" href="https://example.org/{i}">Extrait {i}</a></div>')
    return ("<html><body><div class=\"results\">" + "".join(rows) + "</div></body></html>").encode()


def one_pixel_png(r, g, b):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    header = struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes([0, r, g, b])))
            + chunk(b"IEND", b""))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="text/html; charset=utf-8", reason=None, headers=()):
        self.send_response(status, reason)
        if content_type is not None:
            self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parts = urlsplit(self.path)
        path, query = parts.path, parts.query
        if path == "/html/":
            return self.reply(200, fixture("search.html"))
        if path == "/echo/":
            # What the search request looked like, as one result.
            title = query.replace("&", " ")
            snippet = f'{self.headers.get("User-Agent")} | {self.headers.get("Accept-Language")}'
            page = ('<div class="result"><a class="result__a" href="https://echo.example/">'
                    f'{title}</a><div class="result__snippet">{snippet}</div></div>')
            return self.reply(200, page.encode())
        if path == "/many/":
            return self.reply(200, many_results(30))
        if path == "/latin1-search/":
            page = '<div class="result"><a class="result__a" href="/x">Caf\xe9 cr\xe8me</a></div>'
            return self.reply(200, page.encode("latin-1"), "text/html; charset=ISO-8859-1")
        if path == "/error-search/":
            return self.reply(503, fixture("search.html"))
        if path in ("/article-long", "/article-short", "/no-title"):
            return self.reply(200, fixture(path[1:] + ".html"))
        if path == "/json":
            return self.reply(200, b'{"name": "Skerrow", "items": [1, 2]}', "application/json")
        if path == "/plain-markup":
            return self.reply(200, b"  \n<html><head><title>Cach\xc3\xa9</title></head><body><p>Dans du texte brut.</p>"
                                   b"</body></html>", "text/plain")
        if path == "/plain":
            return self.reply(200, b"Bonjour <b> tout le monde", "text/plain; charset=utf-8")
        if path == "/latin1-declared":
            return self.reply(200, b"<title>Caf\xe9</title><p>D\xe9j\xe0 vu</p>", "text/html; charset=iso-8859-1")
        if path == "/latin1-undeclared":
            return self.reply(200, b"<title>Caf\xe9</title><p>D\xe9j\xe0 vu</p>", "text/html")
        if path == "/odd-type":
            # A Content-Type that is not plain ASCII counts as absent.
            return self.reply(200, b"a &amp; b", b"text/html; charset=utf-8; x=\xe9".decode("latin-1"))
        if path == "/stall":
            time.sleep(4)
            return self.reply(200, b"trop tard", "text/plain")
        if path == "/stall-hop":
            time.sleep(0.7)
            return self.reply(302, b"", headers=[("Location", "/stall-hop")])
        if path == "/missing":
            return self.reply(404, b"<p>introuvable</p>")
        if path == "/odd-status":
            return self.reply(599, b"", reason="Strange Days")
        if path.startswith("/redirect/"):
            n = int(path.rsplit("/", 1)[1])
            if n == 0:
                return self.reply(200, b"<title>Fin</title><p>Arriv\xc3\xa9 au bout.</p>")
            return self.reply(302, b"", headers=[("Location", f"/redirect/{n - 1}")])
        if path == "/nested":
            # "kind-kilobytes": a page of that size nesting one element inside the next.
            kind, kilobytes = query.split("&")[0].split("-")
            size = int(kilobytes) * 1024
            if kind == "ok":  # deep, but as deep as real pages get at most
                body = "<div>" * 1000 + "<p>Au fond de la page.</p>" + "</div>" * 1000
            else:
                tag = {"div": "<div>", "span": "<span>", "selfclosed": "<div/>", "table": "<table><tr><td>"}[kind]
                body = tag * (size // len(tag)) + "<p>Jamais lu.</p>"
            return self.reply(200, ("<html><head><title>Imbrication</title></head><body>" + body
                                    + "</body></html>").encode())
        if path == "/size":
            size = int(query)
            return self.reply(200, b"x" * size, "text/plain")
        if path == "/big-missing":
            return self.reply(404, b"x" * (MAX_PAGE + 1), "text/plain")
        port = self.server.server_address[1]
        if path == "/mixed":
            # The page from here, a picture from the second address.
            page = fixture("shot.html").replace(
                b'<div id="blue"></div>',
                f'<img style="position:absolute;left:640px;top:400px;width:640px;height:400px" '
                f'src="http://127.0.0.2:{port}/green.png">'.encode())
            return self.reply(200, page)
        if path == "/green.png":
            return self.reply(200, one_pixel_png(40, 200, 80), "image/png")
        if path == "/to-second":
            return self.reply(302, b"", headers=[("Location", f"http://127.0.0.2:{port}/shot")])
        if path == "/shot":
            return self.reply(200, fixture("shot.html"))
        return self.reply(404, b"not found")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    port = server.server_address[1]
    # The same pages on a second loopback address, which tests may treat as off limits.
    second = ThreadingHTTPServer(("127.0.0.2", port), Handler)
    for s in (server, second):
        s.daemon_threads = True
        threading.Thread(target=s.serve_forever, daemon=True).start()
    print(f"PORT {port}", flush=True)
    sys.stdin.read()  # returns when the test closes the pipe or dies
    os._exit(0)


if __name__ == "__main__":
    main()
