#!/usr/bin/env python3
"""Records what a build of virelo answers to a fixed script, and tells what differs between two such records.

  transcript.py record BUILD FILE [--engine sqlite|postgresql]
  transcript.py diff BEFORE AFTER

`record` installs the build's stand-ins in a folder of its own, starts the real server on SQLite or on a PostgreSQL
cluster of its own, and runs the script: every REST route with good and bad input, plugins created, configured,
commanded, stopped and removed, rules with the `lines` interpreter, a backup, blacklists, a merge, pages, widgets,
recipients, settings and websocket clients that break the protocol. FILE gets every REST answer (status and body),
every websocket message that a client listening throughout is told, step by step, and the rows of every table once
the server has stopped. `diff` prints each step and table that differs, and ends with 1 if any does.

Only what varies from run to run is masked: dates and times, durations, task ids, backup names, process ids, sizes
of files, ports and the installation's folder. Within a step, the websocket's messages are sorted, since the order
between a plugin's values and the server's own notifications is not fixed; the time notification is left out.
A run takes a few seconds, and two runs of one build give the same file. It needs the system tests' Python and its
modules (websockets):

    /usr/bin/python3 tests/support/transcript.py record build/release after.json --engine postgresql
    /usr/bin/python3 tests/support/transcript.py diff before.json after.json
"""

import argparse
import contextlib
import difflib
import io
import json
import os
import re
import shutil
import sqlite3
import sys
import tempfile
import threading
import time
from pathlib import Path

# The harness reads the build that it runs from VIRELO_BUILD as it is imported: the functions below import it once
# `record` has set that.
HERE = Path(__file__).resolve().parent
sys.path[:0] = [str(HERE.parent / "system"), str(HERE / "database")]

MASKS = [
    (re.compile(r"\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b"), "<task>"),
    (re.compile(r"\d{4}-\d\d-\d\d[ T]\d\d:\d\d:\d\d(\.\d+)?([+-]\d\d(:?\d\d)?|Z)?"), "<date>"),
    (re.compile(r"\b\d{8}T\d{6}(\.\d+)?\b"), "<date>"),
    (re.compile(r"\b\d{8}_\d{6}\b"), "<date>"),
    (re.compile(r"backup_[0-9A-Za-z_.-]*?\.zip"), "backup_<name>.zip"),
    (re.compile(r"\b(pid|PID|process) ?[:=]? ?\d+"), r"\1 <pid>"),
    (re.compile(r"\b\d+(\.\d+)? ?(ms|milliseconds|seconds|s)\b"), "<duration>"),
]

# Fields whose value is a measure of this run rather than an answer: sizes of files, moments, ports.
VARYING_FIELDS = {"size", "startupTime", "now", "time", "port", "modificationDate", "creationDate", "startDate",
                  "stopDate", "eventDate", "date", "lastAcquisitionDate", "executablePath", "pid"}

FOLLOW = """source = getKeywordId kitchen setpoint
target = getKeywordId "The hall" setpoint
value = readKeyword $source
writeKeyword $target $value
print the hall is set to $value
"""


def mask(value, root):
    """The value with what varies from run to run replaced by a placeholder."""
    if isinstance(value, dict):
        return {key: "<varies>" if key in VARYING_FIELDS and value[key] not in (None, "") else mask(item, root)
                for key, item in value.items()}
    if isinstance(value, list):
        return [mask(item, root) for item in value]
    if isinstance(value, str):
        value = value.replace(str(root), "<root>")
        for pattern, placeholder in MASKS:
            value = pattern.sub(placeholder, value)
    return value


def steady(frames):
    """The messages in a fixed order. A task's reports while it runs are sent at most so often, so its reports of one
    message are counted as one, whatever their progression."""
    def running(frame):
        return frame.get("type") == "TaskUpdateNotification" and frame.get("taskState") == "Started"

    kept = {}
    for index, frame in enumerate(frames):
        frame = {**frame, "progression": "<varies>"} if running(frame) else frame
        kept[json.dumps(frame, sort_keys=True), index if not running(frame) else -1] = frame
    return [kept[key] for key in sorted(kept, key=lambda key: key[0])]


class Listener:
    """A websocket client that notes every message it is told, and marks where each step ends."""

    def __init__(self, server):
        self._socket = server.websocket()
        self._frames = []
        self._alive = 0
        self._changed = threading.Condition()
        self._thread = threading.Thread(target=self._listen, daemon=True)
        self._thread.start()

    def _listen(self):
        import websockets
        with contextlib.suppress(websockets.ConnectionClosed, TimeoutError):
            while True:
                frame = self._socket.receive()
                with self._changed:
                    if frame.get("type") == "IsAlive":
                        self._alive += 1
                        self._changed.notify_all()
                    elif frame.get("type") != "TimeNotification":
                        self._frames.append(frame)

    def take(self):
        """The messages told since the last call, once the server has handled all that came before."""
        with self._changed:
            expected = self._alive + 1
        self._socket.send({"type": "IsAlive"})
        with self._changed:
            assert self._changed.wait_for(lambda: self._alive >= expected, 60), "the websocket went quiet"
            frames, self._frames = self._frames, []
        return frames

    def close(self):
        self._socket.close()


class Recording:
    """The script's steps, each with the answers and the messages that it brought."""

    def __init__(self, server, root):
        self.server = server
        self.root = root
        self.steps = []
        self.listener = None

    @contextlib.contextmanager
    def step(self, name):
        self.steps.append({"step": name, "rest": [], "websocket": []})
        yield
        if self.listener:
            self.steps[-1]["websocket"] = steady([mask(frame, self.root) for frame in self.listener.take()])

    def call(self, method, route, body=None, path=None, content=True):
        """Sends a request, notes its answer (without its body when `content` is false, for a file that holds dates),
        and returns the answer's JSON (None for another body)."""
        if body is not None and not isinstance(body, bytes):
            body = (body if isinstance(body, str) else json.dumps(body)).encode()
        response = self.server.request(method, path or "/rest/" + route, body)
        try:
            answer = json.loads(response.content)
        except ValueError:
            answer = None
        noted = {"request": mask(f"{method} {path or route}", self.root), "status": response.status}
        if content:
            noted["body"] = mask(answer if answer is not None else response.content.decode(errors="replace"), self.root)
        self.steps[-1]["rest"].append(noted)
        return answer

    def data(self, method, route, body=None):
        answer = self.call(method, route, body)
        assert answer and answer.get("result") is True, f"{method} {route}: {answer}"
        return answer.get("data")

    def calls(self, method, routes, body=None):
        for route in routes:
            self.call(method, route, body)


def quiet(server, method, route, body=None):
    """The data of a request that the script makes only to know when to go on; it is not noted."""
    return server.data(method, route, body)


def thermostat(recording, name, device, **configuration):
    """A new instance of the stand-in plugin, once its device has told its first temperature."""
    from harness import eventually
    from house import keyword_ids

    server = recording.server
    instance = recording.data("POST", "plugin", {"displayName": name, "type": "thermostat", "autoStart": True,
                                                  "configuration": {"device": device, **configuration}})["id"]
    found = eventually(lambda: [each["id"] for each in quiet(server, "GET", f"plugin/{instance}/devices")["devices"]
                                if each["name"] == device])[0]
    keywords = eventually(lambda: (ids := keyword_ids(server, found)) and "received" in ids and ids)
    eventually(lambda: quiet(server, "GET", f"acquisition/keyword/{keywords['temperature']}/lastdata")["lastValue"])
    return instance, found, keywords


def told(server, keyword, text):
    """Waits until the keyword has held a value that starts with the text."""
    from harness import eventually
    from house import history
    eventually(lambda: any(value.startswith(text) for value in history(server, keyword)))


def run_task(recording, route, body=None):
    """Starts a task, and notes how it ended once it has, and once the event of its start is logged. The task's id,
    or None when it did not start."""
    from harness import eventually

    server = recording.server

    def events():
        return len(quiet(server, "GET", "EventLogger")["EventLogger"])

    logged = events()
    answer = recording.call("POST", route, body)
    if not answer["result"]:
        return None
    task = answer["data"]["taskId"]
    eventually(lambda: quiet(server, "GET", f"task/{task}")["status"] != "Started" and events() > logged)
    recording.call("GET", f"task/{task}")
    return task


def run_script(recording):
    from harness import eventually
    from house import HOSTILE, VirtualDevice, history, system_keywords

    server, call, data = recording.server, recording.call, recording.data

    with recording.step("start"):
        system_keywords(server)
        eventually(lambda: quiet(server, "GET", "automation/interpreter")["interpreters"])
        recording.listener = Listener(server)
    with recording.step("the system"):
        recording.calls("GET", ["system/information", "system/currentTime", "system/binding/platformIsLinux",
                                "system/binding/platformIsWindows", "system/binding/unknown",
                                "system/virtualDevicesSupportedCapacities", "configuration/server",
                                "configuration/databaseVersion", "maintenance/information", "plugin",
                                "plugin/withPackage", "plugin/instance", "plugin/instanceWithState",
                                "plugin/instance/handleManuallyDeviceCreation", "automation/interpreter",
                                "automation/rule/lines/codeTemplate", "automation/rule/none/codeTemplate",
                                "automation/rule", "task", "page", "widget", "recipient", "recipient/field",
                                "EventLogger/last", "device", "device/keyword", "nothing/here", "task/unknown"])
        call("PUT", "plugin", {"fields": ["type", "version", "configurationSchema"]})
        call("PUT", "plugin", "{")
        call("POST", "task", {"type": "backup"})
        call("GET", None, path="/")
        call("GET", None, path="/missing.html")
        call("GET", None, path="/rest")

    with recording.step("plugins"):
        kitchen, kitchen_device, kitchen_keywords = thermostat(recording, "Kitchen", "kitchen")
        hall, hall_device, hall_keywords = thermostat(recording, "Hall", "hall", temperature=18)
        recording.calls("GET", [f"plugin/{kitchen}", f"plugin/{kitchen}/state", f"plugin/{kitchen}/instanceRunning",
                                f"plugin/{kitchen}/devices", f"plugin/{kitchen}/log", "plugin/instanceWithState",
                                f"plugin/{kitchen}/binding/rooms", f"plugin/{kitchen}/binding/fail",
                                "plugin/999", "plugin/999/state", "plugin/x/devices", "plugin/999/binding/rooms"])
        for body in ({"displayName": "wrong", "type": "none", "configuration": {}}, {"displayName": "no type"}, "{"):
            call("POST", "plugin", body)
        call("PUT", f"plugin/{hall}", {"id": hall, "displayName": HOSTILE,
                                       "configuration": {"device": "hall", "temperature": 19}})
        told(server, hall_keywords["received"], "configuration {")
        call("PUT", f"plugin/{hall}", {"id": 999, "displayName": "elsewhere"})
        call("PUT", "plugin/999/start")
    with recording.step("extra queries"):
        run_task(recording, f"plugin/{kitchen}/extraQuery/clean", {"rooms": 2})
        run_task(recording, f"plugin/{kitchen}/deviceExtraQuery/{kitchen_device}/fail")
        call("POST", "plugin/999/extraQuery/clean")

    with recording.step("devices and keywords"):
        lamp = VirtualDevice(server, "switch")
        text = VirtualDevice(server, "text")
        recording.calls("GET", [f"device/{kitchen_device}", f"device/{kitchen_device}/keyword",
                                f"device/{kitchen_device}/getset/temperature", f"device/{kitchen_device}/get/switch",
                                f"device/{kitchen_device}/compatibleForMergeDevice",
                                f"device/{kitchen_device}/configurationSchema", "device/matchcapacity/get/temperature",
                                "device/matchcapacitytype/GetSet/String", "device/matchkeywordaccess/GetSet",
                                "device/matchkeywordhistorydepth/Default", "device/matchkeywordhistorydepth/NoHistory",
                                f"device/keyword/{kitchen_keywords['setpoint']}", "device/999", "device/1x/keyword",
                                "device/matchcapacity/Set/text", "device/keyword/999", "device/matchkeywordaccess/%E9"])
        call("POST", "device/matchkeywordcriteria", {"expectedKeywordType": ["Numeric"], "expectedKeywordAccess":
                                                     ["GetSet"]})
        call("POST", "device/matchkeywordcriteria", {"expectedCapacity": "text"})
        call("POST", "device/keywordslastvalue", {"keywordIds": [*kitchen_keywords.values(), 999]})
        call("POST", "device/keywordslastvalue", {"keywordIds": ["1) OR (1"]})
        call("PUT", f"device/{hall_device}/configuration", {"friendlyName": "The hall", "configuration": {"room": 3}})
        told(server, hall_keywords["received"], "configuration of hall")
        call("PUT", f"device/{hall_device}/configuration", {"model": []})
        call("PUT", f"device/keyword/{hall_keywords['temperature']}", {"friendlyName": HOSTILE})
        call("PUT", f"device/keyword/{hall_keywords['temperature']}", {"name": "a"})
        call("PUT", f"device/keyword/{text.keyword}", '{"friendlyName": "\xe9t\xe9"}'.encode("latin-1"))
    with recording.step("commands"):
        call("POST", f"device/keyword/{kitchen_keywords['setpoint']}/command", "23")
        told(server, kitchen_keywords["received"], "command kitchen.setpoint=23")
        call("POST", f"device/keyword/{lamp.keyword}/command", "1")
        call("POST", f"device/keyword/{text.keyword}/command", HOSTILE)
        call("POST", f"device/keyword/{kitchen_keywords['temperature']}/command", "1")
        call("POST", f"device/keyword/{text.keyword}/command", b"\xff")
        call("POST", "device/keyword/999/command", "1")

    with recording.step("values"):
        temperature = kitchen_keywords["temperature"]
        recording.calls("GET", [f"acquisition/keyword/{temperature}/lastdata", f"acquisition/keyword/{temperature}",
                                f"acquisition/keyword/{temperature}/20000101T000000",
                                f"acquisition/keyword/{temperature}/20000101T000000/20000102T000000",
                                f"acquisition/keyword/{text.keyword}", "acquisition/keyword/999/lastdata",
                                f"acquisition/keyword/{temperature}/hour/20000101T000000",
                                f"acquisition/keyword/{temperature}/week", f"acquisition/keyword/{temperature}/notadate",
                                "acquisition/keyword/x"])
        call("PUT", "acquisition/keyword/lastdata", {"keywords": [temperature, lamp.keyword, 999]})
        call("PUT", f"acquisition/keyword/{temperature}/info", {"info": ["exist", "lastValue", "friendlyName",
                                                                        "capacity", "unit", "nonsense"]})
        call("PUT", "acquisition/keyword/info", {"keywords": [temperature, temperature, 999],
                                                 "info": ["exist", "dataType"]})
        call("PUT", "acquisition/keyword/info", {"info": []})

    with recording.step("rules"):
        route = None

        def runs_once(start):
            """Starts the rule and waits until it has ended, the hall has been told what it wrote, and its log says so."""
            commands = len(history(server, hall_keywords["received"]))
            start()
            eventually(lambda: quiet(server, "GET", route)["state"] != "Running")
            eventually(lambda: len(history(server, hall_keywords["received"])) > commands)
            eventually(lambda: quiet(server, "GET", f"{route}/log")["log"].endswith("the hall is set to 23\n"))

        def create():
            nonlocal route
            route = "automation/rule/" + str(data("POST", "automation/rule", {
                "name": HOSTILE, "description": "sets the hall", "interpreter": "lines", "code": FOLLOW})["id"])

        runs_once(create)
        recording.calls("GET", [route, f"{route}/code", f"{route}/log", "automation/rule", "automation/rule/999",
                                "automation/rule/x"])
        call("PUT", route, {"description": "still sets the hall"})
        call("PUT", f"{route}/duplicate", {"name": "copy"})
        call("DELETE", f"{route}/log")
        # The rule's interpreter removes the log when it reads the request, which is answered before.
        eventually(lambda: quiet(server, "GET", f"{route}/log")["log"] == "")
        call("GET", f"{route}/log")
        call("PUT", f"{route}/code", {"code": "print edited\n" + FOLLOW})
        runs_once(lambda: call("GET", f"{route}/start"))
        call("GET", f"{route}/log")

        waiting = data("POST", "automation/rule", {"name": "waits", "interpreter": "lines",
                                                   "code": 'print waiting\nwaitForEvent ""'})["id"]
        eventually(lambda: quiet(server, "GET", f"automation/rule/{waiting}/log")["log"])
        call("GET", f"automation/rule/{waiting}/stop")
        broken = data("POST", "automation/rule", {"name": "broken", "interpreter": "lines",
                                                  "code": "x = getKeywordId no one"})["id"]
        eventually(lambda: quiet(server, "GET", f"automation/rule/{broken}")["state"] == "Error")
        call("GET", f"automation/rule/{broken}")
        call("POST", "automation/rule", {"name": "no interpreter", "interpreter": "none", "code": ""})
        call("POST", "automation/rule", "{")
        call("DELETE", f"automation/rule/{broken}")
        call("DELETE", "automation/rule/999")

    with recording.step("pages and widgets"):
        page = data("POST", "page", {"name": HOSTILE, "pageOrder": 2})["id"]
        data("POST", "page", {"name": "second", "pageOrder": 1})
        call("PUT", f"page/{page}", {"id": page, "name": "first", "pageOrder": 0})
        widget = {"idPage": page, "type": "chart", "sizeX": 2, "sizeY": 1, "position": 0, "title": "t",
                  "configuration": {"keywords": [temperature]}}
        made = data("POST", "widget", widget)["id"]
        call("POST", f"page/{page}/widget", {**widget, "position": 1, "title": "u"})
        call("PUT", f"widget/{made}", {"id": made, **widget, "title": HOSTILE})
        call("PUT", "widget/90", {"id": 90, **widget})
        recording.calls("GET", ["page", f"page/{page}", f"page/{page}/widget", "widget", f"widget/{made}",
                                "widget/package", "page/999", "widget/999", "page/x"])
        call("PUT", f"page/{page}/widget", [{**widget, "id": 7, "title": "replaced"}])
        call("DELETE", f"widget/{made}")
        call("PUT", "page", [{"id": 1, "name": "only"}, {"id": 2, "name": "other", "pageOrder": 5}])
        call("DELETE", "page/2")
        call("POST", "page", {"pageOrder": "x"})
        call("PUT", "page/1", {"id": 3, "name": "moved"})
        call("GET", "widget")
        call("DELETE", "page/1/widget")
        call("DELETE", "widget")

    with recording.step("recipients"):
        def field(name, value):
            return {"pluginType": "mail", "fieldName": name, "value": value}

        ann = data("POST", "recipient", {"firstName": "Ann", "lastName": HOSTILE, "fields": [field("to", "a@b")]})
        call("POST", "recipient", {"firstName": "Ann", "lastName": HOSTILE})
        call("POST", "recipient", {"firstName": "Bob"})
        call("PUT", f"recipient/{ann['id']}", {**ann, "fields": [field("cc", "c@d"), field("to", "")]})
        recording.calls("GET", ["recipient", f"recipient/{ann['id']}", "recipient/field", "recipient/field/cc",
                                "recipient/999"])
        call("DELETE", f"recipient/{ann['id']}")
        call("DELETE", "recipient")

    with recording.step("settings"):
        settings = quiet(server, "GET", "configuration/server")
        location = {"latitude": 48.85, "longitude": 2.35, "altitude": 35, "timezone": "Europe/Paris",
                    "status": "userDefined"}
        call("PUT", "configuration/server", {**settings, "location": location})
        call("GET", "configuration/server")
        call("PUT", "configuration/server", "{")
        call("PUT", "configuration/server/reset")
        call("PUT", "configuration/external/webClient", {"theme": HOSTILE, "columns": [1, 2]})
        recording.calls("GET", ["configuration/external/webClient", "configuration/external/none"])

    with recording.step("events"):
        call("POST", "EventLogger", {"code": "Info", "who": "transcript", "what": HOSTILE})
        call("POST", "EventLogger", {"code": "Nonsense"})
        last = quiet(server, "GET", "EventLogger/last")["id"]
        recording.calls("GET", ["EventLogger/last", f"EventLogger/from/{last - 2}", "EventLogger/limit/0/3",
                                "EventLogger/limit/x/1", "pluginEventLogger/thermostat/1.0.0/any",
                                "pluginEventLogger/thermostat/1.0.0/20000101T000000/any"])

    with recording.step("backups and exports"):
        if run_task(recording, "maintenance/backup"):
            backups = data("GET", "maintenance/backup")["backups"]
            call("GET", None, path="/backups/" + backups[0]["url"], content=False)
            call("DELETE", "maintenance/backup/" + Path(backups[0]["path"]).name)
        call("GET", "maintenance/backup")
        call("DELETE", "maintenance/backup/..%2Fvirelo.ini")
        run_task(recording, f"maintenance/startExportData/{temperature}")
        call("GET", "maintenance/exportData")
        run_task(recording, "maintenance/startExportData/999")
        run_task(recording, "maintenance/packlogs")
        call("DELETE", "maintenance/logs")
        call("DELETE", "maintenance/backup")

    with recording.step("blacklists"):
        call("PUT", f"device/keyword/{lamp.keyword}/blacklist", {"blacklist": True})
        call("POST", f"device/keyword/{lamp.keyword}/command", "0")
        call("PUT", f"device/keyword/{lamp.keyword}/blacklist", {"blacklist": False})
        call("PUT", f"device/keyword/{lamp.keyword}/blacklist", {})
        call("DELETE", f"device/{text.id}/blacklist")
        call("POST", f"device/keyword/{text.keyword}/command", "hidden")
        call("POST", "device/matchkeywordcriteria", {"expectedCapacity": ["text"]})
        call("PUT", f"device/{text.id}/restore")
        call("DELETE", "device/999/blacklist")
        call("PUT", "device/999/restore")

    with recording.step("merge"):
        source, source_device, source_keywords = thermostat(recording, "Source", "renumbered", temperature=7)
        call("POST", f"device/keyword/{source_keywords['heating']}/command", "1")
        told(server, source_keywords["received"], "command renumbered.heating=1")
        pairs = [{"from": source_keywords[name], "to": kitchen_keywords[name]} for name in source_keywords]
        call("PUT", "device/merge", {"sourceDeviceId": source_device, "targetDeviceId": kitchen_device,
                                     "keywordCorrespondences": pairs})
        call("PUT", "device/merge", {"sourceDeviceId": lamp.id, "targetDeviceId": lamp.id,
                                     "keywordCorrespondences": []})
        call("PUT", "device/merge", {"sourceDeviceId": lamp.id, "targetDeviceId": text.id})
        recording.calls("GET", [f"device/{kitchen_device}", f"acquisition/keyword/{temperature}",
                                f"acquisition/keyword/{kitchen_keywords['heating']}", f"plugin/{source}/devices"])

    with recording.step("stops and removals"):
        call("PUT", f"plugin/{hall}/stop")
        eventually(lambda: not quiet(server, "GET", f"plugin/{hall}/instanceRunning")["isRunning"])
        recording.calls("GET", [f"plugin/{hall}/state", f"plugin/{hall}/instanceRunning"])
        call("POST", f"device/keyword/{hall_keywords['setpoint']}/command", "1")
        reported = len(history(server, hall_keywords["temperature"]))
        call("PUT", f"plugin/{hall}/start")
        eventually(lambda: len(history(server, hall_keywords["temperature"])) > reported)  # it reports at its start
        call("DELETE", f"device/{lamp.id}/removeDevice")
        call("DELETE", f"plugin/{source}")
        call("DELETE", "plugin/999")
        call("DELETE", "plugin/1")
        call("GET", "plugin/instance")
        call("DELETE", route)

    with recording.step("websocket refusals"):
        for sent in ("not json", json.dumps({"type": "AcquisitionFilter", "data": "x"}),
                     json.dumps({"type": "Unknown"}), "{" + " " * 3000 + "}", b"\x00"):
            client = server.websocket()
            client.send(sent)
            with contextlib.suppress(Exception):
                client.wait_closed()
            recording.steps[-1]["rest"].append({"websocket sent": mask(repr(sent)[:40], recording.root),
                                                "close code": client.connection.close_code})
        client = server.websocket()
        client.send({"type": "IsAlive"})
        recording.steps[-1]["rest"].append({"websocket sent": "IsAlive", "answer": client.wait_for("IsAlive")})
        client.close()

    with recording.step("stop"):
        recording.listener.close()
        recording.listener = None
        server.stop()


def sqlite_rows(file):
    with contextlib.closing(sqlite3.connect(f"file:{file}?mode=ro", uri=True)) as database:
        tables = [name for (name,) in database.execute(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name")]
        return {table: [list(row) for row in database.execute(f'SELECT * FROM "{table}"')] for table in tables}


def postgresql_rows(cluster):
    # The witnesses of commits are keyed by numbers drawn at random.
    tables = [name for (name,) in cluster.query(
        "SELECT table_name FROM information_schema.tables WHERE table_schema = 'public' "
        "AND table_name <> 'commitwitness' ORDER BY table_name")]
    return {table: cluster.query(f'SELECT * FROM "{table}"') for table in tables}


# The events' ids follow the order in which their writers commit, which is not fixed between threads.
RACING_IDS = {"eventlogger", "plugineventlogger"}


def stored_rows(rows, root):
    """Each table's rows, masked and in a fixed order; blobs as their length."""
    def plain(table, index, cell):
        if index == 0 and table.lower() in RACING_IDS:
            return "<id>"
        return f"<{len(cell)} bytes>" if isinstance(cell, bytes) else cell

    return {table: sorted((mask([plain(table, index, cell) for index, cell in enumerate(row)], root) for row in contents),
                          key=lambda row: json.dumps(row, default=str))
            for table, contents in rows.items()}


def quietly(function):
    """Runs it without the server's console, which the harness prints as it closes."""
    with contextlib.redirect_stdout(io.StringIO()):
        function()


def record(build, output, engine):
    os.environ["VIRELO_BUILD"] = str(Path(build).resolve())
    from harness import Server
    from postgresql import Cluster

    root = Path(tempfile.mkdtemp(prefix="virelo-transcript-"))
    server = None
    try:
        with contextlib.ExitStack() as stack:
            cluster = stack.enter_context(Cluster.running()) if engine == "postgresql" else None
            server = Server(root)
            stack.callback(quietly, server.close)
            if cluster:
                server.settings.update(cluster.settings())
            server.install("plugins", "scriptInterpreters", "www").start()
            recording = Recording(server, root)
            started = time.monotonic()
            run_script(recording)
            rows = postgresql_rows(cluster) if cluster else sqlite_rows(server.folder / "virelo.db3")
            transcript = {"engine": engine, "steps": recording.steps, "tables": stored_rows(rows, root)}
            Path(output).write_text(json.dumps(transcript, indent=1, ensure_ascii=False, default=str) + "\n")
            print(f"{output}: {len(recording.steps)} steps in {time.monotonic() - started:.0f} s")
    finally:
        shutil.rmtree(root, ignore_errors=True)


def lines_of(value):
    return json.dumps(value, indent=1, ensure_ascii=False, sort_keys=True, default=str).splitlines()


def diff(before_file, after_file):
    """Prints what differs, part by part. True when nothing does."""
    before, after = (json.loads(Path(name).read_text()) for name in (before_file, after_file))
    parts = {}
    for name, transcript in (("before", before), ("after", after)):
        parts[name] = {"engine": transcript["engine"],
                       **{f"step {step['step']}": step for step in transcript["steps"]},
                       **{f"table {table}": rows for table, rows in transcript["tables"].items()}}
    differing = 0
    for part in dict.fromkeys([*parts["before"], *parts["after"]]):
        old, new = (lines_of(parts[name].get(part)) for name in ("before", "after"))
        if old != new:
            differing += 1
            print(f"=== {part}")
            changes = list(difflib.unified_diff(old, new, before_file, after_file, n=3, lineterm=""))
            sys.stdout.writelines(line + "\n" for line in changes[2:])
    print(f"{differing} of {len(parts['after'])} parts differ" if differing else "the transcripts are the same")
    return differing == 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    verbs = parser.add_subparsers(dest="verb", required=True)
    recorder = verbs.add_parser("record")
    recorder.add_argument("build")
    recorder.add_argument("file")
    recorder.add_argument("--engine", choices=["sqlite", "postgresql"], default="sqlite")
    comparer = verbs.add_parser("diff")
    comparer.add_argument("before")
    comparer.add_argument("after")
    arguments = parser.parse_args()
    if arguments.verb == "record":
        record(arguments.build, arguments.file, arguments.engine)
        return 0
    return 0 if diff(arguments.before, arguments.after) else 1


if __name__ == "__main__":
    sys.exit(main())
