"""The websocket as a real client meets it."""

import signal
import socket

import pytest
import websockets

from harness import eventually
from house import VirtualDevice, command


def test_answers_control_frames_and_ignores_what_is_not_for_it(server):
    client = server.websocket("/WS/anything")
    assert client.receive()["type"] == "TimeNotification"

    client.ping(b"")
    client.ping(b"hello")
    for ignored in [b"\xff binary", [b"binary in", b"fragments"], {"foo": 1}, {"type": "DeviceNew"}]:
        client.send(ignored)
    client.round_trip()

    # The System plugin may still be announcing its keywords: on a slow machine they come between.
    client.send(['{"type": ', '"IsAlive"}'])
    assert client.wait_for("IsAlive") == {"type": "IsAlive"}
    assert client.close() == 1000


def test_ends_the_connection_of_a_client_that_talks_nonsense(server):
    for nonsense in ["no JSON", "", {"type": "Unheard"}, {"type": "AcquisitionFilter", "data": {}},
                     " " * 3000 + "{}", [" " * 2000, " " * 2000, "{}"]]:
        client = server.websocket()
        with pytest.raises(websockets.ConnectionClosed):
            client.send(nonsense)
            client.round_trip()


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
