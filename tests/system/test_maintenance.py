"""Backups, log packs and exports, from the request to the archive in the user's hands."""

import contextlib
import io
import os
import resource
import sqlite3
import zipfile

from harness import eventually
from house import Thermostat, command, history, keyword_ids, last_value


def download(server, description):
    response = server.request("GET", "/backups/" + description["url"])
    assert response.status == 200 and len(response.content) == description["size"]
    archive = zipfile.ZipFile(io.BytesIO(response.content))
    assert archive.testzip() is None
    return archive


def nothing_is_left(server):
    return not any((server.folder / "backups").iterdir()) and not any(server.temp.iterdir())


def test_a_backup_taken_during_a_flood_restores_the_house(installations):
    server = installations().install("plugins", "scriptInterpreters").start()
    quiet = Thermostat(server, auto_start=False)
    command(server, quiet.setpoint, "22")
    eventually(lambda: len(history(server, quiet.temperature)) == 2)
    (server.folder / f"data/plugins/{quiet.instance}").mkdir(exist_ok=True)
    (server.folder / f"data/plugins/{quiet.instance}/pairing").write_text("secret")
    rule = server.post("automation/rule", {"name": "night", "interpreter": "lines", "code": "# nothing to do"})
    flood = Thermostat(server, "Flood", auto_start=False, device="flood", fault="flood", floodCount=0, floodWidth=1)
    counter = eventually(lambda: keyword_ids(server, flood.device).get("counter1"))
    counted = len(eventually(lambda: history(server, counter)))

    frames = server.run_task("maintenance/backup")
    flood.stop()
    assert [frame["progression"] for frame in frames] == sorted(frame["progression"] for frame in frames)
    assert (frames[-1]["taskState"], frames[-1]["message"]) == ("Success", "task.backup.success")
    (backup,) = server.get("maintenance/backup")["backups"]

    # As the README says.
    restored = installations().install("plugins", "scriptInterpreters")
    unpacked = restored.temp / "unpacked"
    download(server, backup).extractall(unpacked)
    assert (unpacked / "virelo.ini").read_text() == (server.folder / "virelo.ini").read_text()
    (restored.folder / "data").mkdir()
    for name, place in {"virelo.db3": "virelo.db3", "scripts": "scripts", "data": "data/plugins"}.items():
        (unpacked / name).rename(restored.folder / place)
    restored.start()

    assert restored.get("device") == server.get("device")
    assert restored.get(f"automation/rule/{rule['id']}/code") == {"code": "# nothing to do"}
    assert history(restored, quiet.temperature) == history(server, quiet.temperature)
    saved = history(restored, counter)
    assert len(saved) >= counted and saved == history(server, counter)[:len(saved)]
    assert (restored.folder / f"data/plugins/{quiet.instance}/pairing").read_text() == "secret"
    assert not any(server.temp.iterdir())


def test_logs_and_exports_are_packed_served_and_deleted(database_settings, installation):
    installation.settings.update(database_settings)
    server = installation.install("plugins").start()
    thermostat = Thermostat(server, temperature="19.5")
    assert server.failure("GET", "maintenance/logs") == server.failure("GET", "maintenance/exportData") == ""

    assert server.run_task("maintenance/packLogs")[-1]["message"] == "task.packLogs.success"
    logs = download(server, server.get("maintenance/logs")["logs"])
    assert b"Supervisor is running..." in logs.read("logs/virelo.log")

    for value in ("-2", '=1+2,"x"'):
        command(server, thermostat.setpoint, value)
        eventually(lambda: last_value(server, thermostat.temperature) == value)
    frames = server.run_task(f"maintenance/startExportData/{thermostat.temperature}")
    assert frames[-1]["message"] == "task.exportData.success"
    export = download(server, server.get("maintenance/exportData")["exportData"])
    header, *rows = export.read("exportData.csv").decode().split("\n")
    assert header == "keyword,date,value" and {row.split(",")[0] for row in rows} == {str(thermostat.temperature)}
    assert [row.split(",", 2)[2] for row in rows] == ["19.5", "-2", '"\'=1+2,""x"""']

    failed = server.run_task("maintenance/startExportData/9999")[-1]
    assert (failed["taskState"], failed["exception"]) == ("Fail", "Keyword id 9999 not found in database")
    assert server.failure("POST", "maintenance/startExportData/abc")

    server.delete("maintenance/logs")
    server.delete("maintenance/backup/exportData.zip")
    assert nothing_is_left(server)

    on_sqlite = not database_settings
    assert server.get("maintenance/information")["backupSupport"] is on_sqlite
    if not on_sqlite:
        assert {server.failure(method, "maintenance/backup") for method in ("GET", "POST")} == {"backup not supported"}


def test_only_backups_are_listed_and_nothing_outside_their_folder_is_deleted(installation):
    installation.environment["TZ"] = "ABC-2"
    server = installation.start()
    folder = server.folder / "backups"
    for name in ("backup_2.zip.inprogress", "backup_1.zip", "BACKUP_3.zip", "logs.zip"):
        (folder / name).write_text("12345")
        os.utime(folder / name, (0, 86400))
    (folder / "backup_folder").mkdir()

    first, second = server.get("maintenance/backup")["backups"]
    assert first == {"size": 5, "modificationDate": "19700102T020000", "path": "backups/backup_1.zip",
                     "url": "backup_1.zip", "inprogress": False}
    assert second["inprogress"] is True

    for name in ("missing.zip", "..%2Fvirelo.ini", "%2E%2E", "logs.zip%00x"):
        assert server.failure("DELETE", "maintenance/backup/" + name) == "file do not exists"
    server.delete("maintenance/backup")
    assert sorted(os.listdir(folder)) == ["BACKUP_3.zip", "backup_folder", "logs.zip"]


def slow_to_deflate(length):
    return os.urandom(length).translate(b"ab" * 128)


def test_archives_are_made_once_at_a_time_and_leave_nothing_when_cut_short(installation):
    server = installation.install("plugins").start()
    export = f"maintenance/startExportData/{Thermostat(server, auto_start=False).temperature}"
    server.stop()
    with contextlib.closing(sqlite3.connect(server.folder / "virelo.db3")) as database, database:
        database.execute("UPDATE Acquisition SET value = ? WHERE value = '20.5'", (slow_to_deflate(8 << 20).decode(),))
    server.start()

    unlimited = resource.prlimit(server.process.pid, resource.RLIMIT_FSIZE, (1 << 20, resource.RLIM_INFINITY))
    failed = server.run_task(export)[-1]
    assert failed["taskState"] == "Fail" and "File too large" in failed["exception"]
    assert server.run_task("maintenance/backup")[-1]["taskState"] == "Fail"
    assert nothing_is_left(server)
    resource.prlimit(server.process.pid, resource.RLIMIT_FSIZE, unlimited)

    assert server.post("maintenance/backup") == server.post("maintenance/backup")
    server.post(export)
    assert server.failure("POST", export) == "An export is already running"
    eventually(lambda: len(list((server.folder / "backups").glob("*.inprogress"))) == 2)
    server.stop()
    assert nothing_is_left(server)
