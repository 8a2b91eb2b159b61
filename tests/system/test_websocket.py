"""The websocket as a real client meets it."""

import signal
import socket
import time

import pytest
import websockets

from harness import eventually
from house import VirtualDevice, command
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


@pytest.mark.parametrize("https", [False, True], ids=["http", "https"])
def test_a_full_house_of_clients_holds_up_neither_rest_nor_the_stop(installation, https):
    server = (installation.use_https() if https else installation).start()
    meter = VirtualDevice(server, "temperature").keyword
    clients = [server.websocket() for _ in range(112)]
    with pytest.raises(websockets.InvalidStatusCode, match="503"):
        server.websocket()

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
