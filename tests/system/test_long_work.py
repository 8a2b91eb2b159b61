"""Long work on a large database beside a plugin that goes on sending and a client that goes on reading."""

import bisect
import contextlib
import itertools
import os
import shutil
import sqlite3
import subprocess
import threading
import time
from pathlib import Path

import pytest
import websockets

from harness import SLOWNESS, eventually, tells_its_memory, twice_if_kept_waiting, within
from house import Thermostat, VirtualDevice, command, keyword_ids, last_value, mounted_disk

# The sanitizers' slower builds work on less, in proportion, and are allowed longer waits.
MEGABYTES = int(os.environ.get("VIRELO_LONG_WORK_MEGABYTES", "1024")) // SLOWNESS
ROW_BYTES = 10_000
PERIOD = 0.1
# On a machine of its own, nobody waits more than about 200 ms beside this work, 300 ms beside a backup, which writes
# twice the file to the same disk. A machine that others share adds waits now and then that neither the yardstick nor
# the bystander's disk sees; the bounds leave 100 ms for them and still tell work that holds the database for half a
# second. A disk that others keep busy writing holds the server's own writes, of a mebibyte a step, for longer than a
# bystander's small sync shows, and in bursts: work that kept someone waiting is done once more, on a house of its
# own, and only work that keeps them waiting both times fails.
LONGEST_WAIT = 0.3 * SLOWNESS
LONGEST_WAIT_BESIDE_A_BACKUP = 0.4 * SLOWNESS
YARDSTICK = 5


def fill(server, keyword, megabytes):
    """Gives the keyword a history of that size, written straight into the stopped server's file: a value a second
    from 20 days ago on, which the daily purge keeps."""
    server.stop()
    with contextlib.closing(sqlite3.connect(server.folder / "virelo.db3")) as file, file:
        file.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                     "INSERT INTO Acquisition (date, keywordId, value) "
                     "SELECT strftime('%Y%m%dT%H%M%S', strftime('%s', 'now') - 20 * 86400 + i, 'unixepoch'), ?, "
                     "substr(hex(zeroblob(?)), 1, ?) FROM n",
                     (megabytes * 1_000_000 // ROW_BYTES, keyword, ROW_BYTES // 2 + 1, ROW_BYTES))
    server.start()


def file_size(server):
    return os.path.getsize(server.folder / "virelo.db3")


class Neighbours:
    """A plugin that sends a value every 100 ms, and a client that reads its last value over and over; both note
    how long they waited. A bystander beside them appends to a small file on the database's disk and syncs it over and
    over, as a commit does: what others on a shared machine make the disk keep everyone waiting shows in its syncs."""

    def __init__(self, server):
        self.server = server
        plugin = Thermostat(server, "Neighbour", device="neighbour", fault="flood", floodPeriodMilliseconds=100)
        self.keyword = eventually(lambda: keyword_ids(server, plugin.device).get("counter1"))
        self.reads = []  # (start, end) of each read
        self.arrivals = []
        self.syncs = []  # (start, end) of each of the bystander's syncs, one after the other
        self._socket = server.websocket()
        self._stopping = threading.Event()
        self._threads = [threading.Thread(target=self._read), threading.Thread(target=self._sync),
                         threading.Thread(target=self._listen)]
        for thread in self._threads:
            thread.start()
        eventually(lambda: len(self.arrivals) > 5)

    def _read(self):
        while not self._stopping.is_set():
            start = time.monotonic()
            last_value(self.server, self.keyword)
            self.reads.append((start, time.monotonic()))
            time.sleep(0.01)

    def _sync(self):
        with open(self.server.folder / "bystander", "wb") as file:
            for count in itertools.count(1):
                if self._stopping.is_set():
                    return
                if count % 256 == 0:
                    file.seek(0)
                    file.truncate()
                start = time.monotonic()
                file.write(b"-" * 4096)
                file.flush()
                os.fdatasync(file.fileno())
                self.syncs.append((start, time.monotonic()))
                time.sleep(0.01)

    def _listen(self):
        with contextlib.suppress(websockets.ConnectionClosed, TimeoutError):
            while not self._stopping.is_set():
                frame = self._socket.receive()
                if frame["type"] == "AcquisitionUpdate" and frame["data"]["keywordId"] == self.keyword:
                    self.arrivals.append(time.monotonic())

    def waits(self, since, until=(None, None)):
        """The longest waits of the plugin and of the reader between two marks, each less the bystander's longest sync
        in the meantime."""
        syncs = list(self.syncs)
        starts, ends = [start for start, _ in syncs], [end for _, end in syncs]

        def disk(start, end):
            return max((done - began for began, done in
                        syncs[bisect.bisect_right(ends, start):bisect.bisect_left(starts, end)]), default=0)

        arrivals = self.arrivals[since[1]:until[1]]
        gaps = (later - earlier - PERIOD - disk(earlier, later) for earlier, later in zip(arrivals, arrivals[1:]))
        reads = (end - start - disk(start, end) for start, end in self.reads[since[0]:until[0]])
        return max(gaps), max(reads)

    def mark(self):
        return len(self.reads), len(self.arrivals)

    def yardstick(self):
        """The longest waits of a quiet time from now on, as a busy machine keeps everyone waiting now and then."""
        quiet = self.mark()
        time.sleep(YARDSTICK)
        return self.waits(quiet, self.mark())

    @contextlib.contextmanager
    def watching(self, longest=LONGEST_WAIT, yardstick_first=True):
        """Asserts that nobody waited much longer than `longest` while the block ran. The yardstick is taken just
        before, or just after for work that the server starts by itself and that would fall into it."""
        usual = self.yardstick() if yardstick_first else None
        busy = self.mark()
        yield
        eventually(lambda: len(self.arrivals) > busy[1] + 2)
        waits = self.waits(busy, self.mark())
        usual = usual or self.yardstick()
        for name, wait, usually in zip(("the plugin", "a read"), waits, usual):
            within(wait, longest + usually, f"{name} waited {wait:.3f} s, {usually:.3f} s beside no work")

    def stop(self):
        """Stops the server too, which ends the websocket."""
        self._stopping.set()
        self._threads[0].join()
        self._threads[1].join()
        self.server.stop()
        self._threads[2].join()


@contextlib.contextmanager
def large(installation):
    server = installation.install("plugins").start()
    device = Thermostat(server, "Large", device="large")
    fill(server, device.temperature, MEGABYTES)
    neighbours = Neighbours(server)
    try:
        yield server, device, neighbours
    finally:
        neighbours.stop()


@pytest.mark.parametrize("method, route, body", [
    ("DELETE", "device/{device}/removeDevice", None),
    ("DELETE", "device/{device}/blacklist", None),
    ("PUT", "device/keyword/{keyword}/blacklist", '{"blacklist": true}')])
def test_removing_or_blacklisting_a_large_history_keeps_nobody_waiting_and_gives_the_room_back(installations, method,
                                                                                                 route, body):
    def attempt(installation):
        with large(installation) as (server, device, neighbours):
            before = file_size(server)
            with neighbours.watching():
                # The history goes before the answer, in steps that share the disk with the others: a busy one takes
                # longer.
                server.data(method, route.format(device=device.device, keyword=device.temperature), body, limit=600)
            # The room comes back once the log is copied into the file, which the server does as it goes.
            eventually(lambda: file_size(server) < before / 10)
            assert last_value(server, neighbours.keyword)

    twice_if_kept_waiting(installations, attempt)


def test_a_backup_of_a_large_file_keeps_nobody_waiting(installations):
    def attempt(installation):
        with large(installation) as (server, _, neighbours):
            with neighbours.watching(LONGEST_WAIT_BESIDE_A_BACKUP):
                reports = server.run_task("maintenance/backup")
        assert reports[-1]["taskState"] == "Success"
        compressing = [report["progression"] for report in reports if report["message"] == "task.backup.compress"]
        assert len(compressing) > 10

    twice_if_kept_waiting(installations, attempt)


def resident_kibibytes(server):
    lines = Path(f"/proc/{server.process.pid}/status").read_text().splitlines()
    return next(int(line.split()[1]) for line in lines if line.startswith("VmRSS:"))


def test_a_large_history_is_sent_as_it_is_read_in_a_few_mebibytes_and_keeps_nobody_waiting(installations):
    def attempt(installation):
        server = installation.install("plugins").start()
        device = Thermostat(server, "Large", device="large")
        megabytes = MEGABYTES // 2
        fill(server, device.temperature, megabytes)
        neighbours = Neighbours(server)
        try:
            idle = resident_kibibytes(server)
            highest, received, ending = idle, 0, b""
            with neighbours.watching():
                connection = server.connect()
                connection.request("GET", f"/rest/acquisition/keyword/{device.temperature}")
                response = connection.getresponse()
                while piece := response.read(1 << 20):
                    received += len(piece)
                    ending = (ending + piece)[-16:]
                    highest = max(highest, resident_kibibytes(server))
                connection.close()
            assert received > megabytes * 1_000_000 and ending.endswith(b"]}}")
            if tells_its_memory(server):
                assert highest - idle < 32 * 1024, (idle, highest)
        finally:
            neighbours.stop()

    twice_if_kept_waiting(installations, attempt)


def test_the_purge_of_millions_of_values_keeps_nobody_waiting_and_gives_the_room_back(installations):
    def attempt(installation):
        installation.settings["server.acquisitionLifetime"] = 30
        server = installation.install("plugins").start()
        device = Thermostat(server, "Old", device="old")
        server.stop()
        with contextlib.closing(sqlite3.connect(server.folder / "virelo.db3")) as file, file:
            file.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                         "INSERT INTO Acquisition (date, keywordId, value) "
                         "SELECT strftime('%Y%m%dT%H%M%S', 1577836800 + i, 'unixepoch'), ?, i FROM n",
                         (3_000_000 // SLOWNESS, device.temperature))
        before = file_size(server)

        server.start()
        neighbours = Neighbours(server)
        try:
            assert "End of purging database" not in server.console
            with neighbours.watching(yardstick_first=False):
                eventually(lambda: "End of purging database" in server.console, limit=600)
        finally:
            neighbours.stop()
        eventually(lambda: file_size(server) < before / 10)

    twice_if_kept_waiting(installations, attempt)


@pytest.fixture
def small_disk(tmp_path):
    with mounted_disk(tmp_path, 48) as folder:
        yield folder


def test_on_a_disk_filled_by_a_flood_removing_the_flood_gives_the_room_back_and_storing_resumes(small_disk,
                                                                                                 installation):
    installation.settings["server.sqlite.databasePath"] = str(small_disk / "virelo.db3")
    installation.settings["server.freeSpaceFloor"] = 8
    server = installation.install("plugins").start()
    meter = VirtualDevice(server, "temperature").keyword
    flood = Thermostat(server, "Flood", device="flood", fault="flood", floodSize=200_000)
    server.wait_for_log("new values are refused until there is room")
    # The floor counts as taken what the WAL has yet to copy into the file.
    wal = small_disk / "virelo.db3-wal"
    assert shutil.disk_usage(small_disk).free < 8 * 1024 * 1024 + wal.stat().st_size
    command(server, meter, "1")

    server.put(f"plugin/{flood.instance}/stop")
    server.delete(f"device/{flood.device}/removeDevice")
    eventually(lambda: shutil.disk_usage(small_disk).free > 30 * 1024 * 1024)

    command(server, meter, "after")
    eventually(lambda: last_value(server, meter) == "after")
    server.wait_for_log("The disk of the database has room again")
    assert "Error receiving/processing queue message" not in server.console, "the floor's own line counts the refusals"


def test_a_start_below_the_floor_goes_on_once_there_is_room(small_disk, installation):
    installation.settings["server.sqlite.databasePath"] = str(small_disk / "virelo.db3")
    installation.settings["server.freeSpaceFloor"] = 8
    server = installation.install("plugins").start()
    thermostat = Thermostat(server)
    server.stop()
    filler = small_disk / "filler"
    filler.write_bytes(bytes(shutil.disk_usage(small_disk).free - 4 * 1024 * 1024))

    server.launch()
    server.wait_for_log("Unable to record the state of plugin instance")
    filler.unlink()
    server.wait_for_log("Supervisor is running...")
    assert "All started instances are now running" in server.console
    assert "Timeout starting plugin instances" not in server.console
    assert server.get(f"plugin/{thermostat.instance}/state")["state"] == "Running"


def test_on_a_full_disk_without_a_floor_the_refused_messages_are_counted_rather_than_each_logged(small_disk,
                                                                                                 installation):
    installation.settings["server.sqlite.databasePath"] = str(small_disk / "virelo.db3")
    installation.settings["server.freeSpaceFloor"] = 0
    server = installation.install("plugins").start()
    thermostat = Thermostat(server)
    flood = Thermostat(server, "Flood", device="flood", fault="flood", floodSize=200_000)
    server.wait_for_log("database or disk is full")
    flood.stop_and_wait()
    before = server.console.count("\n")

    # Each command's value is refused, and so are the two messages that the thermostat answers it with.
    for setpoint in range(100):
        server.rest("POST", f"device/keyword/{thermostat.setpoint}/command", str(setpoint))
    thermostat.stop_and_wait()

    logged = server.console.splitlines()[before:]
    assert len([line for line in logged if "disk is full" in line]) <= 4, "\n".join(logged[-20:])
    # Without a floor there is no room left for removals either; the stop records the plugins' states.
    subprocess.run(["mount", "-o", "remount,size=96m", str(small_disk)], check=True)


def test_a_stop_asked_for_on_a_full_disk_without_a_floor_ends_with_0(small_disk, installation):
    installation.settings["server.sqlite.databasePath"] = str(small_disk / "virelo.db3")
    installation.settings["server.freeSpaceFloor"] = 0
    server = installation.install("plugins").start()
    Thermostat(server)
    Thermostat(server, "Flood", device="flood", fault="flood", floodSize=200_000)
    server.wait_for_log("database or disk is full")

    # The stop's records fail when the WAL has no room left for them; they may find room in the WAL's own pages.
    server.stop()


def test_a_held_reader_brings_the_disk_to_the_floor_where_commands_still_reach_their_plugin_until_it_lets_go(tmp_path,
                                                                                                             installation):
    with mounted_disk(tmp_path, 64) as disk:
        installation.settings["server.sqlite.databasePath"] = str(disk / "virelo.db3")
        server = installation.install("plugins").start()
        thermostat = Thermostat(server, device="thermostat", periodSeconds=1)
        flood = Thermostat(server, "Flood", device="flood", fault="flood", floodSize=1_000)
        wal = disk / "virelo.db3-wal"
        with contextlib.closing(sqlite3.connect(disk / "virelo.db3", isolation_level=None)) as reader:
            reader.execute("BEGIN")
            reader.execute("SELECT count(*) FROM Acquisition").fetchall()
            server.wait_for_log("new values are refused until there is room")
            flood.stop()
            kept = wal.stat().st_size
            assert kept > 16 * 1024 * 1024

            command(server, thermostat.setpoint, "23.5")
            reader.execute("COMMIT")

        # The thermostat tells the temperature that the command set, once a second.
        eventually(lambda: last_value(server, thermostat.temperature) == "23.5", limit=30)
        server.wait_for_log("The disk of the database has room again : new values are stored")
        # Copied into the file, which is all that the floor waits for, the WAL is then cut.
        eventually(lambda: wal.stat().st_size < kept / 2)
        server.stop()
