"""Stops that keep to their bounds while other plugins go on sending."""

import contextlib
import sqlite3
import threading
import time

import pytest

from harness import BUILD, SLOWNESS, eventually
from house import Thermostat, keyword_ids

# A stop's bound, which tells a held stop: the REST documentation's for a plugin, and the server's own.
PLUGIN_STOP = 10 * SLOWNESS
SERVER_STOP = 5 * SLOWNESS


def neighbours(server, count=8, **flood):
    return [Thermostat(server, f"Neighbour {index}", device=f"neighbour{index}", fault="flood", **flood)
            for index in range(count)]


def values_of(server, cluster, keyword):
    query = f"SELECT count(*) FROM Acquisition WHERE keywordId = {keyword}"
    if cluster:
        return int(cluster.query(query)[0][0])
    with contextlib.closing(sqlite3.connect(server.folder / "virelo.db3", timeout=60)) as file:
        return file.execute(query).fetchone()[0]


def fill(server, cluster, keyword, count):
    """Gives the stopped server's keyword that many values, one a second from 20 days ago on, which the purge keeps."""
    if cluster:
        cluster.query("INSERT INTO Acquisition (date, keywordId, value) SELECT to_char(now() - interval '20 days' + "
                      f"i * interval '1 second', 'YYYYMMDD\"T\"HH24MISS'), {keyword}, i::text "
                      f"FROM generate_series(1, {count}) AS i")
        return
    with contextlib.closing(sqlite3.connect(server.folder / "virelo.db3")) as file, file:
        file.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                     "INSERT INTO Acquisition (date, keywordId, value) "
                     "SELECT strftime('%Y%m%dT%H%M%S', strftime('%s', 'now') - 20 * 86400 + i, 'unixepoch'), ?, i "
                     "FROM n", (count, keyword))


def slow_syncs(milliseconds):
    """The environment that makes a program's syncs that much slower."""
    return {"LD_PRELOAD": str(BUILD / "lib" / "libslowSync.so"), "VIRELO_SYNC_MILLISECONDS": str(milliseconds),
            "ASAN_OPTIONS": "verify_asan_link_order=0"}


def slow_cluster(cluster, monkeypatch, milliseconds):
    """Restarts the cluster with its syncs on, and slower."""
    with monkeypatch.context() as preloaded:
        for name, value in slow_syncs(milliseconds).items():
            preloaded.setenv(name, value)
        with (cluster.folder / "postgresql.auto.conf").open("a") as settings:
            settings.write("fsync = on\n")
        cluster.restart()


@pytest.mark.alone
def test_a_plugin_stop_under_a_flood_on_a_slow_disk_ends_in_time_and_counts_what_it_could_not_store(
        request, monkeypatch, database_settings, installation):
    # Each message of a large value is a commit of its own, which waits for the others' on syncs of 50 ms.
    cluster = request.getfixturevalue("cluster") if database_settings else None
    if cluster:
        slow_cluster(cluster, monkeypatch, 50)
    else:
        installation.environment.update(slow_syncs(50))
    installation.settings.update(database_settings)
    server = installation.install("plugins").start()
    neighbours(server, floodSize=99_000)
    flood = Thermostat(server, "Flood", device="flood", fault="flood", floodSize=99_000)
    counter = eventually(lambda: keyword_ids(server, flood.device).get("counter1"))
    time.sleep(3)  # while its queue fills

    begin = time.monotonic()
    flood.stop()
    took = time.monotonic() - begin
    print(f"the plugin's stop took {took:.2f} s")
    assert took < PLUGIN_STOP
    assert server.get(f"plugin/{flood.instance}/state")["state"] == "Stopped"
    stored = values_of(server, cluster, counter)
    logged = server.console
    sent = int(logged.split("Numbers sent : ")[1].split()[0])
    dropped = 0
    if " values of its last " in logged:
        dropped = int(logged.split(f"Plugin instance #{flood.instance} has ended, and ")[1].split()[0])
    assert stored + dropped == sent


@pytest.mark.alone
def test_a_stop_during_the_removal_of_a_million_values_ends_in_time_and_the_next_start_finishes_it(
        request, database_settings, installation):
    cluster = request.getfixturevalue("cluster") if database_settings else None
    installation.settings.update(database_settings)
    server = installation.install("plugins").start()
    doomed = Thermostat(server, "Doomed", device="doomed")
    server.stop()
    count = 1_000_000 // SLOWNESS
    fill(server, cluster, doomed.temperature, count)
    server.start()
    neighbours(server, floodPeriodMilliseconds=10)

    def remove():
        with contextlib.suppress(OSError):  # the stop may cut the answer off
            server.request("DELETE", f"/rest/plugin/{doomed.instance}")

    removal = threading.Thread(target=remove)
    removal.start()
    eventually(lambda: values_of(server, cluster, doomed.temperature) < count)
    # Meanwhile the removed instance is looked up as one that does not run, at once.
    begin = time.monotonic()
    assert not server.get(f"plugin/{doomed.instance}/instanceRunning")["isRunning"]
    server.get("plugin/instanceWithState")
    assert time.monotonic() - begin < PLUGIN_STOP

    begin = time.monotonic()
    server.stop()
    took = time.monotonic() - begin
    print(f"the stop took {took:.2f} s")
    assert took < SERVER_STOP
    removal.join()
    assert values_of(server, cluster, doomed.temperature) > 0

    server.start()
    eventually(lambda: values_of(server, cluster, doomed.temperature) == 0)
    assert "Doomed" not in [instance["displayName"] for instance in server.get("plugin/instance")["plugin"]]


@pytest.mark.alone
def test_a_stop_after_an_outage_of_postgresql_on_a_slow_disk_ends_in_time(monkeypatch, cluster, installation):
    slow_cluster(cluster, monkeypatch, 30)
    installation.settings.update(cluster.settings())
    server = installation.install("plugins").start()
    neighbours(server, floodSize=1_000)

    cluster.stop()
    server.wait_for_log("The database has no session")
    time.sleep(10)  # the plugins' values wait meanwhile, up to their bound of bytes
    slow_cluster(cluster, monkeypatch, 30)
    time.sleep(1)  # while the values that waited are stored
    begin = time.monotonic()
    server.stop()
    took = time.monotonic() - begin
    print(f"the stop took {took:.2f} s")
    assert took < PLUGIN_STOP
