"""What plugins store on PostgreSQL, beside the bare library storing as many values with the same statements in the
same transactions."""

import statistics
import subprocess
import sys
import time
from pathlib import Path

from figure import BUILD, Figure
from server import add_clock, installation, stored_moment

sys.path.append(str(Path(__file__).parents[1] / "tests" / "system"))
sys.path.append(str(Path(__file__).parents[1] / "tests" / "support" / "database"))

from harness import eventually  # noqa: E402
from house import Thermostat, keyword_ids, last_value  # noqa: E402
from postgresql import USER, Cluster  # noqa: E402

TURNS = 2
# Plugins at once, and the values that each sends as fast as the server takes them.
CASES = [(1, 4000, "one plugin"), (8, 6000, "eight plugins at once")]


def measured_turn(server, cluster, plugins, messages):
    """The server's values a second while all the plugins send, and the values of its transactions on average."""
    instances, keywords = [], []
    for _ in range(plugins):
        instance, ids = add_clock(server, "value1", messages=messages, keywords=1)
        instances.append(instance)
        keywords.append(ids["value1"])
    for keyword in keywords:
        while last_value(server, keyword) != str(messages):
            time.sleep(0.05)
    for instance in instances:
        server.put(f"plugin/{instance}/stop")
    listed = ", ".join(map(str, keywords))
    spans = cluster.query(f"SELECT min(date), max(date) FROM Acquisition WHERE keywordId IN ({listed}) "
                          "GROUP BY keywordId")
    start, end = max(first for first, _ in spans), min(last for _, last in spans)  # while all of them sent
    (count, transactions), = cluster.query(
        f"SELECT count(*) FILTER (WHERE date >= '{start}' AND date <= '{end}'), count(DISTINCT xmin::text) "
        f"FROM Acquisition WHERE keywordId IN ({listed})")
    rate = int(count) / (stored_moment(end) - stored_moment(start)).total_seconds()
    return rate, plugins * messages / int(transactions), keywords


def bare_turn(cluster, keywords, messages, per_transaction, *joined):
    connection = f"host=127.0.0.1 port={cluster.port} user={USER} dbname=virelo"
    output = subprocess.check_output([BUILD / "bin" / "bareValues", connection, ",".join(map(str, keywords)),
                                      str(messages), str(round(per_transaction)), *joined], text=True)
    cluster.query("DELETE FROM Acquisition WHERE date >= '2030'")
    return len(keywords) * messages / float(output)


def plugin_values_on_postgresql(folder):
    """Values that one plugin, then eight at once, send as fast as the server takes them, timed by the dates that the
    server gives them while all of them send, beside bare libpq storing as many values on as many connections, each in
    transactions of as many values as the server's took on average (the rows' transaction ids tell, as no savepoint
    gives them ids of its own), with the same two writes a value; in turns. The server sends a value's two writes as one
    statement, the keyword's last value in the WITH of the value's row, prepared once on each connection, one round
    trip; bare libpq sends them as two statements, one round trip each, each parsed and planned again, and then, for
    the server's own cost beside the library's, as the server does."""
    ours = {plugins: [] for plugins, *_ in CASES}
    bare = {plugins: [] for plugins, *_ in CASES}
    joined = {plugins: [] for plugins, *_ in CASES}
    with Cluster.running() as cluster, installation(folder / "server") as server:
        server.settings.update(cluster.settings())
        server.start()
        for _ in range(TURNS):
            for plugins, messages, _ in CASES:
                rate, per_transaction, keywords = measured_turn(server, cluster, plugins, messages)
                ours[plugins].append(rate)
                bare[plugins].append(bare_turn(cluster, keywords, messages, per_transaction))
                joined[plugins].append(bare_turn(cluster, keywords, messages, per_transaction, "joined"))
    for plugins, _, name in CASES:
        yield Figure(f"values from plugins to PostgreSQL, {name}", statistics.mean(ours[plugins]), "/s",
                     "bare libpq, same transactions", statistics.mean(bare[plugins]), at_least=0.9)
    for plugins, _, name in CASES:
        yield Figure(f"values from plugins to PostgreSQL, {name}", statistics.mean(ours[plugins]), "/s",
                     "bare libpq, same transactions, the server's one prepared statement a value",
                     statistics.mean(joined[plugins]))


BACKLOG = 10_000


def flood(server, name, **configuration):
    """The keyword of a flood of BACKLOG messages of one value each, once its first value is stored."""
    sender = Thermostat(server, name, device=name, fault="flood", floodCount=BACKLOG, **configuration)
    counter = eventually(lambda: keyword_ids(server, sender.device).get("counter1"))
    eventually(lambda: int(last_value(server, counter) or 0) > 0)
    return counter


def stored_spans(cluster, keyword):
    """The moments at which the server stored the keyword's values, in order."""
    return sorted(stored_moment(date) for (date,) in
                  cluster.query(f"SELECT date FROM Acquisition WHERE keywordId = {keyword}"))


def rate_of(moments):
    return (len(moments) - 1) / (moments[-1] - moments[0]).total_seconds()


def backlog_after_an_outage(folder):
    """The messages of a value each that one plugin sent while PostgreSQL was stopped, stored once it is back, beside
    the same plugin's as many values stored as it sends them, as fast as the server takes them; in turns. Both are timed
    by the dates that the server gives the values as it stores them; the backlog is what was stored after the longest
    pause, the outage."""
    live, backlog = [], []
    with Cluster.running() as cluster, installation(folder / "server", "plugins") as server:
        server.settings.update(cluster.settings())
        server.start()
        for turn in range(TURNS):
            counter = flood(server, f"live{turn}")
            eventually(lambda: last_value(server, counter) == str(BACKLOG), limit=120)
            live.append(rate_of(stored_spans(cluster, counter)))

            sent = server.console.count(f"Flood sent : {BACKLOG}")
            counter = flood(server, f"held{turn}", floodPeriodMilliseconds=1)
            cluster.stop()
            eventually(lambda: server.console.count(f"Flood sent : {BACKLOG}") > sent, limit=120)
            cluster.start()
            eventually(lambda: last_value(server, counter) == str(BACKLOG), limit=120)
            moments = stored_spans(cluster, counter)
            pause = max(range(1, len(moments)), key=lambda index: moments[index] - moments[index - 1])
            backlog.append(rate_of(moments[pause:]))
    yield Figure(f"a backlog of {BACKLOG:,} messages after an outage of PostgreSQL", statistics.mean(backlog), "/s",
                 "the same values stored live", statistics.mean(live), at_least=0.8)
