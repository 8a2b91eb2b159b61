"""The real executable, run as the system tests run it, beside bare SQLite, a bare web server and a program that only
loads virelo's libraries."""

import asyncio
import contextlib
import io
import json
import multiprocessing
import os
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import threading
import time
from datetime import datetime, timedelta
from pathlib import Path

import websockets

from figure import BUILD, Figure
from storage import timings

sys.path.append(str(Path(__file__).parents[1] / "tests" / "system"))

from harness import Server, eventually  # noqa: E402
from house import Thermostat, keyword_ids, last_value, stored  # noqa: E402
from slow_clients import HEAD, Holders, SlowWebSockets, Tricklers  # noqa: E402

SLOW_SYNC = BUILD / "lib" / "libslowSync.so"
READY = "Supervisor is running..."  # logged as soon as the server reports itself ready
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

# Each waits for its own thermostat, which stays silent: the rule is idle but for its interpreter.
IDLE_RULE = """
temperature = getKeywordId {device} temperature
loop
value = waitForNextAcquisition $temperature
"""


@contextlib.contextmanager
def installation(folder, *kinds):
    """A server that is not started yet, with the stand-ins of these kinds and the benchmarks' own plugin. It says
    what it logged only when something went wrong, which keeps the table the only output."""
    server = Server(folder).install(*kinds)
    shutil.copytree(BUILD / "benchmarks" / "plugins", server.folder / "plugins", dirs_exist_ok=True)
    failed = True
    try:
        yield server
        failed = False
    finally:
        with contextlib.redirect_stdout(sys.stderr if failed else io.StringIO()):
            server.close()


def add_clock(server, last_keyword, **configuration):
    """The instance's id, and the ids of its device's keywords by name once it has declared the last of them."""
    instance = server.post("plugin", {"displayName": "clock", "type": "clock", "autoStart": True,
                                      "configuration": configuration})["id"]
    device = eventually(lambda: [each["id"] for each in server.get(f"plugin/{instance}/devices")["devices"]
                                 if each["name"] == "clock"])[0]
    return instance, eventually(lambda: (ids := keyword_ids(server, device)).get(last_keyword) and ids)


def processor_seconds(pid):
    """Of the process and of its threads that have ended."""
    fields = status(pid)
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def running_seconds(pid):
    """Of the threads that the process has now, from the kernel's nanoseconds: finer than its clock ticks, for a
    process that does little."""
    total = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        with contextlib.suppress(OSError):
            total += int((task / "schedstat").read_text().split()[0])
    return total / 1e9


def status(pid):
    """The fields of /proc/<pid>/stat from the state on: state, parent, group, session..."""
    return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()


def session(pid):
    """The process and all that it started, which the harness puts in a session of their own."""
    members = []
    for process in Path("/proc").glob("[0-9]*"):
        with contextlib.suppress(OSError, IndexError):
            if int(status(process.name)[3]) == pid:
                members.append(int(process.name))
    return members


def stored_moment(date):
    """As the database stores it, without a fraction of 0."""
    return datetime.strptime(date, "%Y%m%dT%H%M%S.%f" if "." in date else "%Y%m%dT%H%M%S")


def resident_mebibytes(pid):
    lines = Path(f"/proc/{pid}/status").read_text().splitlines()
    return next(int(line.split()[1]) for line in lines if line.startswith("VmRSS:")) / 1024


def plugin_values(folder):
    """Values that a plugin sends as fast as the server takes them, timed by the dates that the server gives them. Each
    turn has a plugin of its own, and bare SQLite takes turns with them, so that whatever else the machine does hits
    both alike."""
    cases = [(1, 500, 0.7, "singly"), (100, 15_000, 0.33, "in batches of 100")]
    turns = 3
    bare = {keywords: [] for keywords, *_ in cases}
    processor = dict.fromkeys(bare, 0.0)
    keyword_sets = {keywords: [] for keywords in bare}
    with installation(folder / "server") as server:
        server.start()
        for turn in range(turns):
            for keywords, values, *_ in cases:
                bare_folder = folder / f"bare{keywords}.{turn}"
                bare_folder.mkdir()
                bare[keywords].append(timings("bare", bare_folder, str(keywords), str(values))["bare"])
                messages = values // keywords
                before = processor_seconds(server.process.pid)
                instance, ids = add_clock(server, f"value{keywords}", messages=messages, keywords=keywords)
                while last_value(server, ids[f"value{keywords}"]) != str(messages):
                    time.sleep(0.05)
                processor[keywords] += processor_seconds(server.process.pid) - before
                server.put(f"plugin/{instance}/stop")
                keyword_sets[keywords].append(list(ids.values()))

    with contextlib.closing(sqlite3.connect(server.folder / "virelo.db3")) as database:
        for keywords, values, goal, name in cases:
            stored = span = 0
            for ids in keyword_sets[keywords]:
                count, first, last = database.execute(
                    "SELECT count(*), min(date), max(date) FROM Acquisition WHERE keywordId IN "
                    f"({','.join('?' * len(ids))})", ids).fetchone()
                assert count == values, f"{count} of {values} values stored"
                stored += values - keywords  # from the end of the first message to that of the last
                span += (stored_moment(last) - stored_moment(first)).total_seconds()
            yardstick = statistics.mean(seconds.elapsed for seconds in bare[keywords])
            processor_yardstick = statistics.mean(seconds.processor for seconds in bare[keywords])
            yield Figure(f"values from a plugin to the database, {name}", stored / span, "/s", "bare SQLite",
                         1 / yardstick, at_least=goal,
                         processor_ratio=processor_yardstick / (processor[keywords] / (values * turns)))


def written_bytes(pid):
    """What the process has sent to the disk, as the kernel counts it."""
    lines = Path(f"/proc/{pid}/io").read_text().splitlines()
    return next(int(line.split()[1]) for line in lines if line.startswith("write_bytes:"))


def syncs(counter):
    return int.from_bytes(counter.read_bytes(), sys.byteorder) if counter.exists() else 0


def on_a_card(folder):
    """Values from one plugin, and from eight at once, a value a message as fast as the server takes them, with each
    sync made 10 ms slower, as an SD card is. The yardstick is bare SQLite committing a row at a time on the same slow
    syncs, with the rollback journal: as the server committed each value before, at 0.97 of it. So the goals are 3 and
    20 times the server's earlier rates. What is written to the disk and synced a value is told beside a budget."""
    messages = 200
    counter = folder / "syncs"
    slow = {**os.environ, "LD_PRELOAD": str(SLOW_SYNC), "VIRELO_SYNC_COUNTER": str(counter)}
    bare = {}
    for journal in ["rollback", "wal"]:
        (folder / journal).mkdir()
        bare[journal] = 1 / timings("bare", folder / journal, "1", "100", "0", journal, env=slow)["bare"].elapsed
    counter.unlink()

    measured = {}
    with installation(folder / "server") as server:
        server.environment.update(LD_PRELOAD=slow["LD_PRELOAD"], VIRELO_SYNC_COUNTER=slow["VIRELO_SYNC_COUNTER"])
        server.start()
        for plugins in [1, 8]:
            clocks = [add_clock(server, "value1", messages=messages, keywords=1) for _ in range(plugins)]
            ids = [keywords["value1"] for _, keywords in clocks]
            for instance, keywords in clocks:
                eventually(lambda: last_value(server, keywords["value1"]) == str(messages))
                server.put(f"plugin/{instance}/stop")
            for instance, _ in clocks:
                eventually(lambda: not server.get(f"plugin/{instance}/instanceRunning")["isRunning"])
            among = f"keywordId IN ({','.join(map(str, ids))})"
            (since,), = stored(server, f"SELECT max(date) FROM Acquisition WHERE {among}")

            before = syncs(counter), written_bytes(server.process.pid)
            for instance, _ in clocks:
                server.put(f"plugin/{instance}/start")
            values = messages * plugins
            query = f"SELECT count(*), min(date), max(date) FROM Acquisition WHERE {among} AND date > ?"
            while (result := stored(server, query, since)[0])[0] < values:
                time.sleep(0.1)
            after = syncs(counter), written_bytes(server.process.pid)
            count, first, last = result
            span = (stored_moment(last) - stored_moment(first)).total_seconds()
            measured[plugins] = ((count - 1) / span, (after[1] - before[1]) / values / 1024,
                                 (after[0] - before[0]) / values)
            for instance, _ in clocks:
                server.put(f"plugin/{instance}/stop")

    for plugins, name, goal, kibibytes, synced in [(1, "one plugin", 2.9, 16, 1.2), (8, "eight plugins", 19.4, 4, 0.25)]:
        rate, written, synced_a_value = measured[plugins]
        yield Figure(f"values on a slow-syncing disk, {name}", rate, "/s", "bare SQLite, a row a commit, rollback",
                     bare["rollback"], at_least=goal)
        yield Figure(f"written to the disk a value, {name}", written, "KiB", "budget", kibibytes, at_most=1)
        yield Figure(f"syncs a value, {name}", synced_a_value, "", "budget", synced, at_most=1)
    yield Figure("bare SQLite on a slow-syncing disk, a row a commit, the server's journal", bare["wal"], "/s",
                 "the same, rollback", bare["rollback"])


def rest(folder):
    """The last value of a keyword, asked again and again on 8 connections and on 64."""
    path_holds = {}
    counts = [8, 64]
    with installation(folder, "plugins") as server:
        server.start()
        thermostat = Thermostat(server)
        path_holds["virelo"] = (f"/rest/acquisition/keyword/{thermostat.temperature}/lastdata", '"lastValue"')
        bare_port = server.reserve_port()
        bare = subprocess.Popen([BUILD / "bin" / "bareWebServer", str(bare_port)], stdout=subprocess.PIPE, text=True)
        try:
            assert bare.stdout.readline() == "listening\n"
            contenders = {"virelo": (server.port, server.process.pid), "bare": (bare_port, bare.pid)}
            path_holds["bare"] = ("/", '"lastValue"')
            answers = {(name, count): 0 for name in contenders for count in counts}
            processor = dict.fromkeys(answers, 0.0)
            for _ in range(3):  # in turns, so that whatever else the machine does hits both alike
                for count in counts:
                    for name, (port, pid) in contenders.items():
                        before = processor_seconds(pid)
                        path, text = path_holds[name]
                        output = subprocess.check_output([BUILD / "bin" / "httpLoad", str(port), path, str(count),
                                                          "1.5", text], text=True)
                        answered, failed = map(int, output.split())
                        assert failed == 0, f"{name}: {failed} answers failed"
                        answers[name, count] += answered
                        processor[name, count] += processor_seconds(pid) - before
        finally:
            bare.send_signal(signal.SIGTERM)
            bare.wait()
    for count, goal in zip(counts, [0.9, 0.85]):
        ours, theirs = answers["virelo", count], answers["bare", count]
        yield Figure(f"last value over REST, {count} connections", ours / 4.5, "/s", "bare POCO server, fixed answer",
                     theirs / 4.5, at_least=goal,
                     processor_ratio=(processor["bare", count] / theirs) / (processor["virelo", count] / ours))
    yield Figure("last value over REST, 64 connections beside 8", answers["virelo", 64] / 4.5, "/s", "the same, 8",
                 answers["virelo", 8] / 4.5, at_least=1)


def rest_beside_slow_clients(folder):
    """The same REST reads on 8 connections, in turns with and without 200 clients from other addresses that send
    their heads a byte a second: these must cost the others next to nothing."""
    path, text = "/rest/system/information", '"serverReady":true'
    answers = {"beside": 0, "alone": 0}
    with installation(folder) as server:
        server.start()
        for _ in range(3):
            for name in answers:
                tricklers = Tricklers(server.port, 200, HEAD, interval=1) if name == "beside" else None
                try:
                    output = subprocess.check_output([BUILD / "bin" / "httpLoad", str(server.port), path, "8", "1.5",
                                                      text], text=True)
                    assert tricklers is None or None in tricklers.lifetimes, "slow clients closed too early"
                finally:
                    if tricklers:
                        tricklers.close()
                answered, failed = map(int, output.split())
                assert failed == 0, f"{name}: {failed} answers failed"
                answers[name] += answered
    yield Figure("REST reads, 8 connections, beside 200 slow clients", answers["beside"] / 4.5, "/s",
                 "the same without them", answers["alone"] / 4.5, at_least=0.8)


def rest_beside_slow_readers(folder):
    """The same REST reads on 8 connections, in turns with and without 128 clients from other addresses that read
    nothing of a large file, and 100 websockets that read 4 KiB a second: these must cost the others next to nothing."""
    path, text = "/rest/system/information", '"serverReady":true'
    answers = {"beside": 0, "alone": 0}
    with installation(folder, "www") as server:
        server.settings["server.requestDeadline"] = 10  # so that the readers outlive each turn
        server.start()
        (server.folder / "www" / "large.bin").write_bytes(bytes(30_000_000))
        for _ in range(3):
            for name in answers:
                slow = []
                try:
                    if name == "beside":
                        slow = [Holders(server.port, 128, b"GET /large.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
                                SlowWebSockets(server.port, 100, 4096)]
                    output = subprocess.check_output([BUILD / "bin" / "httpLoad", str(server.port), path, "8", "1.5",
                                                      text], text=True)
                    assert not slow or slow[0].alive, "slow readers closed too early"
                finally:
                    for clients in slow:
                        clients.close()
                answered, failed = map(int, output.split())
                assert failed == 0, f"{name}: {failed} answers failed"
                answers[name] += answered
    yield Figure("REST reads, 8 connections, beside 128 slow readers and 100 slow websockets", answers["beside"] / 4.5,
                 "/s", "the same without them", answers["alone"] / 4.5, at_least=0.8)


def frame_delays(server, keyword_id, count, sent_after=None):
    """Of the next count values of the clock's keyword sent after the given moment of time.monotonic_ns() (by default
    once the connection has asked for them), from their sending to the websocket frame that tells of them, in
    milliseconds. Frames of values sent earlier are read and left out."""
    async def listen():
        async with websockets.connect(f"ws://127.0.0.1:{server.port}/ws", ping_interval=None,
                                      max_queue=None) as connection:
            await connection.send(json.dumps({"type": "AcquisitionFilter", "data": [keyword_id]}))
            since = time.monotonic_ns() if sent_after is None else sent_after
            measured = []
            while len(measured) < count:
                frame = json.loads(await connection.recv())
                now = time.monotonic_ns()
                if frame["type"] != "AcquisitionUpdate" or frame["data"]["keywordId"] != keyword_id:
                    continue
                # The clock sends microseconds modulo 10^9, some 17 minutes: ages are far shorter.
                age = (now // 1000 - int(frame["data"]["value"])) % 1_000_000_000
                if age * 1000 <= now - since:
                    measured.append(age / 1e3)
            return measured

    return asyncio.run(listen())


def websocket(folder):
    """The way of a plugin's value to a websocket client, which reads the moment of sending in the value. The plugin
    and bare SQLite take turns, so that whatever else the machine does hits both alike, and bare SQLite commits at the
    pace of the plugin's values: a commit after a pause costs more than one of a row. A value is announced once its
    commit is on the disk, so its p99 is told beside that of bare commits too."""
    period = 10
    delays, commits, each_commit = [], [], []
    with installation(folder / "server") as server:
        server.start()
        instance, ids = add_clock(server, "sent", periodMilliseconds=period)
        for turn in range(6):
            server.put(f"plugin/{instance}/start")
            delays += frame_delays(server, ids["sent"], 70)[5:]  # the first after a start may find the caches cold
            server.put(f"plugin/{instance}/stop")
            eventually(lambda: not server.get(f"plugin/{instance}/instanceRunning")["isRunning"])
            (folder / f"bare{turn}").mkdir()
            commits.append(timings("bare", folder / f"bare{turn}", "1", "50", str(period))["bare"].elapsed)
            each_commit += commit_times(folder / f"bare{turn}" / "each.db3", 65, period)
    yardstick = 2 * statistics.median(commits) * 1e3
    pace = f"2 bare commits, one each {period} ms"
    yield Figure("plugin's value to a websocket frame, median", statistics.median(delays), "ms", pace, yardstick,
                 at_most=1)
    p99 = statistics.quantiles(delays, n=100)[98]
    yield Figure("plugin's value to a websocket frame, p99", p99, "ms", "budget", 10, at_most=1)
    yield Figure("plugin's value to a websocket frame, p99, beside bare commits", p99, "ms",
                 f"a bare commit's p99, one each {period} ms", statistics.quantiles(each_commit, n=100)[98])


def commit_times(file, count, period):
    """The milliseconds of each of `count` commits of a row, one each `period` ms, by SQLite through Python's own module
    with the server's journal settings."""
    with contextlib.closing(sqlite3.connect(file, isolation_level=None)) as database:
        database.executescript("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; CREATE TABLE Acquisition "
                               "(date TEXT, keywordId INTEGER, value TEXT, PRIMARY KEY (keywordId, date))")
        times = []
        for number in range(count):
            time.sleep(period / 1000)
            start = time.monotonic()
            database.execute("BEGIN")
            database.execute("INSERT INTO Acquisition VALUES (?, 1, ?)", (str(start), str(number)))
            database.execute("COMMIT")
            times.append((time.monotonic() - start) * 1e3)
    return times


def beside_a_flood(folder):
    """A plugin's value every 20 ms on its way to a websocket client, while another plugin sends values of 1 MB as
    fast as the server takes them, and in turns without it."""
    alone, flooded = [], []
    with installation(folder, "plugins") as server:
        server.start()
        instance, ids = add_clock(server, "sent", periodMilliseconds=20)
        # A new instance starts at once, whatever it says of starting with the server.
        flood = server.post("plugin", {"displayName": "flood", "type": "thermostat", "autoStart": False,
                                       "configuration": {"device": "flood", "fault": "flood", "floodSize": 1_000_000}})
        running = f"plugin/{flood['id']}/instanceRunning"
        eventually(lambda: server.get(running)["isRunning"])
        for _ in range(3):
            server.put(f"plugin/{flood['id']}/stop")
            eventually(lambda: not server.get(running)["isRunning"])
            # Once a value sent after the flood has come through, what the clock sent during the flood has too.
            frame_delays(server, ids["sent"], 1, sent_after=time.monotonic_ns())
            alone += frame_delays(server, ids["sent"], 100)
            server.put(f"plugin/{flood['id']}/start")
            eventually(lambda: server.get(running)["isRunning"])
            flooded += frame_delays(server, ids["sent"], 100)
    p99 = {name: statistics.quantiles(delays, n=100)[98] for name, delays in [("alone", alone), ("flooded", flooded)]}
    yield Figure("plugin's value to a websocket frame, p99, while another floods", p99["flooded"], "ms",
                 "the same without the flood", p99["alone"])


PACED_PLUGINS = 8
PACE_MILLISECONDS = 10  # 100 values a second from each
RSS_SLACK = 4  # MiB: the RSS of a long run may end this far above that of its fifth minute
FRAME_SLACK = 100  # ms: what a frame may wait for besides its commit's sync
LONG_STOP = 100  # ms: the stops whose frames are told, with the way of their values
WARM_UP = 3  # s
CLIENTS_A_PROCESS = 7  # a Python process hears some 6,000 frames a second without falling behind itself


class Pace:
    """What websocket clients hear of the paced clocks: the longest stop between two frames that any of them sees, the
    way of the value that took longest (from its sending to its storing, then to its frame) and of the value that ended
    each long stop, and the server's RSS each second; beside them, the longest write and sync of a page of a bare file
    on the same disk at the same time, one each PACE_MILLISECONDS."""

    def __init__(self):
        self.longest_stop = 0.0  # ms
        self.worst = (0.0, 0.0)  # ms from sending to storing, ms from storing to the frame
        self.longest_sync = 0.0  # ms
        self.resident = []  # MiB
        # (wall clock, ms, ms from sending to storing, ms from storing to the frame, client) of each long stop
        self.stops = []
        self.syncs = []  # (wall clock, ms) of each bare write and sync that took longer than LONG_STOP
        # (wall clock, ms, first client) of each stop of more than LONG_STOP / 2 of a listener's own
        self.listeners = []

    def merge(self, other):
        self.longest_stop = max(self.longest_stop, other.longest_stop)
        self.worst = max(self.worst, other.worst, key=sum)
        self.stops += other.stops
        self.listeners += other.listeners

    def sample(self, folder, pid, stopping):
        """The bare page's write and sync, and the server's RSS each second, until told to stop."""
        with open(folder / "beside.bin", "wb", buffering=0) as file:
            page = bytes(4096)
            sampled = None
            while not stopping.wait(PACE_MILLISECONDS / 1000):
                start = time.monotonic()
                file.write(page)
                os.fdatasync(file.fileno())
                took = (time.monotonic() - start) * 1e3
                self.longest_sync = max(self.longest_sync, took)
                if took > LONG_STOP:
                    self.syncs.append((datetime.now().strftime("%H:%M:%S.%f"), round(took)))
                if sampled is None or start - sampled >= 1:
                    self.resident.append(resident_mebibytes(pid))
                    sampled = start


def way(frame, now_ns, wall):
    """Of the value in an acquisition's frame heard now: ms from its sending to its storing, and from there to now.
    The clock sends microseconds modulo 10^9; the server dates its values by the wall clock when it stores them."""
    age = (now_ns // 1000 - int(frame["value"])) % 1_000_000_000 / 1e3
    to_frame = (wall - stored_moment(frame["date"])).total_seconds() * 1e3
    return age - to_frame, to_frame


def hear(port, keywords, clients, begin, seconds, first=0):
    """A Pace of these many websocket clients, numbered from `first`, that each hear of all the keywords' values from
    `begin` (of time.monotonic()) for so long, the first WARM_UP seconds left out as they find caches cold, the clocks
    starting and the other listeners still connecting. Beside them the listener times its own stops, which its
    clients' stops may be, not the server's."""
    pace = Pace()

    async def client(number):
        # From two addresses, as one address may hold only half of the server's places.
        async with websockets.connect(f"ws://127.0.0.1:{port}/ws", ping_interval=None, max_queue=None,
                                      local_addr=(f"127.0.0.{1 + number % 2}", 0)) as connection:
            await connection.send(json.dumps({"type": "AcquisitionFilter", "data": keywords}))
            last = None
            while time.monotonic() - begin < seconds:
                raw = await connection.recv()
                now_ns = time.monotonic_ns()
                # Parsed only where it tells something, so that the clients keep pace themselves.
                if '"AcquisitionUpdate"' not in raw:
                    continue
                warm = now_ns / 1e9 - begin >= WARM_UP
                stop = (now_ns - last) / 1e6 if warm and last else 0
                last = now_ns
                pace.longest_stop = max(pace.longest_stop, stop)
                if number > first and stop <= LONG_STOP:
                    continue
                wall = datetime.now()
                stored, framed = way(json.loads(raw)["data"], now_ns, wall)
                if not warm:
                    continue
                if sum(pace.worst) < stored + framed:
                    pace.worst = (stored, framed)
                if stop > LONG_STOP:
                    pace.stops.append((wall.strftime("%H:%M:%S.%f"), round(stop), round(stored), round(framed),
                                       number))

    async def own_stops():
        interval = PACE_MILLISECONDS / 1000
        while (before := time.monotonic()) - begin < seconds:
            await asyncio.sleep(interval)
            late = (time.monotonic() - before - interval) * 1e3
            if before - begin >= WARM_UP and late > LONG_STOP / 2:
                pace.listeners.append((datetime.now().strftime("%H:%M:%S.%f"), round(late), first))

    async def all_clients():
        await asyncio.gather(own_stops(), *(client(number) for number in range(first, first + clients)))

    asyncio.run(all_clients())
    return pace


def heard_in_a_process(connection, *arguments):
    try:
        connection.send(hear(*arguments))
    finally:
        connection.close()


def stops_together(stops):
    """The stops that ended within LONG_STOP of each other, as one."""
    together = []
    for wall, ms, stored, framed, client in sorted(stops):
        moment = datetime.strptime(wall, "%H:%M:%S.%f")
        if not together or (moment - together[-1][0]).total_seconds() * 1e3 > LONG_STOP:
            together.append([moment, wall, 0, 0, 0, 0, set()])
        group = together[-1]
        group[0] = moment
        group[2:6] = group[2] + 1, max(group[3], ms), max(group[4], stored), max(group[5], framed)
        group[6].add(client // CLIENTS_A_PROCESS)
    return [(wall, count, ms, stored, framed, sorted(listeners))
            for _, wall, count, ms, stored, framed, listeners in together]


def paced_plugins(server, seconds, clients=1):
    """Runs the paced clocks for so long with websocket clients that each hear of all their values. Clients beyond
    the first few listen in processes of their own."""
    keywords = [add_clock(server, "sent", periodMilliseconds=PACE_MILLISECONDS)[1]["sent"]
                for _ in range(PACED_PLUGINS)]
    begin = time.monotonic() + 2  # for all the clients to connect
    print(f"{clients} websocket clients from {datetime.now() + timedelta(seconds=2 + WARM_UP):%H:%M:%S}",
          file=sys.stderr)
    pace = Pace()
    stopping = threading.Event()
    sampler = threading.Thread(target=pace.sample, args=(server.folder, server.process.pid, stopping))
    listeners = []
    try:
        if clients > CLIENTS_A_PROCESS:
            # Forked before any thread of ours starts.
            fork = multiprocessing.get_context("fork")
            for first in range(0, clients, CLIENTS_A_PROCESS):
                ours, theirs = fork.Pipe(duplex=False)
                count = min(CLIENTS_A_PROCESS, clients - first)
                process = fork.Process(target=heard_in_a_process,
                                       args=(theirs, server.port, keywords, count, begin, seconds, first))
                process.start()
                theirs.close()
                listeners.append((process, ours))
        sampler.start()
        if listeners:
            for process, connection in listeners:
                pace.merge(connection.recv())
        else:
            pace.merge(hear(server.port, keywords, clients, begin, seconds))
    finally:
        stopping.set()
        if sampler.is_alive():
            sampler.join()
        for process, _ in listeners:
            process.join(5)
            if process.is_alive():
                process.kill()
    print(f"{clients} websocket clients: the value that took longest, {pace.worst[0]:.0f} ms to be stored and"
          f" {pace.worst[1]:.0f} ms more to its frame; stops of more than {LONG_STOP} ms (when they ended, how many"
          f" clients, the longest ms, of which the values that ended them took at most so long to be stored, and from"
          f" there to their frames, the clients' listeners): {stops_together(pace.stops)}; the listeners' own stops:"
          f" {pace.listeners}; bare syncs of more than {LONG_STOP} ms: {pace.syncs}", file=sys.stderr)
    return pace


def frames_at_pace(folder):
    """The longest stop of the frames of 8 plugins that send 100 values a second each, to one websocket client and to
    112, the most that the server keeps, beside the longest write and sync of a page of a bare file on the same disk
    meanwhile: a value is told of once its commit is on the disk, and waits for little else."""
    for clients, name in [(1, ""), (112, ", 112 websocket clients")]:
        with installation(folder / str(clients)) as server:
            server.start()
            pace = paced_plugins(server, 120, clients)
        yield stop_figure(f"frames' longest stop, 8 plugins at 100 values/s{name}", pace)


def stop_figure(name, pace):
    return Figure(name, pace.longest_stop, "ms",
                  f"a bare page's write and sync, longest meanwhile, one each {PACE_MILLISECONDS} ms,"
                  f" {pace.longest_sync:.3g} ms, + {FRAME_SLACK} ms", pace.longest_sync + FRAME_SLACK, at_most=1)


def hour_soak(folder):
    """Run only when named: 8 plugins at 100 values a second for an hour (VIRELO_SOAK_MINUTES), with a websocket
    client; the RSS at its end beside that of its fifth minute."""
    minutes = float(os.environ.get("VIRELO_SOAK_MINUTES", 60))
    with installation(folder) as server:
        server.start()
        pace = paced_plugins(server, minutes * 60)
    fifth = pace.resident[min(300, len(pace.resident) - 1)]
    print(f"RSS each minute (MiB): {[round(each, 1) for each in pace.resident[::60]]}", file=sys.stderr)
    yield Figure(f"RSS after {minutes:g} minutes of 8 plugins at 100 values/s", pace.resident[-1], "MiB",
                 f"its fifth minute's {fifth:.3g} MiB + {RSS_SLACK} MiB", fifth + RSS_SLACK, at_most=1)
    yield stop_figure(f"frames' longest stop in {minutes:g} minutes of 8 plugins at 100 values/s", pace)


def keyword_declarations(folder):
    """Keywords that a plugin declares in one message, timed from its start to its word that the server has taken
    them, less the same for a single keyword. The rate for many beside that for few shows how it grows."""
    def seconds_to_declare(server, count):
        begin = time.monotonic()
        thermostat = Thermostat(server, f"Declares {count}", device=f"declares{count}", fault="declare",
                                declareCount=count)
        thermostat.wait_until_told(f"declared {count}")
        elapsed = time.monotonic() - begin
        thermostat.stop()
        return elapsed

    rates = {}
    with installation(folder, "plugins") as server:
        server.start()
        start = min(seconds_to_declare(server, 1) for _ in range(3))
        for count in [1_000, 100_000]:
            rates[count] = count / (seconds_to_declare(server, count) - start)
    yield Figure("keywords declared in one message, 1,000", rates[1_000], "/s", "the same, 100,000", rates[100_000])
    yield Figure("keywords declared in one message, 100,000", rates[100_000], "/s", "the same, 1,000", rates[1_000],
                 at_least=0.8)


def idle_memory(folder):
    """Once the server has started with no plugin, beside a program that only loads the libraries that it links."""
    libraries = subprocess.Popen([BUILD / "bin" / "idle"])
    try:
        # Asleep is in its pause, with all loaded.
        eventually(lambda: status(libraries.pid)[0] == "S")
        libraries_alone = resident_mebibytes(libraries.pid)
    finally:
        libraries.kill()
        libraries.wait()
    with installation(folder) as server:
        server.start()
        time.sleep(2)
        value = resident_mebibytes(server.process.pid)
    # The budget of 22 MiB was set where the libraries take 15 MiB: what is virelo's own is 7 MiB wherever it runs.
    yield Figure("idle memory (RSS), no plugin", value, "MiB", f"the libraries' {libraries_alone:.3g} MiB + 7 MiB",
                 libraries_alone + 7, at_most=1)


def idle_processor(folder):
    """With 10 plugins and 10 rules that wait, the server and all its children."""
    with installation(folder, "plugins", "scriptInterpreters") as server:
        server.start()
        for number in range(10):
            Thermostat(server, f"Room {number}", device=f"room{number}")
        rules = [server.post("automation/rule", {"name": f"rule {number}", "interpreter": "lines",
                                                 "code": IDLE_RULE.format(device=f"room{number}")})["id"]
                 for number in range(10)]
        for rule in rules:
            eventually(lambda: server.get(f"automation/rule/{rule}")["state"] == "Running")
        time.sleep(2)
        processes = session(server.process.pid)
        assert len(processes) >= 12, f"only {len(processes)} processes run"  # the server, plugins, interpreter
        before, start = sum(map(running_seconds, processes)), time.monotonic()
        time.sleep(10)
        used = sum(map(running_seconds, processes)) - before
        share = used / (time.monotonic() - start) * 100
    yield Figure("idle CPU, 10 plugins and 10 rules", share, "% of a core", "budget", 0.5, at_most=1)


STOP_BOUND = 10  # s: the REST documentation's, for a plugin
SERVER_STOP_BUDGET = 5  # s


def stops_under_load(folder):
    """A plugin's stop while it and eight others flood values of 99 kB, each a commit of its own, on syncs made 50 ms
    slower; and SIGTERM while a removed plugin's million values go, beside eight plugins at 100 values a second."""
    stops = []
    with installation(folder / "flood", "plugins") as server:
        server.environment.update(LD_PRELOAD=str(SLOW_SYNC), VIRELO_SYNC_MILLISECONDS="50")
        server.start()
        for index in range(8):
            Thermostat(server, f"Neighbour {index}", device=f"neighbour{index}", fault="flood", floodSize=99_000)
        flood = Thermostat(server, "Flood", device="flood", fault="flood", floodSize=99_000)
        for _ in range(3):
            time.sleep(3)  # while its queue fills
            begin = time.monotonic()
            flood.stop()
            stops.append(time.monotonic() - begin)
            server.put(f"plugin/{flood.instance}/start")
    yield Figure("a plugin's stop, it and 8 others flooding values of 99 kB, syncs 50 ms slower", statistics.median(stops),
                 "s", "the bound of the REST documentation", STOP_BOUND, at_most=1)

    with installation(folder / "removal", "plugins") as server:
        server.start()
        doomed = Thermostat(server, "Doomed", device="doomed")
        server.stop()
        count = 1_000_000
        with contextlib.closing(sqlite3.connect(server.folder / "virelo.db3")) as file, file:
            file.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                         "INSERT INTO Acquisition (date, keywordId, value) "
                         "SELECT strftime('%Y%m%dT%H%M%S', strftime('%s', 'now') - 20 * 86400 + i, 'unixepoch'), ?, i "
                         "FROM n", (count, doomed.temperature))
        server.start()
        for index in range(8):
            Thermostat(server, f"Neighbour {index}", device=f"neighbour{index}", fault="flood",
                       floodPeriodMilliseconds=10)
        left = f"SELECT count(*) FROM Acquisition WHERE keywordId = {doomed.temperature}"

        def remove():
            with contextlib.suppress(OSError):  # the stop may cut the answer off
                server.request("DELETE", f"/rest/plugin/{doomed.instance}")

        removal = threading.Thread(target=remove)
        removal.start()
        eventually(lambda: stored(server, left)[0][0] < count)
        begin = time.monotonic()
        server.process.send_signal(signal.SIGTERM)
        assert server.process.wait() == 0
        took = time.monotonic() - begin
        server.wait()
        removal.join()
    yield Figure("SIGTERM during the removal of a million values, 8 plugins at 100 values/s", took, "s", "budget",
                 SERVER_STOP_BUDGET, at_most=1)


def start_and_stop(folder):
    """On an existing database with no plugin: from starting the process to ready, and from SIGTERM to its end."""
    starts, stops = [], []
    with installation(folder) as server:
        server.start().stop()
        for _ in range(5):
            begin = time.monotonic()
            server.launch()
            while READY not in server.console:
                assert server.process.poll() is None, "the server ended"
                time.sleep(0.001)
            starts.append(time.monotonic() - begin)
            time.sleep(0.5)
            begin = time.monotonic()
            server.process.send_signal(signal.SIGTERM)
            assert server.process.wait() == 0
            stops.append(time.monotonic() - begin)
            server.wait()
    for name, times in [("start to ready", starts), ("stop", stops)]:
        yield Figure(f"{name}, existing database", statistics.median(times), "s", "budget", 0.3, at_most=1)
