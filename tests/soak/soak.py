#!/usr/bin/env python3
"""Everything at once for a while: flooding plugins, a rule, REST writes, websocket clients, plugin restarts and
backups. Fails if the server hangs, loses a value it has told of, or keeps growing in memory, threads or
descriptors. VIRELO_BUILD chooses the build, as for the system tests; a sanitizer's report fails it too."""

import argparse
import contextlib
import random
import statistics
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parents[1] / "system"))

import websockets  # noqa: E402

from harness import Server, eventually  # noqa: E402
from house import Thermostat, VirtualDevice, command, keyword_ids, last_value, missing, stored, told_of  # noqa: E402
from test_automation import FOLLOW  # noqa: E402


class Load:
    """Runs each of its tasks on a thread of its own, over and over, until stopped. A task's exception ends the run."""

    def __init__(self):
        self.stopping = threading.Event()
        self.failures = []
        self.rounds = {}
        self.slowest = {}
        self._threads = []

    def add(self, name, task, pause=0.0):
        def repeat():
            try:
                while not self.stopping.is_set():
                    started = time.monotonic()
                    task()
                    self.slowest[name] = max(self.slowest.get(name, 0), round(time.monotonic() - started, 2))
                    self.rounds[name] = self.rounds.get(name, 0) + 1
                    self.stopping.wait(pause)
            except Exception as failure:  # noqa: BLE001 (any of them ends the run, and is reported)
                self.failures.append(f"{name}: {failure!r}")
                self.stopping.set()

        self._threads.append(threading.Thread(target=repeat, name=name))
        self._threads[-1].start()

    def stop(self):
        self.stopping.set()
        for thread in self._threads:
            thread.join()


class Listener:
    """A websocket client that notes what it is told of, and lets go of its connection now and then."""

    def __init__(self, server, load, told):
        self.server, self.load, self.told = server, load, told

    def __call__(self):
        socket = self.server.websocket()
        deadline = time.monotonic() + random.uniform(1, 20)
        while time.monotonic() < deadline and not self.load.stopping.is_set():
            if value := told_of(socket.receive()):
                self.told.add(value)
        with contextlib.suppress(websockets.ConnectionClosed):
            socket.close()


def sample(process_id):
    status = Path(f"/proc/{process_id}/status").read_text()
    fields = dict(line.split(":", 1) for line in status.splitlines())
    return {"rss_kB": int(fields["VmRSS"].split()[0]), "threads": int(fields["Threads"]),
            "descriptors": len(list(Path(f"/proc/{process_id}/fd").iterdir()))}


def judge(samples, tolerance):
    """For each figure, its first and second halves' peaks; a second peak beyond the tolerance is growth."""
    half = len(samples) // 2
    verdicts = {}
    for figure in samples[0]:
        first = max(entry[figure] for entry in samples[:half])
        second = max(entry[figure] for entry in samples[half:])
        median = statistics.median(entry[figure] for entry in samples[half:])
        verdicts[figure] = (first, second, median, second <= first * (1 + tolerance[figure][0]) + tolerance[figure][1])
    return verdicts


def soak(server, seconds):
    load, told = Load(), set()
    flood = Thermostat(server, "Flood", device="flood", fault="flood", floodCount=0, floodWidth=3)
    eventually(lambda: keyword_ids(server, flood.device).get("counter3"))
    kitchen = Thermostat(server, "Kitchen", device="kitchen")
    hall = Thermostat(server, "Hall", device="hall")
    server.post("automation/rule", {"name": "follow", "interpreter": "lines", "code": FOLLOW})
    meter = VirtualDevice(server, "temperature").keyword
    written = []

    def write():
        value = str(len(written))
        command(server, meter, value)
        written.append(value)

    def follow():
        value = str(random.randint(5, 30))
        command(server, kitchen.setpoint, value)
        eventually(lambda: last_value(server, hall.temperature) == value
                   or command(server, kitchen.setpoint, value))

    def restart_flood():
        server.put(f"plugin/{flood.instance}/stop")
        eventually(lambda: not server.get(f"plugin/{flood.instance}/instanceRunning")["isRunning"])
        server.put(f"plugin/{flood.instance}/start")

    def back_up():
        report = server.run_task("maintenance/backup")[-1]
        assert report["taskState"] == "Success", report
        server.delete("maintenance/backup")

    samples = []
    server.websocket().close()  # the clients' event loop starts once, before the threads share it
    load.add("sampler", lambda: samples.append(sample(server.process.pid)), pause=1)
    for number in range(3):
        load.add(f"listener{number}", Listener(server, load, told))
    load.add("writer", write)
    load.add("rule", follow, pause=0.2)
    load.add("pages", lambda: server.put("page", [{"id": 1, "name": "soak", "pageOrder": 0}]), pause=0.05)
    load.add("restarts", restart_flood, pause=5)
    load.add("backups", back_up, pause=20)
    load.stopping.wait(seconds)
    load.stop()
    eventually(lambda: last_value(server, meter) == written[-1])
    return load, told, samples


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--seed", type=int, default=1)
    arguments = parser.parse_args()
    random.seed(arguments.seed)

    with tempfile.TemporaryDirectory(prefix="soak") as folder:
        server = Server(Path(folder)).install("plugins", "scriptInterpreters").start()
        try:
            load, told, samples = soak(server, arguments.minutes * 60)
            server.stop()
            whole = stored(server, "PRAGMA integrity_check") == [("ok",)]
            lost = missing(server, told)
        finally:
            server.close()

    print(f"rounds: {load.rounds}")
    print(f"slowest rounds (s): {load.slowest}")
    print(f"values told: {len(told)}, missing: {len(lost)}; file whole: {whole}")
    verdicts = judge(samples, {"rss_kB": (0.15, 4096), "threads": (0, 4), "descriptors": (0, 8)})
    for figure, (first, second, median, level) in verdicts.items():
        print(f"{figure}: peak {first} in the first half, {second} in the second (median {median}):"
              f" {'level' if level else 'GROWING'}")
    failures = load.failures + [f"missing: {sorted(lost)[:5]}"] * bool(lost) + ["not whole"] * (not whole)
    failures += [f"{figure} grows" for figure, verdict in verdicts.items() if not verdict[3]]
    print("\n".join(failures) or "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
