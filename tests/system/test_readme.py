"""The README's tour, its install and its PostgreSQL set-up, and the docs' lines that try a plugin and an interpreter,
typed as they stand."""

import configparser
import os
import re
import shlex
import socket
import ssl
import subprocess
from pathlib import Path

from harness import BUILD, PATIENCE, credentials, eventually
from house import history, keyword_ids, system_instance
from postgresql import Cluster

SOURCES = Path(__file__).parents[2]
README = (SOURCES / "README.md").read_text()


def section(title, document=README):
    return document.split(f"\n{title}\n")[1].split("\n## ")[0]


def blocks(text, language="sh"):
    return re.findall(rf"```{language}\n(.*?)```", text, re.DOTALL)


def commands(block):
    """The commands of a block, each with the lines that continue it, which are indented."""
    return re.split(r"\n(?=\S)", block.strip())


def typed(script, server, fail=False):
    """What the lines print, run against the server. With `fail`, a curl that gets an HTTP error, such as a 401 for
    want of the login, ends them with its code."""
    prelude = 'curl() { command curl --fail-with-body --silent --show-error "$@"; }\n' if fail else ""
    shown = subprocess.run(["sh", "-ec", prelude + script.replace("localhost:8080", f"127.0.0.1:{server.port}")],
                           env={**server.environment, "no_proxy": "*"}, capture_output=True, text=True,
                           timeout=PATIENCE)
    assert shown.returncode == 0, shown.stdout + shown.stderr
    return shown.stdout


def install_as_the_readme_says(folder):
    command = re.search(r"`\./dev build && (cmake --install build/release --prefix /opt/virelo)`", README).group(1)
    command = command.replace("build/release", str(BUILD)).replace("/opt/virelo", str(folder))
    subprocess.run(shlex.split(command), check=True, capture_output=True, timeout=PATIENCE)


def tour(installation):
    """The server after the tour, with its login, and what the tour printed."""
    installation.executable.unlink()
    install_as_the_readme_says(installation.folder)
    server = installation.start()
    system_instance(server)
    shown = typed("".join(blocks(section("## A short tour"))), server)
    server.headers.update(credentials("admin", "my password"))
    return server, shown


def test_the_install_holds_what_the_tour_needs_and_a_second_one_keeps_what_the_user_changed(installation):
    server, shown = tour(installation)
    assert installation.executable.exists() and (installation.folder / "virelo.ini").exists()

    assert '"result":false' not in shown
    assert '{"lastValue":"1"}' in shown and "401 Unauthorized" in shown
    assert server.get("device/3")["friendlyName"] == "Porch light"
    assert history(server, 5) == history(server, 6) == ["0", "1"]
    assert server.request("GET", "/").status == 200
    assert (server.folder / "plugins" / "thermostat" / "package.json").exists()
    assert server.get("configuration/server")["location"]["status"] == "userDefined"
    assert typed(blocks(section("## The log and a health check"))[0], server) == "true\n"

    server.restart()
    assert "auto-locate" not in server.console
    server.stop()
    page = server.folder / "www" / "index.html"
    page.write_text("my own page")
    install_as_the_readme_says(server.folder)
    assert page.read_text() == "my own page"


def test_the_certificate_that_the_readme_makes_names_the_machine_localhost_and_the_address(installation):
    script = blocks(section("## HTTPS and the login"))[0]
    folder = installation.folder
    subprocess.run(["sh", "-ec", script], cwd=folder, check=True, capture_output=True, timeout=PATIENCE)
    shown = subprocess.run(["openssl", "x509", "-in", "server.crt", "-noout", "-text"], cwd=folder, check=True,
                           capture_output=True, text=True).stdout
    address = subprocess.run(["hostname", "-I"], check=True, capture_output=True, text=True).stdout.split()[0]
    for name in [f"DNS:{socket.gethostname()},", "DNS:localhost,", f"IP Address:{address},", "CA:FALSE"]:
        assert name in shown

    port = installation.reserve_port()
    installation.settings.update({"server.useSSL": "true", "server.SSLport": port,
                                  "openSSL.server.privateKeyFile": folder / "server.key",
                                  "openSSL.server.certificateFile": folder / "server.crt"})
    installation.start()
    trusted = ssl.create_default_context(cafile=folder / "server.crt")  # as a browser does once told to
    with socket.create_connection(("127.0.0.1", port), PATIENCE) as raw:
        with trusted.wrap_socket(raw, server_hostname="localhost") as tls:
            tls.sendall(b"GET /rest/page HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
            assert tls.recv(64).startswith(b"HTTP/1.1 200")


def test_the_docs_lines_that_try_a_plugin_and_an_interpreter_run_with_the_login_of_the_tour(installation):
    server, _ = tour(installation)
    plugin = blocks(section("## Trying a plugin", (SOURCES / "docs" / "plugins.md").read_text()))[0]
    assert '"displayName":"Hall"' in typed(plugin, server, fail=True)

    interpreter = blocks(section("## Trying an interpreter", (SOURCES / "docs" / "interpreters.md").read_text()))[0]
    rule, *reads = commands(interpreter)
    typed(rule, server, fail=True)

    def setpoint():  # once the plugin has declared its device
        halls = [device["id"] for device in server.get("device")["device"] if device["name"] == "hall"]
        return halls and keyword_ids(server, halls[0]).get("setpoint")

    (watch,) = [made["id"] for made in server.get("automation/rule")["rules"] if made["name"] == "Hall watch"]
    ids = {"<setpoint id>": str(eventually(setpoint)), "<rule id>": str(watch)}
    reads = re.sub("|".join(ids), lambda found: ids[found.group()], "\n".join(reads))
    eventually(lambda: "It is now 19 degrees" in typed(reads, server, fail=True))


def test_the_postgresql_set_up_of_the_readme_gives_the_server_its_database(installation):
    """The lines that install PostgreSQL and start the system's cluster would change the machine, so the others run
    against a cluster of the test's own, whose superuser is postgres, as the system's is."""
    set_up, settings = blocks(section("## PostgreSQL"))[0], blocks(section("## PostgreSQL"), "ini")[0]
    lines = [line for line in commands(set_up) if not line.startswith(("apt-get ", "service "))]
    if os.geteuid() != 0:  # runuser is root's; the others begin the line with sudo
        lines = [line.replace("runuser -u postgres -- ", "") for line in lines]
    password = "a password of the house"

    with Cluster.running(superuser="postgres") as cluster:
        environment = {**os.environ, "PGHOST": "127.0.0.1", "PGPORT": str(cluster.port), "PGUSER": "postgres"}
        # createuser asks the password on the terminal, and without one on its standard input.
        subprocess.run(["sh", "-ec", "\n".join(lines)], input=f"{password}\n{password}\n", env=environment,
                       start_new_session=True, check=True, capture_output=True, text=True, timeout=PATIENCE)

        ini = configparser.ConfigParser(interpolation=None)
        ini.optionxform = str
        ini.read_string(settings)
        installation.settings.update({f"server.{key}": value for key, value in ini["server"].items()})
        installation.settings.update({"server.pgsql.port": cluster.port, "server.pgsql.password": password})
        server = installation.start()
        assert server.get("maintenance/information")["type"] == "PostgreSQL"
        assert cluster.query("SELECT pg_get_userbyid(datdba) FROM pg_database WHERE datname = 'virelo'",
                             "postgres") == [["virelo"]]
        server.stop()
