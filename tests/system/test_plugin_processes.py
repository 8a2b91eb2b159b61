"""Plugins as the server's children: whatever they do, it goes on, stops cleanly and leaves no queue behind."""

import os
import re
import signal
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from harness import eventually
from house import Thermostat, command, history, keyword_ids, last_value


def queue_ids(server):
    return re.findall(r"Message queue ID : (vPlugin\.\S+)", server.console)


def process_of(queue_id):
    # Only the listing of /proc is globbed: any process of the machine may end between the listing and a look inside.
    for process in Path("/proc").glob("[0-9]*"):
        try:
            if queue_id.encode() in (process / "cmdline").read_bytes():
                return int(process.name)
        except OSError:
            pass  # it has ended meanwhile
    return None


def state(thermostat):
    return thermostat.server.get(f"plugin/{thermostat.instance}/state")["state"]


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

        command(server, bystander.setpoint, str(round_))
        eventually(lambda: last_value(server, bystander.temperature) == str(round_))
        server.put(f"plugin/{flooder.instance}/start")

    assert [event["code"] for event in server.get("eventLogger")["EventLogger"]].count("PluginCrash") == 5
    stop_and_expect_nothing_left(server)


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
