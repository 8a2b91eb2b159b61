"""The server beside a database that misbehaves."""

import contextlib
import http.client
import os
import resource
import sqlite3
import threading
import time

import pytest

from harness import eventually
from house import Listener, Thermostat, VirtualDevice, assert_nothing_told_is_lost, command, history, keyword_ids, \
    last_value


def add_page(server, name):
    server.post("page", {"name": name, "pageOrder": 0})


def page_names(server):
    return sorted(page["name"] for page in server.get("page")["page"])


def open_file(server):
    return contextlib.closing(sqlite3.connect(server.folder / "virelo.db3", isolation_level=None, timeout=60))


def test_it_carries_on_after_postgresql_restarts(cluster, installation):
    installation.settings.update(cluster.settings())
    server = installation.start()
    add_page(server, "before")

    cluster.stop()
    for route in ("page", "acquisition/keyword/1/lastdata"):
        assert "Fail to connect database" in server.failure("GET", route), route
    assert "Fail to connect database" in server.failure("POST", "page", {"name": "during"})
    cluster.start()
    add_page(server, "after")

    cluster.stop()
    cluster.start()
    assert page_names(server) == ["after", "before"]


def test_requests_fail_only_while_another_process_holds_the_file(server):
    add_page(server, "before")
    with open_file(server) as other:
        other.execute("BEGIN EXCLUSIVE")
        assert "database is locked" in server.failure("GET", "page")
        assert "database is locked" in server.failure("POST", "page", {"name": "during"})

    add_page(server, "after")
    assert page_names(server) == ["after", "before"]


def test_requests_fail_only_while_the_file_cannot_grow(server):
    add_page(server, "before")
    limits = resource.prlimit(server.process.pid, resource.RLIMIT_FSIZE)
    resource.prlimit(server.process.pid, resource.RLIMIT_FSIZE, (300_000, limits[1]))
    assert "disk" in server.failure("POST", "page", {"name": "x" * 500_000})
    assert page_names(server) == ["before"]

    resource.prlimit(server.process.pid, resource.RLIMIT_FSIZE, limits)
    add_page(server, "x" * 500_000)
    assert len(page_names(server)) == 2


def test_a_kill_in_mid_write_leaves_the_last_whole_change(server):
    acknowledged = []

    def replace_all_pages():
        with contextlib.suppress(OSError, http.client.HTTPException, ValueError):
            while True:
                name = str(len(acknowledged))
                server.put("page", [{"id": number + 1, "name": name, "pageOrder": 0} for number in range(200)])
                acknowledged.append(name)

    writer = threading.Thread(target=replace_all_pages)
    writer.start()
    eventually(lambda: len(acknowledged) >= 3 and (server.folder / "virelo.db3-journal").exists())
    server.kill()
    writer.join()

    assert page_names(server.start()) in ([acknowledged[-1]] * 200, [str(len(acknowledged))] * 200)
    with open_file(server) as file:
        assert file.execute("PRAGMA integrity_check").fetchall() == [("ok",)]


def test_a_file_that_is_no_database_is_left_as_it_is(installation):
    file = installation.folder / "virelo.db3"
    content = b"something else of the user's\n" * 100
    file.write_bytes(content)

    assert installation.launch().wait() == 1
    assert "Fail to load database" in installation.console

    assert file.read_bytes() == content


@contextlib.contextmanager
def locked(server):
    with open_file(server) as other:
        other.execute("BEGIN EXCLUSIVE")
        yield "database is locked"


@contextlib.contextmanager
def full(server):
    limits = resource.prlimit(server.process.pid, resource.RLIMIT_FSIZE)
    resource.prlimit(server.process.pid, resource.RLIMIT_FSIZE, (os.path.getsize(server.folder / "virelo.db3"),
                                                                 limits[1]))
    try:
        yield "disk"
    finally:
        resource.prlimit(server.process.pid, resource.RLIMIT_FSIZE, limits)


def refused(answer):
    return None if answer["result"] else answer


@pytest.mark.parametrize("trouble", [locked, full])
def test_a_flood_and_rest_writes_go_on_once_the_file_is_free_and_no_value_told_is_lost(installation, trouble):
    server = installation.install("plugins").start()
    flood = Thermostat(server, "Flood", device="flood", fault="flood", floodCount=0, floodWidth=3)
    counter = eventually(lambda: keyword_ids(server, flood.device).get("counter3"))
    meter = VirtualDevice(server, "temperature").keyword
    listener = Listener(server)

    with trouble(server) as cause:
        refusal = eventually(lambda: refused(server.rest("POST", f"device/keyword/{meter}/command", "1")))
        assert cause in refusal["message"]
        time.sleep(1)

    command(server, meter, "after")
    eventually(lambda: last_value(server, meter) == "after")
    counted = len(history(server, counter))
    eventually(lambda: len(history(server, counter)) > counted)
    server.stop()
    assert_nothing_told_is_lost(server, listener.join())
