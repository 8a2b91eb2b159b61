"""The house as a browser meets it: its own pages drive it, another site's pages cannot."""

import functools
import http.server
import json
import os
import shutil
import subprocess
import threading
from pathlib import Path

import pytest

from harness import BUILD

PAGE = Path(__file__).parent / "browser" / "page.html"
DRIVER = Path(__file__).parent / "browser" / "drive.js"
HOLD_MS = 4500  # past two rounds of pings


@pytest.fixture
def other_site(tmp_path):
    """The same page, served by another site on another loopback address."""
    folder = tmp_path / "other-site"
    folder.mkdir()
    shutil.copy(PAGE, folder)
    site = http.server.ThreadingHTTPServer(
        ("127.0.0.2", 0), functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder))
    threading.Thread(target=site.serve_forever, daemon=True).start()
    yield f"http://127.0.0.2:{site.server_address[1]}"
    site.shutdown()
    site.server_close()


def drive(house, pages, credentials=None):
    arguments = {"executable": shutil.which("chromium"), "house": house, "pages": pages, "credentials": credentials,
                 "holdMs": HOLD_MS}
    environment = {**os.environ, "NODE_PATH": str(BUILD.parent / "browser" / "node_modules")}
    finished = subprocess.run(["node", DRIVER, json.dumps(arguments)], env=environment, capture_output=True,
                              text=True, timeout=120)
    assert finished.returncode == 0, finished.stderr
    return json.loads(finished.stdout)


@pytest.mark.parametrize("login", [False, True], ids=["open", "login"])
def test_only_the_houses_own_pages_drive_it(installation, other_site, login):
    server = installation.install("www").start()
    shutil.copy(PAGE, server.folder / "www")
    house = f"http://127.0.0.1:{server.port}"
    credentials = None
    if login:
        server.require_login("Ann", "pass:word")
        credentials = {"username": "Ann", "password": "pass:word"}

    own, foreign = drive(house, [{"url": f"{house}/page.html", "target": "", "mode": "same-origin"},
                                 {"url": f"{other_site}/page.html", "target": house, "mode": "no-cors"}], credentials)

    assert own["done"] == {"read": True, "write": True,
                           "websocket": {"heard": ["TimeNotification", "IsAlive"], "code": 1000}}
    assert foreign["done"]["websocket"] == {"heard": [], "code": 1006}
    assert ["POST", "/rest/page", 403] in foreign["statuses"]
    assert ["GET", "/rest/page", 401 if login else 200] in foreign["statuses"]  # an answer that it cannot read
    refusal = f"WebSocket connection to 'ws://127.0.0.1:{server.port}/ws' failed: Error during WebSocket handshake: "
    assert refusal + "Unexpected response code: 403" in foreign["messages"]
    assert [page["name"] for page in server.get("page")["page"]] == [f"127.0.0.1:{server.port}"]
