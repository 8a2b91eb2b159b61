"""Last values, descriptions, histories and summaries of keywords."""

import contextlib
import datetime
import sqlite3
from urllib.parse import quote

from house import HOSTILE, VirtualDevice, command, history, system_instance


def insert(server, table, columns, rows):
    """Gives the server a past, with a keyword of each id that the rows name: values of no keyword are those of a
    removal that a stop cut short, and the next start removes them."""
    server.stop()
    keyword = columns.split(", ").index("keywordId")
    with contextlib.closing(sqlite3.connect(server.folder / "virelo.db3")) as database, database:
        database.executemany(
            "INSERT OR IGNORE INTO Keyword (id, deviceId, capacityName, accessMode, name, type, measure) "
            "VALUES (?, 1, 'temperature', 'Get', ?, 'Numeric', 'Absolute')",
            [(id, f"past {id}") for id in sorted({row[keyword] for row in rows})])
        database.executemany(f"INSERT INTO {table} ({columns}) VALUES ({','.join('?' * len(rows[0]))})", rows)
    server.start()


def test_last_values_come_in_the_order_asked(server):
    lamp, note = VirtualDevice(server, "switch"), VirtualDevice(server, "text")
    command(server, note.keyword, HOSTILE)

    assert server.get(f"acquisition/keyword/{note.keyword}/lastdata") == {"lastValue": HOSTILE}
    values = server.put("acquisition/keyword/lastdata", {"keywords": [note.keyword, 0, lamp.keyword, note.keyword]})
    assert list(values.items()) == [(str(note.keyword), {"lastValue": HOSTILE}), ("0", {"lastValue": ""}),
                                    (str(lamp.keyword), {"lastValue": "0"})]


def test_a_keyword_tells_what_is_asked_of_it_as_far_as_it_can(server):
    dimmer = VirtualDevice(server, "dimmable")
    info = {"exist": True, "lastValue": "0", "friendlyName": "state", "deviceId": dimmer.id,
            "lastValueDate": server.get(f"acquisition/keyword/{dimmer.keyword}")["data"][0]["date"],
            "pluginId": system_instance(server), "capacity": "dimmable", "accessMode": "GetSet", "dataType": "Numeric",
            "unit": "data.units.percent", "typeInfo": {"min": 0, "max": 100, "step": 1}, "measure": "Absolute",
            "details": {}}
    route, name = f"acquisition/keyword/{dimmer.keyword}/info", str(dimmer.keyword)

    assert server.put(route, {"info": ["colour", *info]}) == {name: info}
    assert server.put(route, {}) == {name: {}}

    answer = server.put("acquisition/keyword/info", {"keywords": [999, dimmer.keyword, 999], "info": list(info)})
    assert list(answer.items()) == [(name, info), ("999", {"exist": False, "lastValue": "", "lastValueDate": ""})]

    server.delete(f"device/{dimmer.id}/blacklist")
    assert server.put(route, {"info": ["pluginId", "exist"]}) == {name: {"exist": True}}


def test_a_history_is_read_between_two_dates(installation):
    installation.settings["server.acquisitionLifetime"] = 0
    server = installation.start()
    insert(server, "Acquisition", "date, keywordId, value",
           [("20200102T000000.500000", 77, HOSTILE), ("20200101T000000", 77, "a"), ("20200102T000000", 77, "b"),
            ("20200102T000000", 78, "another's")])

    assert server.get("acquisition/keyword/77/20200102T000000.25") == {
        "data": [{"date": "20200102T000000.500000", "key": HOSTILE}]}
    assert history(server, 77) == ["a", "b", HOSTILE]
    assert history(server, 77, "/20200101T000000/20200102T000000") == ["a", "b"]
    assert history(server, 77, "/20200103T000000") == []


def test_a_long_history_is_its_rows_in_order_across_pages_days_and_years(installation):
    """Many pages, each cut into many pieces of the answer; another keyword's values at the same dates."""
    installation.settings["server.acquisitionLifetime"] = 0
    server = installation.start()
    start = datetime.datetime(2020, 12, 31, 22)
    dates = [(start + datetime.timedelta(seconds=second)).strftime("%Y%m%dT%H%M%S") for second in range(40_000)]
    dates[12_345] += ".250000"
    rows = [(date, 77, f"{index % 97}.5") for index, date in enumerate(dates)]
    insert(server, "Acquisition", "date, keywordId, value", rows + [(date, 78, "x") for date in dates[::7]])

    assert server.get("acquisition/keyword/77")["data"] == [{"date": date, "key": value} for date, _, value in rows]


def test_each_period_has_its_own_summaries(server):
    periods = ["Hour", "Day", "Month", "Year"]
    dates = ["20190101T000000", "20200101T000000", "20210101T000000"]
    insert(server, "AcquisitionSummary", "type, date, keywordId, avgValue, minValue, maxValue",
           [(period, date, 77, index + 0.5, -1, 9) for index, period in enumerate(periods) for date in dates])

    for index, period in enumerate(periods):
        rows = [{"avg": index + 0.5, "min": -1, "date": date, "max": 9} for date in dates]
        for bounds, expected in ("", rows), (f"/{dates[1]}", rows[1:]), (f"/{dates[0]}/{dates[1]}", rows[:2]):
            assert server.get(f"acquisition/keyword/77/{period.lower()}{bounds}") == {"data": expected}
    assert server.get("acquisition/keyword/78/hour") == {"data": []}


def test_bad_ids_dates_and_bodies_are_refused(server):
    for word in "abc", "2147483648", quote("1 OR 1=1"):
        for method, tail in ("GET", ""), ("GET", "/lastdata"), ("GET", "/day"), ("PUT", "/info"):
            assert "bad lexical cast" in server.failure(method, f"acquisition/keyword/{word}{tail}", {})

    for date in ("abc", "T", "20200101", "20200101T", "20200230T000000", "20200101T250000", "+infinity",
                 "2020-01-01T00:00:00", quote("20200101T000000' OR ''='")):
        for path in date, f"20200101T000000/{date}", f"hour/{date}", f"year/20200101T000000/{date}":
            assert server.failure("GET", f"acquisition/keyword/1/{path}").endswith(" : is not a date"), path
    assert server.failure("GET", "acquisition/keyword/21/20210301") == "Invalid parameter 20210301 : is not a date"

    for path in "lastdata", "info", "1/info":
        assert "Error parsing JSON" in server.failure("PUT", f"acquisition/keyword/{path}", "{")
        server.failure("PUT", f"acquisition/keyword/{path}", {"keywords": ["1) OR (1"], "info": [{}]})
    assert "keywords : is not found" in server.failure("PUT", "acquisition/keyword/lastdata", {})
    assert server.failure("PUT", "acquisition/keyword/info", {"keywords": 1}) == (
        "invalid parameter. Can not retrieve keywords in request content")
