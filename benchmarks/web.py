"""The web server beside the bare library and beside a static server: instructions a read, reads a second on
connections that stay open, HTTPS, and memory under attack."""

import collections
import contextlib
import http.client
import math
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

from figure import BUILD, Figure
from server import installation, processor_seconds, resident_mebibytes

sys.path.append(str(Path(__file__).parents[1] / "tests" / "system"))

from harness import credentials  # noqa: E402
from house import Thermostat, VirtualDevice, mounted_disk  # noqa: E402

ATTACKS = Path(__file__).with_name("attacks.py")
MOST_WAITED = 30  # seconds; no step of a figure waits longer for the server or a client
# How a REST read's instructions are counted, for the server as for its yardstick.
STEADY = {"turns": 3, "warm": True}


def last_value_path(server, **arguments):
    """The route of a new thermostat's last temperature, once it has one."""
    return f"/rest/acquisition/keyword/{Thermostat(server, **arguments).temperature}/lastdata"


def answer_to(port, path, tls=None, headers=None, timeout=MOST_WAITED):
    """The status and body of a GET on a connection of its own."""
    connection = (http.client.HTTPSConnection("127.0.0.1", port, timeout=timeout, context=tls) if tls else
                  http.client.HTTPConnection("127.0.0.1", port, timeout=timeout))
    with contextlib.closing(connection):
        connection.request("GET", path, headers={"Connection": "close", **(headers or {})})
        response = connection.getresponse()
        return response.status, response.read()


@contextlib.contextmanager
def started(command, ready):
    """A process that says `ready` on its first line once it serves, ended at the close by SIGTERM."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    try:
        line = first_line(process, MOST_WAITED)
        assert line == ready + "\n", f"{command[0]} said {line!r}"
        yield process
    finally:
        end(process)


def first_line(process, seconds):
    """What the process prints first, or "" if it says nothing for that long."""
    lines = []
    reader = threading.Thread(target=lambda: lines.append(process.stdout.readline()), daemon=True)
    reader.start()
    reader.join(seconds)
    return lines[0] if lines else ""


def end(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(MOST_WAITED)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def instructions(process, folder, read, counts=(50, 250), turns=1, warm=False):
    """The instructions that a process running under callgrind spends on a read: the count of a run of reads less that
    of a shorter run, so that what a run costs once falls out. Of several turns of both runs, each the least: what the
    process does now and then beside the reads only ever adds. `warm` runs reads first, as the first reads of a process
    also pay for what it does once."""
    for _ in range(counts[0] if warm else 0):
        read()
    least = {}
    for _ in range(turns):
        for count in counts:
            least[count] = min(least.get(count, math.inf), counted(process, folder, read, count))
    return (least[counts[1]] - least[counts[0]]) / (counts[1] - counts[0])


def counted(process, folder, read, count):
    """The instructions of the process while it serves that many reads."""
    control(folder, "--zero", process)
    for _ in range(count):
        read()
    dumps = set(folder.glob("callgrind.out.*"))
    control(folder, "--dump", process)
    dump, = wait_for(lambda: set(folder.glob("callgrind.out.*")) - dumps)
    return int(re.search(r"^totals: (\d+)", dump.read_text(), re.MULTILINE).group(1))


def control(folder, order, process):
    subprocess.run(["callgrind_control", f"--vgdb-prefix={folder}/vgdb", order, str(process.pid)], check=True,
                   capture_output=True, timeout=MOST_WAITED)


def wait_for(probe):
    """The first true result of probe(), tried for MOST_WAITED seconds at most."""
    deadline = time.monotonic() + MOST_WAITED
    while not (result := probe()):
        assert time.monotonic() < deadline, f"still false after {MOST_WAITED} s"
        time.sleep(0.01)
    return result


def under_callgrind(folder, executable):
    """A script that runs the executable under callgrind, which callgrind_control then reaches through the folder."""
    script = folder / f"{executable.name}-under-callgrind"
    script.write_text(f'#!/bin/sh\nexec valgrind --tool=callgrind --callgrind-out-file={folder}/callgrind.out.%p '
                      f'--vgdb-prefix={folder}/vgdb --log-file={folder}/valgrind.%p "{executable}" "$@"\n')
    script.chmod(0o755)
    return script


def rest_instructions(folder):
    """A keyword's last value over REST, a connection each, beside POCO's own server giving a fixed answer, both under
    callgrind: instructions do not vary with what else the machine does."""
    with installation(folder / "server", "plugins") as server:
        server.start()
        path = last_value_path(server, auto_start=False)  # so that, once started again, the server only answers
        server.stop()
        server.executable = under_callgrind(folder, server.executable)
        server.start()

        def read_ours():
            status, body = answer_to(server.port, path)
            assert status == 200 and b'"lastValue"' in body, f"{status} {body[:200]}"

        ours = instructions(server.process, folder, read_ours, **STEADY)
        bare_port = server.reserve_port()
        bare = under_callgrind(folder, BUILD / "bin" / "bareWebServer")
        with started([bare, str(bare_port)], "listening") as process:
            theirs = instructions(process, folder, lambda: answer_to(bare_port, "/"), **STEADY)
    yield Figure("instructions a REST read, a connection each", ours, "", "bare POCO server, fixed answer", theirs,
                 at_most=1.2)


NGINX = """daemon off;
master_process off;
worker_processes 1;
pid {folder}/nginx.pid;
error_log {folder}/error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  client_body_temp_path {folder}/body;
  proxy_temp_path {folder}/proxy;
  fastcgi_temp_path {folder}/fastcgi;
  uwsgi_temp_path {folder}/uwsgi;
  scgi_temp_path {folder}/scgi;
  default_type application/json;
  keepalive_requests 1000000;
  server {{
    listen 127.0.0.1:{port};
    root {folder}/www;
  }}
}}
"""


@contextlib.contextmanager
def nginx(folder, port, path, body):
    """nginx with one worker, which sends the body as the static file of the path, and keeps connections open."""
    file = folder / "www" / path.lstrip("/")
    file.parent.mkdir(parents=True)
    file.write_bytes(body)
    (folder / "nginx.conf").write_text(NGINX.format(folder=folder, port=port))
    process = subprocess.Popen(["nginx", "-p", folder, "-c", folder / "nginx.conf", "-e", folder / "error.log"],
                               stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + MOST_WAITED
        while not listening(port):
            assert process.poll() is None, f"nginx ended: {process.stderr.read()}"
            assert time.monotonic() < deadline, "nginx does not listen"
            time.sleep(0.01)
        yield process
    finally:
        end(process)


def listening(port):
    with contextlib.closing(socket.socket()) as probe:
        return probe.connect_ex(("127.0.0.1", port)) == 0


def wrk(url, connections, seconds, headers=()):
    """The answers of status 2xx that wrk had, which keeps a connection open as long as the server does; none when it
    could not connect. Its threads are at most 4, as the machine is shared."""
    command = ["wrk", f"--threads={min(connections, 4)}", f"--connections={connections}", f"--duration={seconds}s",
               "--timeout=2s", *(part for header in headers for part in ["--header", header]), url]
    run = subprocess.run(command, capture_output=True, text=True, timeout=seconds + MOST_WAITED)
    if run.returncode != 0:
        print(f"wrk: {run.stdout}{run.stderr}", file=sys.stderr)
        return 0
    requests = int(re.search(r"(\d+) requests in", run.stdout).group(1))
    failed = re.search(r"Non-2xx or 3xx responses: (\d+)", run.stdout)
    return requests - (int(failed.group(1)) if failed else 0)


def reads_on_open_connections(folder):
    """A keyword's last value over REST beside nginx's static file of the same body, on 8 connections and on 64 that
    stay open as long as each server keeps them, in turns."""
    counts, seconds, turns = [8, 64], 2, 3
    with installation(folder / "server", "plugins") as server:
        server.start()
        path = last_value_path(server)
        status, body = answer_to(server.port, path)
        assert status == 200 and b'"lastValue"' in body
        nginx_port = server.reserve_port()
        (folder / "nginx").mkdir()
        with nginx(folder / "nginx", nginx_port, path, body) as static:
            assert answer_to(nginx_port, path) == (200, body)
            contenders = {"virelo": (server.port, server.process.pid), "nginx": (nginx_port, static.pid)}
            answers = {(name, count): 0 for name in contenders for count in counts}
            processor = dict.fromkeys(answers, 0.0)
            for _ in range(turns):
                for count in counts:
                    for name, (port, pid) in contenders.items():
                        before = processor_seconds(pid)
                        answers[name, count] += wrk(f"http://127.0.0.1:{port}{path}", count, seconds)
                        processor[name, count] += processor_seconds(pid) - before
    for count, goal in zip(counts, [0.8, 1.0]):
        ours, theirs = answers["virelo", count], answers["nginx", count]
        yield Figure(f"last value over REST, {count} open connections", ours / (turns * seconds), "/s",
                     "nginx, one worker, static file", theirs / (turns * seconds), at_least=goal,
                     processor_ratio=(processor["nginx", count] / theirs) / (processor["virelo", count] / ours)
                     if ours and theirs else None)


def https_on_open_connections(folder):
    """A keyword's last value over HTTPS on 8 connections that stay open as long as the server keeps them, beside the
    same with a handshake each, in turns."""
    seconds, turns = 2, 3
    answers = {"open": 0, "closed": 0}
    with installation(folder, "plugins") as server:
        server.use_https().start()
        path = last_value_path(server)
        assert answer_to(server.port, path, server.tls)[0] == 200
        for _ in range(turns):
            for name, headers in [("open", ()), ("closed", ["Connection: close"])]:
                answers[name] += wrk(f"https://127.0.0.1:{server.port}{path}", 8, seconds, headers)
    yield Figure("last value over HTTPS, 8 open connections", answers["open"] / (turns * seconds), "/s",
                 "the same, a handshake each", answers["closed"] / (turns * seconds))


# What runs at once, as (kind, count, with the resident's credentials); see attacks.py. The websockets are the 112 that
# the server takes: the crowd from one address gets half of them, the rest go to the others.
ATTACKERS = [("crowd", 112, True), ("pings", 1, True), ("silent-pings", 1, True), ("slow-websockets", 54, True),
             ("continuations", 16, True), ("heads", 100, True), ("announced", 17, True), ("idle", 19_000, False),
             ("bodies", 600, True), ("strangers", 300, False), ("refused", 8, False), ("guessers", 1_100, False),
             ("slow-readers", 2_000, False), ("long-urls", 1, False), ("silent-refused", 300, False)]
# What requests set the house to do, as residents would ask it, however often.
ATTACKERS += [("extra-queries", 8, True), ("scans", 4, True), ("backups", 2, True), ("log-packs", 2, True),
              ("bindings", 4, True), ("commands", 4, True), ("device-creations", 2, True), ("chatty-plugin", 1, True),
              ("settings", 2, True), ("events", 2, True), ("pages", 1, True), ("slow-lists", 20, True)]
# The server speaks HTTPS or HTTP, not both: the handshakes cut short have a run of their own. So do the refused
# connections left silent at the 1,024 descriptors of a shell's default, which the other runs raise.
HANDSHAKES = [("handshakes", 2_000, False)]
SILENT = [("silent-refused", 300, False)]
MOST_RESIDENT = 1024  # MiB: a server that takes more is stopped there, for the machine is shared
LARGE_FILE = 5 * 1024 * 1024  # bytes of the file that the slow readers ask for
SPARSE_FILE = 10 << 30  # bytes, most of them holes, of the file whose head is asked for again and again
# MiB of the file system of its own that the house lives on under all the attacks, its free-space floor's default and
# the least that the floor is to keep free of it.
DISK, FLOOR, LEAST_FREE = 160, 32, 16


def under_attack(folder):
    """The server's memory and log while a resident reads, one request after the other, beside all the attacks of
    attacks.py at once, against the same server idle; with the login and without, and the runs of their own.
    Connections of the attackers that the server closes are opened again a second later."""
    limit = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (limit[1], limit[1]))  # which the server inherits
    try:
        for login, named in [(True, "all the attacks at once"), (False, "all the attacks, login off")]:
            (folder / str(login)).mkdir()
            with mounted_disk(folder / str(login), DISK) as disk:
                yield from attacked(disk, ATTACKERS, named, login=login, disk=True)
        yield from attacked(folder, HANDSHAKES, "handshakes cut short", login=True, https=True)
        yield from attacked(folder, SILENT, "silent refusals, 1,024 descriptors", login=True,
                            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (1024, 1024)))
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, limit)
    yield from started_on_a_full_disk(folder)


def started_on_a_full_disk(folder):
    """The seconds from the launch of a server whose disk is full, its log's included, to its first answer over REST."""
    with mounted_disk(folder, 48) as disk, installation(disk) as server:
        server.start()
        VirtualDevice(server, "switch")
        server.stop()
        with open(disk / "filler", "wb", buffering=0) as filler:
            for size in (1 << 20, 4096, 1):
                with contextlib.suppress(OSError):
                    while filler.write(bytes(size)):
                        pass
        begin = time.monotonic()
        server.launch()
        seconds = math.inf
        while server.process.poll() is None and time.monotonic() - begin < MOST_WAITED:
            if timed_read(server)[1] == "answered":
                seconds = time.monotonic() - begin
                break
            time.sleep(0.1)
        if server.process.poll() is not None:
            print(f"Started on a full disk, the server ended with {server.wait()}", file=sys.stderr)
    yield Figure("first REST answer of a server started on a full disk", seconds, "s", "budget", MOST_WAITED,
                 at_most=1)


def attacked(folder, attacks, named, login, https=False, window=15, disk=False, **launch):
    """`disk` says that the folder is a file system of the house's own, whose free space is then measured."""
    reads, commands, attackers = [], [], []
    with installation(folder / named.replace(" ", "-")) as server:
        (server.folder / "www").mkdir(exist_ok=True)
        (server.folder / "www" / "large.bin").write_bytes(bytes(LARGE_FILE))
        with open(server.folder / "www" / "sparse.bin", "wb") as sparse:
            sparse.truncate(SPARSE_FILE)
        if https:
            server.use_https()
        server.start(**launch)
        if login:
            server.require_login()
        else:
            server.headers.update(credentials("admin", "secret"))  # sent, and not asked for
        # Logged in before the guessing begins, as a guesser over many addresses would keep out a first login.
        assert timed_read(server)[1] == "answered"
        lamp = VirtualDevice(server, "switch").keyword
        time.sleep(2)
        idle = resident_mebibytes(server.process.pid)
        idle_threads = threads_of(server.process.pid)
        open_files = open_files_of(server.process.pid)
        authorization = server.headers["Authorization"]
        # From the first attack on, as each source's lines of a minute are written at its first requests: a shorter
        # span counts them all.
        logged, attacked_at = len(server.console.encode()), time.monotonic()
        try:
            for kind, count, resident in attacks:
                arguments = [kind, str(server.port), str(window + MOST_WAITED), str(count)]
                attackers.append(subprocess.Popen([sys.executable, "-B", ATTACKS, *arguments,
                                                   *([authorization] if resident else [])],
                                                  stdout=subprocess.PIPE, text=True))
                assert first_line(attackers[-1], MOST_WAITED) == "ready\n", f"{kind} did not start"
            with contextlib.closing(Peak(server.process.pid, server.folder if disk else None)) as memory:
                begin = time.monotonic()
                while time.monotonic() - begin < window and memory.peak < MOST_RESIDENT:
                    reads.append(timed_read(server))
                    commands.append(timed_command(server, lamp, len(commands) % 2))
                    time.sleep(0.1)
                if memory.peak >= MOST_RESIDENT:
                    print(f"Stopped after {time.monotonic() - begin:.1f} s at {memory.peak:.0f} MiB", file=sys.stderr)
            logged = (len(server.console.encode()) - logged) / (time.monotonic() - attacked_at) * 60 / 1024
            print("The resident's reads:", dict(collections.Counter(outcome for _, outcome in reads)), file=sys.stderr)
            print("The resident's commands:", dict(collections.Counter(outcome for _, outcome in commands)),
                  file=sys.stderr)
        finally:
            for attacker in attackers:
                end(attacker)
            for (kind, *_), attacker in zip(attacks, attackers):
                print(f"{kind}: {attacker.stdout.read().strip()}", file=sys.stderr)
    yield Figure(f"memory (RSS) under {named}", memory.peak, "MiB", f"idle {idle:.3g} MiB + 64 MiB", idle + 64,
                 at_most=1)
    yield Figure(f"slowest resident's read under {named}", max(seconds for seconds, _ in reads), "s", "budget", 1,
                 at_most=1)
    yield Figure(f"slowest resident's command under {named}", max(seconds for seconds, _ in commands), "s", "budget",
                 1, at_most=1)
    # The most web workers, 64, and the most tasks at work, 8, beside those of an idle server.
    yield Figure(f"threads under {named}", memory.threads, "", f"idle {idle_threads} + 72", idle_threads + 72,
                 at_most=1)
    yield Figure(f"descriptors under {named}", memory.descriptors, "", "the server's limit of open files", open_files,
                 at_most=1)
    yield Figure(f"log a minute under {named}", logged, "KiB", "budget", 256, at_most=1)
    if disk:
        yield Figure(f"least free space under {named}", memory.least_free, "MiB",
                     f"half the floor of {FLOOR} MiB, of {DISK} MiB", LEAST_FREE, at_least=1)


def threads_of(pid):
    return len(list(Path(f"/proc/{pid}/task").iterdir()))


def open_files_of(pid):
    """The soft limit of open files of a running process."""
    line = next(line for line in Path(f"/proc/{pid}/limits").read_text().splitlines() if line.startswith("Max open"))
    return int(line.split()[3])


class Peak:
    """The largest resident memory of a process, and its most threads and descriptors, sampled every 20 ms on a thread
    of its own; and the least free space of the folder's file system, when there is one."""

    def __init__(self, pid, folder=None):
        self.peak = 0.0
        self.threads = self.descriptors = 0
        self.least_free = math.inf
        self._folder = folder
        self._pid, self._stopping = pid, threading.Event()
        self._thread = threading.Thread(target=self._sample, daemon=True)
        self._thread.start()

    def close(self):
        self._stopping.set()
        self._thread.join()

    def _sample(self):
        while not self._stopping.wait(0.02):
            with contextlib.suppress(OSError, StopIteration):  # the process has ended
                self.peak = max(self.peak, resident_mebibytes(self._pid))
                self.threads = max(self.threads, threads_of(self._pid))
                self.descriptors = max(self.descriptors, len(list(Path(f"/proc/{self._pid}/fd").iterdir())))
                if self._folder:
                    self.least_free = min(self.least_free, shutil.disk_usage(self._folder).free / (1 << 20))


def timed_command(server, keyword, value):
    """The seconds that a resident's command to a lamp took, infinite when it failed or took longer than 10 s, and how
    it ended."""
    start = time.monotonic()
    try:
        answer = server.rest("POST", f"device/keyword/{keyword}/command", str(value), limit=10)
    except (OSError, http.client.HTTPException, ValueError, AssertionError) as error:
        return float("inf"), type(error).__name__
    if answer.get("result") is True:
        return time.monotonic() - start, "answered"
    return float("inf"), f"answer {answer.get('message', '')[:60]}"


def timed_read(server):
    """The seconds that a resident's REST read took, infinite when it failed or took longer than 10 s, and how it
    ended."""
    start = time.monotonic()
    try:
        status, body = answer_to(server.port, "/rest/system/information", server.tls, headers=server.headers,
                                 timeout=10)
    except (OSError, http.client.HTTPException) as error:
        return float("inf"), type(error).__name__
    if status == 200 and b'"serverReady":true' in body:
        return time.monotonic() - start, "answered"
    return float("inf"), f"status {status}"
