"""The configuration, the two event logs, the tasks, and what the server tells of itself."""

import json
import re

from harness import eventually

DATE = re.compile(r"\d{8}T\d{6}(\.\d{6})?$")


def test_the_server_configuration_is_saved_and_reset(server):
    defaults = server.get("configuration/server")
    moved = {**defaults, "language": "fr", "location": {**defaults["location"], "latitude": 12.5}}
    server.put("configuration/server", moved)
    for bad in ["{", [], {**moved, "basicAuthentication": 7}]:
        server.failure("PUT", "configuration/server", bad)
    for place in [{"latitude": 91}, {"latitude": -90.5}, {"latitude": 1e300}, {"longitude": -1e300},
                  {"longitude": 180.01}]:
        assert "The location must have a latitude from -90 to 90 and a longitude from -180 to 180 degrees" == \
            server.failure("PUT", "configuration/server", {**moved, "location": {**moved["location"], **place}})

    stored = server.restart().get("configuration/server")
    assert (stored["language"], stored["location"]["latitude"]) == ("fr", 12.5)
    assert "language" not in server.put("configuration/server/reset")
    assert server.get("configuration/databaseVersion") == "5.1.0"


def test_external_sections_come_back_as_json_text(server):
    assert server.put("configuration/external/my%20panel", '{ "a": 1 }') == '{"a":1}'
    server.failure("PUT", "configuration/external/my%20panel", "no JSON")
    assert server.get("configuration/external/my%20panel") == '{"a":1}'
    assert server.failure("GET", "configuration/external/my%25") == "[Section = my%] not found."

    large = {"text": "x" * 300_000}
    assert json.loads(server.put("configuration/external/large", large)) == large


def test_system_events_are_added_and_paged_newest_first(server):
    def whats(route):
        return [event["what"] for event in server.get(route)["EventLogger"]]

    first = server.get("EventLogger/last")
    for what in "abc":
        server.post("EventLogger", {"code": "Updated", "what": what, "id": 1})
    assert server.failure("POST", "EventLogger", {}) == "The event code must be filled"
    server.failure("POST", "EventLogger", {"code": "Unheard"})
    server.failure("GET", "EventLogger/from/abc")

    assert first["code"] == "Started" and first in server.get("eventlogger")["EventLogger"]
    assert server.get("EventLogger/last")["what"] == "c"
    assert whats(f"EventLogger/from/{first['id']}") == ["c", "b", "a"]
    assert whats("EventLogger/limit/1/2") == ["b", "a"]
    assert whats("EventLogger/limit/0/0") == []


def test_plugin_events_are_listed_by_version_and_date(installation):
    server = installation.install("plugins").start()
    package = server.put("plugin", {"fields": ["type", "version"]})["plugins"][0]
    server.post("plugin", {"displayName": "one", "type": package["type"], "configuration": {}})

    def events(*words):
        route = "/".join(["pluginEventLogger", package["type"], *words, "unread"])
        return [event["eventType"] for event in server.get(route)["pluginEventLogger"]]

    eventually(lambda: events(package["version"]) == ["Info", "Load"])
    assert events(package["version"], "20200101T000000") == ["Info", "Load"]
    assert events(package["version"], "29990101T000000") == events("0.0.0-other") == []
    for date in "notadate", "20210301":
        assert server.failure("GET", f"pluginEventLogger/a/1.0.0/{date}/unread") == (
            f"Invalid parameter {date} : is not a date")


def test_tasks_are_listed_but_started_only_by_their_own_services(server):
    assert server.failure("POST", "task", {"type": "backup"}) == "Can't create a task using type: backup"
    assert server.get("task") == {"task": []}

    client = server.websocket()
    uuid = server.post("maintenance/packlogs")["taskId"]
    client.wait_for("TaskUpdateNotification", lambda frame: (frame["uuid"], frame["taskState"]) == (uuid, "Success"))

    run = server.get(f"task/{uuid}")
    assert list(run) == ["uuid", "name", "progression", "message", "status", "creationDate"]
    assert (run["status"], run["progression"]) == ("Success", 100) and DATE.match(run["creationDate"])
    assert server.get("task") == {"task": [run]}
    assert server.failure("GET", "task/unknown") == "Task not found"


def test_describes_itself(server):
    information = server.get("system/information")
    assert list(information) == ["runningPlatform", "virelo", "startupTime", "executablePath", "serverReady"]
    assert information["serverReady"] is True and DATE.match(information["startupTime"])
    assert DATE.match(server.get("system/currentTime")["now"])
    assert server.request("GET", "/").headers["Server"] == information["virelo"]["version"]

    server.settings["server.developerMode"] = "true"
    assert server.restart().get("system/information")["developerMode"] == "true"


def test_lists_the_capacities_of_virtual_devices(server):
    capacities = server.get("system/virtualDevicesSupportedCapacities")["capacities"]
    assert len(capacities) == 35
    assert capacities["temperature"] == {"name": "temperature", "unit": "data.units.degreesCelcius",
                                         "dataType": "Numeric"}
    assert {name: len(capacity["acceptedMeasureTypes"]) for name, capacity in capacities.items()
            if "acceptedMeasureTypes" in capacity} == {"count": 3, "energy": 3, "rain": 2}


def test_answers_the_binding_queries_of_configuration_forms(server):
    def binding(query):
        return server.get("system/binding/" + query)

    interfaces = binding("networkinterfaces")
    assert interfaces.pop("lo") == "lo (127.0.0.1)"
    assert binding("NetworkInterfacesWithoutLoopback") == interfaces
    assert all(path == "/dev/" + name for path, name in binding("SerialPorts").items())
    assert binding("supportedTimezones")["Europe/Paris"] == "Europe/Paris"
    assert [binding("platformIs" + name)["result"] for name in ["Linux", "Windows", "Mac"]] == [True, False, False]
    assert server.failure("GET", "system/binding/Other") == "unsupported binding query : Other"
