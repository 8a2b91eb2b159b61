"""Furnishes a running server through its REST routes: thermostats (the stand-in plugin) and virtual devices."""

import contextlib
import os
import shlex
import shutil
import sqlite3
import subprocess
import threading
from pathlib import Path

import pytest
import websockets

from harness import eventually

HOSTILE = "'); DROP TABLE Device; -- \"%_\\ é🏠"


def keyword_ids(server, device_id):
    return {keyword["name"]: keyword["id"] for keyword in server.get(f"device/{device_id}/keyword")["keyword"]}


def last_value(server, keyword_id):
    return server.get(f"acquisition/keyword/{keyword_id}/lastdata")["lastValue"]


def history(server, keyword_id, bounds=""):
    return [row["key"] for row in server.get(f"acquisition/keyword/{keyword_id}{bounds}")["data"]]


def command(server, keyword_id, text):
    server.post(f"device/keyword/{keyword_id}/command", text)


def contents(server):
    """All that a request could have changed, once the System plugin has declared its own device. The date of a
    keyword without a value is the moment of reading."""
    system_keywords(server)
    keywords = [{**keyword, "lastAcquisitionDate": None} for keyword in server.get("device/keyword")["keywords"]]
    return (server.get("plugin/instanceWithState"), server.get("device"), keywords,
            [history(server, keyword["id"]) for keyword in keywords])


def system_instance(server):
    """The id of the System plugin's instance, once that has declared its device."""
    return eventually(lambda: [device["pluginId"] for device in server.get("device")["device"]
                               if device["name"] == "system"])[0]


def system_keywords(server):
    """The keywords of the System plugin's device, once it has declared them: it declares the device first, and only
    then its keywords."""
    (device,) = eventually(lambda: [device["id"] for device in server.get("device")["device"]
                                    if device["name"] == "system"])

    def declared():
        keywords = keyword_ids(server, device)
        return keywords if {"shutdown", "restart"} <= keywords.keys() else None

    return eventually(declared)


class VirtualDevice:
    """`id` is the device's, `keyword` that of its only keyword."""

    def __init__(self, server, capacity, **settings):
        choice = {"activeSection": capacity, "content": {capacity: {"content": settings}}}
        section = {"activeSection": "standardCapacity",
                   "content": {"standardCapacity": {"content": {"selectCapacity": choice}}}}
        request = {"name": capacity, "type": "virtualDeviceType", "configuration": {"capacity": section}}
        self.id = server.post(f"plugin/{system_instance(server)}/createDevice", request)["id"]
        (self.keyword,) = keyword_ids(server, self.id).values()


class Thermostat:
    """An instance that has reported its first temperature. The ids of its keywords are attributes."""

    def __init__(self, server, name="Living room", auto_start=True, **configuration):
        self.server = server
        self.instance = server.post("plugin", {"displayName": name, "type": "thermostat", "autoStart": auto_start,
                                               "configuration": configuration})["id"]
        self.device = eventually(lambda: self.device_named(configuration.get("device", "thermostat")))["id"]
        eventually(lambda: "received" in keyword_ids(server, self.device))
        vars(self).update(keyword_ids(server, self.device))
        eventually(lambda: last_value(server, self.temperature))

    def device_named(self, name):
        devices = self.server.get(f"plugin/{self.instance}/devices")["devices"]
        return next((device for device in devices if device["name"] == name), None)

    def wait_until_told(self, text):
        eventually(lambda: text in history(self.server, self.received))

    def stop(self):
        self.server.put(f"plugin/{self.instance}/stop")

    def stop_and_wait(self):
        """Stops it, and returns once the server has seen it end, which it does after recording its state."""
        self.stop()
        eventually(lambda: not self.server.get(f"plugin/{self.instance}/instanceRunning")["isRunning"])


def counting_sender(server, period_milliseconds):
    """A plugin that sends the next number every so many milliseconds, and its counter's keyword once it has a value."""
    sender = Thermostat(server, "Sender", device="sender", fault="flood", floodPeriodMilliseconds=period_milliseconds)
    counter = eventually(lambda: keyword_ids(server, sender.device).get("counter1"))
    eventually(lambda: int(last_value(server, counter) or 0) > 0)
    return sender, counter


@contextlib.contextmanager
def mounted_disk(tmp_path, megabytes):
    """A small file system of its own, for the time of a `with` block."""
    if os.geteuid() != 0 or not shutil.which("mount"):
        pytest.skip("mounting a small file system takes root")
    folder = tmp_path / "disk"
    folder.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={megabytes}m", "tmpfs", str(folder)]).returncode != 0:
        pytest.skip("this machine lets no tmpfs be mounted")
    try:
        yield folder
    finally:
        subprocess.run(["umount", "-l", str(folder)], check=False)


def open_file(server):
    return contextlib.closing(sqlite3.connect(server.folder / "virelo.db3", isolation_level=None, timeout=60))


def stored(server, query, *parameters):
    with open_file(server) as file:
        return file.execute(query, parameters).fetchall()


def told_of(frame):
    """The value that a websocket frame tells of, as the Acquisition table holds it, or None."""
    if frame["type"] != "AcquisitionUpdate":
        return None
    data = frame["data"]
    return data["keywordId"], data["date"], data["value"]


def missing(server, told):
    """What the database lacks of the values that clients were told of."""
    return told - set(stored(server, "SELECT keywordId, date, value FROM Acquisition"))


class Listener:
    """Notes every value that a websocket client is told of, until the connection ends."""

    def __init__(self, server):
        self.told = set()
        self._socket = server.websocket()
        self._thread = threading.Thread(target=self._listen)
        self._thread.start()

    def _listen(self):
        with contextlib.suppress(websockets.ConnectionClosed, TimeoutError):
            while True:
                if value := told_of(self._socket.receive()):
                    self.told.add(value)

    def join(self):
        self._thread.join()
        return self.told


def assert_nothing_told_is_lost(server, told):
    assert told
    lost = missing(server, told)
    assert not lost, f"{len(lost)} of {len(told)} told values are missing, e.g. {sorted(lost)[:3]}"


class Helpers:
    """Makes a child's program a shell script that first leaves a `sleep` running in the background, as a helper
    process that its program started would be."""

    def __init__(self, program):
        self._started = program.with_name("helpers")
        real = program.rename(program.with_name(program.name + ".real"))
        program.write_text(f"#!/bin/sh\nsleep 600 &\necho $! >> {shlex.quote(str(self._started))}\n"
                           f'exec {shlex.quote(str(real))} "$@"\n')
        program.chmod(0o755)

    @property
    def started(self):
        return [int(word) for word in self._started.read_text().split()] if self._started.exists() else []

    @property
    def running(self):
        """Those of the started that neither have ended nor wait, as zombies, for whoever reaps them."""
        def runs(process):
            try:
                return Path(f"/proc/{process}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
            except OSError:
                return False
        return [process for process in self.started if runs(process)]
