"""What a client's bytes may cost the server: where they wait, and for how long."""

import json
import os
import resource
import select
import socket
import time

import pytest

from harness import PATIENCE, SLOWNESS, eventually, memory, tells_its_memory
from house import VirtualDevice
from slow_clients import attacker_socket
from websocket_client import client_frame

MIB = 1 << 20
HANDSHAKE = (b"GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
             b"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")


@pytest.fixture
def server(server):
    if not tells_its_memory(server):
        pytest.skip("the sanitizers keep freed memory on purpose")
    return server


def cpu_seconds(server):
    """Of all the server's threads, in user and system time."""
    with open(f"/proc/{server.process.pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def read_answer(client, limit):
    """The head of the answer that comes within `limit` seconds; b"" when none did."""
    client.settimeout(limit)
    received = b""
    try:
        while b"\r\n\r\n" not in received and (data := client.recv(4096)):
            received += data
    except (socket.timeout, ConnectionResetError):
        pass
    return received.partition(b"\r\n\r\n")[0]


def send_what_goes(client, data):
    """What the socket took of the bytes, without waiting."""
    try:
        return client.send(data)
    except (BlockingIOError, BrokenPipeError, ConnectionResetError):
        return 0


def receive_what_came(client, most):
    """Up to `most` of the bytes that have come, without waiting; b"" once the connection has ended."""
    try:
        return client.recv(most)
    except ConnectionResetError:
        return b""


# The client pings as fast as it can, reads 64 KiB every 4 s and never answers the server's pings: the server's pongs
# wait for it, and once it is closed for its silence, what it still sends is read no more. Its input unread, the server
# ends the connection with a reset, which the client meets in whichever call comes next.
def test_a_websocket_that_floods_pings_and_reads_slowly_holds_a_bounded_output(server):
    idle = memory(server)
    client = attacker_socket(0, receive_buffer=4096)
    client.connect(("127.0.0.1", server.port))
    client.sendall(HANDSHAKE)
    assert read_answer(client, PATIENCE).startswith(b"HTTP/1.1 101")
    client.setblocking(False)
    pings = client_frame(0x89, b"p" * 125) * 64

    start = time.monotonic()
    next_read, most, cpu_after_close = start + 4, 0.0, None
    while (now := time.monotonic()) < start + 18:
        if now >= next_read:
            taken = 0
            while taken < 64 * 1024 and select.select([client], [], [], 0)[0]:
                if not (data := receive_what_came(client, 64 * 1024 - taken)):
                    break
                taken += len(data)
            next_read += 4
        # Closed after 4 s without a pong, and given up 5 s later: from then on the loop has nothing to do for it.
        if cpu_after_close is None and now >= start + 10:
            cpu_after_close = cpu_seconds(server)
        most = max(most, memory(server))
        assert most - idle < 256, "the server holds what the client sends"  # the test stops before the machine does
        if not send_what_goes(client, pings):
            select.select([], [client], [], 0.05)
    spent = cpu_seconds(server) - cpu_after_close
    client.close()

    assert most - idle < 32, (idle, most)
    assert spent < 0.5, spent


def test_bodies_in_flight_share_one_budget_and_a_resident_is_served_meanwhile(server):
    idle = memory(server)
    head = b"PUT /rest/page HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n" % MIB
    body = b"[" + b" " * (MIB - 2)  # a byte short of the whole
    clients, left = [], []
    for index in range(600):
        client = attacker_socket(index)
        client.connect(("127.0.0.1", server.port))
        client.setblocking(False)
        client.send(head)
        clients.append(client)
        left.append(memoryview(body))
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline and any(left):
        for index, client in enumerate(clients):
            if left[index]:
                left[index] = left[index][send_what_goes(client, left[index][:256 * 1024]):]
        start = time.monotonic()
        assert server.get("system/information")["serverReady"] is True
        assert time.monotonic() - start < SLOWNESS, time.monotonic() - start
    held = memory(server)
    for client in clients:
        client.close()

    assert held - idle < 64, (idle, held)


def test_a_stranger_is_refused_before_its_body_comes(server):
    server.require_login()
    idle = memory(server)
    head = b"PUT /rest/page HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n" % MIB
    clients = []
    for index in range(300):
        client = attacker_socket(index)
        client.connect(("127.0.0.1", server.port))
        client.sendall(head + b"[" * (64 * 1024))
        clients.append(client)
    start = time.monotonic()
    answers = [read_answer(client, 2 * SLOWNESS) for client in clients]
    elapsed = time.monotonic() - start
    held = memory(server)
    for client in clients:
        client.close()

    assert all(answer.startswith(b"HTTP/1.1 401 ") for answer in answers), {answer[:20] for answer in answers}
    assert elapsed < 2 * SLOWNESS, elapsed  # far from the body's deadline, at which they would have been reset
    assert held - idle < 16, (idle, held)
    assert server.get("page") == {"page": []}


def test_framing_follows_the_version_of_http(server):
    keyword = VirtualDevice(server, "temperature").keyword
    with socket.create_connection(("127.0.0.1", server.port), PATIENCE) as connection:
        connection.sendall(b"GET /rest/acquisition/keyword/%d HTTP/1.0\r\n\r\n" % keyword)
        answer = connection.makefile("rb").read()
    head, _, body = answer.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 200") and b"transfer-encoding" not in head.lower(), head
    assert body.startswith(b'{"result":true') and body.endswith(b"}"), body[-40:]

    with socket.create_connection(("127.0.0.1", server.port), PATIENCE) as connection:
        connection.sendall(b"GET /rest/acquisition/keyword/%d HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % keyword)
        assert b"\r\nTransfer-Encoding: chunked\r\n" in read_answer(connection, PATIENCE) + b"\r\n"

    with socket.create_connection(("127.0.0.1", server.port), PATIENCE) as connection:
        connection.sendall(b"GET /rest/system/information HTTP/1.1\r\n\r\n")
        assert read_answer(connection, PATIENCE).startswith(b"HTTP/1.1 400 Bad Request\r\n")


def test_a_connection_stays_open_for_the_next_requests(server):
    connection, sockets = server.connect(), set()
    for _ in range(20):
        connection.request("GET", "/rest/system/information", headers=server.headers)
        response = connection.getresponse()
        assert response.status == 200 and response.getheader("Connection") is None and not response.will_close
        response.read()
        sockets.add(connection.sock)  # which the client lets go once the server says it closes
    connection.close()
    assert len(sockets) == 1 and None not in sockets


def test_what_a_stranger_sends_again_and_again_leaves_the_log_small(server):
    long = "x" * 8000
    asked = [("GET", f"/rest/{long}", None),  # no route
             ("GET", f"/rest/device/{long}", None),  # no such device
             ("PUT", "/rest/page", "[{"),  # no JSON
             ("POST", "/rest/acquisition/keyword/info", '{"keywords": [1], "info": ["%s"]}' % long),
             ("GET", f"/missing/{long}.html", None)]
    logged_before = len(server.console)
    connection = server.connect()
    for _ in range(40):
        for method, path, body in asked:
            connection.request(method, path, body=body, headers=server.headers)
            connection.getresponse().read()
    connection.close()
    for payload in [b'{"type": "nonsense"}', b'{"type": "AcquisitionFilter", "data": "%s"}' % long.encode(),
                    b"\xff"]:
        for _ in range(10):
            with socket.create_connection(("127.0.0.1", server.port), PATIENCE) as client:
                client.sendall(HANDSHAKE)
                assert read_answer(client, PATIENCE).startswith(b"HTTP/1.1 101")
                client.sendall(client_frame(0x81, payload) * 3 + client_frame(0x88, b"\x03\xe8"))
                read_answer(client, 0.2)

    logged = server.console[logged_before:]
    assert len(logged) < 4096, logged[:4096]
    assert max(map(len, logged.splitlines()), default=0) < 600, logged[:4096]


def client_hello_record(claimed):
    """A record of 16 KiB that begins a ClientHello of `claimed` bytes, and is all that the client sends."""
    hello = b"\x01" + claimed.to_bytes(3, "big") + b"\x03\x03" + os.urandom(16384 - 6)
    return b"\x16\x03\x01" + len(hello).to_bytes(2, "big") + hello


def is_ended(client, limit):
    """Whether the server ends the connection within `limit` seconds, without a byte."""
    client.settimeout(limit)
    try:
        return client.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


# The resident's connection was open before: a new one waits for room in the budget, as the attackers' do.
@pytest.mark.parametrize("claimed", [131392, 30000], ids=["refused at its header", "within the bound"])
def test_handshakes_cut_short_take_from_the_budget_and_a_long_client_hello_is_refused_at_once(installation, claimed):
    resource.setrlimit(resource.RLIMIT_NOFILE, (resource.getrlimit(resource.RLIMIT_NOFILE)[1],) * 2)
    server = installation.use_https().start()
    if not tells_its_memory(server):
        pytest.skip("the sanitizers keep freed memory on purpose")
    resident = server.connect()
    resident.request("GET", "/rest/system/information")
    resident.getresponse().read()
    idle, record, clients = memory(server), client_hello_record(claimed), []
    for index in range(1500):
        client = attacker_socket(index)
        client.connect(("127.0.0.1", server.port))
        client.sendall(record)
        clients.append(client)
    start = time.monotonic()
    resident.request("GET", "/rest/system/information")
    assert json.loads(resident.getresponse().read())["data"]["serverReady"] is True
    waited = time.monotonic() - start
    held = memory(server)
    refused = all(is_ended(client, 1) for client in clients[:50])
    for client in clients:
        client.close()

    assert held - idle < 32, (idle, held)
    assert waited < SLOWNESS, waited
    assert refused == (claimed > 32 * 1024)  # else it is given until its deadline


def with_descriptors(soft, hard):
    return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def open_clients(port, count, first=b""):
    resource.setrlimit(resource.RLIMIT_NOFILE, (resource.getrlimit(resource.RLIMIT_NOFILE)[1],) * 2)
    clients = []
    for index in range(count):
        client = attacker_socket(index)
        client.connect(("127.0.0.1", port))
        if first:
            client.sendall(first)
        clients.append(client)
    return clients


# Each refused client is answered and left to drain, holding its descriptor: those count with the others, and the
# one that drains the longest makes room for a new connection.
def test_refused_connections_left_silent_hold_no_resident_out_at_a_thousand_descriptors(installation):
    server = installation.start(preexec_fn=with_descriptors(1024, 1024)).require_login()
    head = b"POST /rest/page HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n" % MIB
    clients, waits = [], []
    for _ in range(10):
        clients += open_clients(server.port, 150, head)
        start = time.monotonic()
        assert server.get("system/information")["serverReady"] is True  # on a connection of its own
        waits.append(time.monotonic() - start)
    for client in clients:
        client.close()

    assert max(waits) < SLOWNESS, waits
    assert server.console.count("No descriptor left") <= 1, server.console.count("No descriptor left")


def test_idle_connections_stay_whichever_loop_holds_them(installation):
    server = installation.start(preexec_fn=with_descriptors(1024, 20000))
    clients = open_clients(server.port, 3000, b"GET /rest/page HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    for client in clients:
        assert read_answer(client, PATIENCE).startswith(b"HTTP/1.1 200")
    assert server.get("system/information")["serverReady"] is True
    closed = sum(1 for client in clients if is_ended(client, 0.001))
    for client in clients:
        client.close()
    assert closed == 0, closed


# Each holds what the system's buffers don't take of its answer: the answers in flight share one budget, and those
# that find no room read nothing of their file until some is given back.
def test_slow_readers_of_a_large_file_share_one_budget_and_a_resident_is_served_meanwhile(server):
    (server.folder / "www").mkdir(exist_ok=True)
    (server.folder / "www" / "large.bin").write_bytes(os.urandom(5 * MIB))
    idle = memory(server)
    request = b"GET /large.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    clients = []
    resource.setrlimit(resource.RLIMIT_NOFILE, (resource.getrlimit(resource.RLIMIT_NOFILE)[1],) * 2)
    for index in range(1000):
        client = attacker_socket(index, receive_buffer=4096)
        client.connect(("127.0.0.1", server.port))
        client.sendall(request)
        clients.append(client)
    assert all(read_answer(client, PATIENCE).startswith(b"HTTP/1.1 200") for client in clients[:10])
    start = time.monotonic()
    assert server.get("system/information")["serverReady"] is True
    waited = time.monotonic() - start
    held = memory(server)
    for client in clients:
        client.close()

    assert held - idle < 32, (idle, held)
    assert waited < SLOWNESS, waited


def test_tls_connections_that_send_a_byte_of_their_hello_hold_none_of_the_budget(installation):
    server = installation.use_https().start()
    clients = open_clients(server.port, 1000, b"\x16")
    start, waits = time.monotonic(), []
    while time.monotonic() - start < 3:  # within their deadline
        begin = time.monotonic()
        assert server.get("system/information")["serverReady"] is True  # a handshake of its own each time
        waits.append(time.monotonic() - begin)
    for client in clients:
        client.close()
    assert max(waits) < SLOWNESS, max(waits)
