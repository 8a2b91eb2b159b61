"""From a plugin to the web client and back: a value, its frame, its history, its summaries, and a command."""

from datetime import datetime, timezone

from harness import eventually
from house import Thermostat, VirtualDevice, command, history


def zone(hour, start):
    """The TZ in which, at `start`, this hour of that UTC day has just begun. 24 is the following midnight."""
    minutes = (start.hour - hour) * 60 + start.minute
    return f"ZZZ{'-' if minutes < 0 else '+'}{abs(minutes) // 60}:{abs(minutes) % 60:02}"


def next_value(client, keyword):
    return client.wait_for("AcquisitionUpdate", lambda frame: frame["data"]["keywordId"] == keyword)["data"]


def travel_the_main_road(server):
    start = datetime.now(timezone.utc)
    server.environment["TZ"] = zone(12, start)
    client = server.install("plugins").start().websocket()

    thermostat = Thermostat(server, auto_start=False, temperature="18")
    route = f"acquisition/keyword/{thermostat.temperature}"
    client.wait_for("DeviceNew", lambda frame: frame["data"]["device"]["id"] == thermostat.device)
    first = next_value(client, thermostat.temperature)
    assert server.get(route)["data"] == [{"date": first["date"], "key": "18"}]

    command(server, thermostat.setpoint, "21")
    assert next_value(client, thermostat.temperature)["value"] == "21"
    assert history(server, thermostat.setpoint) == ["21"]

    lamp = VirtualDevice(server, "switch")
    command(server, lamp.keyword, "1")
    assert [next_value(client, lamp.keyword)["value"] for _ in range(2)] == ["0", "1"]

    # Started again after midnight, the server sums up the hour and the day whose end it has missed.
    server.environment["TZ"] = zone(24, start)
    server.restart()
    statistics = {"avg": 19.5, "min": 18, "max": 21}
    assert eventually(lambda: server.get(f"{route}/day")["data"]) == [{**statistics, "date": f"{start:%Y%m%d}T000000"}]
    assert server.get(f"{route}/hour")["data"] == [{**statistics, "date": f"{start:%Y%m%d}T120000"}]
    assert history(server, thermostat.temperature) == ["18", "21"]


def test_on_each_engine(database_settings, installation):
    installation.settings.update(database_settings)
    travel_the_main_road(installation)


def test_over_https_with_the_login_on(installation):
    installation.use_https().start().require_login().stop()
    travel_the_main_road(installation)
    assert installation.request("GET", "/rest/device", headers={"Authorization": "Basic YTpi"}).status == 401
