"""Runs the real executable in a folder of its own, and talks to it as a client would."""

import base64
import hashlib
import http.client
import json
import os
import shlex
import shutil
import signal
import socket
import ssl
import subprocess
import time
from pathlib import Path

from websocket_client import RawWebSocket, WebSocket

BUILD = Path(os.environ.get("VIRELO_BUILD", Path(__file__).parents[2] / "build" / "release")).resolve()
EMULATOR = shlex.split(os.environ.get("VIRELO_EMULATOR", ""))

# Seconds. It only ends a test that has failed.
PATIENCE = 60

# How many times slower the build under test serves than the release build: the sanitizers' builds check every
# memory access. A bound of time that tells a held server is multiplied by it.
SLOWNESS = {"asan": 3, "tsan": 5}.get(BUILD.name, 1)


def eventually(probe, limit=PATIENCE):
    """The first true result of probe()."""
    deadline = time.monotonic() + limit
    while not (result := probe()):
        assert time.monotonic() < deadline, f"still false after {limit} s"
        time.sleep(0.01)
    return result


class KeptWaiting(AssertionError):
    """A wait past its bound of time."""


def within(wait, bound, message):
    """Raises KeptWaiting with the message unless the wait is shorter than the bound."""
    if not wait < bound:
        raise KeptWaiting(message)


def twice_if_kept_waiting(installations, attempt):
    """Runs attempt(installation) on a new installation, and once more on another if the first raised KeptWaiting:
    others that share the machine keep its disk and its processors busy in bursts, whereas a server that holds someone
    up does so at both tries."""
    try:
        return attempt(installations())
    except KeptWaiting as first:
        try:
            return attempt(installations())
        except KeptWaiting as second:
            raise KeptWaiting(f"{second}; at the first try, {first}") from None


def _libraries(server):
    with open(f"/proc/{server.process.pid}/maps") as maps:
        return maps.read()


def tells_its_memory(server):
    """Whether the server's resident memory tells what it holds: the sanitizers keep freed memory on purpose."""
    libraries = _libraries(server)
    return not any(name in libraries for name in ("libasan", "libtsan"))


def sanitizer_threads(server):
    """The threads that a sanitizer adds to the server, which bear the process's name: TSan's background thread."""
    return 1 if "libtsan" in _libraries(server) else 0


def memory(server, field="VmRSS"):
    """What /proc tells of the server's memory, in MiB: its resident size, or with "VmHWM" the most it has held."""
    with open(f"/proc/{server.process.pid}/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith(field + ":")) / 1024


def credentials(user, password):
    return {"Authorization": "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()}


class Server:
    """An installation of virelo. `settings` are the keys of its virelo.ini, written at each start."""

    def __init__(self, root):
        self.folder = root / "virelo"
        self.folder.mkdir(parents=True)
        self.executable = Path(shutil.copy(BUILD / "bin" / "virelo", self.folder))
        self.process = None
        self.headers = {}  # sent with every request
        self.tls = None  # the client's context, once HTTPS is in use
        self._websockets = []
        self._reserved = []
        self._console = root / "console.txt"
        self._console.touch()
        self._console_start = 0
        self.port = self.reserve_port()
        self.settings = {"server.ip": "127.0.0.1", "server.port": self.port}

        # The System plugin calls `shutdown`; this one only notes its arguments.
        self.shutdown_calls = root / "shutdown-calls.txt"
        harmless = root / "bin" / "shutdown"
        harmless.parent.mkdir()
        harmless.write_text(f'#!/bin/sh\necho "$@" >> {shlex.quote(str(self.shutdown_calls))}\n')
        harmless.chmod(0o755)
        self.temp = root / "tmp"
        self.temp.mkdir()
        self.environment = {**os.environ, "PATH": f"{harmless.parent}:{os.environ['PATH']}", "TMPDIR": str(self.temp)}

    def reserve_port(self):
        """A loopback port that the system gives to nobody else, but on which the server can listen."""
        holder = socket.socket()
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("127.0.0.1", 0))
        self._reserved.append(holder)
        return holder.getsockname()[1]

    def install(self, *kinds):
        """Installs the stand-ins of the given kinds: "plugins", "scriptInterpreters", "www"."""
        for kind in kinds:
            shutil.copytree(BUILD / "standIns" / kind, self.folder / kind, dirs_exist_ok=True)
        return self

    def use_https(self):
        """From the next start on, with a certificate made for the purpose."""
        key, certificate = self.folder / "key.pem", self.folder / "certificate.pem"
        subprocess.run(["openssl", "req", "-x509", "-nodes", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-subj", "/CN=virelo", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key,
                        "-out", certificate], check=True, capture_output=True)
        self.port = self.reserve_port()
        self.settings.update({"server.useSSL": "true", "server.SSLport": self.port,
                              "openSSL.server.privateKeyFile": key, "openSSL.server.certificateFile": certificate})
        self.tls = ssl.create_default_context(cafile=certificate)
        return self

    def launch(self, *options, **popen_arguments):
        """Starts the process without waiting for anything."""
        (self.folder / "virelo.ini").write_text("".join(f"{key} = {value}\n" for key, value in self.settings.items()))
        self._console_start = self._console.stat().st_size
        with self._console.open("ab") as console:
            self.process = subprocess.Popen(
                [*EMULATOR, self.executable, *options], cwd=self.temp, env=self.environment, start_new_session=True,
                stdin=subprocess.DEVNULL, stdout=console, stderr=console, **popen_arguments)
        return self

    def start(self, *options, **popen_arguments):
        """Starts the server and waits until all its services run."""
        self.launch(*options, **popen_arguments)
        self.wait_for_log("Supervisor is running...", unless="Supervisor is stopped")
        return self

    def wait_for_log(self, text, unless=None):
        def logged():
            ended = self.process.poll() is not None
            console = self.console
            assert text in console or not (ended or (unless and unless in console)), f"never logged: {text}"
            return text in console

        eventually(logged)

    def wait(self):
        """The exit code."""
        process, code = self.process, self.process.wait(PATIENCE)
        self.process = None
        self._kill_group(process)
        return code

    def stop(self, number=signal.SIGTERM, expected_code=0):
        self.process.send_signal(number)
        assert self.wait() == expected_code

    def restart(self):
        self.stop()
        return self.start()

    def kill(self):
        """Ends the server and its children at once, as a power cut would."""
        self._kill_group(self.process)
        self.wait()

    def close(self):
        """Stops what still runs, which must go cleanly."""
        try:
            if self.process:
                self.stop()
        finally:
            if self.process:
                self.kill()
            for holder in self._websockets + self._reserved:
                holder.close()
            console = self._console.read_text(errors="replace")
            print(console[-20000:])  # pytest shows it for a failed test
        assert "Sanitizer" not in console and "runtime error:" not in console

    @property
    def console(self):
        """What the last start has written to its standard output and error."""
        with self._console.open("rb") as console:
            console.seek(self._console_start)
            return console.read().decode(errors="replace")

    def request(self, method, path, body=None, headers=None, limit=PATIENCE):
        """The HTTP response, with its bytes as `content`. The path is sent as it is; `limit` bounds each wait for the
        answer, for work that the server does before it answers."""
        connection = self.connect(limit)
        try:
            connection.request(method, path, body, {**self.headers, **(headers or {})})
            response = connection.getresponse()
            response.content = response.read()
            return response
        finally:
            connection.close()

    def connect(self, limit=PATIENCE):
        if self.tls:
            return http.client.HTTPSConnection("127.0.0.1", self.port, timeout=limit, context=self.tls)
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=limit)

    def websocket(self, path="/ws", source=None):
        """A client that hears of everything that happens from now on, from a loopback address of its own if told."""
        url = f"{'wss' if self.tls else 'ws'}://127.0.0.1:{self.port}{path}"
        self._websockets.append(WebSocket(url, self.headers, self.tls, PATIENCE, source))
        return self._websockets[-1]

    def raw_websocket(self):
        """A websocket on which anything may be sent."""
        return RawWebSocket(self.port, self.tls, PATIENCE)

    def require_login(self, user="admin", password="secret"):
        """Switches the login on, and sends these credentials from now on."""
        login = {"active": True, "user": user, "password": hashlib.md5(password.encode()).hexdigest()}
        self.put("configuration/server", {**self.get("configuration/server"), "basicAuthentication": login})
        self.headers.update(credentials(user, password))
        return self

    def rest(self, method, route, body=None, limit=PATIENCE):
        """The whole answer of a REST route. A text body is sent as it is, any other as JSON."""
        if body is not None and not isinstance(body, bytes):
            body = (body if isinstance(body, str) else json.dumps(body)).encode()
        response = self.request(method, "/rest/" + route, body, limit=limit)
        assert response.status == 200
        return json.loads(response.content)

    def data(self, method, route, body=None, limit=PATIENCE):
        """The data of an answer that must be a success."""
        answer = self.rest(method, route, body, limit)
        assert answer["result"] is True, f"{method} {route}: {answer}"
        return answer.get("data")

    def failure(self, method, route, body=None):
        """The message of an answer that must be a failure."""
        answer = self.rest(method, route, body)
        assert answer["result"] is False, f"{method} {route}: {answer}"
        return answer["message"]

    def get(self, route):
        return self.data("GET", route)

    def post(self, route, body=None):
        return self.data("POST", route, body)

    def put(self, route, body=None):
        return self.data("PUT", route, body)

    def delete(self, route, limit=PATIENCE):
        return self.data("DELETE", route, limit=limit)

    def run_task(self, route, body=None):
        """Starts a task with a POST, and returns its reports up to the first that tells how it has ended."""
        socket = self.websocket()
        task_id = self.post(route, body)["taskId"]
        reports = []
        while not reports or reports[-1]["taskState"] == "Started":
            reports.append(socket.wait_for("TaskUpdateNotification", lambda frame: frame["uuid"] == task_id))
        socket.close()
        return reports

    @staticmethod
    def _kill_group(process):
        """The server leads a session of its own, in which each child leads a process group."""
        for member in session_members(process.pid):
            try:
                os.kill(member, signal.SIGKILL)
            except ProcessLookupError:
                pass


def processes():
    """The folders of /proc of the machine's processes. Only the listing is globbed: any of them may end between the
    listing and a look inside, and a look inside must then pass over it."""
    return Path("/proc").glob("[0-9]*")


def session_members(session):
    members = []
    for process in processes():
        try:
            fields = (process / "stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue  # it has ended meanwhile
        if int(fields[3]) == session:
            members.append(int(process.name))
    return members
