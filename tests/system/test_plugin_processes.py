"""Plugins as the server's children: whatever they do, it goes on, stops cleanly and leaves no queue behind."""

import os
import re
import signal
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from datetime import datetime
from pathlib import Path

import pytest

from harness import BUILD, PATIENCE, SLOWNESS, eventually, processes, twice_if_kept_waiting, within
from house import Helpers, Thermostat, command, counting_sender, history, keyword_ids, last_value, open_file


def queue_ids(server):
    return re.findall(r"Message queue ID : (vPlugin\.\S+)", server.console)


def process_of(queue_id):
    for process in processes():
        try:
            if queue_id.encode() in (process / "cmdline").read_bytes():
                return int(process.name)
        except OSError:
            pass  # it has ended meanwhile
    return None


def state(thermostat):
    return thermostat.server.get(f"plugin/{thermostat.instance}/state")["state"]


class Ticker:
    """An instance that sends the next number every 100 ms, and a client that reads its last one over REST again and
    again, timing each answer."""

    def __init__(self, server):
        self.server = server
        self.thermostat = Thermostat(server, "Ticker", device="ticker", fault="flood", floodPeriodMilliseconds=100)
        self.counter = eventually(lambda: keyword_ids(server, self.thermostat.device).get("counter1"))
        self.slowest_read = 0
        self._reading = True
        self._reader = threading.Thread(target=self._read)
        self._reader.start()

    def _read(self):
        while self._reading:
            begin = time.monotonic()
            last_value(self.server, self.counter)
            self.slowest_read = max(self.slowest_read, time.monotonic() - begin)
            time.sleep(0.01)

    def check(self):
        """That it never gave up and lost no number, nor waited more than a second for an answer."""
        self._reading = False
        self._reader.join()
        assert state(self.thermostat) == "Running"
        self.thermostat.stop()
        eventually(lambda: not self.server.get(f"plugin/{self.thermostat.instance}/instanceRunning")["isRunning"])
        numbers = [int(value) for value in history(self.server, self.counter)]
        assert numbers == list(range(1, len(numbers) + 1)) and len(numbers) > 10
        assert self.slowest_read < 1


def stop_and_expect_nothing_left(server):
    server.stop()
    assert queue_ids(server)
    for queue_id in queue_ids(server):
        assert not process_of(queue_id)
        assert not list(Path("/dev/shm").glob(queue_id + "*"))


def test_instances_come_back_with_the_server_whatever_else_is_in_the_plugins_folder(installation):
    server = installation.install("plugins").start()
    large = "x" * 250_000
    automatic = Thermostat(server, temperature=large)
    manual = Thermostat(server, auto_start=False)
    stop_and_expect_nothing_left(server)

    (server.folder / "plugins" / "broken").mkdir()
    (server.folder / "plugins" / "broken" / "broken").touch()
    server.start()

    assert (state(automatic), state(manual)) == ("Running", "Stopped")
    eventually(lambda: history(server, automatic.temperature) == [large, large])


def test_what_a_plugin_leaves_running_ends_with_it(installation):
    helpers = Helpers(installation.install("plugins").folder / "plugins" / "thermostat" / "thermostat")
    server = installation.start()
    thermostat = Thermostat(server)
    thermostat.stop()
    eventually(lambda: not server.get(f"plugin/{thermostat.instance}/instanceRunning")["isRunning"])
    assert len(helpers.started) == 1
    eventually(lambda: not helpers.running, limit=5)

    server.put(f"plugin/{thermostat.instance}/start")
    eventually(lambda: len(helpers.started) == 2 and helpers.running)
    server.stop()
    assert not helpers.running


def test_a_start_removes_the_queues_that_a_killed_run_left_and_those_only(installations):
    other = installations().install("plugins").start()
    Thermostat(other)
    server = installations().install("plugins").start()
    Thermostat(server)
    server.process.kill()
    server.wait()
    left = [path for queue_id in queue_ids(server) for path in Path("/dev/shm").glob(queue_id + "*")]
    assert left

    server.start()
    assert not any(path.exists() for path in left)
    assert "message queues that an earlier run left" in server.console
    assert all(list(Path("/dev/shm").glob(queue_id + "*")) for queue_id in queue_ids(other))


def test_a_plugin_that_floods_its_output_writes_32_kib_of_it_a_minute(installation):
    logs = installation.folder / "logs"
    other = logs / "plugins" / "9" / "plugin.log"
    other.parent.mkdir(parents=True)
    other.write_bytes(b"x" * 1_000_000)
    os.utime(other, (time.time() - 86400,) * 2)  # the least recently written, which went first
    program = installation.install("plugins").folder / "plugins" / "thermostat" / "thermostat"
    real, flooded = program.rename(program.with_name("thermostat.real")), installation.folder / "flooded"
    program.write_text(f'#!/bin/sh\n(line=$(printf %0200000d 0); for i in $(seq 200); do echo "$line"; done; '
                       f'touch {flooded}) &\nexec {real} "$@"\n')  # 40 MB in lines of 200 KB
    program.chmod(0o755)

    server = installation.start("--logMaxSize=5")
    thermostat = Thermostat(server)
    eventually(flooded.exists)
    thermostat.stop_and_wait()

    assert sum(file.stat().st_size for file in logs.rglob("*.log*")) < 5 * 1024 * 1024
    assert server.console.count("0" * 1024) * 1024 <= 32 * 1024  # a child's output a minute
    assert other.stat().st_size == 1_000_000
    assert last_value(server, thermostat.temperature)


def test_a_plugin_killed_in_mid_flood_leaves_the_others_working(database_settings, installation):
    installation.settings.update(database_settings)
    server = installation.install("plugins").start()
    bystander = Thermostat(server, fault="garbage")
    flooder = Thermostat(server, fault="flood")
    counter = eventually(lambda: keyword_ids(server, flooder.device).get("counter1"))

    for round_ in range(5):
        stored = len(history(server, counter))
        eventually(lambda: len(history(server, counter)) > stored)
        os.kill(process_of(queue_ids(server)[-1]), signal.SIGKILL)
        eventually(lambda: not server.get(f"plugin/{flooder.instance}/instanceRunning")["isRunning"])
        assert state(flooder) == "Error"
        assert server.get(f"plugin/{flooder.instance}/state")["messageId"] == "Ended by signal SIGKILL (Killed)"

        command(server, bystander.setpoint, str(round_))
        eventually(lambda: last_value(server, bystander.temperature) == str(round_))
        server.put(f"plugin/{flooder.instance}/start")

    assert [event["code"] for event in server.get("eventLogger")["EventLogger"]].count("PluginCrash") == 5
    stop_and_expect_nothing_left(server)


@pytest.mark.alone
def test_a_plugin_that_declares_100000_keywords_at_once_holds_up_no_other(database_settings, installation):
    installation.settings.update(database_settings)
    server = installation.install("plugins").start()
    ticker = Ticker(server)
    count = 20_000 if BUILD.name == "tsan" else 100_000  # ThreadSanitizer makes the server tens of times slower
    many = Thermostat(server, "Many", device="many", fault="declare", declareCount=count)

    eventually(lambda: f"declared {count}" in history(server, many.received), limit=2 * PATIENCE)
    ticker.check()
    assert len(server.get(f"device/{many.device}/keyword")["keyword"]) == 4 + count


@pytest.mark.alone
def test_a_plugin_that_floods_large_values_and_dies_in_mid_send_over_and_over_holds_up_no_other(database_settings,
                                                                                              installation):
    installation.settings.update(database_settings)
    server = installation.install("plugins").start()
    ticker = Ticker(server)
    flooder = Thermostat(server, "Flood", device="flood", fault="flood", floodSize=1_000_000)
    counter = eventually(lambda: keyword_ids(server, flooder.device).get("counter1"))

    # For 20 s, and on a busy machine until it has died ten times.
    deadline, deaths = time.monotonic() + 20, 0
    while time.monotonic() < deadline or deaths < 10:
        eventually(lambda: server.get(f"plugin/{flooder.instance}/instanceRunning")["isRunning"])
        time.sleep(0.3)  # while it floods
        os.kill(process_of(queue_ids(server)[-1]), signal.SIGKILL)
        eventually(lambda: not server.get(f"plugin/{flooder.instance}/instanceRunning")["isRunning"])
        deaths += 1
        server.put(f"plugin/{flooder.instance}/start")

    ticker.check()
    assert len(last_value(server, counter)) == 1_000_000


@pytest.mark.alone
def test_values_that_arrive_while_a_commit_is_on_a_slow_disk_share_the_next(installation):
    installation.environment["LD_PRELOAD"] = str(BUILD / "lib" / "libslowSync.so")  # 10 ms more for each sync
    # Preloaded, the library comes before AddressSanitizer's runtime, which that runtime refuses unless told otherwise.
    installation.environment["ASAN_OPTIONS"] = "verify_asan_link_order=0"
    server = installation.install("plugins").start()
    sender, counter = counting_sender(server, 5)

    first, begin = int(last_value(server, counter)), time.monotonic()
    time.sleep(3)
    stored, elapsed = int(last_value(server, counter)) - first, time.monotonic() - begin
    # A commit a value would store fewer than 100 a second.
    assert stored > 0.8 * elapsed / 0.005, f"{stored} values stored in {elapsed:.1f} s"


@pytest.mark.alone
def test_a_plugin_that_sends_a_value_every_20_ms_keeps_pace_beside_one_that_floods_large_values(installations):
    def attempt(installation):
        server = installation.install("plugins").start()
        sender, counter = counting_sender(server, 20)
        flooder = Thermostat(server, "Flood", device="flood", fault="flood", floodSize=1_000_000)
        eventually(lambda: keyword_ids(server, flooder.device).get("counter1"))
        time.sleep(5)
        sender.stop()

        with open_file(server) as file:
            rows = file.execute("SELECT value, date FROM Acquisition WHERE keywordId = ? ORDER BY date", (counter,))
            stored = [(int(value), datetime.strptime(date, "%Y%m%dT%H%M%S.%f")) for value, date in rows
                      if "." in date]
        # How much later than the first each value was stored than it was sent. Stored one a commit, each behind a
        # large value, they fell behind by a second and more; a busy machine alone makes them half a second late.
        (first, start), lags = stored[0], []
        for number, date in stored:
            lags.append((date - start).total_seconds() - (number - first) * 0.02)
        assert len(stored) > 150
        within(max(lags), 1 * SLOWNESS, f"a value was stored {max(lags):.3f} s late")
        assert len(last_value(server, keyword_ids(server, flooder.device)["counter1"])) == 1_000_000

    twice_if_kept_waiting(installations, attempt)


@pytest.mark.alone
def test_values_wait_for_another_process_that_reads_the_file(installation):
    server = installation.install("plugins").start()
    ticker = Ticker(server)
    with open_file(server) as reader:
        reader.execute("BEGIN")
        reader.execute("SELECT count(*) FROM Acquisition").fetchall()
        time.sleep(3)
        reader.execute("COMMIT")
    time.sleep(0.5)
    ticker.slowest_read = 0  # a REST read waits for the file too
    ticker.check()
    assert "database is locked" not in server.console


def test_a_plugin_that_has_stopped_reading_does_not_keep_the_server_from_stopping(installation):
    server = installation.install("plugins").start()
    stuck = Thermostat(server, fault="hang")
    server.post(f"plugin/{stuck.instance}/extraQuery/scan", {})

    refusal = next(answer for answer in (server.rest("POST", f"device/keyword/{stuck.heating}/command", "1")
                                         for _ in range(1000)) if not answer["result"])

    assert refusal["message"].endswith("the plugin does not read its messages")
    start = time.monotonic()
    assert server.rest("POST", f"device/keyword/{stuck.heating}/command", "0") == refusal
    assert time.monotonic() - start < 1, "the plugin has shown that it does not read"
    stop_and_expect_nothing_left(server)


@pytest.mark.alone
def test_a_plugin_that_does_not_answer_holds_only_a_few_workers(installation):
    server = installation.install("plugins").start()
    stuck = Thermostat(server, fault="hang")
    pauses = []
    with ThreadPoolExecutor(130) as clients:
        queries = [clients.submit(server.rest, "GET", f"plugin/{stuck.instance}/binding/ports") for _ in range(130)]
        while not all(query.done() for query in queries):
            start = time.monotonic()
            server.get("plugin")
            pauses.append(time.monotonic() - start)
        answers = [query.result() for query in queries]

    assert max(pauses) < 1
    assert not any(answer["result"] for answer in answers)
    assert sum(f"Plugin instance #{stuck.instance} is busy" in answer["message"] for answer in answers) >= 120
    # Stopping the server would wait its whole stop time for the plugin, which answers no stop request either.
    os.kill(process_of(queue_ids(server)[-1]), signal.SIGKILL)
    eventually(lambda: not server.get(f"plugin/{stuck.instance}/instanceRunning")["isRunning"])
