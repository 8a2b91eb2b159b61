"""Plugins, their instances, and the requests that a client sends to one."""

import json
import shutil
from concurrent.futures import ThreadPoolExecutor
from urllib.parse import quote

import pytest

from harness import eventually
from house import HOSTILE, Thermostat, VirtualDevice, contents, keyword_ids, open_file, stored, system_instance


@pytest.fixture
def server(installation):
    installation.install("plugins").start()
    system_instance(installation)
    return installation


def instances(server, route="plugin/instance"):
    return [instance["id"] for instance in server.get(route)["plugin"]]


def test_plugins_for_developers_are_described_only_to_them(installation):
    plugins = installation.install("plugins").folder / "plugins"
    package = json.loads((plugins / "thermostat" / "package.json").read_text())
    (plugins / "dev-probe").mkdir()
    shutil.copy(plugins / "thermostat" / "thermostat", plugins / "dev-probe" / "dev-probe")
    (plugins / "dev-probe" / "package.json").write_text(json.dumps({**package, "type": "dev-probe"}))
    server = installation.start()

    assert server.get("plugin") == {"plugins": ["dev-probe", "thermostat"]}
    assert server.get("plugin/withPackage")["plugins"][1] == {"type": "thermostat", "package": package}
    assert server.put("plugin", {}) == {"plugins": [package]}
    assert "colour : is not found" in server.failure("PUT", "plugin", {"fields": ["type", "colour"]})

    server.settings["server.developerMode"] = "true"
    described = server.restart().put("plugin", {"fields": ["type", "configurationSchema.temperature.defaultValue"]})
    assert described["plugins"] == [{"type": kind, "configurationSchema": {"temperature": {"defaultValue": "20.5"}}}
                                    for kind in ("dev-probe", "thermostat")]


def test_an_instance_is_created_updated_stopped_and_started(server):
    thermostat = Thermostat(server, HOSTILE, temperature="18")
    route = f"plugin/{thermostat.instance}"
    record = {"id": thermostat.instance, "displayName": HOSTILE, "type": "thermostat",
              "configuration": {"temperature": "18"}, "autoStart": True, "category": "User"}
    assert server.get(route) == record
    assert "thermostat v1.0.0 started" in server.get(f"{route}/log")["log"]
    assert server.get(f"{route}/state")["state"] == "Running"
    assert instances(server, "plugin/instance/handleManuallyDeviceCreation") == [thermostat.instance]

    changes = {"autoStart": False, "configuration": {"temperature": "19"}}
    assert server.put(route, {"id": thermostat.instance, **changes}) == {**record, **changes}
    thermostat.wait_until_told('configuration {"temperature":"19"}')

    thermostat.stop()
    thermostat.stop()
    assert server.get(f"{route}/instanceRunning") == {"isRunning": False}
    assert instances(server, "plugin/instance/handleManuallyDeviceCreation") == []
    states = {entry["instance"]["id"]: entry["state"]["state"]
              for entry in server.get("plugin/instanceWithState")["plugin"]}
    assert states == {system_instance(server): "Running", thermostat.instance: "Stopped"}

    server.put(f"{route}/start")
    server.put(f"{route}/start")
    assert server.get(f"{route}/instanceRunning") == {"isRunning": True}


def test_deleting_instances_takes_their_devices_and_spares_the_system(server):
    before = contents(server)
    first, second, third = (Thermostat(server, name) for name in "abc")
    system = system_instance(server)

    server.delete(f"plugin/{second.instance}")
    server.delete(f"plugin/{system}")
    assert sorted(instances(server)) == [system, first.instance, third.instance]
    assert server.get(f"plugin/{second.instance}/devices") == {"devices": []}
    assert stored(server, "SELECT count(*) FROM Acquisition WHERE keywordId = ?", second.temperature) == [(0,)]

    server.delete("plugin")
    assert contents(server) == before


def test_queries_reach_the_plugin_and_bring_back_its_answer(server):
    thermostat = Thermostat(server)
    route = f"plugin/{thermostat.instance}"

    assert server.get(f"{route}/binding/{quote(HOSTILE, safe='')}") == {"query": HOSTILE}
    assert server.failure("GET", f"{route}/binding/fail") == "refused"

    client = server.websocket()

    def outcome(query, body=None):
        task = server.post(f"{route}/{query}", body)["taskId"]
        end = client.wait_for("TaskUpdateNotification",
                              lambda frame: frame["uuid"] == task and frame["taskState"] != "Started")
        return end["taskState"], end["data"]

    assert outcome("extraQuery/pair") == ("Success", {"query": "pair", "device": "", "data": {}})
    assert outcome(f"deviceExtraQuery/{thermostat.device}/reset", {"hard": True}) == (
        "Success", {"query": "reset", "device": "thermostat", "data": {"hard": True}})
    assert outcome("extraQuery/fail") == ("Fail", {})

    thermostat.stop()
    for method, request in ("GET", "binding/ports"), ("POST", "extraQuery/pair"):
        assert f"Plugin instance #{thermostat.instance} is not running" in server.failure(method, f"{route}/{request}")


def test_a_device_added_by_hand_gets_the_next_number_and_its_keywords(server):
    thermostat = Thermostat(server, device="manuallyCreatedDevice_9")
    server.put(f"plugin/{thermostat.instance}",
               {"id": thermostat.instance, "configuration": {"device": "manuallyCreatedDevice_20b"}})
    eventually(lambda: thermostat.device_named("manuallyCreatedDevice_20b"))
    server.delete(f"device/{thermostat.device}/blacklist")

    device = server.post(f"plugin/{thermostat.instance}/createDevice",
                         {"name": HOSTILE, "type": "valve", "model": "V2", "configuration": {"room": "attic"}})

    assert device == {"id": device["id"], "pluginId": thermostat.instance, "name": "manuallyCreatedDevice_10",
                      "friendlyName": HOSTILE, "model": "V2", "details": {}, "configuration": {"room": "attic"},
                      "type": "valve", "blacklist": False}
    assert list(keyword_ids(server, device["id"])) == ["heating"]


def test_a_device_added_by_hand_passes_over_names_that_hold_no_number_and_repeats_none(server):
    thermostat = Thermostat(server)
    prefix = "manuallyCreatedDevice_"
    for names, expected in [
        (["", "x1", "-1", "+2", " 3"], "1"),
        (["4294967295"], "4294967296"),
        (["99999999999999999999999"], "4294967297"),
        (["18446744073709551615"], "2"),
    ]:
        with open_file(server) as file:
            file.executemany("INSERT INTO Device (pluginId, name, friendlyName) VALUES (?, ?, 'by hand')",
                             [(thermostat.instance, prefix + name) for name in names])
        device = server.post(f"plugin/{thermostat.instance}/createDevice",
                             {"name": "a", "type": "valve", "configuration": {}})
        assert device["name"] == prefix + expected, names


def test_devices_added_at_the_same_moment_all_get_a_name_of_their_own(server):
    with ThreadPoolExecutor(8) as pool:
        devices = list(pool.map(lambda _: VirtualDevice(server, "switch"), range(16)))

    names = {server.get(f"device/{device.id}")["name"] for device in devices}
    assert names == {f"manuallyCreatedDevice_{number}" for number in range(1, 17)}


def test_a_plugin_that_dies_over_a_request_fails_it_and_keeps_no_device(server):
    thermostat = Thermostat(server)
    route = f"plugin/{thermostat.instance}/createDevice"
    client = server.websocket()
    with ThreadPoolExecutor() as pool:
        creation = pool.submit(server.failure, "POST", route, {"name": "a", "type": "ignore", "configuration": {}})
        thermostat.wait_until_told("creation of manuallyCreatedDevice_1 ignore {}")
        thermostat.stop()
        assert creation.result() == "The plugin did not respond"

    assert thermostat.device_named("manuallyCreatedDevice_1") is None
    announced = client.wait_for("DeviceNew")["data"]["device"]["id"]
    assert client.wait_for("DeviceDeleted")["data"]["device"]["id"] == announced
    assert [keyword["name"] for keyword in server.get("device/keyword")["keywords"]].count("heating") == 1


def test_a_request_that_fails_changes_nothing(server):
    running, stopped = Thermostat(server, "running"), Thermostat(server, "stopped")
    stopped.stop_and_wait()
    route, system = f"plugin/{running.instance}", system_instance(server)
    device = {"name": "a", "type": "valve", "configuration": {}}
    before = contents(server)

    for method, path, body, message in [
        *[(method, path, "{", "Error parsing JSON")
          for method, path in [("PUT", "plugin"), ("POST", "plugin"), ("PUT", route), ("POST", f"{route}/createDevice"),
                               ("POST", f"{route}/extraQuery/pair")]],
        *[(method, f"plugin/{word}{tail}", device, "bad lexical cast")
          for word in ("1x", "4294967297", quote("1 OR 1=1"))
          for method, tail in [("GET", ""), ("GET", "/state"), ("GET", "/devices"), ("GET", "/log"), ("DELETE", ""),
                               ("GET", "/binding/a"), ("GET", "/instanceRunning"), ("PUT", "/start"), ("PUT", "/stop"),
                               ("POST", "/createDevice"), ("POST", "/extraQuery/a"),
                               ("POST", "/deviceExtraQuery/1/a")]],
        *[(method, f"plugin/999{tail}", {"id": 999, "displayName": "a"}, "Plugin Id 999 not found in database")
          for method, tail in [("GET", ""), ("GET", "/state"), ("PUT", ""), ("PUT", "/start"), ("PUT", "/stop")]],
        ("DELETE", "plugin/999", None, "Invalid parameter 999"),
        ("GET", "plugin/999/log", None, "Invalid parameter 999"),
        *[("POST", "plugin", {"displayName": "a", "type": kind}, "")
          for kind in ("missing", "", "../plugins/thermostat", "/bin", HOSTILE)],
        ("PUT", route, {"displayName": "a"}, "Update instance : instance ID was not provided"),
        ("PUT", route, {"id": running.instance, "displayName": "a", "autoStart": []}, "not a valid type"),
        ("POST", f"{route}/deviceExtraQuery/999/a", None, "Cannot retrieve Device Id=999 in database"),
        ("POST", f"{route}/createDevice", None, "invalid request content. Must not be empty"),
        ("POST", f"{route}/createDevice", {"name": "a", "type": "b"}, "must be a name, a type and a configuration"),
        ("POST", f"{route}/createDevice", {**device, "name": {}}, "not a valid type"),
        ("POST", f"{route}/createDevice", {**device, "type": "fail"}, "refused"),
        ("POST", f"plugin/{stopped.instance}/createDevice", device, "is not running"),
        ("POST", "plugin/999/createDevice", device, "is not running"),
        ("POST", f"plugin/{system}/createDevice", device, "Virtual device creation failed"),
        ("GET", f"plugin/{system}/binding/a", None, "The target did not answer the callback"),
    ]:
        assert message in server.failure(method, path, body), f"{method} {path} {body}"

    assert contents(server) == before
