"""A stand-in for the update site: it serves the four lists and real packages on a loopback port."""

import hashlib
import http.server
import io
import json
import tarfile
import threading
import zipfile
from urllib.parse import parse_qsl, urlsplit

KINDS = ("virelo", "plugins", "widgets", "scriptInterpreters")


def _bytes(content):
    """A dictionary as content goes as JSON."""
    return json.dumps(content).encode() if isinstance(content, dict) else content.encode() \
        if isinstance(content, str) else content


def zipped(files):
    """A zip archive of {name: content}."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, content in files.items():
            archive.writestr(name, _bytes(content))
    return buffer.getvalue()


def tarred(files):
    """A gzip-compressed tar archive of {name: content}, or of tarfile's entries."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz") as archive:
        for name, content in files.items():
            if isinstance(content, tarfile.TarInfo):
                archive.addfile(content)
                continue
            entry = tarfile.TarInfo(name)
            entry.size, entry.mode = len(_bytes(content)), 0o755
            archive.addfile(entry, io.BytesIO(_bytes(content)))
    return buffer.getvalue()


def with_declared_sizes(archive, size):
    """A zip archive whose directory at the end declares another uncompressed size for every entry."""
    listed = bytearray(archive)
    position = listed.find(b"PK\x01\x02")
    while position >= 0:
        listed[position + 24:position + 28] = size.to_bytes(4, "little")
        position = listed.find(b"PK\x01\x02", position + 4)
    return bytes(listed)


class UpdateSite(http.server.ThreadingHTTPServer):
    def __init__(self, tls=None):
        super().__init__(("127.0.0.1", 0), _Handler)
        if tls:
            self.socket = tls.wrap_socket(self.socket, server_side=True)
        self.url = f"{'https' if tls else 'http'}://127.0.0.1:{self.server_port}/"
        self.lists = {kind: {} for kind in KINDS} | {"virelo": {"versions": []}}
        self.bodies = {}  # by URL; one for a list's URL takes that list's place
        self.faults = {}  # by URL: "cut" closes the connection after half of the body, "stalled" keeps it open
        self.requests = []  # (URL, query, headers)
        self.released = threading.Event()  # lets the stalled answers go on
        threading.Thread(target=self.serve_forever, kwargs={"poll_interval": 0.01}, daemon=True).start()

    def publish(self, kind, name, version, package, archive="zip", **changes):
        """Lists and serves a package, given as its bytes or its files, and returns its URL."""
        url = f"{self.url}{len(self.bodies)}/{name}-{version}.{archive}"
        pack = tarred if archive == "tar.gz" else zipped
        self.bodies[url] = package if isinstance(package, bytes) else pack(package)
        offer = self.lists[kind] if kind == "virelo" else self.lists[kind].setdefault(name, {"versions": []})
        offer["versions"].append({"version": version, "downloadUrl": url, "iconUrl": "icon", "previewUrl": "preview",
                                  "md5Hash": hashlib.md5(self.bodies[url]).hexdigest(), **changes})
        return url

    def was_asked_for(self, url):
        return any(request[0] == url for request in self.requests)

    def close(self):
        self.released.set()
        self.shutdown()
        self.server_close()

    def handle_error(self, request, client_address):
        """A client that hangs up is what several tests are about."""


class _Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        site, target = self.server, urlsplit(self.path)
        url = site.url + target.path[1:]
        site.requests.append((url, dict(parse_qsl(target.query)), self.headers))
        kind = target.path[1:].removesuffix("3.php")
        if url in site.bodies:
            body = site.bodies[url]
        elif kind in KINDS:
            body = json.dumps({"result": True, "data": {kind: site.lists[kind]}}).encode()
        else:
            return self.send_error(404)

        self.send_response(200)
        self.send_header("Content-Type", "application/json" if kind in KINDS else "application/zip")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        half = len(body) // 2
        self.wfile.write(body[:half])
        if site.faults.get(url) == "stalled":
            site.released.wait()
        if site.faults.get(url) != "cut":
            self.wfile.write(body[half:])

    def log_message(self, *arguments):
        pass
