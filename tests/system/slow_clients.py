"""Clients that send their request a byte at a time, each from an address of its own, as an attack would."""

import contextlib
import select
import socket
import ssl
import threading
import time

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


class Tricklers:
    """`count` connections from 127.0.0.2 and up, each of which sends a byte of `message` every `interval` seconds
    until the server closes it. `lifetimes` holds, for each, the seconds from its connection to its closing."""

    def __init__(self, port, count, message, interval):
        self._message, self._interval = message, interval
        self.lifetimes = [None] * count
        self.answered = 0  # those that the server answered, which none should be
        self._sockets, self._opened = [], []
        for index in range(count):
            client = socket.socket()
            client.bind((f"127.0.0.{2 + index % 250}", 0))
            client.connect(("127.0.0.1", port))
            client.setblocking(False)
            self._sockets.append(client)
            self._opened.append(time.monotonic())
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._trickle, daemon=True)
        self._thread.start()

    def wait(self, limit):
        """True when the server has closed them all within `limit` seconds."""
        self._thread.join(limit)
        return not self._thread.is_alive()

    def close(self):
        self._stopping.set()
        self._thread.join()
        for client in self._sockets:
            client.close()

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
