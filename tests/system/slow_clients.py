"""Clients that send their request a byte at a time, each from an address of its own, as an attack would."""

import contextlib
import select
import socket
import ssl
import threading
import time

from harness import PATIENCE

# Far longer than any of them lives, at a byte a second.
HEAD = b"GET /rest/system/information HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + b"x" * 300 + b"\r\n\r\n"


def client_hello():
    """The first bytes of a TLS handshake, as a browser would begin it."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    outgoing = ssl.MemoryBIO()
    session = context.wrap_bio(ssl.MemoryBIO(), outgoing)
    with contextlib.suppress(ssl.SSLWantReadError):
        session.do_handshake()
    return outgoing.read()


class _Clients:
    """Connections, `_sockets`, that a thread of its own serves until they are closed."""

    def close(self):
        self._stopping.set()
        self._thread.join()
        for client in self._sockets:
            client.close()

    def _serve_with(self, serve):
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=serve, daemon=True)
        self._thread.start()


class _Watched(_Clients):
    """Connections whose thread watches them until the server has ended them all."""

    def wait(self, limit):
        """True when the server has ended them all within `limit` seconds."""
        self._thread.join(limit)
        return not self._thread.is_alive()

    def hold_while_reading(self, server):
        """The seconds that each REST read took while the connections lived; they must all have ended."""
        try:
            waits = reads_while(server, lambda: None in self.lifetimes)
            assert self.wait(PATIENCE)
        finally:
            self.close()
        return waits


class Tricklers(_Watched):
    """`count` connections from 127.0.0.2 and up, each of which sends a byte of `message` every `interval` seconds
    until the server closes it. `lifetimes` holds, for each, the seconds from its connection to its closing."""

    def __init__(self, port, count, message, interval):
        self._message, self._interval = message, interval
        self.lifetimes = [None] * count
        self.answered = 0  # those that the server answered, which none should be
        self._sockets, self._opened = [], []
        for index in range(count):
            client = attacker_socket(index)
            client.connect(("127.0.0.1", port))
            client.setblocking(False)
            self._sockets.append(client)
            self._opened.append(time.monotonic())
        self._serve_with(self._trickle)


    def _closed(self, index):
        if self.lifetimes[index] is None:
            self.lifetimes[index] = time.monotonic() - self._opened[index]

    def _trickle(self):
        watched = select.poll()
        index_of = {}
        for index, client in enumerate(self._sockets):
            watched.register(client, select.POLLIN)
            index_of[client.fileno()] = index
        sent, next_byte = 0, time.monotonic()
        while not self._stopping.is_set() and None in self.lifetimes:
            if time.monotonic() >= next_byte and sent < len(self._message):
                for index, client in enumerate(self._sockets):
                    if self.lifetimes[index] is None:
                        try:
                            client.send(self._message[sent:sent + 1])
                        except OSError:
                            self._closed(index)
                sent, next_byte = sent + 1, next_byte + self._interval
            for descriptor, _ in watched.poll(max(0, min(next_byte - time.monotonic(), 0.05)) * 1000):
                index = index_of[descriptor]
                try:
                    received = self._sockets[index].recv(4096)
                except OSError:
                    received = b""
                if received:
                    self.answered += 1
                watched.unregister(descriptor)
                self._closed(index)


def attacker_socket(index, receive_buffer=None):
    """A socket from an address of its own, 127.0.0.2 and up; a small receive buffer makes the server's sending stall
    at once."""
    client = socket.socket()
    if receive_buffer:
        client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    client.bind((f"127.0.0.{2 + index % 250}", 0))
    return client


class Holders(_Watched):
    """Connections that send `first` and then read nothing, until the server resets them. `lifetimes` holds, for
    each, the seconds from its sending to the reset."""

    def __init__(self, port, count, first, tls=None, receive_buffer=4096):
        self.lifetimes = [None] * count
        self._sockets, self._sent = [], []
        for index in range(count):
            client = attacker_socket(index, receive_buffer)
            client.connect(("127.0.0.1", port))
            if tls:
                client = tls.wrap_socket(client, server_hostname="127.0.0.1")
            client.sendall(first)
            self._sockets.append(client)
            self._sent.append(time.monotonic())
        self._serve_with(self._watch)

    @property
    def alive(self):
        return None in self.lifetimes


    def _watch(self):
        # Asked for no event, a poll still tells of an error or a hang-up; what the socket holds unread is left there.
        watched = select.poll()
        index_of = {}
        for index, client in enumerate(self._sockets):
            watched.register(client.fileno(), 0)
            index_of[client.fileno()] = index
        while not self._stopping.is_set() and self.alive:
            for descriptor, _ in watched.poll(50):
                index = index_of[descriptor]
                watched.unregister(descriptor)
                self.lifetimes[index] = time.monotonic() - self._sent[index]


def reads_while(server, busy):
    """The seconds that each REST read took, one after the other, for as long as `busy()` holds; over HTTPS when the
    server speaks it."""
    waits, deadline = [], time.monotonic() + PATIENCE
    while busy():
        assert time.monotonic() < deadline, f"still busy after {PATIENCE} s"
        start = time.monotonic()
        assert server.get("system/information")["serverReady"] is True
        waits.append(time.monotonic() - start)
    return waits


class SlowWebSockets(_Clients):
    """`count` websockets from 127.0.0.2 and up, each of which reads `rate` bytes a second and sends a pong each
    second, as a phone on a bad line would. `headers` go into their requests to upgrade, each line ended by CRLF."""

    def __init__(self, port, count, rate, headers=b""):
        self._rate, self._sockets = rate, []
        for index in range(count):
            client = attacker_socket(index, receive_buffer=8192)
            client.connect(("127.0.0.1", port))
            client.sendall(f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: Upgrade\r\n"
                           "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n".encode() + headers + b"\r\n")
            assert client.recv(12) == b"HTTP/1.1 101"
            client.setblocking(False)
            self._sockets.append(client)
        self.closed = 0
        self._serve_with(self._read_slowly)

    def _read_slowly(self):
        pong = b"\x8a\x80" + b"\x00" * 4  # masked, with the mask of zeros
        open_ones = list(self._sockets)
        while not self._stopping.wait(1):
            for client in list(open_ones):
                try:
                    if client.recv(self._rate) == b"":
                        raise ConnectionResetError
                    client.send(pong)
                except BlockingIOError:
                    pass
                except OSError:
                    open_ones.remove(client)
                    self.closed += 1
