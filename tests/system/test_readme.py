"""The README's tour and its install, typed as they stand."""

import re
import shlex
import socket
import ssl
import subprocess
from pathlib import Path

from harness import BUILD, PATIENCE, credentials
from house import history, system_instance

README = (Path(__file__).parents[2] / "README.md").read_text()


def install_as_the_readme_says(folder):
    command = re.search(r"`\./dev build && (cmake --install build/release --prefix /opt/virelo)`", README).group(1)
    command = command.replace("build/release", str(BUILD)).replace("/opt/virelo", str(folder))
    subprocess.run(shlex.split(command), check=True, capture_output=True, timeout=PATIENCE)


def test_the_install_holds_what_the_tour_needs_and_a_second_one_keeps_what_the_user_changed(installation):
    installation.executable.unlink()
    install_as_the_readme_says(installation.folder)
    assert installation.executable.exists() and (installation.folder / "virelo.ini").exists()

    server = installation.start()
    tour = README.split("## A short tour")[1].split("\n## ")[0]
    script = "".join(re.findall(r"```sh\n(.*?)```", tour, re.DOTALL))
    system_instance(server)

    shown = subprocess.run(["sh", "-ec", script.replace("localhost:8080", f"127.0.0.1:{server.port}")], check=True,
                           env={**server.environment, "no_proxy": "*"}, capture_output=True, text=True,
                           timeout=PATIENCE).stdout

    assert '"result":false' not in shown
    assert '{"lastValue":"1"}' in shown and "401 Unauthorized" in shown
    server.headers.update(credentials("admin", "my password"))
    assert server.get("device/3")["friendlyName"] == "Porch light"
    assert history(server, 5) == history(server, 6) == ["0", "1"]
    assert server.request("GET", "/").status == 200
    assert (server.folder / "plugins" / "thermostat" / "package.json").exists()

    server.stop()
    page = server.folder / "www" / "index.html"
    page.write_text("my own page")
    install_as_the_readme_says(server.folder)
    assert page.read_text() == "my own page"


def test_the_certificate_that_the_readme_makes_names_the_machine_localhost_and_the_address(installation):
    section = README.split("## HTTPS and the login")[1].split("\n## ")[0]
    script = re.search(r"```sh\n(.*?)```", section, re.DOTALL).group(1)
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
