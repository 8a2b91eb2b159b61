"""The server beside a database that misbehaves."""

import contextlib
import http.client
import os
import re
import resource
import shutil
import socket
import sqlite3
import subprocess
import tempfile
import threading
import time
from datetime import datetime
from pathlib import Path

import pytest

import postgresql
from postgresql import find_program
from harness import EMULATOR, SLOWNESS, Server, eventually, processes, twice_if_kept_waiting, within
from house import Listener, Thermostat, VirtualDevice, assert_nothing_told_is_lost, command, counting_sender, history, \
    keyword_ids, last_value, mounted_disk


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


def test_a_fast_postgresql_restart_beside_four_plugins_loses_no_value(cluster, installation):
    installation.settings.update(cluster.settings())
    server = installation.install("plugins").start()
    count = 4000
    senders = [Thermostat(server, f"Sender {number}", device=f"sender{number}", fault="flood", floodCount=count)
               for number in range(4)]
    counters = [eventually(lambda: keyword_ids(server, sender.device).get("counter1")) for sender in senders]
    eventually(lambda: all(int(last_value(server, counter) or 0) > count // 8 for counter in counters))

    cluster.restart()
    assert all(int(last_value(server, counter)) < count for counter in counters), "the restart came too late"
    eventually(lambda: all(last_value(server, counter) == str(count) for counter in counters))

    for counter in counters:
        assert stored_numbers(cluster, counter) == list(range(1, count + 1)), f"keyword {counter}"
    assert server.console.count("The database has no session") == 1
    assert server.console.count("The database has a session again: the ") == 1


@pytest.mark.alone
def test_an_outage_past_its_bound_of_bytes_drops_values_tells_how_many_and_stores_the_others_in_order(cluster,
                                                                                                       installation):
    installation.settings.update(cluster.settings())
    server = installation.install("plugins").start()
    count, size = 600, 50_000  # 30 MB, past the 8 MiB that may wait
    sender = Thermostat(server, "Sender", device="sender", fault="flood", floodCount=count, floodSize=size)
    counter = eventually(lambda: keyword_ids(server, sender.device).get("counter1"))
    eventually(lambda: int(last_value(server, counter) or 0) > 0)

    cluster.stop()
    server.wait_for_log("The database has no session")
    time.sleep(3)  # the plugin sends the rest meanwhile
    cluster.start()
    server.wait_for_log("were dropped, past the bound")

    told = re.search(r": (\d+) values that waited for it are stored, and (\d+) were dropped", server.console)
    waited, dropped = map(int, told.groups())
    assert waited > 0 and dropped > 0
    # Once all have landed, each value is stored once, in its order, or told as dropped: a failure says which it missed.
    with contextlib.suppress(AssertionError):
        eventually(lambda: len(stored_numbers(cluster, counter)) + dropped >= count)
    numbers = stored_numbers(cluster, counter)
    assert (len(numbers) + dropped, numbers) == (count, sorted(set(numbers))), \
        f"{len(numbers)} stored, {len(set(numbers))} of them apart, {waited} of them after waiting, {dropped} dropped"


class CommitCutter:
    """Stands between the server and PostgreSQL, and once armed, ends the first connection that commits values after
    the server has committed them, before the server hears so. One that `withholds` sends not that COMMIT, nor anything
    after it of any connection, and refuses connections, until `release`."""

    def __init__(self, port, withholds=False):
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        self._target = port
        self._withholds = withholds
        self.armed = threading.Event()
        self.withheld = threading.Event()
        self.cuts = 0
        threading.Thread(target=self._accept, daemon=True).start()

    def release(self):
        self.withheld.clear()

    def _accept(self):
        with contextlib.suppress(OSError):
            while True:
                client, _ = self._listener.accept()
                if self.withheld.is_set():
                    client.close()
                    continue
                server = socket.create_connection(("127.0.0.1", self._target))
                cut = threading.Event()
                threading.Thread(target=self._ask, args=(client, server, cut), daemon=True).start()
                threading.Thread(target=self._answer, args=(server, client, cut), daemon=True).start()

    def _ask(self, client, server, cut):
        has_written_values = False
        with contextlib.suppress(OSError):
            while data := client.recv(65536):
                has_written_values |= b"INTO Acquisition" in data
                if has_written_values and b"COMMIT\0" in data and self.armed.is_set():
                    self.armed.clear()
                    cut.set()
                    if self._withholds:
                        self.withheld.set()
                if not self.withheld.is_set():
                    server.sendall(data)
        server.close()

    def _answer(self, server, client, cut):
        with contextlib.suppress(OSError):
            while (data := server.recv(65536)) and not cut.is_set():
                client.sendall(data)
        if cut.is_set():
            self.cuts += 1
        with contextlib.suppress(OSError):
            client.shutdown(socket.SHUT_RDWR)
        client.close()

    def close(self):
        self._listener.close()


def test_values_whose_commit_the_loss_of_the_session_cut_off_are_stored_and_told_of_once(cluster, installation):
    cutter = CommitCutter(cluster.port)
    installation.settings.update({**cluster.settings(), "server.pgsql.port": cutter.port})
    server = installation.install("plugins").start()
    listener = Listener(server)
    count = 300
    sender = Thermostat(server, "Sender", device="sender", fault="flood", floodCount=count, floodPeriodMilliseconds=10)
    counter = eventually(lambda: keyword_ids(server, sender.device).get("counter1"))
    eventually(lambda: int(last_value(server, counter) or 0) > 0)

    cutter.armed.set()
    server.wait_for_log("were stored by a commit that the loss of the session cut off")
    eventually(lambda: len(stored_numbers(cluster, counter)) >= count)
    assert stored_numbers(cluster, counter) == list(range(1, count + 1))
    assert cutter.cuts == 1
    server.stop()
    cutter.close()
    told = sorted(int(value) for keyword, _, value in listener.join() if keyword == counter)
    assert told == list(range(1, count + 1))


# PostgreSQL killed while the COMMIT of values is on its way: nothing of that transaction reached the disk, so that
# after the restart its id is given again, or is still in the future. The server learns that the values were not stored,
# even while what it asks fails for a while, and stores them once.
@pytest.mark.parametrize("after_restart", ["ids given again", "ids in the future", "the question fails"])
def test_values_whose_commit_a_kill_of_postgresql_cut_off_are_stored_once(cluster, installation, after_restart):
    # Nothing of a transaction reaches the disk before its COMMIT but through another's.
    for setting in ("wal_writer_delay = '10s'", "bgwriter_lru_maxpages = 0"):
        cluster.query(f"ALTER SYSTEM SET {setting}", database="postgres")
    cluster.query("SELECT pg_reload_conf()", database="postgres")
    cutter = CommitCutter(cluster.port, withholds=True)
    installation.settings.update({**cluster.settings(), "server.pgsql.port": cutter.port})
    server = installation.install("plugins").start()
    listener = Listener(server)
    count = 400
    sender = Thermostat(server, "Sender", device="sender", fault="flood", floodCount=count, floodPeriodMilliseconds=10)
    counter = eventually(lambda: keyword_ids(server, sender.device).get("counter1"))
    eventually(lambda: int(last_value(server, counter) or 0) > 0)

    cutter.armed.set()
    eventually(cutter.withheld.is_set)
    cluster.stop("immediate")
    cluster.start()
    if after_restart == "ids given again":
        cluster.query("DO $$ BEGIN FOR i IN 1..100 LOOP PERFORM txid_current(); COMMIT; END LOOP; END $$")
    locker = None
    if after_restart == "the question fails":
        locker = subprocess.Popen(
            [find_program("psql"), "--no-psqlrc", "--host", "127.0.0.1", "--port", str(cluster.port),
             "--username", "virelo", "--dbname", "virelo",
             "--command", "BEGIN; LOCK TABLE CommitWitness; SELECT pg_sleep(4); COMMIT"], stdout=subprocess.DEVNULL)
        eventually(lambda: cluster.query("SELECT count(*) FROM pg_locks WHERE granted AND "
                                         "relation = 'commitwitness'::regclass AND mode = 'AccessExclusiveLock'")
                   == [["1"]])
    cutter.release()

    eventually(lambda: len(stored_numbers(cluster, counter)) >= count)
    assert stored_numbers(cluster, counter) == list(range(1, count + 1))
    if locker:
        assert locker.wait() == 0
        assert server.console.count("that the loss of the session cut off went through is not known yet") == 1
    assert "were stored by a commit that the loss of the session cut off" not in server.console
    assert "were dropped" not in server.console
    server.stop()
    cutter.close()
    told = sorted(int(value) for keyword, _, value in listener.join() if keyword == counter)
    assert told == list(range(1, count + 1))


def test_a_backlog_of_10000_messages_after_an_outage_is_stored_in_runs(cluster, installation):
    installation.settings.update(cluster.settings())
    server = installation.install("plugins").start()
    count = 10_000
    sender = Thermostat(server, "Sender", device="sender", fault="flood", floodCount=count, floodPeriodMilliseconds=1)
    counter = eventually(lambda: keyword_ids(server, sender.device).get("counter1"))
    eventually(lambda: int(last_value(server, counter) or 0) > 0)

    cluster.stop()
    server.wait_for_log("The database has no session")
    server.wait_for_log(f"Flood sent : {count}")
    cluster.start()
    server.wait_for_log("The database has a session again: the ")
    assert stored_numbers(cluster, counter) == list(range(1, count + 1))
    waited = int(re.search(r"session again: the (\d+) values that waited", server.console).group(1))
    # Each row keeps the id of the transaction that wrote it.
    (commits,), = cluster.query(f"SELECT count(DISTINCT xmin::text) FROM Acquisition WHERE keywordId = {counter} "
                                f"AND trim(value)::int > {count - waited}")
    assert waited > count // 2 and int(commits) <= waited // 50, f"{waited} values stored in {commits} commits"


def test_a_stop_while_values_wait_for_postgresql_ends_at_once_with_0_and_counts_each_value_it_did_not_store(
        cluster, installation):
    installation.settings.update(cluster.settings())
    server = installation.install("plugins").start()
    sender, counter = counting_sender(server, 5)

    cluster.stop()
    server.wait_for_log("The database has no session")
    begin = time.monotonic()
    server.stop()
    assert time.monotonic() - begin < 10 * SLOWNESS
    assert server.console.count("The database has a session again, or the plugins have stopped") == 1
    assert server.console.count("are lost: the database has no session, and the plugin has ended") <= 1

    sent = int(re.search(r"Numbers sent : (\d+)", server.console).group(1))  # the plugin's output
    dropped = int(re.search(r"and (\d+) were dropped", server.console).group(1))
    cluster.start()
    numbers = stored_numbers(cluster, counter)
    assert (len(numbers) + dropped, numbers) == (sent, list(range(1, len(numbers) + 1))), \
        f"{sent} sent, {len(numbers)} stored, {dropped} dropped"


def test_twenty_merges_of_a_device_that_receives_200_values_a_second_lose_no_value_told_and_leave_none_behind(
        cluster, installation):
    installation.settings.update(cluster.settings())
    server = installation.install("plugins").start()
    listener = Listener(server)
    sender = Thermostat(server, "Sender", device="flooder", fault="flood", floodPeriodMilliseconds=5)
    source = sender.device
    eventually(lambda: "counter1" in (first := keyword_ids(server, source))
               and int(last_value(server, first["counter1"]) or 0) > 0)

    removed, counters = [], []
    for _ in range(20):
        target = server.post(f"plugin/{sender.instance}/createDevice",
                             {"name": "target", "type": "thermostat", "configuration": {"counters": 1}})["id"]
        old, new = keyword_ids(server, source), eventually(lambda: keyword_ids(server, target) or None)
        # The plugin goes on with the target, which takes the source's name.
        server.put("device/merge", {"sourceDeviceId": source, "targetDeviceId": target,
                                    "keywordCorrespondences": [{"from": old["counter1"], "to": new["counter1"]}]})
        removed += old.values()
        counters.append(old["counter1"])
        source = target
        eventually(lambda: int(last_value(server, new["counter1"]) or 0) > 0)
    server.stop()
    counters.append(new["counter1"])
    told = {(keyword, int(value)) for keyword, _, value in listener.join() if keyword in counters}

    left = cluster.query(f"SELECT count(*) FROM Acquisition WHERE keywordId IN ({', '.join(map(str, removed))})")
    assert left == [["0"]], "rows on removed keywords"
    numbers = set(stored_numbers(cluster, new["counter1"]))
    lost = sorted(number for _, number in told if number not in numbers)
    assert told and not lost, f"{len(lost)} of {len(told)} told values are on no keyword, e.g. {lost[:5]}"


def test_a_device_blacklisted_while_it_receives_200_values_a_second_keeps_no_row(cluster, installation):
    installation.settings.update(cluster.settings())
    server = installation.install("plugins").start()
    sender = Thermostat(server, "Sender", device="flooder", fault="flood", floodPeriodMilliseconds=5)
    keywords = eventually(lambda: keyword_ids(server, sender.device) if "counter1" in keyword_ids(server, sender.device)
                          else None)
    eventually(lambda: int(last_value(server, keywords["counter1"]) or 0) > 0)

    server.delete(f"device/{sender.device}/blacklist")
    time.sleep(0.5)  # the plugin goes on sending meanwhile
    server.stop()
    rows = cluster.query(f"SELECT count(*) FROM Acquisition WHERE keywordId IN ({', '.join(map(str, keywords.values()))})")
    assert rows == [["0"]]


def stored_numbers(cluster, keyword):
    """The numbers of a flood's counter, in the order of their dates."""
    return [int(value) for (value,) in
            cluster.query(f"SELECT trim(value) FROM Acquisition WHERE keywordId = {keyword} ORDER BY date")]


@pytest.fixture(params=["sqlite", "postgresql"])
def full_disk(request, tmp_path):
    """The settings of a database whose values go to a small disk of their own, the disk, and the cluster if any."""
    # A folder that the cluster's owner can reach, for PostgreSQL.
    base = Path(tempfile.mkdtemp(prefix="virelo-disk-", dir="/tmp"))
    base.chmod(0o755)
    with contextlib.ExitStack() as cleanup:
        cleanup.callback(shutil.rmtree, base, ignore_errors=True)
        disk = cleanup.enter_context(mounted_disk(base, 16))
        if request.param == "sqlite":
            yield {"server.sqlite.databasePath": str(disk / "virelo.db3")}, disk, None
        else:
            cluster = request.getfixturevalue("cluster")
            if owner := postgresql.owner():
                os.chown(disk, owner["user"], owner["group"])
            yield cluster.settings(), disk, cluster


def test_on_a_full_disk_without_a_floor_each_value_sent_is_stored_or_counted(full_disk, installation):
    settings, disk, cluster = full_disk
    installation.settings.update({**settings, "server.freeSpaceFloor": 0})
    server = installation.install("plugins").start()
    if cluster:
        cluster.query(f"CREATE TABLESPACE small LOCATION '{disk}'")
        cluster.query("ALTER TABLE Acquisition SET TABLESPACE small")
        cluster.query("ALTER TABLE Acquisition ALTER COLUMN value SET STORAGE EXTERNAL")  # as SQLite: not compressed
    count = 500
    sender = Thermostat(server, "Sender", device="sender", fault="flood", floodCount=count, floodSize=100_000,
                        floodPeriodMilliseconds=20)
    counter = eventually(lambda: keyword_ids(server, sender.device).get("counter1"))
    server.wait_for_log("The disk of the database is full : the plugins' values are not stored")
    subprocess.run(["mount", "-o", "remount,size=128m", str(disk)], check=True)
    server.wait_for_log(f"Flood sent : {count}")

    def stored():
        query = f"SELECT trim(value) FROM Acquisition WHERE keywordId = {counter}"
        if cluster:
            return sorted(int(value) for (value,) in cluster.query(query))
        with contextlib.closing(sqlite3.connect(disk / "virelo.db3", isolation_level=None, timeout=60)) as file:
            return sorted(int(value) for (value,) in file.execute(query))

    def counted():
        return sum(map(int, re.findall(r"values are stored again : (\d+) of them were not stored", server.console)))

    with contextlib.suppress(AssertionError):
        eventually(lambda: len(stored()) + counted() == count)
    numbers = stored()
    assert (len(numbers) + counted(), len(set(numbers))) == (count, len(numbers)), \
        f"{len(numbers)} stored, {counted()} counted"
    assert 0 < counted() < count


def test_writes_fail_only_while_another_process_writes_and_reads_go_on(server):
    add_page(server, "before")
    with open_file(server) as other:
        other.execute("BEGIN EXCLUSIVE")
        assert page_names(server) == ["before"]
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
    eventually(lambda: len(acknowledged) >= 3)
    server.kill()
    writer.join()

    assert page_names(server.start()) in ([acknowledged[-1]] * 200, [str(len(acknowledged))] * 200)
    with open_file(server) as file:
        assert file.execute("PRAGMA integrity_check").fetchall() == [("ok",)]


def truncated(installation):
    """A database cut in the middle, as a copy that was cut short leaves it."""
    installation.start().stop()
    file = installation.folder / "virelo.db3"
    file.write_bytes(file.read_bytes()[:file.stat().st_size // 2])


@pytest.mark.parametrize("spoil, reason", [
    (lambda installation: (installation.folder / "virelo.db3").write_bytes(b"something else of the user's\n" * 100),
     "file is not a database"),
    (truncated, "database disk image is malformed"),
])
def test_a_file_that_is_no_database_is_named_with_the_reason_and_left_as_it_is(installation, spoil, reason):
    spoil(installation)
    file = installation.folder / "virelo.db3"
    content = file.read_bytes()

    assert installation.launch().wait() == 1
    assert f"The database {file} can't be opened : {reason}" in installation.console
    assert file.read_bytes() == content
    assert sorted(path.name for path in installation.folder.glob("virelo.db3*")) == ["virelo.db3"]


def test_a_full_disk_at_the_start_is_named_with_the_reason_and_leaves_no_file(tmp_path, installation):
    with mounted_disk(tmp_path, 1) as disk:
        with contextlib.suppress(OSError), (disk / "filler").open("wb") as filler:
            while True:
                filler.write(b"\0" * 4096)
                filler.flush()
        installation.settings["server.sqlite.databasePath"] = str(disk / "virelo.db3")

        assert installation.launch().wait() == 1
        assert f"The database {disk / 'virelo.db3'} can't be opened : no room on its disk" in installation.console
        assert [path.name for path in disk.iterdir()] == ["filler"]


def test_a_database_of_a_later_version_is_opened_with_a_warning(installation):
    installation.start().stop()
    with open_file(installation) as file:
        file.execute("UPDATE Configuration SET value = '99.0.0' WHERE section = 'databaseVersion'")

    installation.start()
    assert "The database is of version 99.0.0, later than this server's" in installation.console


def test_an_empty_file_is_a_new_house_with_the_settings_of_a_new_file(installation):
    (installation.folder / "virelo.db3").touch()
    installation.start().stop()

    with open_file(installation) as file:
        assert file.execute("PRAGMA auto_vacuum").fetchone() == (2,)
        assert file.execute("PRAGMA journal_mode").fetchone() == ("wal",)
        assert file.execute("SELECT count(*) FROM Configuration").fetchone()[0] > 0


@contextlib.contextmanager
def immutable(path):
    """Neither root nor anyone else may change it, nor, for a folder, what it holds."""
    subprocess.run(["chattr", "+i", path], check=True)
    try:
        yield path
    finally:
        subprocess.run(["chattr", "-i", path], check=True)


@pytest.mark.parametrize("unwritable", ["virelo.db3", "."])
def test_a_database_file_or_folder_that_cannot_be_written_ends_the_start_at_once_by_its_name(installation,
                                                                                             unwritable):
    installation.start().stop()
    with immutable(installation.folder / unwritable) as path:
        begin = time.monotonic()
        assert installation.launch().wait() == 1
        assert time.monotonic() - begin < 15 * SLOWNESS
    assert f"{os.path.realpath(path)} cannot be written: Operation not permitted" in installation.console


def instances_of(program):
    """The processes that run this executable."""
    running = []
    for process in processes():
        with contextlib.suppress(OSError):
            if Path(os.readlink(process / "exe")) == program:
                running.append(int(process.name))
    return running


def test_a_second_server_in_the_same_folder_ends_at_once_and_leaves_the_first_alone(installations):
    first = installations().install("plugins").start()
    Thermostat(first)
    thermostat = first.folder / "plugins" / "thermostat" / "thermostat"
    assert len(instances_of(thermostat)) == 1

    second = subprocess.Popen([*EMULATOR, first.executable, f"--port={first.reserve_port()}"], cwd=first.temp,
                              env=first.environment, start_new_session=True, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        output, _ = second.communicate(timeout=15 * SLOWNESS)
    finally:
        Server._kill_group(second)
        second.wait()
    assert second.returncode == 1
    assert f"Virelo already runs in {first.folder}, as process {first.process.pid}" in output
    assert instances_of(thermostat) and len(instances_of(thermostat)) == 1
    assert first.get("plugin/instanceWithState")

    elsewhere = installations().start()
    assert elsewhere.get("plugin/instanceWithState")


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


class Reader:
    """Asks for a keyword's last value over REST, one request after the other, and notes the longest wait."""

    def __init__(self, server, keyword):
        self.longest = 0.0
        self.answers = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._read, args=(server, keyword))
        self._thread.start()

    def _read(self, server, keyword):
        while not self._stop.wait(0.02):
            begin = time.monotonic()
            last_value(server, keyword)
            self.longest = max(self.longest, time.monotonic() - begin)
            self.answers += 1

    def join(self):
        self._stop.set()
        self._thread.join()
        return self


def stored_values(server, keyword):
    with open_file(server) as file:
        return [row[0] for row in file.execute("SELECT value FROM Acquisition WHERE keywordId = ?", (keyword,))]


@pytest.mark.alone
def test_a_read_transaction_of_another_process_for_8_s_loses_nothing_and_keeps_nobody_waiting(installations):
    def attempt(installation):
        server = installation.install("plugins").start()
        sender, counter = counting_sender(server, 100)
        listener = Listener(server)

        with open_file(server) as other:
            other.execute("BEGIN")
            other.execute("SELECT count(*) FROM Acquisition").fetchall()
            first = int(last_value(server, counter))
            reader = Reader(server, counter)
            time.sleep(8)
            reader.join()
            last = int(last_value(server, counter))
            other.execute("COMMIT")

        assert last - first >= 60, "the plugin's values went on being stored"
        assert reader.answers > 100 / SLOWNESS
        within(reader.longest, 0.25 * SLOWNESS, f"a read waited {reader.longest:.3f} s")
        numbers = {int(value) for value in stored_values(server, counter)}
        assert set(range(first, last + 1)) <= numbers
        server.stop()
        assert_nothing_told_is_lost(server, listener.join())

    twice_if_kept_waiting(installations, attempt)


def stored_dates(server, keyword):
    with open_file(server) as file:
        return [datetime.strptime(row[0], "%Y%m%dT%H%M%S.%f" if "." in row[0] else "%Y%m%dT%H%M%S")
                for row in file.execute("SELECT date FROM Acquisition WHERE keywordId = ? ORDER BY date", (keyword,))]


@pytest.mark.alone
def test_eighty_plugins_at_five_values_a_second_are_all_stored_and_keep_nobody_waiting(installations):
    def attempt(installation):
        server = installation.install("plugins").start()
        crowd = [Thermostat(server, f"Crowd {number}", device=f"crowd{number}", fault="flood",
                            floodPeriodMilliseconds=200) for number in range(80)]
        counters = [eventually(lambda: keyword_ids(server, plugin.device).get("counter1")) for plugin in crowd]
        sender, counter = counting_sender(server, 100)

        reader = Reader(server, counter)
        begin = datetime.now()
        longest_list = 0.0
        for _ in range(10):
            start = time.monotonic()
            server.get("plugin/instanceWithState")
            longest_list = max(longest_list, time.monotonic() - start)
            time.sleep(0.5)
        reader.join()

        within(longest_list, 0.5 * SLOWNESS, f"plugin/instanceWithState took {longest_list:.3f} s")
        within(reader.longest, 0.25 * SLOWNESS, f"a read waited {reader.longest:.3f} s")
        dates = [date for date in stored_dates(server, counter) if date >= begin]
        gaps = [(later - earlier).total_seconds() for earlier, later in zip(dates, dates[1:])]
        assert len(dates) > 40 / SLOWNESS
        within(max(gaps), 0.35 * SLOWNESS, f"the other plugin's values were {max(gaps):.3f} s apart")

        server.stop()
        for keyword in counters:
            numbers = sorted(int(value) for value in stored_values(server, keyword))
            assert numbers == list(range(1, len(numbers) + 1)) and len(numbers) > 20, f"keyword {keyword}"

        begin = time.monotonic()
        server.start()
        took = time.monotonic() - begin
        within(took, 10 * SLOWNESS, f"the start took {took:.3f} s")
        assert len(server.get("plugin/instanceWithState")["plugin"]) >= 81

    twice_if_kept_waiting(installations, attempt)
