"""The floor of free room on the database's disk, and a server that meets a full one."""

import contextlib
import os
import shutil
import time

import pytest

from harness import Server, eventually
from house import Thermostat, mounted_disk


@pytest.fixture
def small_disk(tmp_path):
    with mounted_disk(tmp_path, 48) as folder:
        yield folder


def fill(folder, leaving=0):
    """Takes the room that is left but `leaving` bytes, in a file of its own."""
    descriptor = os.open(folder / "filler", os.O_WRONLY | os.O_CREAT)
    try:
        for size in (1 << 20, 4096, 1):
            with contextlib.suppress(OSError):
                while shutil.disk_usage(folder).free >= leaving + size and os.write(descriptor, bytes(size)):
                    pass
    finally:
        os.close(descriptor)


# Writes that a client can make grow, each with what it sends.
GROWING = [
    ("PUT", "configuration/external/filler", {"text": "x" * 1000}),
    ("POST", "EventLogger", {"code": "DefaultCode", "who": "a client", "what": "x" * 1000}),
    ("POST", "page", {"name": "x" * 1000, "pageOrder": 1}),
    ("POST", "recipient", {"firstName": "x" * 1000, "lastName": "y", "fields": []}),
    ("POST", "automation/rule", {"name": "x" * 1000, "interpreter": "lines", "code": 'waitForEvent ""'}),
]


@pytest.mark.parametrize("leaving", [0, 256 << 10, 1 << 20])
def test_a_server_started_on_a_full_disk_serves_and_refuses_what_would_grow_until_there_is_room(small_disk,
                                                                                                 installation, leaving):
    installation.settings["server.sqlite.databasePath"] = str(small_disk / "virelo.db3")
    server = installation.install("plugins", "scriptInterpreters").start()
    thermostat = Thermostat(server)
    fill(small_disk, leaving)
    server.kill()

    server = installation.start()
    assert server.get("system/information")["serverReady"]
    refusal = "Not enough free space on the disk of the database"
    for method, route, body in GROWING:
        assert refusal in server.failure(method, route, body), route
    if leaving:  # below the floor, removals still find room
        server.delete(f"plugin/{thermostat.instance}")

    (small_disk / "filler").unlink()
    for method, route, body in GROWING:
        server.data(method, route, body)


def test_a_start_that_waits_for_a_plugin_to_record_its_state_on_a_full_disk_ends_at_a_stop(small_disk, installation):
    installation.settings["server.sqlite.databasePath"] = str(small_disk / "virelo.db3")
    server = installation.install("plugins").start()
    Thermostat(server)
    server.stop()  # the plugin's last state is Stopped
    fill(small_disk)

    server.launch()
    server.wait_for_log("Start plugin instance Living room")
    began = time.monotonic()
    server.stop()
    assert time.monotonic() - began < 15


def test_a_house_stopped_before_its_disk_filled_opens_its_database_and_serves_on_the_full_disk(small_disk,
                                                                                               installation):
    installation.settings["server.sqlite.databasePath"] = str(small_disk / "virelo.db3")
    installation.start().stop()
    fill(small_disk)

    server = installation.launch()
    assert eventually(lambda: ready(server))


def ready(server):
    with contextlib.suppress(OSError):
        return server.get("system/information")["serverReady"]
    assert server.process.poll() is None, "the server has ended"
    return False


def test_on_a_house_whose_disk_is_below_the_floor_backups_archives_and_rules_code_are_refused(small_disk):
    server = Server(small_disk / "house").install("scriptInterpreters")
    try:
        server.start()
        rule = server.post("automation/rule", {"name": "rule", "interpreter": "lines", "code": 'waitForEvent ""'})
        fill(small_disk, leaving=16 << 20)

        for route in ["maintenance/backup", "maintenance/packLogs", "maintenance/startExportData/1"]:
            assert "Not enough free space on the disk of the backups" in server.failure("POST", route), route
        assert not (server.folder / "backups").exists() or not list((server.folder / "backups").iterdir())
        assert "Not enough free space on the disk of the rules' scripts" in server.failure(
            "PUT", f"automation/rule/{rule['id']}/code", {"code": 'waitForEvent "x"'})
        assert server.console.count("writes refused in the last minute") + server.console.count("kept free : new") <= 3
    finally:
        server.close()


# The engine sorts what a list in an order of its own holds in a temporary file beside the database: sorted whole, a
# list of large rows would take as much room again, below the floor, however slowly it is read.
def test_a_list_of_large_rows_in_an_order_of_their_own_is_read_whole_on_a_disk_near_its_floor(tmp_path):
    with mounted_disk(tmp_path, 64) as disk:
        server = Server(disk / "house")
        server.settings["freeSpaceFloor"] = 4
        try:
            server.start()
            for order in range(12):
                server.post("page", {"name": "x" * ((1 << 20) - 2048), "pageOrder": 12 - order})
            fill(disk, leaving=6 << 20)

            pages = server.get("page")["page"]
            assert [page["pageOrder"] for page in pages] == list(range(1, 13))
            assert shutil.disk_usage(disk).free >= 4 << 20
        finally:
            server.close()
