"""Who may reach the house: by which names, from which pages, and how often a guesser may try a password."""

import http.client
import json
import socket
import threading
import time

from harness import PATIENCE, credentials, eventually


def answer(server, method, path, headers=None, source="127.0.0.1"):
    """The status of a request sent from this address, with these headers as they stand (Host among them)."""
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=PATIENCE, source_address=(source, 0))
    try:
        connection.request(method, path, json.dumps({"name": "hall"}) if method == "POST" else None,
                           {**server.headers, **(headers or {})})
        response = connection.getresponse()
        response.read()
        return response.status
    finally:
        connection.close()


def test_a_name_that_is_not_the_houses_gets_nothing(installation):
    installation.settings["server.allowedHosts"] = "house.example.org, proxy.lan"
    server = installation.install("www").start()
    port = server.port
    routes = [("GET", "/"), ("GET", "/rest/page"), ("POST", "/rest/page"), ("GET", "/ws")]
    for host in [f"evil.example:{port}", "house.example.org.evil.example", f"localhost.evil.example:{port}"]:
        for method, path in routes:
            assert answer(server, method, path, {"Host": host}) == 403, (host, method, path)
    assert server.get("page") == {"page": []}

    for host in [f"127.0.0.1:{port}", f"LOCALHOST:{port}", f"{socket.gethostname()}:{port}",
                 f"{socket.gethostname()}.local", "house.example.org", "proxy.lan:443", "[::1]"]:
        assert answer(server, "GET", "/", {"Host": host}) == 200, host
        assert answer(server, "POST", "/rest/page", {"Host": host}) == 200, host
    assert len(server.get("page")["page"]) == 7

    server.settings["server.allowExternalAccess"] = "true"
    server.restart()
    assert answer(server, "POST", "/rest/page", {"Host": f"evil.example:{port}"}) == 200


def test_a_get_that_changes_something_is_refused_for_another_sites_page(installation):
    server = installation.install("scriptInterpreters").start()
    rule = server.post("automation/rule", {"name": "rule", "interpreter": "lines", "code": 'waitForEvent ""'})["id"]
    stop = f"/rest/automation/rule/{rule}/stop"
    other = f"http://127.0.0.2:{server.port + 1}"
    for headers in [{"Sec-Fetch-Site": "cross-site"}, {"Referer": f"{other}/page.html"}, {"Origin": other},
                    {"Referer": f"http://localhost:{server.port}/"}]:
        for path in [stop, stop.replace("stop", "STOP"), stop.replace("/stop", "//st%6Fp")]:
            assert answer(server, "GET", path, headers) == 403, (headers, path)
    assert server.get(f"automation/rule/{rule}")["state"] == "Running"
    assert answer(server, "GET", f"/rest/automation/rule/{rule}", {"Sec-Fetch-Site": "cross-site"}) == 200

    own = {"Sec-Fetch-Site": "same-origin", "Referer": f"http://127.0.0.1:{server.port}/index.html"}
    assert answer(server, "GET", stop, own) == 200
    assert server.get(f"automation/rule/{rule}")["state"] == "Stopped"
    assert server.get(f"automation/rule/{rule}/start")["state"] == "Running"  # curl sends none of these


def test_a_guesser_is_refused_at_once_and_never_slows_the_resident(installation):
    server = installation.start().require_login("Ann", "pass:word")
    resident = dict(server.headers)
    server.headers = {}
    statuses, guesses = [], iter(range(10**9))
    end = time.monotonic() + 5

    def guess():
        while time.monotonic() < end:
            statuses.append(answer(server, "GET", "/rest/page", credentials("Ann", f"guess {next(guesses)}"),
                                   source="127.0.0.2"))

    guessers = [threading.Thread(target=guess) for _ in range(4)]
    for guesser in guessers:
        guesser.start()
    delays = []
    while time.monotonic() < end:
        began = time.monotonic()
        assert answer(server, "GET", "/rest/page", resident) == 200
        delays.append(time.monotonic() - began)
        time.sleep(0.05)
    for guesser in guessers:
        guesser.join()

    checked = statuses.count(401)
    print(f"{len(statuses)} guesses in 5 s, {checked} checked; the resident's slowest login took {max(delays):.3f} s")
    assert statuses.count(429) + checked == len(statuses) and checked <= 50
    assert max(delays) < 1
    assert answer(server, "GET", "/rest/page", {**resident, "Host": "127.0.0.1"}, source="127.0.0.2") == 429
    assert "Logins from 127.0.0.2 have failed 6 times: the next is checked in 1 s" in server.console


def malformed(server, source):
    """The status line that a request with a head no server may take gets."""
    with socket.create_connection(("127.0.0.1", server.port), PATIENCE, source_address=(source, 0)) as connection:
        connection.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nNo colon here\r\n\r\n")
        return connection.recv(64).split(b"\r\n")[0]


def test_a_flood_of_refusals_leaves_the_log_small_and_the_ban_in_it(installation):
    server = installation.start().require_login("Ann", "pass:word")
    log = server.folder / "logs" / "virelo.log"
    for guess in range(6):
        answer(server, "GET", "/rest/page", credentials("Ann", f"guess {guess}"), source="127.0.0.2")
    ban = "Logins from 127.0.0.2 have failed 6 times: the next is checked in 1 s"
    eventually(lambda: ban in log.read_text(errors="replace"))
    before = log.stat().st_size

    refusals = [
        lambda source: answer(server, "GET", "/rest/page?" + "x" * 1000, {"Host": "evil.example"}, source),
        lambda source: answer(server, "POST", "/rest/page", {"Origin": "http://evil.example"}, source),
        lambda source: answer(server, "GET", "/", credentials("Ann", f"guess {time.monotonic()}"), source),
        lambda source: malformed(server, source),
    ]
    end, sent = time.monotonic() + 12, []

    def refused(client):
        while time.monotonic() < end:
            for refusal in refusals:
                sent.append(refusal(f"127.0.1.{client}"))

    clients = [threading.Thread(target=refused, args=(client + 1,)) for client in range(8)]
    for client in clients:
        client.start()
    for client in clients:
        client.join()

    written = log.stat().st_size - before
    print(f"{len(sent)} refusals in 12 s from 8 clients wrote {written} bytes of log")
    assert {403, 429, b"HTTP/1.1 400 Bad Request"} <= set(sent)
    assert written < 256 * 1024
    assert ban in log.read_text(errors="replace")


def test_a_guesser_over_a_thousand_addresses_is_held_as_one_over_a_few(installation):
    server = installation.start().require_login("Ann", "pass:word")
    assert server.get("page") == {"page": []}  # the resident logs in
    addresses = [f"127.3.{index // 250}.{index % 250 + 1}" for index in range(1100)]
    rounds, guessers = 12, 4
    statuses = [[] for _ in range(rounds)]

    def guess(part):
        for round in range(rounds):
            for address in addresses[part::guessers]:
                statuses[round].append(answer(server, "GET", "/rest/page", credentials("Ann", f"{address} {round}"),
                                              source=address))

    threads = [threading.Thread(target=guess, args=(part,)) for part in range(guessers)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

    late = [status for round in statuses[-4:] for status in round]
    print(f"{sum(map(len, statuses))} guesses from {len(addresses)} addresses; of the {len(late)} of the last 4 "
          f"rounds, {late.count(429)} answered 429 and {late.count(401)} checked")
    assert set(late) <= {401, 429} and late.count(429) > len(late) / 2
    assert server.get("page") == {"page": []}  # and is not held with them
