"""The README's tour, typed as it stands."""

import re
import subprocess
from pathlib import Path

from harness import PATIENCE, credentials
from house import history, system_instance


def test_the_tour_switches_two_lights_and_then_the_login_on(installation):
    server = installation.install("scriptInterpreters").start()
    readme = (Path(__file__).parents[2] / "README.md").read_text()
    tour = readme.split("## A short tour")[1].split("\n## ")[0]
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
