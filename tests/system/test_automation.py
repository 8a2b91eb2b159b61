"""Rules through REST, with the stand-in interpreter and the stand-in plugin."""

import os
import re
import signal
from pathlib import Path

import pytest

from harness import eventually, processes
from house import HOSTILE, Helpers, Thermostat, command, last_value, open_file

WAIT_FOR_EVER = 'waitForEvent ""'

FOLLOW = """
source = getKeywordId kitchen temperature
target = getKeywordId hall setpoint
loop
value = waitForNextAcquisition $source
writeKeyword $target $value
"""


@pytest.fixture
def server(installation):
    return installation.install("scriptInterpreters").start()


class Rule:
    def __init__(self, server, code, **fields):
        self.server = server
        self.id = server.post("automation/rule", {"name": "rule", "interpreter": "lines", "code": code, **fields})["id"]
        self.route = f"automation/rule/{self.id}"

    def __getitem__(self, key):
        return self.server.get(self.route)[key]

    @property
    def log(self):
        return self.server.get(f"{self.route}/log")["log"]


def interpreter_process(server):
    """Finds it by the id of its queues, which is its argument."""
    queue = re.findall(r"Message queue ID : (vInterpreter\.\S+)", server.console)[-1].encode()
    for process in processes():
        try:
            if queue in (process / "cmdline").read_bytes():
                return int(process.name)
        except OSError:
            pass
    return None


def queues_left(server):
    return [path for queue in re.findall(r"Message queue ID : (\S+)", server.console)
            for path in Path("/dev/shm").glob(queue + "*")]


def test_the_life_of_a_rule(database_settings, installation):
    installation.settings.update(database_settings)
    server = installation.install("plugins", "scriptInterpreters").start()
    kitchen = Thermostat(server, "Kitchen", device="kitchen")
    hall = Thermostat(server, "Hall", device="hall")

    def wait_until_hall_follows(value):
        # A rule misses the values that come before its script has reached its wait.
        eventually(lambda: command(server, kitchen.setpoint, value) or last_value(server, hall.temperature) == value)

    rule = Rule(server, FOLLOW, name=HOSTILE)
    assert (rule["name"], rule["state"]) == (HOSTILE, "Running")
    wait_until_hall_follows("23")

    server.stop()
    assert not queues_left(server)
    server.start()
    wait_until_hall_follows("24")

    assert server.get(f"{rule.route}/stop")["state"] == "Stopped"
    command(server, kitchen.setpoint, "5")
    eventually(lambda: last_value(server, kitchen.temperature) == "5")

    copy = server.put(f"{rule.route}/duplicate", {"name": "copy"})
    assert (copy["name"], copy["state"]) == ("copy", "Stopped")
    assert server.get(f"automation/rule/{copy['id']}/code") == {"code": FOLLOW}
    assert last_value(server, hall.temperature) == "24"

    assert server.get(f"{rule.route}/start")["state"] == "Running"
    assert server.put(rule.route, {"description": "follows"})["description"] == "follows"
    edited = f"print edited\n{FOLLOW}"
    assert server.put(f"{rule.route}/code", {"code": edited}) == {"code": edited}
    wait_until_hall_follows("25")
    assert rule.log == "edited\n"
    server.delete(f"{rule.route}/log")
    eventually(lambda: rule.log == "")

    server.delete(rule.route)
    assert [each["name"] for each in server.get("automation/rule")["rules"]] == ["copy"]
    assert (server.folder / f"scripts/locals/rule_{rule.id}.bak/script.txt").read_text() == edited


def test_interpreters_and_their_templates(server):
    assert server.get("automation/interpreter") == {"interpreters": ["lines"]}
    template = (server.folder / "scriptInterpreters/lines/template.txt").read_text()
    assert server.get("automation/rule/lines/codeTemplate") == {"code": template}

    rule = Rule(server, template)
    eventually(lambda: rule["state"] == "Error")
    assert rule["errorMessage"].endswith("keyword temperature for device thermostat not found")
    event = eventually(lambda: [each for each in [server.get("eventLogger/last")] if each["code"] == "RuleFailed"])[0]
    assert (event["who"], event["what"]) == ("rule", rule["errorMessage"])


def test_refusals_change_nothing(server):
    rule = Rule(server, WAIT_FOR_EVER)

    def rules():  # a date that was never written reads as now
        return [{**each, "stopDate": None} for each in server.get("automation/rule")["rules"]]

    before = rules()
    new = {"name": "new", "interpreter": "lines", "code": ""}
    missing = "Rule Id 999 not found in database"
    for method, route, body, message in [
        ("GET", "rule/gone/codeTemplate", None, "Interpreter gone not found"),
        ("POST", "rule", {"name": "new", "interpreter": "lines"}, "Invalid parameter code : is not found"),
        ("POST", "rule", {**new, "interpreter": "gone"}, "Interpreter gone not found"),
        ("POST", "rule", {**new, "name": "../..", "model": "m"},
         "Fail to create rule : Invalid name '../..' for a rule with a model"),
        ("GET", "rule/999", None, missing),
        ("GET", "rule/999/stop", None, missing),
        ("GET", "rule/999/start", None,
         f"Fail to start rule : Invalid rule 999, element not found in database : {missing}"),
        ("PUT", "rule/999", {"name": "new"}, "Failed to update name"),
        ("PUT", "rule/999/duplicate", {"name": "new"}, "Invalid parameter 999"),
        ("DELETE", "rule/999", None, "Invalid parameter 999"),
        ("PUT", f"rule/{rule.id}", {"id": 999}, "Fail to update rule : Rule Id is not modifiable"),
        ("PUT", f"rule/{rule.id}/code", {"id": rule.id, "code": "#"}, "Fail to update rule : Rule Id is not modifiable"),
        ("PUT", f"rule/{rule.id}/code", {"code": ""}, "Fail to update rule : No code provided for the rule"),
        ("PUT", f"rule/{rule.id}/duplicate", {}, "Fail to duplicate rule : No name provided for the rule copy"),
        ("PUT", f"rule/{rule.id}/duplicate", {"name": ""},
         "Fail to duplicate rule : empty name provided for the rule copy"),
    ]:
        assert server.failure(method, f"automation/{route}", body) == message

    assert rules() == before
    assert server.get("automation/rule/999/code") == {"code": ""}
    assert server.get("automation/rule/999/log") == {"log": ""}


def test_a_killed_interpreter_puts_its_rules_in_error_until_they_are_started_again(server):
    rule = Rule(server, "print started\nloop\ngetInfo Sunrise")
    for run in range(1, 11):
        eventually(lambda: rule.log == "started\n" * run)
        os.kill(interpreter_process(server), signal.SIGKILL)
        eventually(lambda: rule["state"] == "Error")
        assert server.get(f"{rule.route}/start")["state"] == "Running"
    server.stop()
    assert not queues_left(server)
    assert "Unable to stop rule" not in server.console


def test_the_rules_that_a_killed_interpreter_took_down_start_again_with_the_server(server):
    automatic, manual = Rule(server, WAIT_FOR_EVER, autoStart=True), Rule(server, WAIT_FOR_EVER, autoStart=False)
    os.kill(interpreter_process(server), signal.SIGKILL)
    for rule in (automatic, manual):
        eventually(lambda: rule["state"] == "Error")
        assert rule["errorMessage"] == "Interpreter Lines is stopped with error (137)"
    assert " : interpreter.lines : [Information] : Interpreter Lines is stopped with error (137)" in server.console

    server.restart()
    assert (automatic["state"], automatic["errorMessage"]) == ("Running", "")
    assert (manual["state"], manual["errorMessage"]) == ("Error", "Interpreter Lines is stopped with error (137)")


def test_a_rule_whose_stored_error_is_a_megabyte_long_starts_again_with_the_server(server):
    rule = Rule(server, WAIT_FOR_EVER, autoStart=True)
    os.kill(interpreter_process(server), signal.SIGKILL)
    eventually(lambda: rule["state"] == "Error")
    server.stop()
    long_error = "Interpreter " + "x" * 1_000_000 + " is stopped with error (137)"
    with open_file(server) as file:
        file.execute("UPDATE Rule SET errorMessage = ? WHERE id = ?", (long_error, rule.id))

    server.start()
    assert rule["state"] == "Running"


@pytest.mark.parametrize("number", [signal.SIGINT, signal.SIGTERM])
def test_rules_outlive_a_stop_that_signals_the_whole_process_group(server, number):
    rule = Rule(server, WAIT_FOR_EVER)
    os.killpg(server.process.pid, number)
    assert server.wait() == 0
    assert "Unable to stop rule" not in server.console

    server.start()
    assert rule["state"] == "Running"


def test_a_rule_that_floods_its_log_keeps_to_its_share_of_the_limit(installation):
    server = installation.install("scriptInterpreters").start("--logMaxSize=4")  # the only log yet: a share of 4 MiB
    line = "x" * 100_000 + "\n"
    rule = Rule(server, "loop\nprint " + line)
    log = server.folder / "logs" / "scripts" / str(rule.id) / "rule.log"
    eventually(lambda: log.exists() and log.stat().st_size >= 41 * len(line))
    assert log.stat().st_size == 41 * len(line)  # and no room for another
    server.delete(f"{rule.route}/log")  # while the script goes on dropping its lines

    told = re.compile(r"\d+ lines were dropped : the log had reached its share of the size limit\n")
    eventually(lambda: log.exists() and told.match(log.read_text()))
    assert log.stat().st_size <= 4 * 1024 * 1024


def test_what_an_interpreter_leaves_running_ends_with_it(installation):
    helpers = Helpers(installation.install("scriptInterpreters").folder / "scriptInterpreters" / "lines" / "lines")
    server = installation.start()
    rule = Rule(server, WAIT_FOR_EVER)
    eventually(lambda: rule["state"] == "Running")
    assert len(helpers.running) == 1
    server.stop()
    assert not helpers.running


def test_an_interpreter_does_not_outlive_a_killed_server(server):
    Rule(server, WAIT_FOR_EVER)
    server.process.kill()
    eventually(lambda: interpreter_process(server) is None)
    server.wait()
    for queue in queues_left(server):
        queue.unlink()
