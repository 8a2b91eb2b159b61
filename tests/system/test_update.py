"""Installing, updating and removing packages, and the server's own update, against a stand-in for the update site."""

import contextlib
import hashlib
import json
import shutil
import ssl
import tarfile

import pytest
from harness import BUILD, PATIENCE, eventually
from house import Thermostat, command, last_value, system_instance
from update_site import UpdateSite, with_declared_sizes, zipped


@pytest.fixture
def site(installation):
    with contextlib.closing(UpdateSite()) as running:
        installation.settings["server.updateSite"] = running.url
        yield running


@pytest.fixture
def server(site, installation):
    return installation.start()


def stand_in(kind, name, version, **changes):
    """The files of a stand-in's package, as another version."""
    files = {file.name: file.read_bytes() for file in (BUILD / "standIns" / kind / name).iterdir()}
    return files | {"package.json": json.loads(files["package.json"]) | {"type": name, "version": version, **changes}}


def widget(version, name="clock", **files):
    return {"package.json": {"type": name, "version": version}, "widget.js": version, **files}


def server_package(script):
    return {"package.json": {"virelo": {"information": {"commandToRun": "scripts/update.sh"}}},
            "scripts/update.sh": script}


def outcome(server, route, url=None):
    report = server.run_task("update/" + route, url and {"downloadUrl": url})[-1]
    return report["taskState"], report["message"], report["exception"]


def succeeds(server, route, url=None):
    state, _, exception = outcome(server, route, url)
    assert state == "Success", exception


def scan(server):
    succeeds(server, "scan")
    return server.get("update/list/includePreReleases")


def tree(folder):
    return {path: path.is_file() and path.read_bytes() for path in folder.rglob("*")}


def test_a_scan_asks_the_site_and_keeps_its_last_good_answer(site, server):
    assert server.get("update/list/releasesOnly") == {}
    site.publish("widgets", "clock", "1.0.0-rc.1", widget("1.0.0-rc.1"))
    found = scan(server)
    assert found["widgets"]["new"]["clock"]["iconUrl"] == "preview"
    assert server.get("update/list/includeprereleases")["widgets"] == {"updateable": {}, "new": {}}

    machine = {"arch", "os"}
    assert [(url.removeprefix(site.url), query.keys()) for url, query, _ in site.requests] == [
        ("virelo3.php", machine), ("plugins3.php", machine), ("widgets3.php", set()),
        ("scriptInterpreters3.php", machine)]
    assert site.requests[0][2]["User-Agent"] == "virelo"

    failed = ("Fail", "scanForUpdates.failed", "")
    for nonsense in (b"<html>", b"[]", b'{"result":false,"message":"closed"}', b'{"result":true}',
                     b'{"result":true,"data":{"virelo":7}}'):
        site.bodies[site.url + "virelo3.php"] = nonsense
        assert outcome(server, "scan") == failed
    site.close()
    assert outcome(server, "scan") == failed
    assert server.get("update/list/includePreReleases") == found


def test_a_plugin_is_installed_updated_from_a_tar_gz_while_in_use_and_removed(site, server):
    unsupported = {"supportedPlatforms": {"linux": "unsupported"}}
    first, second, foreign = (
        site.publish("plugins", "thermostat", version, stand_in("plugins", "thermostat", version, **changes), archive)
        for version, changes, archive in (("1.9.0", {}, "zip"), ("1.10.0", {}, "tar.gz"), ("2.0.0", unsupported, "zip")))
    scan(server)
    succeeds(server, "plugin/install", first)
    thermostat = Thermostat(server)

    def works(setpoint):
        command(server, thermostat.setpoint, setpoint)
        return eventually(lambda: last_value(server, thermostat.temperature) == setpoint)

    assert outcome(server, "plugin/update/thermostat", second) == ("Success", "plugin.success", "")
    assert works("23") and "thermostat v1.10.0 started" in server.get(f"plugin/{thermostat.instance}/log")["log"]
    assert scan(server)["plugins"]["updateable"]["thermostat"]["versions"]["installed"] == "1.10.0"

    before = tree(server.folder / "plugins")
    assert outcome(server, "plugin/update/thermostat", foreign) == (
        "Fail", "plugin.deployFailed", "This version of thermostat can not run on this machine")
    assert works("24") and tree(server.folder / "plugins") == before

    succeeds(server, "plugin/remove/thermostat")
    assert server.get(f"plugin/{thermostat.instance}/instanceRunning") == {"isRunning": False}
    assert "thermostat" not in server.get("plugin")["plugins"]
    assert not tree(server.folder / "plugins") and not tree(server.temp)


def test_an_interpreter_is_installed_updated_while_in_use_and_removed(site, server):
    first, second, broken = (
        site.publish("scriptInterpreters", "lines", version, stand_in("scriptInterpreters", "lines", version) | files)
        for version, files in (("1.0.0", {}), ("2.0.0", {}), ("3.0.0", {"lines": "#!/bin/sh\nexit 1\n"})))
    scan(server)
    succeeds(server, "scriptInterpreter/install", first)
    rule = server.post("automation/rule", {"name": "waits", "interpreter": "lines", "autoStart": True,
                                           "code": 'loop\nwaitForEvent "" minute'})

    def running_version():
        assert server.get(f"automation/rule/{rule['id']}")["state"] == "Running"
        return scan(server)["scriptInterpreters"]["updateable"]["lines"]["versions"]["installed"]

    assert running_version() == "1.0.0"
    succeeds(server, "scriptInterpreter/update/lines", second)
    assert running_version() == "2.0.0"
    assert outcome(server, "scriptInterpreter/update/lines", broken)[:2] == ("Fail", "scriptInterpreter.deployFailed")
    assert running_version() == "2.0.0"

    assert outcome(server, "scriptInterpreter/remove/lines") == ("Success", "task.end", "")
    assert server.get("automation/rule") == {"rules": []}
    assert server.get("automation/interpreter") == {"interpreters": []}
    assert not tree(server.folder / "scriptInterpreters")


def test_a_scan_counts_only_the_interpreters_that_can_run_scripts(site, server):
    unavailable = stand_in("scriptInterpreters", "lines", "1.0.0")
    del unavailable["template.txt"]
    url = site.publish("scriptInterpreters", "lines", "1.0.0", unavailable)
    scan(server)
    succeeds(server, "scriptInterpreter/install", url)

    found = scan(server)["scriptInterpreters"]
    assert "lines" in found["new"] and "lines" not in found["updateable"]


def test_a_start_removes_what_an_ended_deployment_left(site, installation):
    unfinished = installation.folder / "www" / "widgets" / ".deployment-Ab12Cd"
    (unfinished / "unpacked").mkdir(parents=True)
    (unfinished / "unpacked" / "package.json").write_text(json.dumps(widget("1.0.0")["package.json"]))
    kept = installation.folder / "plugins" / ".deployment-Ef34Gh" / "aside"
    kept.mkdir(parents=True)

    server = installation.start()

    assert not unfinished.exists() and kept.exists()
    assert "Remove the unfinished deployment www/widgets/.deployment-Ab12Cd" in server.console
    assert "plugins/.deployment-Ef34Gh keeps an installed version that could not be put back" in server.console
    scan(server)
    assert "Unknown widget" not in server.console


def test_package_tasks_wait_for_each_other(site, server):
    first = site.publish("widgets", "clock", "1.0.0", widget("1.0.0", style="kept"))
    second = site.publish("widgets", "clock", "2.0.0", widget("2.0.0"))
    scan(server)
    site.faults[first] = "stalled"

    server.post("update/widget/install", {"downloadUrl": first})
    update = server.post("update/widget/update/clock", {"downloadUrl": second})["taskId"]
    eventually(lambda: site.was_asked_for(first) and server.get("task/" + update)["message"])
    scan(server)
    assert not site.was_asked_for(second)
    site.released.set()
    eventually(lambda: server.get("task/" + update)["status"] == "Success")

    assert server.request("GET", "/widgets/clock/widget.js").content == b"2.0.0"
    assert server.request("GET", "/widgets/clock/style").content == b"kept"
    assert scan(server)["widgets"]["updateable"]["clock"]["iconUrl"] == "widgets/clock/preview.png"
    assert outcome(server, "widget/remove/clock") == ("Success", "widget.success", "")
    assert server.get("widget/package") == {"package": []}


def test_a_failed_update_says_why_and_changes_nothing(site, server):
    def publish(package=widget("2.0.0"), archive="zip", **changes):
        return site.publish("widgets", "clock", f"2.0.{len(site.bodies)}", package, archive, **changes)

    installed, cut, empty = publish(widget("1.0.0")), publish(), publish()
    site.faults[cut] = "cut"
    site.bodies[empty] = b""
    local = server.folder / "local.zip"
    local.write_bytes(zipped(widget("2.0.0")))
    for url in (f"file://{local}", str(local)):
        publish(downloadUrl=url, md5Hash=hashlib.md5(local.read_bytes()).hexdigest())
    link = tarfile.TarInfo("widget.js")
    link.type, link.linkname = tarfile.SYMTYPE, str(server.folder / "local.zip")
    past_free_space = zipped({f"{number}": "" for number in range(shutil.disk_usage(server.folder).free // 2**31 + 2)})
    cases = [
        (publish(md5Hash="0" * 32), "downloadFailed", "Invalid MD5 hash"),
        (cut, "downloadFailed", "Fail to download " + cut),
        (empty, "downloadFailed", "File size is 0"),
        (publish(b"<html>not an archive</html>"), "deployFailed", "Fail to uncompress"),
        (publish(zipped(widget("2.0.0"))[:100]), "deployFailed", "Fail to uncompress"),
        (publish(widget("2.0.0") | {"../../clock/widget.js": "evil"}), "deployFailed", "Fail to uncompress"),
        (publish(widget("2.0.0") | {str(server.temp / "evil"): "evil"}), "deployFailed", "Fail to uncompress"),
        (publish(widget("2.0.0", name="..")), "deployFailed", "Invalid parameter .."),
        (publish(widget("2.0.0", name="calendar")), "deployFailed", "The package is of type calendar, not clock"),
        (publish(widget("2.0.0") | {"../../clock/widget.js": "evil"}, "tar.gz"), "deployFailed", "Illegal entry name"),
        (publish(widget("2.0.0") | {"widget.js": link}, "tar.gz"), "deployFailed", "Neither a folder nor a plain"),
        (publish(with_declared_sizes(zipped(widget("2.0.0") | {"zeros": bytes(10**7)}), 1000)), "deployFailed",
         "zeros : The entry writes more than the 1000 bytes that it declares"),
        (publish(with_declared_sizes(past_free_space, 2**31)), "deployFailed", "bytes are free"),
        (f"file://{local}", "downloadFailed", "Unknown URI scheme"),
        (str(local), "downloadFailed", "Unknown URI scheme"),
    ]
    scan(server)
    succeeds(server, "widget/install", installed)
    before = tree(server.folder / "www")

    def fails(url, step, reason):
        state, message, exception = outcome(server, "widget/update/clock", url)
        assert (state, message) == ("Fail", "widget." + step) and reason in exception
        assert tree(server.folder / "www") == before and not tree(server.temp)

    for case in cases:
        fails(*case)
    site.close()
    fails(installed, "downloadFailed", "Connection refused")


def test_no_task_starts_for_a_path_or_an_unchecked_package(site, server):
    listed = site.publish("widgets", "clock", "1.0.0", widget("1.0.0"))
    without_hash = site.publish("widgets", "clock", "2.0.0", widget("2.0.0"), md5Hash=None)
    scan(server)

    def refusal(route, body):
        return server.failure("POST", "update/" + route, body)

    for kind in ("plugin", "widget", "scriptInterpreter"):
        for word, name in (("%2E%2E", ".."), ("%2E", "."), ("..%2Fdata", "../data")):
            for action in ("remove", "update"):
                assert refusal(f"{kind}/{action}/{word}", {"downloadUrl": listed}) == "Invalid parameter " + name
    for name in ("System", "system"):
        for action in ("remove", "update"):
            assert refusal(f"plugin/{action}/{name}", {"downloadUrl": listed}) == (
                name + " comes with the server, and is neither updated nor removed")
    assert server.get(f"plugin/{system_instance(server)}/instanceRunning") == {"isRunning": True}
    for route, url in (("widget/install", without_hash), ("widget/update/clock", site.url), ("plugin/install", listed)):
        assert refusal(route, {"downloadUrl": url}) == "Version not found"
    assert refusal("virelo/update", {"downloadUrl": listed}) == "Fail to update Virelo, Version not found"
    for body in ({}, {"downloadUrl": {}}):
        assert refusal("plugin/install", body) == "The request should contains the downloadURL."
    assert [task["name"] for task in server.get("task")["task"]] == ["scanForUpdates"]


def test_a_site_on_https_must_have_a_trusted_certificate(installation):
    server = installation.use_https()
    certificate = server.settings["openSSL.server.certificateFile"]
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(certificate, server.settings["openSSL.server.privateKeyFile"])
    with contextlib.closing(UpdateSite(tls)) as site:
        server.settings["server.updateSite"] = site.url
        url = site.publish("widgets", "clock", "1.0.0", widget("1.0.0"))
        assert outcome(server.start(), "scan")[0] == "Fail" and not site.requests

        server.environment["SSL_CERT_FILE"] = str(certificate)
        scan(server.restart())
        succeeds(server, "widget/install", url)


def test_a_stop_does_not_wait_for_a_scan_or_a_download(site, server):
    url = site.publish("widgets", "clock", "1.0.0", widget("1.0.0"))
    scan(server)
    site.requests.clear()
    site.faults = {url: "stalled", site.url + "plugins3.php": "stalled"}
    server.post("update/scan")
    server.post("update/widget/install", {"downloadUrl": url})
    server.post("update/widget/remove/clock")
    eventually(lambda: all(map(site.was_asked_for, site.faults)))

    server.stop()

    assert server.console.count("didn't catch boost::thread_interrupted") == 3
    assert not tree(server.temp)


def test_the_server_stops_for_an_update_script_that_keeps_running(site, server):
    handed_over = server.folder / "handed-over"
    failing = site.publish("virelo", "virelo", "98.0.0", server_package("exit 0"))
    working = site.publish("virelo", "virelo", "99.0.0", server_package(
        'while kill -0 "$1" 2>/dev/null; do sleep 0.05; done\r\n'
        'echo "$*" $(ls "${0%/*}") > "$2"written && mv "$2"written "$2"handed-over\r\n'))
    scan(server)
    assert outcome(server, "virelo/update", failing) == (
        "Fail", "virelo.deployFailed", "The update command script terminated prematurely")
    assert not tree(server.temp)

    assert outcome(server, "virelo/update", working) == ("Success", "virelo.exit", "")
    process = server.process
    assert process.wait(PATIENCE) == 0
    eventually(handed_over.exists)
    server.wait()
    assert handed_over.read_text() == f"{process.pid} {server.folder}/ normalizedUpdate.sh update.sh\n"
