"""What a user reads, over REST: a keyword's history of a value each second beside the bare library's same query, on
SQLite and on PostgreSQL; and the device list of a large house in instructions, and beside nginx's same body."""

import contextlib
import http.client
import json
import sqlite3
import statistics
import subprocess
import sys
import time
from pathlib import Path

from figure import BUILD, Figure
from server import installation

sys.path.append(str(Path(__file__).parents[1] / "tests" / "system"))
sys.path.append(str(Path(__file__).parents[1] / "tests" / "support" / "database"))

from house import VirtualDevice  # noqa: E402
from web import answer_to, instructions, nginx, under_callgrind  # noqa: E402
from postgresql import USER, Cluster  # noqa: E402

WEEK = 7 * 86400
DEVICES = 1000
TURNS = 5
# Spans of the week of values that starts on 2024-01-01, each the first and the last second that it includes.
SPANS = {"day": ("20240103T000000", "20240103T235959"), "week": ("20240101T000000", "20240107T235959")}
SQL = "SELECT date, value FROM Acquisition WHERE keywordId = {keyword} AND date >= '{start}' AND date <= '{end}' " \
      "ORDER BY date"


def timed_get(port, path):
    """The seconds that a GET takes until its whole body has come, and the body."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    with contextlib.closing(connection):
        start = time.perf_counter()
        connection.request("GET", path)
        response = connection.getresponse()
        body = response.read()
        elapsed = time.perf_counter() - start
    assert response.status == 200, f"{response.status} {body[:200]}"
    return elapsed, body


def fill_sqlite(server, keyword):
    with contextlib.closing(sqlite3.connect(server.folder / "virelo.db3", isolation_level=None, timeout=60)) as file:
        file.execute(f"""WITH RECURSIVE second(s) AS (SELECT 0 UNION ALL SELECT s + 1 FROM second WHERE s < {WEEK - 1})
                         INSERT INTO Acquisition SELECT strftime('%Y%m%dT%H%M%S', '2024-01-01', s || ' seconds'),
                         {keyword}, printf('%.1f', 18 + (s % 70) / 10.0) FROM second""")


def fill_postgresql(cluster, keyword):
    cluster.query(f"""INSERT INTO Acquisition
                      SELECT to_char(timestamp '2024-01-01' + s * interval '1 second', 'YYYYMMDD"T"HH24MISS'), {keyword},
                      to_char(18 + (s % 70) / 10.0, 'FM90.0') FROM generate_series(0, {WEEK - 1}) AS s""")
    cluster.query("VACUUM ANALYZE Acquisition")


def history(folder):
    """A day and a week of a value each second, each the answer of GET acquisition/keyword/{id}/{from}/{to} read whole
    by the client, beside the bare library's query of the same rows, in turns."""
    with Cluster.running() as cluster:
        for engine in ("SQLite", "PostgreSQL"):
            settings = cluster.settings() if engine == "PostgreSQL" else {}
            with installation(folder / engine) as server:
                server.settings.update(settings)
                server.start()
                keyword = VirtualDevice(server, "temperature").keyword
                if engine == "PostgreSQL":
                    fill_postgresql(cluster, keyword)
                    bare = ["postgresql", f"host=127.0.0.1 port={cluster.port} user={USER} dbname=virelo"]
                else:
                    fill_sqlite(server, keyword)
                    bare = ["sqlite", str(server.folder / "virelo.db3")]
                ours = {span: [] for span in SPANS}
                theirs = {span: [] for span in SPANS}
                for turn in range(TURNS):
                    for span, (start, end) in SPANS.items():
                        elapsed, body = timed_get(server.port, f"/rest/acquisition/keyword/{keyword}/{start}/{end}")
                        if turn == 0:
                            rows = len(json.loads(body)["data"]["data"])
                            assert rows == (86400 if span == "day" else WEEK), f"{span}: {rows} values"
                        ours[span].append(elapsed)
                        output = subprocess.check_output(
                            [BUILD / "bin" / "bareQuery", *bare, SQL.format(keyword=keyword, start=start, end=end),
                             "1"], text=True)
                        theirs[span].append(float(output.split()[0]))
            median = {span: statistics.median(ours[span]) * 1e3 for span in SPANS}
            for span in SPANS:
                yield Figure(f"a {span}'s history of a value each second over REST, {engine}", median[span], "ms",
                             f"bare {engine}, the same query", statistics.median(theirs[span]) * 1e3, at_most=1.5)
            yield Figure(f"a week's history beside a day's, {engine}", median["week"], "ms", "a day's", median["day"],
                         at_most=7.5)


def add_switches(server, count):
    """Copies of one virtual switch, each with its keyword, written while the server is stopped."""
    switch = VirtualDevice(server, "switch")
    server.stop()
    with contextlib.closing(sqlite3.connect(server.folder / "virelo.db3", isolation_level=None)) as file:
        for table, key in [("Device", "id"), ("Keyword", "deviceId")]:
            columns = [row[1] for row in file.execute(f"PRAGMA table_info({table})") if row[1] != "id"]
            copied = ", ".join(f"{column} || '-' || copy" if column == "name" else
                               "(SELECT max(id) FROM Device) - copy + 1" if table == "Keyword" and column == key else
                               column for column in columns)
            source = switch.id if table == "Device" else switch.keyword
            file.execute(f"""WITH RECURSIVE copies(copy) AS (SELECT {count - 1} UNION ALL SELECT copy - 1 FROM copies
                             WHERE copy > 1) INSERT INTO {table} ({", ".join(columns)}) SELECT {copied}
                             FROM {table}, copies WHERE id = {source} ORDER BY copy DESC""")


def device_list(folder):
    """GET /rest/device of 1,000 virtual switches: its instructions under callgrind, counted as the difference between
    two runs of reads, for each device; and its time beside nginx sending the same body, in turns."""
    with installation(folder / "server") as server:
        server.start()
        add_switches(server, DEVICES - 1)
        server.start()
        status, body = answer_to(server.port, "/rest/device")
        assert status == 200 and body.count(b'"pluginId"') >= DEVICES, body[:200]
        nginx_port = server.reserve_port()
        (folder / "nginx").mkdir()
        times = {"virelo": [], "nginx": []}
        with nginx(folder / "nginx", nginx_port, "/rest/device", body):
            for _ in range(TURNS * 4):
                for name, port in [("virelo", server.port), ("nginx", nginx_port)]:
                    elapsed, answer = timed_get(port, "/rest/device")
                    assert answer == body
                    times[name].append(elapsed)
        server.stop()
        server.executable = under_callgrind(folder, server.executable)
        server.start()

        def read():
            assert answer_to(server.port, "/rest/device")[1] == body

        read()  # what the first read does once, as its statement's preparing, is no read's own work
        ours = instructions(server.process, folder, read, counts=(2, 8)) / DEVICES
    yield Figure(f"instructions a device, GET /rest/device of {DEVICES:,}", ours, "", "budget", 10_000, at_most=1)
    yield Figure(f"GET /rest/device of {DEVICES:,} devices, {len(body) / 1e6:.2g} MB",
                 statistics.median(times["virelo"]) * 1e3, "ms", "nginx, one worker, static file",
                 statistics.median(times["nginx"]) * 1e3)
