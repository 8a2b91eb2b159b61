"""The answers keyed by ids and the lists of stored configurations, on a large house over REST, each beside the bare
library's query of the same rows, in turns, on SQLite and on PostgreSQL; and on SQLite in instructions too, which the
other work of a shared machine does not move."""

import contextlib
import re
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
from web import instructions, under_callgrind

sys.path.append(str(Path(__file__).parents[1] / "tests" / "system"))
sys.path.append(str(Path(__file__).parents[1] / "tests" / "support" / "database"))

from house import VirtualDevice  # noqa: E402
from postgresql import USER, Cluster  # noqa: E402

DEVICES = 1000
KEYWORDS_A_DEVICE = 10
WIDGETS = 1000
RULES = 200
TURNS = 7
ALL_INFO = ["exist", "lastValue", "lastValueDate", "friendlyName", "deviceId", "pluginId", "capacity", "accessMode",
            "dataType", "unit", "typeInfo", "measure", "details"]
# As the home page saves a chart.
WIDGET = ('{"devices":[{"content":{"source":{"keywordId":"{n}","deviceId":"3"},"color":"#2F7ED8","PlotType":"line"}}],'
          '"interval":"DAY","precision":"1","oneAxis":{"checkbox":false,"content":{"customYAxisMinMax":{"checkbox":true,'
          '"content":{"minimumValue":-10.5,"maximumValue":40.25}}}}}')
RULE = '{"threshold":21.5,"hysteresis":0.25,"keyword":"{n}","enabled":true,"days":["monday","friday"]}'


class Engine:
    """The house's database, reached by the bare library and by a client of its own for writing."""

    def __init__(self, server, cluster=None):
        self.server = server
        self.cluster = cluster
        self.kept = None  # the bare library's process that times the queries

    @property
    def bare(self):
        if self.cluster:
            return ["postgresql", f"host=127.0.0.1 port={self.cluster.port} user={USER} dbname=virelo"]
        return ["sqlite", str(self.server.folder / "virelo.db3")]

    def execute(self, sql):
        if self.cluster:
            self.cluster.query(sql)
            return
        with contextlib.closing(sqlite3.connect(self.server.folder / "virelo.db3", isolation_level=None)) as file:
            file.executescript(sql)

    def columns(self, table):
        if self.cluster:
            rows = self.cluster.query(f"SELECT column_name FROM information_schema.columns WHERE table_name = "
                                      f"'{table.lower()}' ORDER BY ordinal_position")
            return [row[0] for row in rows if row[0] != "id"]
        with contextlib.closing(sqlite3.connect(self.server.folder / "virelo.db3")) as file:
            return [row[1] for row in file.execute(f"PRAGMA table_info({table})") if row[1] != "id"]

    def series(self, count):
        """A table `copies` of one column `copy`, 1 to count."""
        if self.cluster:
            return f"(SELECT generate_series(1, {count}) AS copy) AS copies"
        return f"(WITH RECURSIVE c(copy) AS (SELECT 1 UNION ALL SELECT copy + 1 FROM c WHERE copy < {count}) " \
               f"SELECT copy FROM c) AS copies"

    def instructions(self, folder, sql):
        """Of a run of the query by the bare library, less what the program costs once."""
        counts = []
        for runs in (1, 3):
            dump = folder / f"bare.callgrind.{runs}"
            subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={dump}", BUILD / "bin" / "bareQuery",
                            *self.bare, sql, str(runs)], check=True, capture_output=True)
            counts.append(int(re.search(r"^totals: (\d+)", dump.read_text(), re.MULTILINE).group(1)))
        return (counts[1] - counts[0]) / 2

    def time(self, sql):
        """Of a run of the query by the bare library on a connection that it keeps, as the server keeps its own: in a
        process started for each run, and on a connection of its own, the same run took up to half its time less now
        and then, a few turns at a time, where it took no less on the kept connection."""
        if self.kept is None:
            self.kept = subprocess.Popen([BUILD / "bin" / "bareQuery", *self.bare, "-"], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, text=True)
        self.kept.stdin.write(sql + "\n")
        self.kept.stdin.flush()
        return float(self.kept.stdout.readline().split()[0])

    def close(self):
        if self.kept:
            self.kept.stdin.close()
            self.kept.wait()


def build_house(engine):
    """Copies of one virtual switch, each with its keywords, and a page of charts and rules, written while the server
    is stopped. The ids of the keywords, in order."""
    server = engine.server
    switch = VirtualDevice(server, "switch")
    name = server.get(f"device/{switch.id}")["name"]
    server.stop()
    device_columns = engine.columns("Device")
    copied = ", ".join("name || '-' || copy" if column.lower() == "name" else column for column in device_columns)
    engine.execute(f"INSERT INTO Device ({', '.join(device_columns)}) SELECT {copied} FROM Device, "
                   f"{engine.series(DEVICES - 1)} WHERE id = {switch.id}")
    keyword_columns = engine.columns("Keyword")
    made = {"deviceid": "d.id", "name": "k.name || '-' || copy", "friendlyname": "k.name || '-' || copy",
            "lastacquisitionvalue": "CAST(copy AS TEXT)"}
    copied = ", ".join(made.get(column.lower(), "k." + column) for column in keyword_columns)
    engine.execute(f"INSERT INTO Keyword ({', '.join(keyword_columns)}) SELECT {copied} FROM Keyword k, Device d, "
                   f"{engine.series(KEYWORDS_A_DEVICE)} WHERE k.id = {switch.keyword} AND d.name LIKE '{name}%' "
                   f"ORDER BY d.id, copy")
    engine.execute("INSERT INTO Page (name, pageOrder) VALUES ('house', 1)")
    widget = WIDGET.replace("{n}", "' || copy || '")
    engine.execute(f"INSERT INTO Widget (idPage, type, sizeX, sizeY, position, title, configuration) SELECT "
                   f"(SELECT max(id) FROM Page), 'chart', 2, 2, copy, 'Chart ' || copy, '{widget}' "
                   f"FROM {engine.series(WIDGETS)}")
    rule = RULE.replace("{n}", "' || copy || '")
    engine.execute(f"INSERT INTO Rule (name, description, interpreter, editor, model, content, configuration, "
                   f"autoStart, state) SELECT 'rule ' || copy, 'keeps a room warm', 'lines', 'text', '', '', "
                   f"'{rule}', 0, 'Stopped' FROM {engine.series(RULES)}")
    if engine.cluster:
        # As the database's own autovacuum would have it a minute later, and has had it in a real house for long.
        engine.execute("ANALYZE")
    server.start()
    keywords = server.get("device/keyword")["keywords"]
    return [keyword["id"] for keyword in keywords]


def timed(port, method, path, body=None):
    """The seconds that a request takes until its whole answer has come, and the answer."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    text = None if body is None else json.dumps(body)
    with contextlib.closing(connection):
        start = time.perf_counter()
        connection.request(method, path, body=text, headers={"Content-Type": "application/json"})
        response = connection.getresponse()
        answer = response.read()
        elapsed = time.perf_counter() - start
    assert response.status == 200 and answer.startswith(b'{"result":true'), f"{response.status} {answer[:200]}"
    return elapsed, answer


def timed_after_another(port, request, another):
    """The seconds that a request takes right after another read. The first request after the machine has been idle a
    moment pays for waking its threads and processors, whatever its length: taken in turns, the long read would pay for
    it and the short read that follows it would not."""
    timed(port, *another)
    return timed(port, *request)[0]


def in_list(ids):
    return ",".join(map(str, ids))


def last_values(route, name, ids):
    return ("POST" if route.startswith("device") else "PUT", f"/rest/{route}", {name: ids}), \
        f"SELECT id, lastAcquisitionValue FROM Keyword WHERE id IN ({in_list(ids)}) ORDER BY id"


def info(ids):
    return ("PUT", "/rest/acquisition/keyword/info", {"keywords": ids, "info": ALL_INFO}), \
        f"SELECT k.*, d.pluginId, d.blacklist FROM Keyword k JOIN Device d ON d.id = k.deviceId " \
        f"WHERE k.id IN ({in_list(ids)}) ORDER BY k.id"


def reads(ids, widget, rule):
    """Each read: its name, then its request and bare query, and those of a short read of the same kind, whose time
    each is less of, so that what a request costs whatever its length falls out."""
    return {
        "keywordslastvalue of 10,000 ids": (*last_values("device/keywordslastvalue", "keywordIds", ids[:10_000]),
                                            *last_values("device/keywordslastvalue", "keywordIds", ids[:100])),
        "keywordslastvalue of 2,500 ids": (*last_values("device/keywordslastvalue", "keywordIds", ids[:2_500]),
                                           *last_values("device/keywordslastvalue", "keywordIds", ids[:100])),
        "lastdata of 1,000 ids": (*last_values("acquisition/keyword/lastdata", "keywords", ids[:1_000]),
                                  *last_values("acquisition/keyword/lastdata", "keywords", ids[:10])),
        "info of 1,000 ids, every label": (*info(ids[:1_000]), *info(ids[:10])),
        f"GET widget of {WIDGETS:,}": (("GET", "/rest/widget", None), "SELECT * FROM Widget ORDER BY position, id",
                                       ("GET", f"/rest/widget/{widget}", None),
                                       f"SELECT * FROM Widget WHERE id = {widget}"),
        f"GET automation/rule of {RULES}": (("GET", "/rest/automation/rule", None), "SELECT * FROM Rule ORDER BY id",
                                            ("GET", f"/rest/automation/rule/{rule}", None),
                                            f"SELECT * FROM Rule WHERE id = {rule}"),
    }


def answers_by_ids(folder):
    """The answers keyed by ids of a house of 1,000 devices and 10,000 keywords, and its lists of 1,000 widgets and 200
    rules, each beside the bare library's select of the same rows, in turns. Each time is less that of a short read of
    the same kind: what a request costs whatever its length, the HTTP exchange and the waking of an idle machine, falls
    out."""
    with Cluster.running() as cluster:
        for name in ("SQLite", "PostgreSQL"):
            with installation(folder / name) as server, \
                    contextlib.closing(Engine(server, cluster if name == "PostgreSQL" else None)) as engine:
                if name == "PostgreSQL":
                    server.settings.update(cluster.settings())
                server.start()
                ids = build_house(engine)
                assert len(ids) >= DEVICES * KEYWORDS_A_DEVICE, len(ids)
                widget = server.get("widget")["widget"][0]["id"]
                rule = server.get("automation/rule")["rules"][0]["id"]
                ours, theirs = {}, {}
                for _ in range(TURNS):
                    for read, (request, sql, short_request, short_sql) in reads(ids, widget, rule).items():
                        # Each read of the server comes second after a run of the bare library, the short read as the
                        # long one: the requests that follow one another after other work grow quicker for a few
                        # turns, whatever their length.
                        long, bare_long = timed_after_another(server.port, request, short_request), engine.time(sql)
                        short = timed_after_another(server.port, short_request, short_request)
                        ours.setdefault(read, []).append(long - short)
                        theirs.setdefault(read, []).append(bare_long - engine.time(short_sql))
                median = {read: statistics.median(times) * 1e3 for read, times in ours.items()}
                for read in ours:
                    goal = 2 if read.startswith("GET") else None if "2,500" in read else 3
                    yield Figure(f"{read}, {name}", median[read], "ms", f"bare {name}, the same rows",
                                 statistics.median(theirs[read]) * 1e3, at_most=goal)
                yield Figure(f"keywordslastvalue of 4 times the ids, {name}", median["keywordslastvalue of 10,000 ids"],
                             "ms", "of 2,500 ids", median["keywordslastvalue of 2,500 ids"], at_most=4.5)
                if name == "SQLite":
                    yield from in_instructions(folder, server, engine, reads(ids, widget, rule))


def in_instructions(folder, server, engine, all_reads):
    """Each read's instructions under callgrind, less those of its short read, beside the same of the bare query."""
    server.stop()
    executable = server.executable
    server.executable = under_callgrind(folder, executable)
    server.start()
    try:
        for read, (request, sql, short_request, short_sql) in all_reads.items():
            def counted(asked):
                # Of three turns the least: the server's own work now and then, as its summaries, only ever adds.
                return instructions(server.process, folder, lambda: timed(server.port, *asked), counts=(1, 3), turns=3,
                                    warm=True)

            ours = counted(request) - counted(short_request)
            theirs = engine.instructions(folder, sql) - engine.instructions(folder, short_sql)
            goal = 2 if read.startswith("GET") else None if "2,500" in read else 3
            yield Figure(f"instructions, {read}", ours, "", "bare SQLite, the same rows", theirs, at_most=goal)
    finally:
        server.stop()
        server.executable = executable
