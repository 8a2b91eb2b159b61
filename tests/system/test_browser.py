"""The house as a browser meets it: its own pages drive it, another site's pages cannot, nor can a page whose name
has been pointed at the house."""

import functools
import http.server
import json
import os
import shutil
import socket
import subprocess
import threading
from pathlib import Path

import pytest

from harness import BUILD

PAGE = Path(__file__).parent / "browser" / "page.html"
DRIVER = Path(__file__).parent / "browser" / "drive.js"
HOLD_MS = 4500  # past two rounds of pings
FOREIGN = "evil.example"  # the browser finds it at the house's address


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


def drive(pages, credentials=None):
    arguments = {"executable": shutil.which("chromium"), "pages": pages, "credentials": credentials,
                 "holdMs": HOLD_MS, "hostRules": f"MAP {FOREIGN} 127.0.0.1, MAP {socket.gethostname()} 127.0.0.1"}
    environment = {**os.environ, "NODE_PATH": str(BUILD.parent / "browser" / "node_modules")}
    finished = subprocess.run(["node", DRIVER, json.dumps(arguments)], env=environment, capture_output=True,
                              text=True, timeout=120)
    assert finished.returncode == 0, finished.stderr
    return json.loads(finished.stdout)


@pytest.mark.parametrize("login", [False, True], ids=["open", "login"])
def test_only_the_houses_own_pages_drive_it(installation, other_site, login):
    server = installation.install("www", "scriptInterpreters").start()
    shutil.copy(PAGE, server.folder / "www")
    house = f"http://127.0.0.1:{server.port}"
    credentials = None
    if login:
        server.require_login("Ann", "pass:word")
        credentials = {"username": "Ann", "password": "pass:word"}
    rule = server.post("automation/rule", {"name": "rule", "interpreter": "lines", "code": 'waitForEvent ""'})["id"]

    names = ["127.0.0.1", "localhost", socket.gethostname()]
    rebound = f"http://{FOREIGN}:{server.port}"
    *own, foreign, image, rebinding = drive(
        [*[{"url": f"http://{name}:{server.port}/page.html", "target": "", "mode": "same-origin"} for name in names],
         {"url": f"{other_site}/page.html", "target": house, "mode": "no-cors"},
         {"url": f"{other_site}/page.html", "image": f"{house}/rest/automation/rule/{rule}/stop"},
         {"url": f"{rebound}/page.html", "target": "", "mode": "same-origin", "file": str(PAGE)}], credentials)

    for page in own:
        assert page["done"] == {"read": True, "write": True,
                                "websocket": {"heard": ["TimeNotification", "IsAlive"], "code": 1000}}, page["url"]
    assert foreign["done"]["websocket"] == {"heard": [], "code": 1006}
    assert ["POST", "/rest/page", 403] in foreign["statuses"]
    assert ["GET", "/rest/page", 401 if login else 200] in foreign["statuses"]  # an answer that it cannot read
    refusal = f"WebSocket connection to 'ws://127.0.0.1:{server.port}/ws' failed: Error during WebSocket handshake: "
    assert refusal + "Unexpected response code: 403" in foreign["messages"]

    assert image["done"] == "broken" and [*image["statuses"][-1][::2]] == ["GET", 403]
    assert server.get(f"automation/rule/{rule}")["state"] == "Running"

    assert rebinding["done"] == {"read": 403, "write": 403, "websocket": {"heard": [], "code": 1006}}
    refusal = f"WebSocket connection to 'ws://{FOREIGN}:{server.port}/ws' failed: Error during WebSocket handshake: "
    assert refusal + "Unexpected response code: 403" in rebinding["messages"]
    assert sorted(page["name"] for page in server.get("page")["page"]) == sorted(f"{name}:{server.port}"
                                                                                  for name in names)
