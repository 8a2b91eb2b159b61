"""The process: its command line, its ini file, its start and its stop."""

import os
import re
import signal
import socket
import time
from pathlib import Path

import pytest
from harness import eventually, sanitizer_threads
from house import Thermostat


def in_order(text, *fragments):
    return re.search(".*".join(map(re.escape, fragments)), text, re.DOTALL)


@pytest.mark.parametrize("signals", [[signal.SIGINT], [signal.SIGTERM], [signal.SIGHUP], [signal.SIGTERM, signal.SIGINT]])
def test_a_run_is_logged_and_ends_cleanly(installation, signals):
    server = installation.start("-ldebug", "--developerMode")
    for number in signals:
        server.process.send_signal(number)
    assert server.wait() == 0

    log = (server.folder / "logs" / "virelo.log").read_text()
    for text in (log, server.console):
        assert in_order(
            text, " : Main : [Information] : Virelo 2.4.0-beta.1 is starting", "** !! Developer Mode Enabled !! **",
            '\tLog path = "logs"', "\t\tSqlite Database path = virelo.db3", "Supervisor is running...",
            "ask supervisor to stop...", "Supervisor is stopped", "Virelo is stopped")
    assert "[Error]" not in log
    assert server.console.endswith("Virelo is shutted down\n")


def test_the_folders_are_made_beside_the_executable(server):
    made = {str(path.relative_to(server.folder)) for path in server.folder.rglob("*") if path.is_dir()}
    assert made >= {"logs/plugins", "logs/scripts", "logs/scriptInterpreters", "data/plugins", "plugins", "scripts",
                    "scriptInterpreters", "backups"}
    assert "www" not in made


def thread_names(process):
    names = []
    for task in Path(f"/proc/{process.pid}/task").iterdir():
        try:
            names.append((task / "comm").read_text().rstrip("\n"))
        except FileNotFoundError:
            pass  # a thread that has just ended
    return names


def test_each_thread_carries_its_name_in_the_system(installation):
    server = installation.install("plugins").start()
    Thermostat(server)
    names = thread_names(server.process)
    assert names.count("virelo") == 1 + sanitizer_threads(server)  # the main thread, whose name is the process's
    assert {"Supervisor", "Web server", "Web worker", "taskScheduler", "CUpdateManager", "InternalPlugin",
            "plugin.IpcAdapt", "Log size limit", "Minute tick", "SQLite WAL", "Stop signals"} <= set(names)


def test_the_command_line_holds_over_the_ini_file(installation):
    installation.settings.update({"server.port": 1, "server.logPath": "elsewhere"})
    installation.start("--port", str(installation.port))  # the value may follow as an argument of its own
    assert f"Web server port number = {installation.port}\n" in (installation.folder / "elsewhere/virelo.log").read_text()


def test_a_log_past_its_share_of_the_limit_loses_its_oldest_files_and_the_others_stay(installation):
    logs = installation.folder / "logs"
    (logs / "plugins" / "3").mkdir(parents=True)
    old, recent = logs / "virelo.log.20260101000000.gz", logs / "plugins" / "3" / "plugin.log.20261101000000"
    for file, size, age in ((old, 700_000, 30), (recent, 400_000, 60)):
        file.write_bytes(b"x" * size)
        os.utime(file, (time.time() - age * 86400,) * 2)

    installation.start("--logMaxSize=1")  # two logs, each with a share of 512 KiB
    eventually(lambda: not old.exists())
    installation.wait_for_log(f"{old.name} was removed")
    assert recent.stat().st_size == 400_000
    assert "\tLog max size = 1 MiB" in (logs / "virelo.log").read_text()


@pytest.mark.parametrize("option, texts", [
    ("--help", ["usage: virelo OPTIONS", "Virelo command line usage", "--daemon", "--port=port",
                "\n          prefer(default) : first try", "--developerMode"]),
    ("-v", ["Virelo version 2.4.0-beta.1\nLibraries: \n    boost: 1.", "\n    OpenSSL ", "poco: 1.", "protobuf:  "]),
])
def test_help_and_version_end_the_run(installation, option, texts):
    assert installation.launch(option, "--nonsense").wait() == 0
    assert in_order(installation.console, *texts)
    assert "is starting" not in installation.console and "shutted" not in installation.console
    assert sorted(path.name for path in installation.folder.iterdir()) == ["virelo", "virelo.ini"]  # nothing made


@pytest.mark.parametrize("option, text", [
    ("--nonsense", "Unknown option specified"),
    ("--port=65536", "argument for port must be in range 1 to 65535"),
    ("-pp5432", "Ambiguous option specified"),
    ("--developerMode=1", "Unexpected option argument"),
    ("--databaseEngine=mysql", "databaseEngine = mysql: accepted values are sqlite, postgresql"),
    ("--databasePostgresqlDbSslMode=Require", "= Require: accepted values are disable, allow, prefer, require,"),
    ("--webServerPath=nowhere", "webServerPath = nowhere: accepted values are paths that exist"),
])
def test_a_bad_option_is_refused(installation, option, text):
    assert installation.launch(option).wait() == 78
    assert text in installation.console


@pytest.mark.parametrize("arguments, named", [
    (["bogus", "extra", "--port=8092"], '"bogus" "extra"'),
    (["--", "--port=8092"], '"--port=8092"'),
    (["--port", "8092", ""], '""'),
    (["--daemon", "bogus"], '"bogus"'),
])
def test_arguments_that_are_no_options_end_the_start_before_anything_is_made(installation, arguments, named):
    assert installation.launch(*arguments).wait() == 78
    assert f"Unexpected arguments, which are no options: {named}\n" in installation.console
    assert sorted(path.name for path in installation.folder.iterdir()) == ["virelo", "virelo.ini"]


@pytest.mark.parametrize("key, value, code, text", [
    ("server.useSSL", "maybe", 1,
     "[Error] : Syntax error: {folder}/virelo.ini: server.useSSL = maybe: accepted values are true, false,"),
    ("server.databaseEngine", "mysql", 1, "server.databaseEngine = mysql: accepted values are sqlite, postgresql"),
    ("server.acquisitionLifetime", "forever", 1,
     "server.acquisitionLifetime = forever: accepted values are whole numbers from 0 to 3650"),
    ("server.port", 70000, 1, "{folder}/virelo.ini: server.port = 70000: accepted values are whole numbers from 1 to"),
    ("server.logLevel", "chatty", 70,
     "{folder}/virelo.ini: server.logLevel = chatty: accepted values are none, fatal, critical, error, warning,"),
    ("server.backupPath", "virelo.ini/./backups", 70, "The folder {folder}/virelo.ini/backups can't be made : "),
])
def test_a_bad_setting_ends_the_run(installation, key, value, code, text):
    installation.settings[key] = value
    assert installation.launch().wait() == code
    assert text.format(folder=installation.folder) in installation.console


def test_a_key_or_section_of_the_ini_file_that_is_not_known_is_named_and_the_start_goes_on(installation):
    installation.settings.update({"server.prot": 8181, "sever.port": 8181, "server.LOGLEVEL": "debug",
                                  "openSSL.server.certificatFile": "server.crt"})
    installation.start()
    warnings = {line.split("[Warning] : ")[1] for line in installation.console.splitlines() if "Unknown" in line}
    assert warnings == {"Unknown key in virelo.ini, ignored: server.prot", "Unknown section in virelo.ini, ignored: [sever]",
                        "Unknown key in virelo.ini, ignored: openSSL.server.certificatFile"}
    assert installation.get("system/information")["serverReady"] is True


def test_a_failed_start_ends_the_process_by_itself_and_never_logs_the_password(installation):
    installation.settings.update({"server.databaseEngine": "PostgreSQL", "server.pgsql.password": "s3cret",
                                  "server.pgsql.port": installation.reserve_port(), "server.logLevel": "trace"})
    assert installation.launch().wait() == 1  # a service manager sees the failure and may start it again
    assert in_order(installation.console, "Postgresql database = virelo",
                    "[Error] : Supervisor : the start fails : Fail to load database : Fail to connect database : ",
                    "Supervisor is stopped", "Virelo is stopped")
    assert "Receive termination request" not in installation.console
    assert "s3cret" not in installation.console


def test_it_runs_as_a_daemon(installation):
    pid_file, log = installation.folder / "virelo.pid", installation.folder / "logs" / "virelo.log"
    assert installation.launch("--daemon", f"--pidfile={pid_file}").process.wait() == 0
    pid = int(pid_file.read_text())
    try:
        assert "Supervisor is running..." in log.read_text()  # the launch has waited for it
        assert installation.get("system/information")["serverReady"]
        assert Path(f"/proc/{pid}/cwd").resolve() == installation.folder.resolve()
        assert installation.launch("--daemon").wait() == 1  # a second one in the same folder
        assert (f"Virelo failed to start (exit code 1): Virelo already runs in {installation.folder.resolve()}, as "
                f"process {pid}; this one ends (logged in {log})\n") in installation.console
    finally:
        os.kill(pid, signal.SIGTERM)
    eventually(lambda: not pid_file.exists())
    assert "Virelo is stopped" in log.read_text()


def test_a_daemon_that_fails_to_start_says_why_with_its_code_and_where_it_logged_it(installation):
    with socket.create_server(("127.0.0.1", installation.port)):
        assert installation.launch("--daemon").wait() == 1
    log = installation.folder / "logs" / "virelo.log"
    assert (f"Virelo failed to start (exit code 1): Fail to listen on 127.0.0.1:{installation.port}: Address already in "
            f"use (logged in {log})\n") in installation.console
    assert "Supervisor : the start fails : Fail to listen on" in log.read_text()


def test_a_daemon_that_fails_before_its_log_is_set_up_prints_why(installation):
    installation.settings["server.logLevel"] = "loud"
    assert installation.launch("--daemon").wait() == 70
    assert (f"Virelo failed to start (exit code 70): Out of range {installation.folder}/virelo.ini: server.logLevel = "
            "loud: accepted values are none, fatal, critical, error, warning, notice, information, debug, trace\n"
            ) in installation.console


@pytest.mark.parametrize("settings, text", [
    ({}, "Fail to listen on 127.0.0.1:{port}: Address already in use"),
    ({"server.useSSL": "true", "openSSL.server.privateKeyFile": "{folder}/none.pem"},
     "HTTPS is asked, but its key {folder}/none.pem (openSSL.server.privateKeyFile) can't be read: No such file"),
    ({"server.useSSL": "true", "openSSL.server.privateKeyFile": "{folder}/virelo.ini"},
     "HTTPS is asked, but its key {folder}/virelo.ini or its certificate {folder}/virelo.ini can't be used: "),
])
def test_a_start_that_the_machine_refuses_says_why_and_reads_as_no_crash(installation, settings, text):
    installation.settings.update({key: value.format(folder=installation.folder) for key, value in settings.items()})
    installation.settings["server.SSLport"] = installation.reserve_port()
    with socket.create_server(("127.0.0.1", installation.port)):  # the plain port, which HTTPS leaves alone
        assert installation.launch().wait() == 1
    expected = text.format(folder=installation.folder, port=installation.port)
    assert in_order(installation.console, f"[Error] : Supervisor : the start fails : {expected}", "Virelo is stopped")
    assert "unhandled" not in installation.console
