"""The listening socket, the static site and the login."""

import contextlib
import hashlib
import http.client
import json
import os
import socket
import sqlite3
import time
from pathlib import Path

import pytest
import websockets

from harness import PATIENCE, SLOWNESS, credentials
from house import open_file
from slow_clients import HEAD, Holders, Tricklers, attacker_socket, client_hello


def send_raw(server, request):
    """The status and the body of the answer to bytes that no client library would send."""
    with socket.create_connection(("127.0.0.1", server.port), PATIENCE) as connection:
        connection.sendall(request)
        connection.shutdown(socket.SHUT_WR)
        head, _, body = connection.makefile("rb").read().partition(b"\r\n\r\n")
    return int(head.split()[1]), body


def resident_kibibytes(server):
    lines = (Path("/proc") / str(server.process.pid) / "status").read_text().splitlines()
    return next(int(line.split()[1]) for line in lines if line.startswith("VmRSS:"))


def write(file, content):
    file.parent.mkdir(parents=True, exist_ok=True)
    file.write_bytes(content)


def test_serves_the_site_and_the_aliased_folders(installation):
    server = installation.install("www").start()
    assert b"Virelo is running" in server.request("GET", "/?x=1").content

    for file, path, content_type, size in [
        ("www/a/index.html", "/a/", "text/html", 10),
        ("www/data.json", "/data.json", "text/javascript", 0),
        ("www/feed.xml", "/feed.xml", "application/xml", 10),
        ("www/x.JS", "/x.JS", "text/plain", 10),
        ("www/v1.js/readme", "/v1.js/readme", "text/plain", 10),
        ("www/a b.css", "/a%20b.css", "text/css", 10),
        ("plugins/p/icon.png", "/PLUGINS/p/icon.png", "image/png", 64 * 1024),
        ("scriptInterpreters/i/f.woff2", "/scriptInterpreters/i/f.woff2", "font/woff2", 10),
        ("backups/backup_1.zip", "/backups/backup_1.zip", "application/x-compressed", 3_000_001),
    ]:
        content = os.urandom(size)
        write(server.folder / file, content)
        response = server.request("GET", path)
        assert (response.status, response.headers["Content-Type"]) == (200, content_type), path
        assert response.content == content, path
    assert send_raw(server, b"HEAD /feed.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") == (200, b"")


def test_a_download_that_is_given_up_is_no_error(server):
    write(server.folder / "backups" / "large.zip", bytes(30_000_000))
    with socket.create_connection(("127.0.0.1", server.port), PATIENCE) as connection:
        connection.sendall(b"GET /backups/large.zip HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        connection.recv(1)
    server.stop()
    assert "Global catch" not in server.console


def dated(file, seconds):
    os.utime(file, ns=(seconds * 10**9, seconds * 10**9))


def bytes_read(server):
    lines = (Path("/proc") / str(server.process.pid) / "io").read_text().splitlines()
    return next(int(line.split()[1]) for line in lines if line.startswith("rchar:"))


def test_a_file_is_sent_again_only_when_it_has_changed(server):
    file = server.folder / "www" / "app.js"
    write(file, b"one")
    dated(file, 1_700_000_000)
    headers = server.request("GET", "/app.js").headers
    assert headers["Cache-Control"] == "private, max-age=120"
    assert headers["ETag"] and '"' not in headers["ETag"]

    cached = {"If-None-Match": headers["ETag"].upper()}
    assert server.request("GET", "/app.js", headers=cached).status == 304
    write(file, b"two")
    dated(file, 1_700_000_001)
    assert server.request("GET", "/app.js", headers=cached).content == b"two"

    # Changed again within the clock's step, a file could keep its time and its size: it is trusted once older.
    dated(file, int(time.time()) + 60)
    response = server.request("GET", "/app.js")
    assert (response.status, response.headers["ETag"], response.content) == (200, None, b"two")

    write(file, b"one")
    dated(file, 1_700_000_000)
    server.settings["server.noWebServerCache"] = "true"
    response = server.restart().request("GET", "/app.js", headers=cached)
    assert (response.status, response.headers["ETag"]) == (200, None)
    assert response.headers["Cache-Control"] == "no-cache, no-store, must-revalidate"


def test_a_files_version_is_told_without_reading_it(server):
    large = server.folder / "www" / "large.bin"
    write(large, b"")
    os.truncate(large, 1 << 30)
    dated(large, 1_700_000_000)
    before = bytes_read(server)
    tag = server.request("HEAD", "/large.bin").headers["ETag"]
    assert server.request("GET", "/large.bin", headers={"If-None-Match": tag}).status == 304
    assert bytes_read(server) - before < 1 << 20


def test_no_path_leaves_its_folder(server):
    for file in ["secret.txt", "www-old/secret.txt", "backups-old/secret.txt"]:
        write(server.folder / file, b"classified")
    write(server.folder / "www" / "folder" / "page.html", b"classified")
    os.mkfifo(server.folder / "www" / "pipe")
    absolute = bytes(server.folder / "secret.txt")

    for path in [b"/../secret.txt", b"/folder/../../secret.txt", b"/..", b"/../secret.txt?/", b"../secret.txt",
                 b"/%2e%2e/secret.txt", b"/..%2fsecret.txt", b"/..\\secret.txt", b"-old/secret.txt",
                 b"/backups-old/secret.txt", b"/backups/../secret.txt", b"/plugins/..//secret.txt",
                 b"/backups../secret.txt", absolute, b"/" + absolute, b"/backups/" + absolute,
                 b"/folder", b"/pipe", b"?", b"/" + b"x" * 5000]:
        status, body = send_raw(server, b"GET " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        assert status == 404 and b"classified" not in body, path
    assert send_raw(server, b"GET /folder/page.html\0.png HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") == (400, b"")


def test_a_file_is_found_by_its_escaped_name_and_a_target_in_absolute_form_is_served(server):
    for name in ["sp ace.txt", "\u00e9.txt", "100%.txt"]:
        write(server.folder / "www" / name, name.encode())
    for path, found in [(b"/sp%20ace.txt", b"sp ace.txt"), (b"/%C3%A9.txt?x=%2F", "\u00e9.txt".encode()),
                        (b"/100%25.txt", b"100%.txt"), (b"/sp ace.txt", None), (b"/100%.txt", None),
                        (b"/sp%2", None), (b"/sp%20ace.txt%00", None)]:
        status, body = send_raw(server, b"GET " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        assert (status, body) == (200, found) if found else status in (400, 404), (path, status)

    status, body = send_raw(server, b"GET http://127.0.0.1:%d/rest/system/information HTTP/1.1\r\n"
                                    b"Host: 127.0.0.1\r\n\r\n" % server.port)
    assert status == 200 and json.loads(body)["data"]["serverReady"] is True
    assert send_raw(server, b"GET http://127.0.0.1/sp%20ace.txt HTTP/1.0\r\n\r\n") == (200, b"sp ace.txt")


def test_a_missing_file_gets_the_sites_own_page_or_else_the_built_in_one(server):
    response = server.request("GET", "/<script>&")
    assert response.status == 404
    assert b"The requested URL /&lt;script&gt;&amp; was not found." in response.content

    write(server.folder / "www" / "404.html", b"lost")
    dated(server.folder / "www" / "404.html", 1_700_000_000)
    tag = server.request("GET", "/404.html").headers["ETag"]
    response = server.request("GET", "/rest", headers={"If-None-Match": tag})
    assert (response.status, response.content) == (404, b"lost")


def test_a_rest_request_that_makes_no_sense_fails_without_reaching_a_handler(server):
    assert server.failure("PATCH", "page") == "REST request type not handled"
    assert server.failure("GET", "page?x=1") == "REST request url not handled"
    assert server.failure("GET", "page/%zz")

    for length, expected in [(b"-1", 400), (b"+2", 400), (b"3", 400), (b"9000000000000", 200)]:
        status, body = send_raw(server, b"POST /rest/page HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + length + b"\r\n\r\n{}")
        assert status == expected and (status == 400 or json.loads(body)["result"] is False), length

    response = server.request("GET", "/REST//Page\\")
    assert response.headers["Content-Type"] == "application/json"
    assert response.headers["Access-Control-Allow-Origin"] is None
    assert response.content == b'{"result":true,"message":"","data":{"page":[]}}'


def test_a_body_that_could_be_read_two_ways_or_not_at_all_is_refused(server):
    page = json.dumps({"name": "twice", "pageOrder": 1}).encode()
    post = b"POST /rest/page HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    chunks = b"%x\r\n%s\r\n0\r\n\r\n" % (len(page), page)
    for request in [b"Transfer-Encoding: chunked\r\n\r\nzz\r\n",
                    b"Transfer-Encoding: chunked\r\n\r\n-1\r\n",
                    b"Transfer-Encoding: chunked\r\n\r\n" + b"f" * 20 + b"\r\n",
                    b"Transfer-Encoding: gzip, chunked\r\n\r\n" + chunks,
                    b"Transfer-Encoding: chunked\r\nContent-Length: %d\r\n\r\n%s" % (len(page), chunks),
                    b"Content-Length: %d\r\nContent-Length: 40\r\n\r\n%s" % (len(page), page)]:
        assert send_raw(server, post + request) == (400, b""), request

    # Over the limit, and cut short: neither may pass for a whole body.
    for request in [b"Content-Length: 99999999999999999999999\r\n\r\n",
                    b"Transfer-Encoding: chunked\r\n\r\n100001\r\n" + page]:
        status, body = send_raw(server, post + request)
        assert (status, json.loads(body)["message"]) == (200, "REST request content is larger than 1048576 bytes, "
                                                              "the limit set by server.maximumBodySize"), request
    assert server.get("page")["page"] == []


@pytest.mark.parametrize("https", [False, True], ids=["http", "https"])
def test_with_the_login_on_nothing_answers_without_it(installation, https):
    installation.settings["server.allowExternalAccess"] = "true"
    server = installation.install("www")
    (server.use_https() if https else server).start().require_login("Ann", "pass:word").restart()
    write(server.folder / "backups" / "backup_1.zip", b"classified")
    assert server.request("GET", "/backups/backup_1.zip").content == b"classified"
    assert server.websocket().receive()["type"] == "TimeNotification"

    for server.headers in [{}, credentials("Ann", "wrong"), credentials("Bob", "pass:word"), credentials("", ""),
                           {"Authorization": "Bearer x"}, {"Authorization": "Basic !!!"}, {"Authorization": ""}]:
        for method, path in [("GET", "/"), ("GET", "/missing"), ("HEAD", "/backups/backup_1.zip"), ("GET", "/ws"),
                             ("OPTIONS", "/rest/page"), ("PUT", "/rest/configuration/server/reset")]:
            response = server.request(method, path)
            assert (response.status, response.content) == (401, b""), (server.headers, path)
            assert response.headers["WWW-Authenticate"] == 'Basic realm="Virelo"'
            assert response.headers["Access-Control-Allow-Origin"] == (None if path == "/ws" else "*")
        with pytest.raises(websockets.InvalidStatusCode, match="401"):
            server.websocket()

    server.headers = credentials("ann", "pass:word")
    server.put("configuration/server/reset")
    server.headers = {}
    assert server.request("GET", "/").status == 200


def test_a_page_of_another_site_may_read_but_neither_write_nor_listen(installation):
    server = installation.start()
    own = f"http://127.0.0.1:{server.port}"
    foreign = [f"http://127.0.0.2:{server.port}", f"http://127.0.0.1:{server.port + 1}",
               f"http://localhost:{server.port}", "null", "https://evil.example"]
    hall = json.dumps({"name": "hall"})
    for server.headers in [{"Origin": origin} for origin in foreign]:
        for method, path in [("POST", "/rest/page"), ("PUT", "/rest/page"), ("DELETE", "/rest/page"), ("GET", "/ws")]:
            response = server.request(method, path, hall)
            assert (response.status, response.content) == (403, b""), (server.headers, method, path)
        with pytest.raises(websockets.InvalidStatusCode, match="403"):
            server.websocket()
        assert server.get("page") == {"page": []}

    for server.headers in [{}, {"Origin": own}, {"Origin": own.upper().replace("HTTP", "https")}]:
        server.post("page", {"name": "hall"})
        server.websocket().close()
    assert len(server.get("page")["page"]) == 3

    server.settings["server.allowExternalAccess"] = "true"
    server.restart().headers = {"Origin": foreign[0]}
    server.delete("page")
    server.websocket().close()
    assert server.get("page") == {"page": []}


def test_no_password_lets_in_whoever_has_forgotten_theirs(server):
    server.require_login().headers.clear()
    server.settings["server.noPassword"] = "true"
    assert server.restart().get("configuration/server")["basicAuthentication"]["active"] is True


def test_a_login_that_would_let_nobody_in_is_refused(server):
    digest = hashlib.md5(b"secret").hexdigest()
    before = server.get("configuration/server")
    for login in [{"active": True}, {"active": True, "user": "admin"}, {"active": True, "password": digest},
                  {"active": True, "user": "", "password": digest}, {"active": True, "user": "admin", "password": ""}]:
        assert server.failure("PUT", "configuration/server", {**before, "basicAuthentication": login}) == (
            "Basic authentication can not be active without a user and a password"), login
    for password in ["secret", digest.upper(), digest[:-1]]:
        login = {"active": True, "user": "admin", "password": password}
        assert server.failure("PUT", "configuration/server", {**before, "basicAuthentication": login}) == (
            "Basic authentication password must be the MD5 digest of the password, in lowercase hexadecimal"), password
    assert server.restart().get("configuration/server") == before

    server.put("configuration/server", {**before, "basicAuthentication": {"active": False, "user": "", "password": ""}})
    assert server.get("configuration/server")["basicAuthentication"]["user"] == ""


def test_a_stored_login_that_lets_nobody_in_is_told_of_and_no_password_still_opens(server):
    locked = {**server.get("configuration/server"), "basicAuthentication": {"active": True, "user": "admin"}}
    server.put("configuration/server", {**locked, "basicAuthentication": {"active": False}})
    server.stop()
    with open_file(server) as file:
        file.execute("UPDATE Configuration SET value = ? WHERE section = 'server'", (json.dumps(locked),))
    server.start()
    assert "Basic authentication is active without a user or a password: nobody can log in." in server.console
    assert server.request("GET", "/rest/page").status == 401

    server.settings["server.noPassword"] = "true"
    assert server.restart().get("page") == {"page": []}


@pytest.mark.parametrize("https", [False, True], ids=["http", "https"])
def test_a_second_server_cannot_share_the_port(installations, https):
    first, second = installations(), installations()
    second.settings = (first.use_https() if https else first).start().settings

    assert second.launch().wait() == 1
    assert "Address already in use" in second.console


@pytest.mark.parametrize("spoil", ["no key", "no certificate", "a malformed certificate"])
def test_https_that_cannot_be_had_ends_the_start_naming_the_file(installation, spoil):
    installation.use_https()
    key, certificate = (Path(installation.settings[f"openSSL.server.{name}"])
                        for name in ("privateKeyFile", "certificateFile"))
    spoilt = {"no key": key, "no certificate": certificate, "a malformed certificate": certificate}[spoil]
    if spoil == "a malformed certificate":
        spoilt.write_text("-----BEGIN CERTIFICATE-----\nnonsense\n-----END CERTIFICATE-----\n")
    else:
        spoilt.unlink()

    assert installation.launch().wait() == 1  # rather than serve the login in clear on `port`
    assert str(spoilt) in installation.console, installation.console[-2000:]


@pytest.mark.parametrize("https", [False, True], ids=["http", "https"])
def test_clients_that_send_slowly_or_hold_websockets_leave_room_for_the_others(installation, https):
    deadline = 3
    installation.settings["server.requestDeadline"] = deadline
    server = (installation.use_https() if https else installation).start()
    websockets_held = [server.websocket(source=f"127.0.0.{1 + number % 2}") for number in range(112)]
    tricklers = Tricklers(server.port, 200, client_hello() if https else HEAD, interval=1)
    try:
        waits = []
        while None in tricklers.lifetimes:
            start = time.monotonic()
            assert server.get("system/information")["serverReady"] is True
            waits.append(time.monotonic() - start)
        assert tricklers.wait(PATIENCE)
    finally:
        tricklers.close()

    assert len(waits) > 10 and max(waits) < SLOWNESS, waits
    assert tricklers.answered == 0
    lifetimes = tricklers.lifetimes
    assert deadline - 0.1 < min(lifetimes) and max(lifetimes) < deadline + SLOWNESS, lifetimes
    assert websockets_held[-1].round_trip() is not None
    with pytest.raises(websockets.InvalidStatusCode, match="503"):
        server.websocket()


def test_a_small_body_never_waits_behind_bodies_that_were_only_announced(installation):
    installation.settings["server.requestDeadline"] = 10
    server = installation.start()
    announced = (b"POST /rest/plugin HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                 b"Content-Length: %d\r\n\r\n[" % (1 << 20))
    holders = Holders(server.port, 9, announced)  # one more than the budget of 8 MiB takes
    try:
        server.wait_for_log("waits for room")
        assert server.request("PUT", "/rest/configuration/external/resident", body=b"1").status == 200
        assert all(lifetime is None for lifetime in holders.lifetimes)
    finally:
        holders.close()
    assert server.console.count("waits for room") == 1


def test_a_body_over_the_limit_is_refused_unread_and_a_chunked_one_is_read(server):
    def chunked(body, size):
        return b"".join(b"%x\r\n%s\r\n" % (len(body[at:at + size]), body[at:at + size])
                        for at in range(0, len(body), size)) + b"0\r\n\r\n"

    page = json.dumps({"name": "chunked", "pageOrder": 1}).encode()
    status, body = send_raw(server, b"POST /rest/page HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(page, 7))
    assert (status, json.loads(body)["data"]["name"]) == (200, "chunked")

    idle = resident_kibibytes(server)
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", server.port), PATIENCE) as connection:
        connection.sendall(b"POST /rest/page HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 52428800\r\n\r\n" + bytes(1024 * 1024))
        answer = connection.makefile("rb").read()
    assert time.monotonic() - start < SLOWNESS
    head, _, body = answer.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 200") and b"connection: close" in head.lower()
    assert json.loads(body) == {"result": False, "data": {},
                                "message": "REST request content is larger than 1048576 bytes, "
                                           "the limit set by server.maximumBodySize"}
    assert resident_kibibytes(server) - idle < 4 * 1024

    server.settings["server.maximumBodySize"] = len(page)
    server.restart()
    for request in [b"Content-Length: %d\r\n\r\n%s " % (len(page) + 1, page),
                    b"Transfer-Encoding: chunked\r\n\r\n" + chunked(page + b" ", 5)]:
        status, body = send_raw(server, b"POST /rest/page HTTP/1.1\r\nHost: 127.0.0.1\r\n" + request)
        assert "server.maximumBodySize" in json.loads(body)["message"], request
    assert send_raw(server, b"POST /rest/page HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n%s" % (len(page), page))[0] == 200
    assert [each["name"] for each in server.get("page")["page"]] == ["chunked", "chunked"]


@pytest.mark.parametrize("https", [False, True], ids=["http", "https"])
def test_clients_that_read_nothing_of_a_large_answer_cost_no_worker_and_are_given_up(installation, https):
    installation.settings["server.requestDeadline"] = 2  # an answer that the client takes nothing of for 4 s ends
    server = (installation.use_https() if https else installation).start()
    write(server.folder / "www" / "large.bin", bytes(30_000_000))
    websockets_held = [server.websocket(source=f"127.0.0.{1 + number % 2}") for number in range(112)]
    holders = Holders(server.port, 128, b"GET /large.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", tls=server.tls)
    waits = holders.hold_while_reading(server)

    assert len(waits) > 10 and max(waits) < SLOWNESS, max(waits)
    # One that finds the answers' budget spent waits for the first to be given up, then takes nothing for 4 s itself.
    assert 4 - 0.1 < min(holders.lifetimes) and max(holders.lifetimes) < 2 * 4 + 2 * SLOWNESS, holders.lifetimes
    assert websockets_held[-1].round_trip() is not None
    assert server.request("GET", "/large.bin").content == bytes(30_000_000)


def test_a_long_list_comes_whole_over_https_to_a_client_that_reads_it_slowly(installation):
    """TLS writes each chunk's framing and its bytes from where they are, a part at a time, and takes up again with the
    same bytes where the client's window closed; a page of a large row is cut into several chunks."""
    server = installation.use_https().start()
    server.stop()
    with contextlib.closing(sqlite3.connect(server.folder / "virelo.db3")) as file, file:
        file.executemany("INSERT INTO EventLogger (date, code, who, what) VALUES ('20240105T100000', 'DefaultCode', 'a', ?)",
                         ((("x" * 200_000 if n % 1000 == 0 else "an ordinary event") + f" {n}",) for n in range(20_000)))
    server.start()
    whole = server.request("GET", "/rest/EventLogger").content
    with socket.socket() as raw:
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        raw.settimeout(PATIENCE)
        raw.connect(("127.0.0.1", server.port))
        with server.tls.wrap_socket(raw, server_hostname="127.0.0.1") as tls:
            tls.sendall(b"GET /rest/EventLogger HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            response = http.client.HTTPResponse(tls)
            response.begin()
            assert response.getheader("Transfer-Encoding") == "chunked"
            body = bytearray()
            while piece := response.read(4096):
                body += piece
                time.sleep(0.0002)
    assert bytes(body) == whole and len(json.loads(whole)["data"]["EventLogger"]) >= 20_000


def test_a_length_that_is_not_plain_digits_is_refused_at_once(server):
    clients = [attacker_socket(index) for index in range(128)]
    for client in clients:
        client.settimeout(PATIENCE)
        client.connect(("127.0.0.1", server.port))
        client.sendall(b"POST /rest/page HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: +100000\r\n\r\n{}")
    start = time.monotonic()
    assert server.get("system/information")["serverReady"] is True
    assert time.monotonic() - start < SLOWNESS
    for client in clients:
        with client:
            assert client.makefile("rb").read().startswith(b"HTTP/1.1 400 Bad Request\r\n")
    assert server.get("page") == {"page": []}


def test_heads_that_no_client_should_send_get_their_status_and_an_answer(server):
    post = b"POST /rest/page HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    for request, status in [(b"GET /" + b"x" * 1_000_000 + b" HTTP/1.1\r\n\r\n", 414),
                            (b"GET / HTTP/1.1\r\nX: " + b"x" * 1_000_000 + b"\r\n\r\n", 431),
                            (b"GET / HTTP/1.1\r\n" + b"X: 1\r\n" * 10_000 + b"\r\n", 431),
                            (b"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400),
                            (post + b"Content-Length: 0x5\r\n\r\n", 400),
                            (post + b"Content-Length: 5, 5\r\n\r\n", 400),
                            (post + b"Transfer-Encoding: chunked\r\n\r\n2\r\n{}0\r\n\r\n", 400),
                            (post + b"Expect: 100-continue\r\nContent-Length: 2000000\r\n\r\n", 413)]:
        assert send_raw(server, request)[0] == status, request[:60]
    assert server.get("page") == {"page": []}


def test_plain_http_on_the_https_port_is_told_so_in_plain_text(installation):
    server = installation.use_https().start()
    status, body = send_raw(server, b"GET / HTTP/1.1\r\n\r\n")
    assert (status, body) == (400, b"This port speaks HTTPS only.\n")
    assert server.get("system/information")["serverReady"] is True


def test_tls_clients_that_read_nothing_of_the_handshake_leave_https_up(installation):
    installation.settings["server.requestDeadline"] = 2
    server = installation.use_https().start()
    holders = Holders(server.port, 30, client_hello(), receive_buffer=1)
    waits = holders.hold_while_reading(server)
    assert len(waits) > 10 and max(waits) < SLOWNESS, max(waits)
    assert 2 - 0.1 < min(holders.lifetimes) and max(holders.lifetimes) < 2 + 1.5 * SLOWNESS, holders.lifetimes
