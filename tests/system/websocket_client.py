"""A blocking websocket client. Its connections live on a thread of their own, so they answer pings at all times."""

import asyncio
import functools
import json
import select
import socket
import ssl
import threading

import websockets


@functools.cache
def _loop():
    loop = asyncio.new_event_loop()
    threading.Thread(target=loop.run_forever, daemon=True).start()
    return loop


class WebSocket:
    def __init__(self, url, headers, tls, patience, source=None):
        async def connect():
            return await websockets.connect(url, extra_headers=headers, ssl=tls, max_queue=None, max_size=None,
                                            ping_interval=None, open_timeout=patience, close_timeout=1,
                                            local_addr=(source, 0) if source else None)

        self._patience = patience
        self.connection = self._run(connect())

    def send(self, frame):
        """A dictionary goes as JSON, a text as it is, bytes as a binary frame and a list as fragments."""
        self._run(self.connection.send(json.dumps(frame) if isinstance(frame, dict) else frame))

    def receive(self):
        """The next frame; raises websockets.ConnectionClosed when there will be none."""
        return json.loads(self._run(self.connection.recv()))

    def wait_for(self, kind, matches=lambda frame: True):
        """The next matching frame of that type. Those before it are dropped."""
        async def search():
            while (frame := json.loads(await self.connection.recv()))["type"] != kind or not matches(frame):
                pass
            return frame

        return self._run(search())

    def round_trip(self):
        """Returns, with the frames that came meanwhile, once the server has handled all that was sent."""
        self.send({"type": "IsAlive"})
        return list(iter(self.receive, {"type": "IsAlive"}))

    def filter(self, keyword_ids):
        self.send({"type": "AcquisitionFilter", "data": keyword_ids})
        self.round_trip()

    def ping(self, payload):
        """Waits for the pong."""
        async def exchange():
            await (await self.connection.ping(payload))

        self._run(exchange())

    def wait_closed(self):
        self._run(self.connection.wait_closed())

    def close(self):
        """The status code of the server's close frame."""
        self._run(self.connection.close())
        return self.connection.close_code

    def _run(self, coroutine):
        return asyncio.run_coroutine_threadsafe(asyncio.wait_for(coroutine, self._patience), _loop()).result()


def client_frame(first, payload, masked=True):
    """A frame as a client puts it on the wire: the first byte holds the final flag and the opcode."""
    mask = b"\x11\x22\x33\x44"
    size = len(payload)
    flag = 0x80 if masked else 0
    head = bytes([first, flag | size]) if size < 126 else bytes([first, flag | 126]) + size.to_bytes(2, "big")
    if not masked:
        return head + payload
    return head + mask + bytes(byte ^ mask[index % 4] for index, byte in enumerate(payload))


class RawWebSocket:
    """Speaks the protocol byte by byte, to send what a library would not. Through TLS, the records are written here and
    may be cut anywhere on the wire."""

    def __init__(self, port, tls, patience):
        self._socket = socket.create_connection(("127.0.0.1", port), timeout=patience)
        self._received = b""
        self._tls = None
        if tls:
            self._incoming, self._outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
            self._tls = tls.wrap_bio(self._incoming, self._outgoing, server_hostname="127.0.0.1")
            while not self._shake_hands():
                pass
        self.send(f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                  "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n".encode())
        while b"\r\n\r\n" not in self._received:
            assert self._read_more()
        head, self._received = self._received.split(b"\r\n\r\n", 1)
        assert head.startswith(b"HTTP/1.1 101")

    def send(self, data, pace=None):
        """Sends the bytes that carry the data; with a pace, one at a time until the server closes. The status code of
        its close frame, if it came meanwhile."""
        wire = data
        if self._tls:
            self._tls.write(data)
            wire = self._outgoing.read()
        if pace is None:
            self._socket.sendall(wire)
            return None
        try:
            for byte in wire:
                self._socket.sendall(bytes([byte]))
                if select.select([self._socket], [], [], pace)[0]:
                    ended = not self._read_more()
                    if (code := self._close_code(wait=False)) is not None or ended:
                        return code
        except (BrokenPipeError, ConnectionResetError):
            return self._close_code(wait=True)
        return None

    def close_code(self):
        """The status code of the server's close frame, the frames before it skipped; None when it closed without."""
        return self._close_code(wait=True)

    def _close_code(self, wait):
        while True:
            while (frame := self._next_frame()) is not None:
                if frame[0] == 8:
                    return int.from_bytes(frame[1][:2], "big")
            if not wait or not self._read_more():
                return None

    def _next_frame(self):
        if len(self._received) < 2:
            return None
        size, start = self._received[1] & 0x7F, 2
        if size == 126:
            size, start = int.from_bytes(self._received[2:4], "big"), 4
        if len(self._received) < start + size:
            return None
        frame = (self._received[0] & 0x0F, self._received[start:start + size])
        self._received = self._received[start + size:]
        return frame

    def _read_more(self):
        try:
            data = self._socket.recv(65536)
        except ConnectionResetError:
            data = b""
        if not self._tls or not data:
            self._received += data
            return bool(data)
        self._incoming.write(data)
        try:
            while chunk := self._tls.read(65536):
                self._received += chunk
        except (ssl.SSLWantReadError, ssl.SSLZeroReturnError):
            pass
        return True

    def _shake_hands(self):
        try:
            self._tls.do_handshake()
            self._socket.sendall(self._outgoing.read())
            return True
        except ssl.SSLWantReadError:
            self._socket.sendall(self._outgoing.read())
            self._incoming.write(self._socket.recv(65536))
            return False
