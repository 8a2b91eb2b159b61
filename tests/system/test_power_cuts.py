"""The server cut off at random moments, as a power cut would: whatever it was doing, the next start works, the file
is whole, and no value that a client has been told of is missing."""

import contextlib
import http.client
import os
import random
import shutil
import threading
import time

from harness import SLOWNESS, eventually
from house import (Listener, Thermostat, VirtualDevice, assert_nothing_told_is_lost, command, keyword_ids, open_file,
                   stored)

KILLS = 4


def assert_whole(server):
    assert stored(server, "PRAGMA integrity_check") == [("ok",)]


class Writer:
    """Sends commands to a keyword over REST, one after the other, until the server is gone."""

    def __init__(self, server, keyword):
        self.acknowledged = 0
        self._thread = threading.Thread(target=self._write, args=(server, keyword))
        self._thread.start()

    def _write(self, server, keyword):
        with contextlib.suppress(OSError, http.client.HTTPException, ValueError):
            while True:
                command(server, keyword, str(self.acknowledged))
                self.acknowledged += 1

    def join(self):
        self._thread.join()


def kill_and_restart(server, listener, *others):
    """Kills the server in mid-work, lets the listener and the other clients end with it, starts it again, and checks
    that the database is whole and holds every value that the listener was told of."""
    server.kill()
    told = listener.join()
    for other in others:
        other.join()
    server.start()
    assert_whole(server)
    assert_nothing_told_is_lost(server, told)


def test_kills_under_load_lose_no_value_that_was_told(installation):
    randomness = random.Random(1)
    server = installation.install("plugins").start()
    flood = Thermostat(server, "Flood", device="flood", fault="flood", floodCount=0, floodWidth=3)
    eventually(lambda: keyword_ids(server, flood.device).get("counter3"))
    meter = VirtualDevice(server, "temperature").keyword

    for _ in range(KILLS):
        listener, writer = Listener(server), Writer(server, meter)
        eventually(lambda: writer.acknowledged > 5 and len(listener.told) > 50)
        time.sleep(randomness.uniform(0, 1.5))
        kill_and_restart(server, listener, writer)
        assert (str(writer.acknowledged - 1),) in stored(server, "SELECT value FROM Acquisition WHERE keywordId = ?",
                                                         meter)


def test_kills_while_eight_plugins_send_lose_no_value_that_was_told(installation):
    """Their values are committed together: none of them may be told of before its commit is on the disk."""
    randomness = random.Random(4)
    server = installation.install("plugins").start()
    floods = [Thermostat(server, f"Flood {number}", device=f"flood{number}", fault="flood", floodCount=0)
              for number in range(8)]
    for flood in floods:
        eventually(lambda: keyword_ids(server, flood.device).get("counter1"))

    for _ in range(KILLS):
        listener = Listener(server)
        eventually(lambda: len(listener.told) > 200)
        time.sleep(randomness.uniform(0, 1))
        kill_and_restart(server, listener)


# The columns that the upgrades add, by table.
LATER_COLUMNS = {"Device": ["configuration", "blacklist", "type"], "AcquisitionSummary": ["count"],
                 "Keyword": ["blacklist", "lastAcquisitionValue", "lastAcquisitionDate", "historyDepth"]}


def make_old_database(installation, durations):
    """A database of the first version, with a duration keyword of that many values."""
    installation.start().stop()
    with open_file(installation) as file:
        # Indexes that name a later column came with it.
        file.execute("DROP INDEX IF EXISTS summaryKeywordIdTypeDateIndex")
        for table, columns in LATER_COLUMNS.items():
            for column in columns:
                file.execute(f"ALTER TABLE {table} DROP COLUMN {column}")
        file.executescript("""
            DROP TABLE Configuration;
            CREATE TABLE Configuration (section TEXT NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL);
            INSERT INTO Configuration VALUES ('Database', 'Version', '1.0.0'), ('system', 'language', 'fr');
            INSERT INTO Device (pluginId, name, friendlyName, model) VALUES (1, 'clock', 'Clock', 'M');
            INSERT INTO Keyword (deviceId, capacityName, accessMode, name, type, measure)
              VALUES (last_insert_rowid(), 'duration', 'Get', 'uptime', 'String', 'Absolute');""")
        keyword = file.execute("SELECT max(id) FROM Keyword").fetchone()[0]
        file.execute("BEGIN")
        file.executemany("INSERT INTO Acquisition VALUES (?, ?, '01:00:00')",
                         ((f"2019{1 + number // 40000:02}01T{number % 40000:06}", keyword)
                          for number in range(durations)))
        file.execute("COMMIT")
    return keyword


def test_kills_during_an_upgrade_leave_a_database_that_the_next_start_upgrades(installation):
    randomness = random.Random(2)
    installation.settings["server.acquisitionLifetime"] = 0
    keyword = make_old_database(installation, 100_000)
    old = installation.folder / "virelo.db3.old"
    shutil.copy(installation.folder / "virelo.db3", old)

    def upgrade_started():
        # The killed run's log belongs to the file that is replaced, and would be taken for a part of the old one.
        for journal in ["-journal", "-wal", "-shm"]:
            (installation.folder / f"virelo.db3{journal}").unlink(missing_ok=True)
        shutil.copy(old, installation.folder / "virelo.db3")
        installation.launch().wait_for_log("Upgrading database", unless="Supervisor is running...")
        return time.monotonic()

    started = upgrade_started()
    installation.wait_for_log("Supervisor is running...")
    duration = time.monotonic() - started
    installation.kill()

    for _ in range(KILLS):
        upgrade_started()
        time.sleep(randomness.uniform(0, duration))
        installation.kill()
        assert_whole(installation)

        installation.start()
        assert_whole(installation)
        assert stored(installation, "SELECT value FROM Configuration WHERE section = 'databaseVersion'") == [
            ("5.1.0",)]
        assert stored(installation, "SELECT value, count(*) FROM Acquisition WHERE keywordId = ? GROUP BY value",
                      keyword) == [("3600.000000", 100_000)]
        assert stored(installation, "SELECT value FROM Configuration WHERE section = 'external.webClient'") == [
            ('{"language":"fr"}',)]
        installation.stop()


def test_kills_during_a_backup_leave_the_house_and_a_backup_that_works(installation):
    randomness = random.Random(3)
    server = installation.install("plugins").start()
    # Enough for the backup to take a while, written before the flood, which would leave another process little room.
    with open_file(server) as file:
        file.executemany("INSERT INTO Acquisition VALUES (?, 999, ?)",
                         ((f"20190101T0000{number:02}", os.urandom(1 << 20).hex()) for number in range(30)))
    flood = Thermostat(server, "Flood", device="flood", fault="flood", floodCount=0, floodWidth=3)
    eventually(lambda: keyword_ids(server, flood.device).get("counter3"))

    for _ in range(KILLS):
        listener = Listener(server)
        eventually(lambda: listener.told)
        server.post("maintenance/backup")
        eventually(lambda: list((server.folder / "backups").glob("*.inprogress")))
        time.sleep(randomness.uniform(0, 0.3))
        kill_and_restart(server, listener)

    assert not any(backup["inprogress"] for backup in server.get("maintenance/backup")["backups"])
    assert server.run_task("maintenance/backup")[-1]["taskState"] == "Success"


def test_a_kill_in_mid_purge_leaves_a_whole_file_and_the_next_start_purges_the_rest(installation):
    installation.settings["server.acquisitionLifetime"] = 30
    server = installation.install("plugins").start()
    old = Thermostat(server, "Old", device="old").temperature
    meter = VirtualDevice(server, "temperature").keyword
    server.stop()
    count = 3_000_000 // SLOWNESS
    with open_file(server) as file:
        file.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                     "INSERT INTO Acquisition (date, keywordId, value) "
                     "SELECT strftime('%Y%m%dT%H%M%S', 1577836800 + i, 'unixepoch'), ?, i FROM n", (count, old))

    def old_values():
        return stored(server, "SELECT count(*) FROM Acquisition WHERE keywordId = ? AND date < '2021'", old)[0][0]

    server.start()
    listener, writer = Listener(server), Writer(server, meter)
    eventually(lambda: writer.acknowledged > 5 and listener.told)
    eventually(lambda: old_values() < count)
    server.kill()
    told = listener.join()
    writer.join()
    assert 0 < old_values() < count, "killed in mid-purge"

    server.start()
    assert_whole(server)
    assert_nothing_told_is_lost(server, told)
    eventually(lambda: "End of purging database" in server.console)
    assert old_values() == 0
