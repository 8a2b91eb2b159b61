"""Devices and their keywords."""

import contextlib
import sqlite3
from urllib.parse import quote

import pytest

from house import (HOSTILE, Thermostat, VirtualDevice, command, contents, history, keyword_ids, last_value, open_file,
                   stored, system_instance)


@pytest.fixture
def server(installation):
    installation.install("plugins").start()
    system_instance(installation)
    return installation


def ids(records):
    return sorted(record["id"] for record in records)


def merge(source, target, *pairs):
    return {"sourceDeviceId": source, "targetDeviceId": target,
            "keywordCorrespondences": [{"from": old, "to": new} for old, new in pairs]}


def test_rows_of_another_writer_are_answered_in_utf8_and_listed_with_their_dates_as_stored(server):
    switch = VirtualDevice(server, "switch")
    server.stop()
    with open_file(server) as file:
        file.execute("UPDATE Device SET friendlyName = CAST(x'62616400ff' AS TEXT) WHERE id = ?", (switch.id,))
        file.execute("UPDATE Keyword SET friendlyName = CAST(x'c3' AS TEXT), lastAcquisitionDate = '2021-01-01 10:00:00'"
                     " WHERE id = ?", (switch.keyword,))
    server.start()

    for route in "device", f"device/{switch.id}", "device/keyword", f"device/keyword/{switch.keyword}":
        server.request("GET", f"/rest/{route}").content.decode()  # UTF-8, or it raises
    assert server.get(f"device/{switch.id}")["friendlyName"] == "bad??"
    keyword = server.get(f"device/keyword/{switch.keyword}")
    assert (keyword["friendlyName"], keyword["lastAcquisitionDate"]) == ("?", "2021-01-01 10:00:00")
    assert keyword in server.get("device/keyword")["keywords"]
    assert keyword in server.get(f"device/{switch.id}/keyword")["keyword"]
    for labels in ["lastValueDate"], ["lastValueDate", "friendlyName"]:
        info = server.put("acquisition/keyword/info", {"keywords": [switch.keyword], "info": labels})
        assert info[str(switch.keyword)]["lastValueDate"] == "2021-01-01 10:00:00", labels


def test_devices_and_keywords_are_listed_and_read(server):
    thermostat = Thermostat(server)

    device = server.get(f"device/{thermostat.device}")
    assert device == {"id": thermostat.device, "pluginId": thermostat.instance, "name": "thermostat",
                      "friendlyName": "thermostat", "model": "Imaginary thermostat", "details": {}, "configuration": {},
                      "type": "thermostat", "blacklist": False}
    assert device in server.get("device")["device"]

    keyword = server.get(f"device/keyword/{thermostat.temperature}")
    assert keyword.items() >= {"deviceId": thermostat.device, "name": "temperature", "accessMode": "Get",
                               "type": "Numeric", "lastAcquisitionValue": "20.5"}.items()
    assert keyword in server.get("device/keyword")["keywords"]
    assert server.get(f"device/{thermostat.device}/get/temperature") == {"keyword": [keyword]}

    values = server.post("device/keywordslastvalue", {"keywordIds": [thermostat.temperature, thermostat.heating, 999]})
    assert values == {str(thermostat.temperature): "20.5", str(thermostat.heating): ""}
    assert server.post("device/keywordslastvalue", {"keywordIds": []}) == {}


def test_searches_find_what_suits_a_widget(server):
    thermostat, text = Thermostat(server), VirtualDevice(server, "text")
    hidden = VirtualDevice(server, "text")
    server.delete(f"device/{hidden.id}/blacklist")

    def found(route):
        return ids(server.get(f"device/{route}")["device"])

    assert found("MATCHCAPACITY/get/text") == found("matchcapacitytype/Get/string") == [thermostat.device, text.id]
    assert found("matchcapacity/GetSet/text") == found("matchcapacitytype/GetSet/String") == [text.id]
    assert found("matchcapacity/Get/%25") == found("matchcapacity/Get/" + quote("' OR ''='")) == []
    assert {thermostat.device, text.id} < set(found("matchkeywordaccess/GetSet")) < set(found("matchkeywordaccess/Get"))
    assert found("matchkeywordhistorydepth/Default") == found("matchkeywordaccess/Get")
    assert found("matchkeywordhistorydepth/NoHistory") == []

    def matching(**criteria):
        data = server.post("device/matchkeywordcriteria", criteria)
        return ids(data["devices"]), ids(data["keywords"])

    assert matching(expectedKeywordType=["String", "bool"], expectedKeywordAccess=["GetSet"]) == (
        [thermostat.device, text.id], [thermostat.heating, text.keyword])
    assert matching(expectedCapacity=["text", HOSTILE], expectedKeywordHistoryDepth=["Default"]) == (
        [thermostat.device, text.id], [thermostat.received, text.keyword])
    assert matching(expectedCapacity=["rain"]) == ([], [])
    assert matching()[0] == found("matchkeywordaccess/Get")


def test_a_search_reads_while_another_writes(server):
    text = VirtualDevice(server, "text")
    with contextlib.closing(sqlite3.connect(server.folder / "virelo.db3", isolation_level=None, timeout=0)) as other:
        other.execute("BEGIN IMMEDIATE")
        found = server.post("device/matchkeywordcriteria", {"expectedCapacity": ["text"]})
        other.execute("ROLLBACK")
    assert ids(found["devices"]) == [text.id]


def test_a_configuration_is_stored_only_if_the_plugin_can_be_told(server):
    thermostat = Thermostat(server)
    route = f"device/{thermostat.device}/configuration"
    assert server.get(f"{route}Schema") == {"room": {"type": "string"}}

    settings = {"friendlyName": HOSTILE, "model": "T2", "configuration": {"room": "hall"}}
    device = server.put(route, {**settings, "name": "ignored"})
    assert device.items() >= {**settings, "name": "thermostat"}.items()
    thermostat.wait_until_told('configuration of thermostat {"room":"hall"}')

    thermostat.stop()
    stopped = f"Plugin instance #{thermostat.instance} is not running"
    assert server.failure("PUT", route, {"friendlyName": "a", "model": "b", "configuration": {"c": 1}}) == stopped
    assert stopped in server.failure("GET", f"{route}Schema")
    assert server.put(route, {"model": ""}) == {**device, "model": ""}


def test_a_device_is_blacklisted_restored_and_removed(server):
    lamp = VirtualDevice(server, "switch")
    client = server.websocket()

    server.delete(f"device/{lamp.id}/removedevice")
    assert client.wait_for("DeviceBlackListed")["data"]["device"]["id"] == lamp.id
    assert server.get(f"device/keyword/{lamp.keyword}")["blacklist"] is True
    assert history(server, lamp.keyword) == []
    assert server.failure("POST", f"device/keyword/{lamp.keyword}/command", "1") == (
        "invalid parameter. Can not retrieve keyword in database")

    assert server.put(f"device/{lamp.id}/restore")["blacklist"] is False
    command(server, lamp.keyword, "1")
    assert history(server, lamp.keyword) == ["1"]

    server.delete(f"device/{lamp.id}/removeDevice")
    assert client.wait_for("KeywordDeleted")["data"]["keyword"]["id"] == lamp.keyword
    assert client.wait_for("DeviceDeleted")["data"]["device"]["id"] == lamp.id
    assert lamp.id not in ids(server.get("device")["device"])
    assert history(server, lamp.keyword) == []


def test_the_plugin_hears_of_a_removed_device(server):
    thermostat = Thermostat(server)
    valve = server.post(f"plugin/{thermostat.instance}/createDevice", {"name": "a", "type": "b", "configuration": {}})
    server.delete(f"device/{valve['id']}/removeDevice")
    thermostat.wait_until_told("removal of manuallyCreatedDevice_1 {}")


def test_a_keyword_is_renamed_and_blacklisted(server):
    lamp = VirtualDevice(server, "switch")
    route = f"device/keyword/{lamp.keyword}"

    renamed = server.put(route, {"friendlyName": HOSTILE, "name": "ignored"})
    assert (renamed["friendlyName"], renamed["name"]) == (HOSTILE, "state")

    assert server.put(f"{route}/blacklist", {"blacklist": True})["blacklist"] is True
    command(server, lamp.keyword, "1")
    assert server.put(f"{route}/blacklist", {"blacklist": False})["blacklist"] is False
    assert history(server, lamp.keyword) == []

    assert server.put(f"{route}/blacklist", {"blacklist": "TRUE"})["blacklist"] is True
    for bad in ["str", "", 2, 0.5]:
        assert server.failure("PUT", f"{route}/blacklist", {"blacklist": bad}) == \
            "invalid request content. keyword blacklist must be true or false", bad
    assert server.get(route)["blacklist"] is True


def test_a_command_is_stored_as_it_was_sent(server):
    note = VirtualDevice(server, "text")
    texts = [HOSTILE, "{not json", " two\nlines ", ""]
    for text in texts:
        command(server, note.keyword, text)
    assert history(server, note.keyword) == ["", *texts]


def test_large_texts_leave_only_a_little_of_themselves_in_the_logs(server):
    note = VirtualDevice(server, "text")
    logs = server.folder / "logs"
    large = "q" * 1_000_000

    def logged():
        return sum(file.stat().st_size for file in logs.rglob("*") if file.is_file())

    before = logged()
    for round_ in range(20):
        command(server, note.keyword, f"{round_:02}" * 500_000)
    for method, route, body in (("PUT", "acquisition/keyword/info", {"keywords": [note.keyword], "info": [large]}),
                                ("POST", "device/matchkeywordcriteria", {"expectedKeywordType": [large]}),
                                ("POST", "plugin", {"displayName": large[:500_000], "type": large[:500_000]})):
        server.rest(method, route, body)
    assert last_value(server, note.keyword) == "19" * 500_000
    assert logged() - before < 100 * 1024


def test_only_devices_with_like_keywords_are_offered_for_a_merge(server):
    old, new = (VirtualDevice(server, "count", measureType="Cumulative") for _ in range(2))
    VirtualDevice(server, "count", measureType="Increment")
    lamp = VirtualDevice(server, "switch")
    VirtualDevice(server, "dimmable")

    assert server.get(f"device/{old.id}/compatibleForMergeDevice") == {
        "compatibleDevices": [server.get(f"device/{new.id}")],
        "commonKeywordsByDevice": {str(new.id): [{"from": server.get(f"device/keyword/{old.keyword}"),
                                                  "to": server.get(f"device/keyword/{new.keyword}")}]}}
    assert server.get(f"device/{lamp.id}/compatibleForMergeDevice") == {"compatibleDevices": [],
                                                                        "commonKeywordsByDevice": {}}


def test_a_merge_joins_the_histories_and_keeps_the_later_last_value(server):
    source, target = Thermostat(server, "source", device="renumbered", temperature="1"), Thermostat(server, "target")
    command(server, source.heating, "1")  # the target never has this value, and the source never a setpoint
    command(server, target.setpoint, "22")
    target.wait_until_told("command thermostat.setpoint=22")
    command(server, source.heating, "0")
    source.wait_until_told("command renumbered.heating=0")

    old, new = keyword_ids(server, source.device), keyword_ids(server, target.device)
    server.put("device/merge", merge(source.device, target.device, *((old[name], new[name]) for name in old)))

    assert source.device not in ids(server.get("device")["device"])
    assert server.get(f"device/{target.device}")["name"] == "renumbered"
    assert history(server, target.temperature) == ["1", "20.5", "22"]
    assert {name: last_value(server, keyword) for name, keyword in new.items()} == {
        "temperature": "22", "setpoint": "22", "heating": "0", "received": "command renumbered.heating=0"}


def test_a_merge_removes_the_history_that_no_correspondence_moves(server):
    source, target = Thermostat(server, "source", device="renumbered"), Thermostat(server, "target")
    old, new = keyword_ids(server, source.device), keyword_ids(server, target.device)

    def rows_of(keyword):
        return [stored(server, f"SELECT count(*) FROM {table} WHERE keywordId = ?", keyword)[0][0]
                for table in ("Acquisition", "AcquisitionSummary")]

    stored(server, "INSERT INTO AcquisitionSummary VALUES ('Hour', '20240101T100000', ?, 1, 1, 1, 1)", old["temperature"])
    assert all(rows_of(old["temperature"]))
    server.put("device/merge", merge(source.device, target.device, (old["received"], new["received"])))

    assert [rows_of(keyword) for keyword in old.values()] == [[0, 0]] * len(old)
    assert history(server, target.temperature) == ["20.5"]


def test_a_request_that_fails_changes_nothing(server):
    thermostat, lamp, other = Thermostat(server), VirtualDevice(server, "switch"), VirtualDevice(server, "switch")
    stopped = Thermostat(server, "stopped")
    stopped.stop_and_wait()
    keyword, good_pair = f"keyword/{lamp.keyword}", (lamp.keyword, other.keyword)
    changes = {"friendlyName": "a", "blacklist": True}
    before = contents(server)

    for method, path, body, message in [
        *[(method, path, "{", "Error parsing JSON")
          for method, path in [("POST", "matchkeywordcriteria"), ("POST", "keywordslastvalue"), ("PUT", "merge"),
                               ("PUT", f"{lamp.id}/configuration"), ("PUT", keyword), ("PUT", f"{keyword}/blacklist")]],
        *[(method, path.format(word), changes, message)
          for word, message in [("1x", "bad lexical cast"), (quote("1 OR 1=1"), "bad lexical cast"), (999, "")]
          for method, path in [("GET", "{}"), ("GET", "{}/keyword"), ("GET", "{}/configurationSchema"),
                               ("GET", "{}/compatibleForMergeDevice"), ("GET", "keyword/{}"), ("PUT", "{}/restore"),
                               ("PUT", "{}/configuration"), ("PUT", "keyword/{}"), ("PUT", "keyword/{}/blacklist"),
                               ("POST", "keyword/{}/command"), ("DELETE", "{}/removeDevice"), ("DELETE", "{}/x")]],
        *[("GET", path, None, "Invalid enum string value. Value =  Set")
          for path in ("matchcapacity/Set/text", "matchcapacitytype/Get/Set", "matchkeywordaccess/Set",
                       "matchkeywordhistorydepth/Set", f"{lamp.id}/Set/switch")],
        ("POST", "matchkeywordcriteria", {"expectedKeywordType": ["Set"]}, "Invalid enum string value"),
        ("POST", "matchkeywordcriteria", {"expectedCapacity": "text"}, "expectedCapacity is not an array"),
        ("POST", "keywordslastvalue", {"keywordIds": ["1) OR (1"]}, "bad lexical cast"),
        ("POST", "keywordslastvalue", {}, "keywordIds : is not found"),
        ("PUT", "999/configuration", changes, "The device does not exists"),
        ("PUT", f"{lamp.id}/configuration", {"friendlyName": "a", "model": []}, "not a valid type"),
        ("PUT", keyword, {"name": "a"}, "could not retrieve keyword friendlyName"),
        ("PUT", "keyword/999", changes, "Can not find keyword"),
        ("PUT", f"{keyword}/blacklist", {}, "could not retrieve keyword blacklist"),
        ("POST", f"keyword/{thermostat.temperature}/command", "1", f"Keyword {thermostat.temperature} is not writable"),
        ("POST", f"keyword/{stopped.setpoint}/command", "1", "is not running"),
        *[("POST", f"{keyword}/command", text, "not UTF-8") for text in (b"\xff", b"a\xc3", b"\xed\xb0\x80")],
        ("PUT", keyword, '{"friendlyName": "été"}'.encode("latin-1"), "not UTF-8"),
        ("GET", "matchkeywordaccess/%E9", None, "not UTF-8"),
        ("PUT", "merge", merge(lamp.id, lamp.id), "a device can not be merged with itself"),
        ("PUT", "merge", merge(lamp.id, other.id, (other.keyword, other.keyword)), "can not be merged with itself"),
        ("PUT", "merge", merge(lamp.id, other.id, good_pair, (other.keyword, lamp.keyword)), "is not a keyword of"),
        ("PUT", "merge", merge(lamp.id, other.id, (999, other.keyword)), "999"),
        ("PUT", "merge", merge(999, other.id, good_pair), "Cannot retrieve Device Id=999 in database"),
        ("PUT", "merge", merge(lamp.id, 999), ""),
        ("PUT", "merge", {"sourceDeviceId": lamp.id, "targetDeviceId": other.id}, "keywordCorrespondences"),
    ]:
        assert message in server.failure(method, f"device/{path}", body), f"{method} {path} {body}"

    assert contents(server) == before
