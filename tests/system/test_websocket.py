"""The websocket as a real client meets it."""

import signal
import statistics
import threading
import socket
import time
from pathlib import Path

import pytest
import websockets

from harness import PATIENCE, eventually, tells_its_memory
from house import VirtualDevice, command
from slow_clients import SlowWebSockets
from websocket_client import client_frame


def test_answers_control_frames_and_ignores_what_is_not_for_it(server):
    client = server.websocket("/WS/anything")
    assert client.receive()["type"] == "TimeNotification"

    client.ping(b"")
    client.ping(b"hello")
    for ignored in [{"foo": 1}, {"type": "DeviceNew"}]:
        client.send(ignored)
    client.round_trip()

    # The System plugin may still be announcing its keywords: on a slow machine they come between.
    client.send(['{"type": ', '"IsAlive"}'])
    assert client.wait_for("IsAlive") == {"type": "IsAlive"}
    assert client.close() == 1000


def test_ends_the_connection_of_a_client_that_talks_nonsense_with_the_code_that_says_why(server):
    for nonsense, code in [("no JSON", 1008), ("", 1008), ({"type": "Unheard"}, 1008),
                           ({"type": "AcquisitionFilter", "data": {}}, 1008), (" " * 3000 + "{}", 1009),
                           ([" " * 2000, " " * 2000, "{}"], 1009), (b"\xff binary", 1003),
                           ([b"binary in", b"fragments"], 1003)]:
        client = server.websocket()
        with pytest.raises(websockets.ConnectionClosed) as closed:
            client.send(nonsense)
            client.round_trip()
        assert closed.value.rcvd.code == code, nonsense

    for frame, code in [(client_frame(0x81, b'{"type": "IsAlive"}', masked=False), 1002),
                        (client_frame(0x81, b'"\xc3"'), 1007), (client_frame(0x88, b"\x03\xed"), 1002),
                        (client_frame(0x88, b"\x0b\xb7"), 1002), (client_frame(0x88, b"\x0f\xa0bye"), 4000)]:
        client = server.raw_websocket()
        client.send(frame)
        assert client.close_code() == code


@pytest.mark.parametrize("https", [False, True], ids=["http", "https"])
def test_a_client_stuck_inside_a_frame_is_dropped_while_others_go_on(installation, https):
    server = (installation.use_https() if https else installation).start()
    meter = VirtualDevice(server, "temperature").keyword
    neighbour = server.websocket()
    frame = client_frame(0x81, b" " * 2000)

    start = time.monotonic()
    silent = server.raw_websocket()
    silent.send(frame[:100])
    assert server.raw_websocket().send(frame, pace=0.2) == 1008
    assert silent.close_code() == 1008
    assert time.monotonic() - start < 8

    command(server, meter, "21.5")
    update = neighbour.wait_for("AcquisitionUpdate", lambda frame: frame["data"]["keywordId"] == meter)
    assert update["data"]["value"] == "21.5"


def test_refuses_a_request_that_is_no_handshake_of_its_version(server):
    assert server.request("GET", "/ws").status == 400

    old = {"Connection": "Upgrade", "Upgrade": "websocket", "Sec-WebSocket-Key": "a2V5", "Sec-WebSocket-Version": "8"}
    response = server.request("GET", "/ws", headers=old)
    assert (response.status, response.headers["Sec-WebSocket-Version"]) == (400, "13")

    current = {**old, "Sec-WebSocket-Version": "13"}
    for key in ["a2V5", "dGhlIHNhbXBsZSBub25jZQ", "dGhlIHNhbXBsZSBub25jZQ==AA", "dGhlIHNhbXBsZSBub25jZ!=="]:
        assert server.request("GET", "/ws", headers={**current, "Sec-WebSocket-Key": key}).status == 400, key

    key = b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    head = b"Host: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
    for version, keys, status in [(b"1.1", 1, b"101"), (b"1.0", 1, b"400"), (b"1.1", 2, b"400")]:
        with socket.create_connection(("127.0.0.1", server.port), PATIENCE) as client:
            client.sendall(b"GET /ws HTTP/" + version + b"\r\n" + head + key * keys + b"\r\n")
            assert client.recv(12) == b"HTTP/1.1 " + status, (version, keys)


@pytest.mark.parametrize("https", [False, True], ids=["http", "https"])
def test_a_full_house_of_clients_holds_up_neither_rest_nor_the_stop(installation, https):
    server = (installation.use_https() if https else installation).start()
    meter = VirtualDevice(server, "temperature").keyword
    clients = [server.websocket(source=f"127.0.0.{1 + number % 2}") for number in range(112)]
    with pytest.raises(websockets.InvalidStatusCode, match="503"):
        server.websocket(source="127.0.0.3")

    command(server, meter, "21.5")
    for client in clients:
        update = client.wait_for("AcquisitionUpdate", lambda frame: frame["data"]["keywordId"] == meter)
        assert update["data"]["value"] == "21.5"

    clients.pop().close()
    eventually(lambda: server.request("GET", "/ws").status != 503)

    # This one would be waited for during a minute.
    with socket.create_connection(("127.0.0.1", server.port)):
        server.get("page")
        server.process.send_signal(signal.SIGTERM)
        server.process.wait(20)
    assert server.wait() == 0


def resident_kibibytes(server):
    lines = (Path("/proc") / str(server.process.pid) / "status").read_text().splitlines()
    return next(int(line.split()[1]) for line in lines if line.startswith("VmRSS:"))


def thread_names(server):
    names = []
    for task in (Path("/proc") / str(server.process.pid) / "task").iterdir():
        try:
            names.append((task / "comm").read_text().strip())
        except OSError:
            pass  # it has ended meanwhile
    return names


def test_one_address_holds_at_most_half_of_the_places(server):
    held = [server.websocket(source="127.0.0.2") for _ in range(56)]
    with pytest.raises(websockets.InvalidStatusCode, match="503"):
        server.websocket(source="127.0.0.2")
    assert server.websocket(source="127.0.0.3").receive()["type"] == "TimeNotification"
    assert held[-1].round_trip() is not None


def closing_code(client):
    client.wait_closed()
    return client.connection.close_code


def test_a_websocket_is_closed_once_the_login_no_longer_lets_it_in(server):
    opened_without_login = server.websocket()
    server.require_login(password="old")
    opened_with_the_old_password = server.websocket()
    assert closing_code(opened_without_login) == 1008

    server.require_login(password="new")
    opened_with_the_new_password = server.websocket()
    assert closing_code(opened_with_the_old_password) == 1008
    assert opened_with_the_new_password.round_trip() is not None


def test_idle_websockets_take_no_thread_and_their_leaving_is_no_error(server):
    server.settings["server.logLevel"] = "debug"  # where a client's leaving is told
    server.restart()
    before = thread_names(server)
    clients = [server.websocket(source=f"127.0.0.{1 + number % 2}") for number in range(100)]
    after = thread_names(server)
    # A worker answers each handshake. The next comes once the last is answered, but on a busy machine maybe before
    # that worker is idle again, so that another starts: a few workers, however many websockets stay open.
    others = [name for name in after if name != "Web worker"]
    assert len(others) <= len(before) - before.count("Web worker") + 1, sorted(after)
    assert after.count("Web worker") <= 8, sorted(after)
    for client in clients:
        client.close()
    eventually(lambda: server.console.count("Websocket client lost") == 100)
    assert "[Error]" not in server.console


def test_websockets_that_read_slowly_cost_a_bounded_buffer_and_slow_no_one(server):
    meter = VirtualDevice(server, "temperature").keyword
    good = server.websocket()
    good.filter([meter])
    sent_at, received, lags = [], [], []

    def listen():
        while (value := int(good.wait_for("AcquisitionUpdate")["data"]["value"])) >= 0:
            lags.append(time.monotonic() - sent_at[value])
            received.append(value)

    slow = SlowWebSockets(server.port, 100, 4096)
    listener = threading.Thread(target=listen, daemon=True)
    listener.start()
    try:
        began = resident_kibibytes(server)
        highest, start, reads = began, time.monotonic(), []
        # For a minute, and on a busy machine until as many values have gone as a minute at 50 a second.
        while time.monotonic() - start < 60 or len(sent_at) <= 60 * 50:
            assert time.monotonic() - start < 600, f"{len(sent_at)} values in 10 minutes"
            sent_at.append(time.monotonic())
            command(server, meter, str(len(sent_at) - 1))
            if len(sent_at) % 100 == 0:
                highest = max(highest, resident_kibibytes(server))
                reads.append(time.monotonic())
                server.get("system/information")
                reads[-1] = time.monotonic() - reads[-1]
        command(server, meter, "-1")
        listener.join(PATIENCE)
    finally:
        slow.close()

    assert received == list(range(len(sent_at))), len(sent_at)
    # The lag holds the storing of the value too, whose commit may stall on a busy disk now and then.
    late = sorted(lags)[len(lags) * 99 // 100]
    assert late < 0.5, late
    assert max(reads) < 1, max(reads)
    if tells_its_memory(server):
        assert highest - began < 32 * 1024, (began, highest)
    print(f"{len(sent_at)} values, the good client's lag {statistics.median(lags):.4f} s (median), {late:.4f} s (p99), "
          f"{max(lags):.3f} s (max), RSS from {began} to at most {highest} KiB, {slow.closed} slow ones closed")


def test_a_large_event_reaches_every_client_and_its_frame_is_held_once_for_those_that_read_slowly(server):
    readers = [server.websocket() for _ in range(2)]
    slow = SlowWebSockets(server.port, 40, 4096)
    try:
        began = resident_kibibytes(server)
        what = "x" * ((1 << 20) - 100)
        server.post("EventLogger", {"code": "DefaultCode", "who": "a client", "what": what})
        for reader in readers:
            assert reader.wait_for("LogEventNew")["what"] == what
        held = resident_kibibytes(server) - began
    finally:
        slow.close()
    assert slow.closed == 0
    if tells_its_memory(server):
        # The event's body, its record and its frame; each slow client holds a piece of the frame beside its share.
        assert held < 16 * 1024, (began, held)
    print(f"RSS from {began} KiB, {held} KiB more while 40 slow clients read the frame")
