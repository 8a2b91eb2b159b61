"""Hostile clients on loopback, a kind in a process of its own, so that they share neither an interpreter's lock nor a
limit of open files with the bench that measures the server beside them. Each prints "ready" once its clients are
under way, runs until its seconds are up or it is sent SIGTERM, and then prints what the server did to it as a line of
JSON.

    attacks.py <kind> <port> <seconds> <count> [authorization]

The authorization is the value of the header that the clients send, where their kind sends one.
"""

import base64
import collections
import contextlib
import functools
import http.client
import json
import resource
import select
import signal
import socket
import sys
import threading
import time
from pathlib import Path

sys.path.append(str(Path(__file__).parents[1] / "tests" / "system"))

from slow_clients import SlowWebSockets, attacker_socket  # noqa: E402
from websocket_client import client_frame  # noqa: E402

MEBIBYTE = 1 << 20
LARGE_TEXT = MEBIBYTE - 1024  # bytes of a text that a body of nearly the largest that REST takes holds
REOPEN_AFTER = 1  # seconds from the server's closing a connection to the attacker's next one in its place


class Stop:
    """Set by SIGTERM or at the deadline."""

    def __init__(self, seconds):
        self._deadline = time.monotonic() + seconds
        self._signalled = threading.Event()
        signal.signal(signal.SIGTERM, lambda *_: self._signalled.set())

    def __bool__(self):
        return self._signalled.is_set() or time.monotonic() >= self._deadline

    def wait(self, seconds):
        return self._signalled.wait(max(0, min(seconds, self._deadline - time.monotonic()))) or bool(self)


def ready():
    print("ready", flush=True)


def together(clients):
    """Runs each client on a thread of its own, says that the attack is ready, and waits for them all to end."""
    workers = [threading.Thread(target=client) for client in clients]
    for worker in workers:
        worker.start()
    ready()
    for worker in workers:
        worker.join()


def upgrade_request(port, authorization):
    return (f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
            f"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n{authorization}\r\n").encode()


def authorization_line(authorization):
    return f"Authorization: {authorization}\r\n" if authorization else ""


def status_of(answer):
    """The status code of an answer's first bytes, or "none"."""
    parts = answer.split(b" ", 2)
    return parts[1].decode(errors="replace") if len(parts) > 1 and answer.startswith(b"HTTP/") else "none"


class Connections:
    """Non-blocking connections that send `first` (a head and perhaps a body) as fast as the server takes it and then
    wait. One that the server answers or closes is closed and opened again after a pause, so that `count` of them stay
    in flight."""

    def __init__(self, port, count, first, address=attacker_socket):
        self._port, self._first, self._address = port, first, address
        self._poller = select.epoll()
        self._open = {}  # descriptor: [socket, bytes sent, index]
        self._reopen = collections.deque()  # (moment, index) in the order that they were closed
        self.answers, self.closed, self.opened = collections.Counter(), 0, 0
        for index in range(count):
            self._connect(index)

    def run(self, stop):
        while not stop:
            now = time.monotonic()
            while self._reopen and self._reopen[0][0] <= now:
                self._connect(self._reopen.popleft()[1])
            wait = self._reopen[0][0] - now if self._reopen else 0.2
            for descriptor, events in self._poller.poll(min(max(wait, 0.001), 0.2)):
                self._serve(descriptor, events)
        for client, *_ in self._open.values():
            client.close()

    def summary(self):
        return {"opened": self.opened, "closed by the server": self.closed, "answers": dict(self.answers)}

    def _connect(self, index):
        client = self._address(index)
        client.setblocking(False)
        try:
            client.connect(("127.0.0.1", self._port))
        except BlockingIOError:
            pass
        except OSError:
            client.close()
            self.answers["not connected"] += 1
            self._reopen.append((time.monotonic() + REOPEN_AFTER, index))
            return
        self._open[client.fileno()] = [client, 0, index]
        self._poller.register(client.fileno(), select.EPOLLIN | (select.EPOLLOUT if self._first else 0))
        self.opened += 1

    def _serve(self, descriptor, events):
        state = self._open[descriptor]
        client, sent, index = state
        answer = b""
        try:
            if events & select.EPOLLOUT and sent < len(self._first):
                state[1] += client.send(self._first[sent:sent + 4 * 65536])
                if state[1] == len(self._first):
                    self._poller.modify(descriptor, select.EPOLLIN)
            if not events & (select.EPOLLIN | select.EPOLLHUP | select.EPOLLERR):
                return
            answer = client.recv(65536)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            pass
        self.answers[status_of(answer)] += 1
        self.closed += 1
        self._poller.unregister(descriptor)
        del self._open[descriptor]
        client.close()
        self._reopen.append((time.monotonic() + REOPEN_AFTER, index))


def idle(port, stop, count, _):
    """Connections that send nothing, as many as the limit of open files leaves room for."""
    connections = Connections(port, min(count, resource.getrlimit(resource.RLIMIT_NOFILE)[0] - 64), b"")
    ready()
    connections.run(stop)
    return connections.summary()


def house_socket(index):
    """A socket from one of 8 addresses, 127.3.0.2 and up, as the devices of a house that know its login."""
    client = socket.socket()
    client.bind((f"127.3.0.{2 + index % 8}", 0))
    return client


def bodies(port, stop, count, authorization):
    """Requests whose body of 1 MiB lacks its last byte: with the login, from the house's few addresses; without it,
    from many."""
    head = (f"POST /rest/plugin HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
            f"Content-Length: {MEBIBYTE}\r\n{authorization_line(authorization)}\r\n").encode()
    connections = Connections(port, count, head + b" " * (MEBIBYTE - 1),
                              address=house_socket if authorization else attacker_socket)
    ready()
    connections.run(stop)
    return connections.summary()


def strangers(port, stop, count, _):
    """Bodies of 1 MiB that lack their last byte, without credentials."""
    return bodies(port, stop, count, None)


def ask(client, port, request, timeout=5):
    """The status of the answer to one request on a connection of its own, or "none"."""
    with contextlib.closing(client):
        client.settimeout(timeout)
        try:
            client.connect(("127.0.0.1", port))
            client.sendall(request)
            answer = b""
            while received := client.recv(65536):
                answer += received
            return status_of(answer)
        except OSError:
            return "none"


def asking(port, stop, threads, request_of):
    """`threads` clients that ask again as soon as they have an answer; request_of(number) gives the address and the
    request of a client's next question: its socket, bound to its address, and its request."""
    answers = collections.Counter()

    def client(offset):
        number = offset
        while not stop:
            address, request = request_of(number)
            answers[ask(address, port, request)] += 1
            number += threads

    together([functools.partial(client, offset) for offset in range(threads)])
    return {"answers": dict(answers)}


def refused(port, stop, count, _):
    """Requests for a foreign Host from `count` addresses, 127.2.0.2 and up, which the server refuses and may log."""
    request = b"GET /rest/system/information HTTP/1.1\r\nHost: intruder.example\r\nConnection: close\r\n\r\n"

    def refusal(number):
        client = socket.socket()
        client.bind((f"127.2.0.{2 + number % count}", 0))
        return client, request

    return asking(port, stop, count, refusal)


def guessers(port, stop, count, _):
    """A password guesser that rotates over `count` addresses, 127.1.0.2 and up, a guess a connection."""

    def guess(number):
        index = number % count
        client = socket.socket()
        client.bind((f"127.1.{index // 250}.{2 + index % 250}", 0))
        guessed = base64.b64encode(f"admin:guess{number}".encode()).decode()
        request = (f"GET /rest/system/information HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n"
                   f"Authorization: Basic {guessed}\r\n\r\n").encode()
        return client, request

    return asking(port, stop, 4, guess)


def pings(port, stop, _, authorization, answering=True):
    """A websocket that sends pings of 125 bytes as fast as the server takes them and reads 64 KiB every 4 s. It
    answers the server's pings with a pong each second, which needs no reading."""
    client = socket.socket()
    client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
    client.settimeout(10)
    client.connect(("127.0.0.1", port))
    client.sendall(upgrade_request(port, authorization_line(authorization)))
    upgraded = client.recv(12) == b"HTTP/1.1 101"
    client.setblocking(False)
    ready()
    ping, pong = client_frame(0x89, b"p" * 125), client_frame(0x8A, b"")
    output = bytearray()
    sent = read = 0
    next_read = next_pong = time.monotonic()
    ended = not upgraded
    while not ended and not stop:
        now = time.monotonic()
        if answering and now >= next_pong:
            output += pong
            next_pong += 1
        try:
            if now >= next_read:
                next_read += 4
                wanted = 65536
                while wanted and not ended:
                    chunk = client.recv(wanted)
                    read, wanted, ended = read + len(chunk), wanted - len(chunk), not chunk
            for _ in range(1000):
                if not output:
                    output += ping
                    sent += 1
                del output[:client.send(output)]
        except BlockingIOError:
            due = min(next_read, next_pong) if answering else next_read
            select.select([], [client], [], max(0.001, min(due - time.monotonic(), 0.2)))
        except OSError:
            ended = True
    client.close()
    return {"upgraded": upgraded, "pings sent": sent, "bytes read": read, "closed by the server": ended}


def silent_pings(port, stop, count, authorization):
    """The same, but never a pong."""
    return pings(port, stop, count, authorization, answering=False)


def slow_websockets(port, stop, count, authorization):
    """Websockets that read 4 KiB a second."""
    try:
        clients = SlowWebSockets(port, count, 4096, authorization_line(authorization).encode())
    except (AssertionError, OSError) as error:
        ready()
        return {"not all upgraded": repr(error)}
    ready()
    while not stop.wait(1):
        pass
    clients.close()
    return {"closed by the server": clients.closed}


def handshakes(port, stop, count, _):
    """TLS connections that each send one record of 16 KiB that begins a ClientHello claiming 131,396 bytes, and
    nothing more."""
    hello = b"\x01" + (131392).to_bytes(3, "big") + b"\x03\x03" + bytes(16384 - 6)
    connections = Connections(port, count, b"\x16\x03\x01" + len(hello).to_bytes(2, "big") + hello)
    ready()
    connections.run(stop)
    return connections.summary()


def silent_refused(port, stop, count, _):
    """Heads of a POST without credentials, `count` new connections a second, each left open and silent once sent:
    the server refuses each, and the client neither reads its answer nor closes."""
    head = (f"POST /rest/plugin HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
            f"Content-Length: {MEBIBYTE}\r\n\r\n").encode()
    clients, failed, number = [], 0, 0
    ready()
    while not stop.wait(1):
        for _ in range(count):
            client = attacker_socket(number)
            number += 1
            try:
                client.connect(("127.0.0.1", port))
                client.sendall(head)
                clients.append(client)
            except OSError:
                client.close()
                failed += 1
    for client in clients:
        client.close()
    return {"sent": len(clients), "not connected": failed}


def slow_readers(port, stop, count, _):
    """Clients that ask for /large.bin and then read a byte every 4 s."""
    request = f"GET /large.bin HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode()
    clients, refused = [], 0
    for index in range(count):
        client = attacker_socket(index, receive_buffer=4096)
        try:
            client.connect(("127.0.0.1", port))
            client.sendall(request)
            client.setblocking(False)
            clients.append(client)
        except OSError:
            client.close()
            refused += 1
    ready()
    read = ended = 0
    while not stop.wait(4):
        for client in clients:
            with contextlib.suppress(BlockingIOError):
                try:
                    read += len(client.recv(1))
                except OSError:
                    ended += 1
    for client in clients:
        client.close()
    return {"connected": len(clients), "not connected": refused, "bytes read": read, "reset reads": ended}


def long_urls(port, stop, count, authorization):
    """`count` connections that each ask for paths of 8 KB that no route serves, one after the other, as fast as the
    server answers, and stay open."""
    path = "/rest/" + "x" * 8000
    asked = collections.Counter()

    def client():
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        headers = {"Authorization": authorization} if authorization else {}
        while not stop:
            try:
                connection.request("GET", path, headers=headers)
                response = connection.getresponse()
                response.read()
                asked[response.status] += 1
            except (OSError, http.client.HTTPException):
                asked["failed"] += 1
                connection.close()

    together([client] * count)
    return {"answers": dict(asked)}


def heads(port, stop, count, authorization):
    """`count` clients that ask for the head of a sparse file of 10 GiB again as soon as they have the answer, as
    they would of an archive that a backup is writing."""
    request = (f"HEAD /sparse.bin HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n"
               f"{authorization_line(authorization)}\r\n").encode()
    return asking(port, stop, count, lambda number: (house_socket(number), request))


def announced(port, stop, count, authorization):
    """Requests that announce a body of 1 MiB and send one byte of it, from the house's few addresses."""
    head = (f"POST /rest/plugin HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
            f"Content-Length: {MEBIBYTE}\r\n{authorization_line(authorization)}\r\n").encode()
    connections = Connections(port, count, head + b"[", address=house_socket)
    ready()
    connections.run(stop)
    return connections.summary()


def drained(client):
    """False once the server has closed."""
    client.setblocking(False)
    try:
        while client.recv(65536):
            pass
        return False
    except BlockingIOError:
        return True
    finally:
        client.settimeout(5)


def continuations(port, stop, count, authorization):
    """`count` websockets that each keep a text message open with empty continuations, as fast as the server takes
    them, and a pong each second; each is opened again once the server has closed it."""
    first, pong, block = client_frame(0x01, b"{"), client_frame(0x8A, b""), client_frame(0x00, b"") * 10_000
    counts = collections.Counter()

    def client(index):
        while not stop:
            connection = house_socket(index)
            try:
                connection.settimeout(5)
                connection.connect(("127.0.0.1", port))
                connection.sendall(upgrade_request(port, authorization_line(authorization)))
                if connection.recv(12) != b"HTTP/1.1 101":
                    raise ConnectionRefusedError
                counts["upgraded"] += 1
                connection.sendall(first)
                next_pong = time.monotonic()
                while not stop and drained(connection):
                    if time.monotonic() >= next_pong:
                        connection.sendall(pong)
                        next_pong += 1
                    connection.sendall(block)
                    counts["continuations sent"] += 10_000
                counts["closed by the server"] += not stop
            except OSError:
                counts["failed"] += 1
            finally:
                connection.close()
            stop.wait(REOPEN_AFTER)

    together([functools.partial(client, index) for index in range(count)])
    return dict(counts)


def crowd(port, stop, count, authorization):
    """Up to `count` websockets from one address, 127.4.0.2, that answer pings; those that the server refuses are not
    asked for again."""
    clients, statuses = [], collections.Counter()
    for _ in range(count):
        client = socket.socket()
        client.bind(("127.4.0.2", 0))
        client.settimeout(5)
        try:
            client.connect(("127.0.0.1", port))
            client.sendall(upgrade_request(port, authorization_line(authorization)))
            statuses[status_of(client.recv(12))] += 1
        except OSError:
            statuses["none"] += 1
        clients.append(client)
    ready()
    pong, closed = client_frame(0x8A, b""), 0
    while not stop.wait(1):
        for client in list(clients):
            try:
                if not drained(client):
                    raise ConnectionResetError
                client.sendall(pong)
            except OSError:
                clients.remove(client)
                client.close()
                closed += 1
    for client in clients:
        client.close()
    return {"answers": dict(statuses), "closed by the server": closed}


KINDS = {kind.__name__.replace("_", "-"): kind
         for kind in [idle, bodies, strangers, refused, guessers, pings, silent_pings, slow_websockets, handshakes,
                      silent_refused, slow_readers, long_urls, heads, announced, continuations, crowd]}


# What a request sets the house to do: tasks, scans, devices, commands, a plugin's output and what fills the disk, asked
# from an address of their own.
ASKER = ("127.3.0.2", 0)


def rest(connection, method, route, body=None, authorization=None):
    """The JSON answer of a REST request on a connection that stays open."""
    headers = {"Content-Type": "application/json", **({"Authorization": authorization} if authorization else {})}
    connection.request(method, f"/rest/{route}", None if body is None else json.dumps(body), headers)
    response = connection.getresponse()
    return response.status, json.loads(response.read() or b"null")


def setting_up(port, method, route, body=None, authorization=None):
    """The data of a REST request that sets an attack up, asked again on a new connection while the server closes
    connections for the other attacks."""
    for _ in range(30):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30, source_address=ASKER)
        with contextlib.closing(connection):
            try:
                return rest(connection, method, route, body, authorization)[1]["data"]
            except (OSError, http.client.HTTPException):
                time.sleep(REOPEN_AFTER)
    raise RuntimeError(f"{method} {route} was never answered")


def system_plugin(port, authorization):
    """The id of the System plugin's instance."""
    devices = setting_up(port, "GET", "device", authorization=authorization)["device"]
    return next(device["pluginId"] for device in devices if device["name"] == "system")


def virtual_device(port, authorization, capacity, name):
    """The ids of a device of the System plugin that has one keyword of this capacity, and of that keyword."""
    choice = {"activeSection": capacity, "content": {capacity: {"content": {}}}}
    section = {"activeSection": "standardCapacity",
               "content": {"standardCapacity": {"content": {"selectCapacity": choice}}}}
    device = setting_up(port, "POST", f"plugin/{system_plugin(port, authorization)}/createDevice",
                        {"name": name, "type": "virtualDeviceType", "configuration": {"capacity": section}},
                        authorization)["id"]
    keywords = setting_up(port, "GET", f"device/{device}/keyword", authorization=authorization)["keyword"]
    return device, keywords[0]["id"]


def outcome(answer):
    """An answer's result, and the start of its message when it failed."""
    if not isinstance(answer, dict):
        return str(answer)
    return str(answer.get("result")) + ("" if answer.get("result") else f" {answer.get('message', '')[:40]}")


def requesting(port, stop, count, authorization, request_of):
    """`count` connections that each ask request_of(number) -> (method, route, body) again as soon as they have the
    answer. Counts the answers by their status and outcome."""
    answers = collections.Counter()

    def client(offset):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10, source_address=ASKER)
        number = offset
        while not stop:
            try:
                status, answer = rest(connection, *request_of(number), authorization=authorization)
                answers[f"{status} {outcome(answer)}"] += 1
            except (OSError, http.client.HTTPException, ValueError):
                answers["failed"] += 1
                connection.close()
            number += count

    together([functools.partial(client, offset) for offset in range(count)])
    return {"answers": dict(answers)}


def extra_queries(port, stop, count, authorization):
    """Extra queries to the System plugin, each a task."""
    route = f"plugin/{system_plugin(port, authorization)}/extraQuery/x"
    return requesting(port, stop, count, authorization, lambda _: ("POST", route, {}))


def scans(port, stop, count, authorization):
    """Update scans, each asked for while the last is under way."""
    return requesting(port, stop, count, authorization, lambda _: ("POST", "update/scan", None))


def backups(port, stop, count, authorization):
    return requesting(port, stop, count, authorization, lambda _: ("POST", "maintenance/backup", None))


def log_packs(port, stop, count, authorization):
    return requesting(port, stop, count, authorization, lambda _: ("POST", "maintenance/packlogs", None))


def bindings(port, stop, count, authorization):
    """Bindings that the System plugin does not know, which it answers with an error."""
    route = f"plugin/{system_plugin(port, authorization)}/binding/x"
    return requesting(port, stop, count, authorization, lambda _: ("GET", route, None))


def commands(port, stop, count, authorization):
    """Commands to a lamp of its own."""
    _, lamp = virtual_device(port, authorization, "switch", "attacker's lamp")
    return requesting(port, stop, count, authorization,
                      lambda number: ("POST", f"device/keyword/{lamp}/command", str(number % 2)))


def device_creations(port, stop, count, authorization):
    """Virtual devices of the System plugin, one a request."""
    plugin = system_plugin(port, authorization)
    choice = {"activeSection": "switch", "content": {"switch": {"content": {}}}}
    configuration = {"capacity": {"activeSection": "standardCapacity",
                                  "content": {"standardCapacity": {"content": {"selectCapacity": choice}}}}}
    return requesting(port, stop, count, authorization,
                      lambda number: ("POST", f"plugin/{plugin}/createDevice",
                                      {"name": f"a{number % 100}", "type": "virtualDeviceType",
                                       "configuration": configuration}))


def chatty_plugin(port, stop, count, authorization):
    """`count` instances of the benchmarks' plugin that write lines of 4 KB on their standard output, as fast as the
    server reads them."""
    instances = [setting_up(port, "POST", "plugin", {"displayName": f"chatty {number}", "type": "clock",
                                                      "autoStart": True, "configuration": {"chatter": 4096}},
                            authorization)["id"] for number in range(count)]
    ready()
    stop.wait(float("inf"))
    return {"instances": len(instances)}


def settings(port, stop, count, authorization):
    """Settings of 1 MiB, each under a name of its own."""
    return requesting(port, stop, count, authorization,
                      lambda number: ("PUT", f"configuration/external/s{number}", {"text": "x" * LARGE_TEXT}))


def events(port, stop, count, authorization):
    """Events of the event log whose text is 1 MiB."""
    return requesting(port, stop, count, authorization,
                      lambda _: ("POST", "EventLogger", {"code": "DefaultCode", "who": "a", "what": "x" * LARGE_TEXT}))


def pages(port, stop, count, authorization):
    """Pages whose name is 1 MiB."""
    return requesting(port, stop, count, authorization,
                      lambda number: ("POST", "page", {"name": "x" * LARGE_TEXT, "pageOrder": number}))


def slow_lists(port, stop, count, authorization):
    """`count` clients that ask for the event log or the pages, as the others above fill them, and read 4 KiB of the
    answer a second; each asks again once its answer has ended."""
    routes = ["EventLogger", "page"]
    clients, counts = {}, collections.Counter()

    def open_client(index):
        client = house_socket(index)
        client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        try:
            client.settimeout(5)
            client.connect(("127.0.0.1", port))
            client.sendall(f"GET /rest/{routes[index % 2]} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n"
                           f"{authorization_line(authorization)}\r\n".encode())
            client.setblocking(False)
            clients[index] = client
        except OSError:
            client.close()
            counts["not connected"] += 1

    for index in range(count):
        open_client(index)
    ready()
    while not stop.wait(1):
        for index, client in list(clients.items()):
            try:
                read = client.recv(4096)
                counts["bytes read"] += len(read)
                if read:
                    continue
                counts["answers read whole"] += 1
            except BlockingIOError:
                continue
            except OSError:
                counts["reset"] += 1
            client.close()
            open_client(index)
    for client in clients.values():
        client.close()
    return dict(counts)


KINDS.update({kind.__name__.replace("_", "-"): kind
              for kind in [extra_queries, scans, backups, log_packs, bindings, commands, device_creations,
                           chatty_plugin, settings, events, pages, slow_lists]})


def main(kind, port, seconds, count, authorization=None):
    _, most = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (most, most))
    stop = Stop(float(seconds))
    print(json.dumps(KINDS[kind](int(port), stop, int(count), authorization)), flush=True)


if __name__ == "__main__":
    main(*sys.argv[1:])
