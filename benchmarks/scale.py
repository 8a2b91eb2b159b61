"""A house of many keywords, on SQLite and on PostgreSQL: a keyword's year of hour summaries among many keywords with
summaries beside the same among few, a week of a value a second among the values of other keywords, each beside the
bare library's same query; and the longest wait of another plugin's values while a keyword or a device of a million
values is blacklisted, or a device of a million values merged."""

import contextlib
import json
import sqlite3
import statistics
import subprocess
import sys
import time
from pathlib import Path

from figure import BUILD, Figure
from reads import timed_get
from server import add_clock, installation, stored_moment

sys.path.append(str(Path(__file__).parents[1] / "tests" / "system"))
sys.path.append(str(Path(__file__).parents[1] / "tests" / "support" / "database"))

from house import VirtualDevice  # noqa: E402
from postgresql import USER, Cluster  # noqa: E402

TURNS = 5
HOURS = 8760
FEW, MANY = 20, 300  # keywords with summaries
YEAR = ("20240101T000000", "20241230T235959")
WEEK = ("20240301T000000", "20240307T235959")
OTHERS = 20  # keywords of a value each 10 s beside the week's
OTHERS_DAYS = 30
OTHERS_STEP = 10
MILLION = 1_000_000
CLOCK_PERIOD = 10  # ms between the other plugin's values
SUMMARIES = "SELECT * FROM AcquisitionSummary WHERE keywordId = {keyword} AND type = 'Hour' AND date >= '{start}' " \
            "AND date <= '{end}' ORDER BY date"
VALUES = "SELECT date, value FROM Acquisition WHERE keywordId = {keyword} AND date >= '{start}' AND date <= '{end}' " \
         "ORDER BY date"


class Database:
    """The server's database, written beside it as a script would, on either engine."""

    def __init__(self, engine, server, cluster):
        self.engine, self.server, self.cluster = engine, server, cluster

    def bare(self):
        if self.engine == "PostgreSQL":
            return ["postgresql", f"host=127.0.0.1 port={self.cluster.port} user={USER} dbname=virelo"]
        return ["sqlite", str(self.server.folder / "virelo.db3")]

    def run(self, sqlite_sql, postgresql_sql):
        if self.engine == "PostgreSQL":
            self.cluster.query(postgresql_sql)
            self.cluster.query("VACUUM ANALYZE")
            return
        with contextlib.closing(sqlite3.connect(self.server.folder / "virelo.db3", isolation_level=None,
                                                timeout=60)) as file:
            file.execute(sqlite_sql)
            file.execute("PRAGMA wal_checkpoint(TRUNCATE)")  # rather than leave the copy to the server's next commit

    def add_hours(self, keywords):
        """A year of hour summaries of each keyword."""
        ids = ", ".join(map(str, keywords))
        self.run(f"""WITH RECURSIVE hour(h) AS (SELECT 0 UNION ALL SELECT h + 1 FROM hour WHERE h < {HOURS - 1}),
                     keyword(id) AS (VALUES {", ".join(f"({each})" for each in keywords)})
                     INSERT INTO AcquisitionSummary SELECT 'Hour', strftime('%Y%m%dT%H%M%S', '2024-01-01',
                     h || ' hours'), id, 20.5, 18, 23, 60 FROM hour, keyword ORDER BY h, id""",
                 f"""INSERT INTO AcquisitionSummary SELECT 'Hour',
                     to_char(timestamp '2024-01-01' + h * interval '1 hour', 'YYYYMMDD"T"HH24MISS'), id,
                     20.5, 18, 23, 60 FROM generate_series(0, {HOURS - 1}) AS h, unnest(ARRAY[{ids}]) AS id
                     ORDER BY h, id""")

    def add_values(self, keyword, count):
        """A value each second from the start of 2024."""
        self.run(f"""WITH RECURSIVE second(s) AS (SELECT 0 UNION ALL SELECT s + 1 FROM second WHERE s < {count - 1})
                     INSERT INTO Acquisition SELECT strftime('%Y%m%dT%H%M%S', '2024-01-01', s || ' seconds'),
                     {keyword}, printf('%.1f', 18 + (s % 70) / 10.0) FROM second""",
                 f"""INSERT INTO Acquisition SELECT to_char(timestamp '2024-01-01' + s * interval '1 second',
                     'YYYYMMDD"T"HH24MISS'), {keyword}, to_char(18 + (s % 70) / 10.0, 'FM90.0')
                     FROM generate_series(0, {count - 1}) AS s""")

    def add_house_values(self, keyword, others):
        """A week of a value a second of the keyword among a month of a value each 10 s of the others, stored in the
        order of their dates, as a house stores them."""
        steps = OTHERS_DAYS * 86400 // OTHERS_STEP
        ids = ", ".join(map(str, others))
        self.run(f"""WITH RECURSIVE step(m) AS (SELECT 0 UNION ALL SELECT m + 1 FROM step WHERE m < {steps - 1}),
                     second(s) AS (SELECT 0 UNION ALL SELECT s + 1 FROM second WHERE s < {7 * 86400 - 1}),
                     keyword(id) AS (VALUES {", ".join(f"({each})" for each in others)})
                     INSERT INTO Acquisition SELECT * FROM (
                       SELECT strftime('%Y%m%dT%H%M%S', '2024-02-20', (m * {OTHERS_STEP}) || ' seconds') AS date,
                       id, '20.5' FROM step, keyword
                       UNION ALL SELECT strftime('%Y%m%dT%H%M%S', '2024-03-01', s || ' seconds'), {keyword},
                       printf('%.1f', 18 + (s % 70) / 10.0) FROM second) ORDER BY 1, 2""",
                 f"""INSERT INTO Acquisition SELECT * FROM (
                       SELECT to_char(timestamp '2024-02-20' + m * {OTHERS_STEP} * interval '1 second',
                       'YYYYMMDD"T"HH24MISS') AS date, id, '20.5'
                       FROM generate_series(0, {steps - 1}) AS m, unnest(ARRAY[{ids}]) AS id
                       UNION ALL SELECT to_char(timestamp '2024-03-01' + s * interval '1 second',
                       'YYYYMMDD"T"HH24MISS'), {keyword}, to_char(18 + (s % 70) / 10.0, 'FM90.0')
                       FROM generate_series(0, {7 * 86400 - 1}) AS s) AS rows ORDER BY 1, 2""")


def in_turns(server, database, path, sql, rows):
    """The medians of the REST read, whose answer has so many rows, and of the bare query, in turns, in ms."""
    ours, theirs = [], []
    for turn in range(TURNS):
        elapsed, body = timed_get(server.port, path)
        if turn == 0:
            assert len(json.loads(body)["data"]["data"]) == rows, body[:200]
        ours.append(elapsed)
        output = subprocess.check_output([BUILD / "bin" / "bareQuery", *database.bare(), sql, "1"], text=True)
        theirs.append(float(output.split()[0]))
    return statistics.median(ours) * 1e3, statistics.median(theirs) * 1e3


def houses(folder, *kinds):
    """A started server on each engine in turn, with its database, until the next is asked for."""
    with Cluster.running() as cluster:
        for engine in ("SQLite", "PostgreSQL"):
            with installation(folder / engine, *kinds) as server:
                if engine == "PostgreSQL":
                    server.settings.update(cluster.settings())
                server.start()
                yield engine, server, Database(engine, server, cluster)


def summaries(folder):
    """GET acquisition/keyword/{id}/hour/{from}/{to} of a year, with 20 keywords having summaries and then 300."""
    for engine, server, database in houses(folder):
        keyword = VirtualDevice(server, "temperature").keyword
        others = list(range(keyword + 1, keyword + MANY))
        database.add_hours([keyword, *others[:FEW - 1]])
        path = f"/rest/acquisition/keyword/{keyword}/hour/{YEAR[0]}/{YEAR[1]}"
        sql = SUMMARIES.format(keyword=keyword, start=YEAR[0], end=YEAR[1])
        few = in_turns(server, database, path, sql, HOURS)
        database.add_hours(others[FEW - 1:])
        many = in_turns(server, database, path, sql, HOURS)
        yield Figure(f"a year of a keyword's hour summaries over REST among {MANY} keywords with summaries, {engine}",
                     many[0], "ms", f"bare {engine}, the same query", many[1])
        yield Figure(f"a year of hour summaries among {MANY} keywords beside among {FEW}, {engine}", many[0], "ms",
                     f"among {FEW}", few[0], at_most=1.3)


def history_among_others(folder):
    """GET acquisition/keyword/{id}/{from}/{to} of a week of a value a second, among a month of a value each 10 s of
    20 other keywords, on PostgreSQL, beside its bare query."""
    with Cluster.running() as cluster, installation(folder / "server") as server:
        server.settings.update(cluster.settings())
        server.start()
        database = Database("PostgreSQL", server, cluster)
        keyword = VirtualDevice(server, "temperature").keyword
        database.add_house_values(keyword, range(keyword + 1, keyword + 1 + OTHERS))
        ours, theirs = in_turns(server, database, f"/rest/acquisition/keyword/{keyword}/{WEEK[0]}/{WEEK[1]}",
                                VALUES.format(keyword=keyword, start=WEEK[0], end=WEEK[1]), 7 * 86400)
    yield Figure(f"a week of a value a second over REST among {OTHERS} keywords of a value each 10 s, PostgreSQL",
                 ours, "ms", "bare PostgreSQL, the same query", theirs, at_most=1.5)


def last_date(server, keyword):
    return stored_moment(server.get(f"device/keyword/{keyword}")["lastAcquisitionDate"])


def longest_wait(server, keyword, begin, end):
    """The longest that the clock's values waited from `begin` to the first value after `end`, from the gaps between
    the dates that the server gave them, less the clock's period."""
    dates = [stored_moment(row["date"]) for row in server.get(f"acquisition/keyword/{keyword}")["data"]]
    inside = [date for date in dates if date >= begin]
    after = next((index for index, date in enumerate(inside) if date > end), len(inside) - 1)
    inside = inside[:after + 1]
    return max((later - earlier).total_seconds() for earlier, later in zip(inside, inside[1:])) - CLOCK_PERIOD / 1e3


def long_changes(folder):
    """A blacklisting of a keyword and of a device of a million values each, and a merge of a device of a million
    values, each by REST, while another plugin stores a value every 10 ms: the longest wait of its values, beside its
    longest wait for as long right after. Each goes in steps that make way for other writers."""
    for engine, server, database in houses(folder, "plugins"):
        instance, ids = add_clock(server, "sent", periodMilliseconds=CLOCK_PERIOD)
        clock = ids["sent"]
        owner, blacklisted, merged = (VirtualDevice(server, "temperature") for _ in range(3))
        source = VirtualDevice(server, "temperature")
        for keyword in (owner.keyword, blacklisted.keyword, source.keyword):
            database.add_values(keyword, MILLION)
        merge = {"sourceDeviceId": source.id, "targetDeviceId": merged.id,
                 "keywordCorrespondences": [{"from": source.keyword, "to": merged.keyword}]}
        changes = [("a blacklisting of a keyword", "PUT", f"device/keyword/{owner.keyword}/blacklist",
                    {"blacklist": True}),
                   ("a blacklisting of a device", "DELETE", f"device/{blacklisted.id}/blacklist", None),
                   ("a merge of a device", "PUT", "device/merge", merge)]
        waits = []
        for name, method, route, body in changes:
            time.sleep(1)
            begin = last_date(server, clock)
            start = time.monotonic()
            server.data(method, route, body, limit=600)
            took = time.monotonic() - start
            end = last_date(server, clock)
            time.sleep(took)
            quiet = last_date(server, clock)
            waits.append((name, took, longest_wait(server, clock, begin, end), longest_wait(server, clock, end, quiet)))
        server.put(f"plugin/{instance}/stop")
        assert not server.get(f"acquisition/keyword/{owner.keyword}")["data"]
        assert len(server.get(f"acquisition/keyword/{merged.keyword}/20240101T000000/20240101T000009")["data"]) == 10
        for name, took, wait, quiet in waits:
            yield Figure(f"another plugin's longest wait during {name} of a million values ({took:.1f} s), {engine}",
                         wait * 1e3, "ms", "budget", 300, at_most=1)
            yield Figure(f"another plugin's longest wait after {name}, for as long, {engine}", quiet * 1e3, "ms",
                         "budget", 300)
