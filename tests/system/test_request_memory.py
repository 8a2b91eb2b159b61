"""What the largest requests cost the server in memory, and that it gets the memory back."""

import contextlib
import json
import sqlite3
import threading
import time

import pytest

from harness import eventually, memory, tells_its_memory

MIB = 1 << 20


def settled(server):
    """The resident memory once it has stopped changing."""
    readings = [memory(server)]

    def still():
        time.sleep(0.1)
        readings.append(memory(server))
        return abs(readings[-1] - readings[-2]) < 0.25

    eventually(still)
    return readings[-1]


def ids(count_to, name="keywordIds"):
    """A body of about 1 MiB that names every keyword id up to count_to."""
    return json.dumps({name: list(range(count_to))}, separators=(",", ":")).encode()


@pytest.fixture
def server(server):
    if not tells_its_memory(server):
        pytest.skip("the sanitizers keep freed memory on purpose")
    return server


def settings_with(extra):
    """The server's settings, with a long list of the web client's beside them."""
    return json.dumps({"location": {"latitude": 1.5, "longitude": 2.5, "altitude": 0.0, "timezone": "Europe/Paris"},
                       "basicAuthentication": {"active": False}, "client": extra}, separators=(",", ":")).encode()


# A tree of JSON takes 16 bytes for each number, however short its text: such lists are the dearest bodies.
@pytest.mark.parametrize("method, route, body", [
    ("POST", "device/keywordslastvalue", ids(150_000)),
    ("POST", "device/keywordslastvalue", b'{"keywordIds":[' + b"1," * 500_000 + b"1]}"),
    ("PUT", "acquisition/keyword/lastdata", ids(150_000, "keywords")),
    ("PUT", "page", b"[" + b"1," * 500_000 + b"1]"),
    ("PUT", "page/1/widget", b"[" + b"1," * 500_000 + b"1]"),
    ("PUT", "configuration/server", settings_with("x" * 1_000_000)),
    ("PUT", "configuration/server", settings_with([{"name": "x" * 10}] * 40_000)),
], ids=["keywords", "one keyword", "last values", "pages", "widgets", "long setting", "many settings"])
def test_a_long_list_costs_a_few_times_its_text(server, method, route, body):
    assert len(body) <= MIB
    before = settled(server)
    with open(f"/proc/{server.process.pid}/clear_refs", "w") as peak:
        peak.write("5")
    assert server.rest(method, route, body)
    assert memory(server, "VmHWM") - before < 24 * len(body) / MIB


def test_the_settings_are_not_copied_as_they_are_saved(server):
    body = settings_with([1] * 500_000)
    before = settled(server)
    with open(f"/proc/{server.process.pid}/clear_refs", "w") as peak:
        peak.write("5")
    server.put("configuration/server", body.decode())
    # A tree of the list is about 8 times its text: the body's, the one laid over the defaults, and the login's
    # reading of what was stored, with a few texts of it.
    assert memory(server, "VmHWM") - before < 30 * len(body) / MIB


def minor_faults(server):
    """Of the server's process: the pages that it has touched for the first time since it was given them."""
    with open(f"/proc/{server.process.pid}/stat") as stat:
        return int(stat.read().rsplit(")", 1)[1].split()[7])


def test_a_list_of_a_page_is_made_in_the_room_that_a_longer_one_before_it_was_sent_from(installation):
    server = installation.start()
    if not tells_its_memory(server):
        pytest.skip("the sanitizers keep freed memory on purpose")
    server.stop()
    with contextlib.closing(sqlite3.connect(server.folder / "virelo.db3")) as file, file:
        file.executemany("INSERT INTO Device (id, pluginId, name, friendlyName, type) VALUES (?, 1, ?, ?, 'lamp')",
                         ((n, f"lamp {n}", f"{'lamp ' * 40}{n}") for n in range(1000, 2000)))
        file.executemany("INSERT INTO Page (name, pageOrder) VALUES (?, ?)",
                         ((f"{'room ' * 60}{n}", n) for n in range(180)))
    server.start()
    faulted = []
    for _ in range(10):
        assert len(server.request("GET", "/rest/device").content) > 300_000
        before = minor_faults(server)
        assert 50_000 < len(server.request("GET", "/rest/page").content) < 64_000
        faulted.append(minor_faults(server) - before)
    # The longer list's memory goes back to the system as it ends, which the shorter one would fault in again.
    assert sorted(faulted)[len(faulted) // 2] < 4, faulted


def at_once(server, requests):
    burst = [threading.Thread(target=server.request, args=request) for request in requests]
    for thread in burst:
        thread.start()
    for thread in burst:
        thread.join()


def test_memory_comes_back_after_a_burst_of_large_requests(server):
    # Each worker thread keeps a little memory of its own for good.
    at_once(server, [("POST", "/rest/device/keywordslastvalue", ids(10))] * 8)
    idle = settled(server)

    # Nothing of these is stored, so that all that they took can come back.
    requests = [("POST", "/rest/device/keywordslastvalue", ids(150_000))] * 4
    requests += [("PUT", "/rest/page", b"[" + b"1," * 500_000 + b"1]")] * 2
    requests += [("POST", "/rest/EventLogger", json.dumps({"what": "x" * (MIB - 20)}).encode())] * 2
    at_once(server, requests)
    assert settled(server) - idle < 6, f"{idle} MiB before"


def slow_read(server, path, answers, body=None, wait=2, piece=64 << 10, pause=0.02):
    """Asks, with a POST of the body if there is one, lets the answer wait `wait` seconds, then reads it a piece at a
    time."""
    connection = server.connect()
    try:
        connection.request("POST" if body else "GET", path, body, headers=server.headers)
        time.sleep(wait)
        response = connection.getresponse()
        body = []
        while chunk := response.read(piece):
            body.append(chunk)
            time.sleep(pause)
        answers.append(json.loads(b"".join(body)))
    except (OSError, ValueError) as failure:
        answers.append(failure)
    finally:
        connection.close()


@pytest.mark.parametrize("route, listed, rows, what", [
    ("EventLogger", "EventLogger", 100_000, "an ordinary event"),
    ("EventLogger", "EventLogger", 120, "x" * (MIB - 100)),
    ("page", "page", 120, "x" * (MIB - 100)),
    ("device/1000/compatibleForMergeDevice", "compatibleDevices", 300, "x" * 4000),
    ("device/matchcapacity/Get/switch", "device", 120, "x" * (MIB - 100)),
    ("device/matchkeywordcriteria", "devices", 120, "x" * (MIB - 100)),
    ("plugin/1/devices", "devices", 120, "x" * (MIB - 100)),
    ("recipient/field", "field", 120, "x" * (MIB - 100)),
    ("plugin/instanceWithState", "plugin", 120, "x" * (MIB - 100)),
    ("plugin/instance/handleManuallyDeviceCreation", "plugin", 40, "x" * (MIB - 100)),
], ids=["many events", "large events", "large pages", "merge candidates", "devices of a capacity",
        "devices and keywords of criteria", "plugin's devices", "recipients' fields", "plugin instances and their states",
        "running instances that create devices by hand"])
def test_a_long_list_comes_whole_to_slow_clients_that_hold_a_page_of_it_each(installation, route, listed, rows, what):
    server = installation.install("plugins").start()
    if not tells_its_memory(server):
        pytest.skip("the sanitizers keep freed memory on purpose")
    server.stop()
    with contextlib.closing(sqlite3.connect(server.folder / "virelo.db3")) as file, file:
        if route == "EventLogger":
            file.executemany("INSERT INTO EventLogger (date, code, who, what) VALUES ('20240105T100000', 'DefaultCode', 'a', ?)",
                             ((f"{what} {n}",) for n in range(rows)))
        elif route == "page":
            file.executemany("INSERT INTO Page (name, pageOrder) VALUES (?, ?)", ((what, n) for n in range(rows)))
        elif route.startswith("plugin/instance"):  # of no plugin that is installed, or running thermostats
            running = route.endswith("handleManuallyDeviceCreation")
            file.executemany("INSERT INTO Plugin (displayName, type, configuration, autoStart, category)"
                             " VALUES (?, ?, ?, ?, 'User')",
                             ((f"instance {n}", "thermostat" if running else "absent",
                               json.dumps({"device": f"d{n}", "note": what}), running) for n in range(rows)))
        elif route == "recipient/field":
            file.executemany("INSERT INTO Recipient (id, firstName, lastName) VALUES (?, 'first', 'last')",
                             ((n,) for n in range(1, rows + 1)))
            file.executemany("INSERT INTO RecipientField (idRecipient, pluginType, fieldName, value) VALUES"
                             " (?, 'mail', 'to', ?)", ((n, what) for n in range(1, rows + 1)))
        elif route != "device/1000/compatibleForMergeDevice":  # large devices of a keyword each
            devices = range(1000, 1000 + rows)
            file.executemany("INSERT INTO Device (id, pluginId, name, friendlyName, type) VALUES (?, 1, ?, ?, 'lamp')",
                             ((n, f"lamp {n}", f"{what} {n}") for n in devices))
            file.executemany("INSERT INTO Keyword (deviceId, capacityName, accessMode, name, type, measure)"
                             " VALUES (?, 'switch', 'GetSet', 'state', 'Bool', 'Absolute')", ((n,) for n in devices))
        else:  # devices alike, of two keywords each, all candidates of the first
            devices = range(1000, 1000 + rows)
            file.executemany("INSERT INTO Device (id, pluginId, name, friendlyName, type) VALUES (?, 1, ?, ?, 'lamp')",
                             ((n, f"lamp {n}", f"lamp {n}") for n in devices))
            file.executemany("INSERT INTO Keyword (deviceId, capacityName, accessMode, name, type, measure, details,"
                             " lastAcquisitionValue, lastAcquisitionDate) VALUES (?, 'switch', 'GetSet', ?, 'Bool',"
                             " 'Absolute', ?, '1', '20240105T100000')",
                             ((n, name, json.dumps({"note": what})) for n in devices for name in ("state", "power")))
    server.start()
    before = settled(server)
    with open(f"/proc/{server.process.pid}/clear_refs", "w") as peak:
        peak.write("5")

    answers = []
    body = b'{"expectedCapacity":["switch"]}' if route == "device/matchkeywordcriteria" else None
    readers = [threading.Thread(target=slow_read, args=(server, f"/rest/{route}", answers, body)) for _ in range(8)]
    for reader in readers:
        reader.start()
    for reader in readers:
        reader.join()

    counts = [len(answer["data"][listed]) if isinstance(answer, dict) else answer for answer in answers]
    assert counts == [counts[0]] * 8 and counts[0] >= rows - 1, "the server's own events stand beside those written"
    peak = memory(server, "VmHWM") - before
    assert peak < 48, f"each client holds a page or two of its list, not {peak:.0f} MiB between them"


@pytest.mark.parametrize("route, listed", [("task", "task"), ("maintenance/backup", "backups")])
def test_a_list_that_clients_make_long_comes_whole_to_many_slow_clients_that_hold_a_page_of_it_each(server, route,
                                                                                                    listed):
    if not tells_its_memory(server):
        pytest.skip("the sanitizers keep freed memory on purpose")
    if route == "task":
        # Each run is named after the query that a client asked for, as long as a target may be. Those past the runs
        # that may wait are refused: a few at a time, until most of what is kept is theirs.
        def runs():
            return server.get("task")["task"]

        query = 0
        while len(runs()) < 150:
            for _ in range(10):
                server.request("POST", f"/rest/plugin/1/extraQuery/{query}{'y' * 8000}", b"{}")
                query += 1
            eventually(lambda: all(run["status"] != "Started" for run in runs()))
    else:
        backups = server.folder / "backups"
        backups.mkdir(exist_ok=True)
        for number in range(20_000):
            (backups / f"backup_20240105T{number:06d}.zip").touch()
    before = settled(server)
    with open(f"/proc/{server.process.pid}/clear_refs", "w") as peak:
        peak.write("5")

    answers = []
    readers = [threading.Thread(target=slow_read, args=(server, f"/rest/{route}", answers)) for _ in range(40)]
    for reader in readers:
        reader.start()
    for reader in readers:
        reader.join()

    counts = [len(answer["data"][listed]) if isinstance(answer, dict) else answer for answer in answers]
    assert counts == [counts[0]] * 40 and counts[0] >= (150 if route == "task" else 20_000), counts[0]
    peak = memory(server, "VmHWM") - before
    assert peak < 32, f"each client holds a page or two of its list, not {peak:.0f} MiB between them"
