"""What `cmake --install` makes: an installation that upgrades in place, and the kit that plugins and interpreters are
built with outside the tree, as the docs tell."""

import contextlib
import os
import re
import shutil
import signal
import subprocess
from pathlib import Path

import pytest

from harness import BUILD, EMULATOR, eventually, session_members
from house import Thermostat, command

SOURCES = Path(__file__).parents[2]


def install(prefix):
    subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, capture_output=True)


def listing(document, language):
    """The first block of that language in a file of docs/."""
    return re.search(rf"```{language}\n(.*?)```", (SOURCES / "docs" / document).read_text(), re.S).group(1)


def cache(name):
    """A value of the build's CMake cache, or empty."""
    found = re.search(rf"^{name}:\w+=(.*)$", (BUILD / "CMakeCache.txt").read_text(), re.M)
    return found.group(1) if found else ""


def build_outside(prefix, stand_in, document, folder):
    """Builds a copy of a stand-in's sources with the CMakeLists.txt of the docs, against the installation."""
    copy = shutil.copytree(SOURCES / "standIns" / stand_in, folder)
    (copy / "CMakeLists.txt").write_text(listing(document, "cmake"))
    options = [f"-DCMAKE_PREFIX_PATH={prefix}", f"-DCMAKE_CXX_COMPILER={cache('CMAKE_CXX_COMPILER')}"]
    if sanitizers := cache("VIRELO_SANITIZERS"):  # whose libraries are built with them need their run-time
        options += [f"-DCMAKE_CXX_FLAGS=-fsanitize={sanitizers}", f"-DCMAKE_EXE_LINKER_FLAGS=-fsanitize={sanitizers}"]
    for step in (["-S", copy, "-B", copy / "build", *options], ["--build", copy / "build", "--parallel", "2"]):
        built = subprocess.run(["cmake", *step], capture_output=True, text=True)
        assert built.returncode == 0, built.stdout + built.stderr
    return copy


def install_as_the_docs_say(project, document, prefix):
    """The install steps of the docs, those that follow the build."""
    steps = listing(document, "sh").split("cmake --build build\n")[1].replace("/opt/virelo", str(prefix))
    installed = subprocess.run(["sh", "-ec", steps], cwd=project, capture_output=True, text=True)
    assert installed.returncode == 0, installed.stderr


def child_running(server, name):
    """The server's child that runs a program of that name, and the program's file, which ends in " (deleted)" once
    another file has taken its place."""
    for member in session_members(server.process.pid):
        with contextlib.suppress(OSError):  # it has ended meanwhile
            program = os.readlink(f"/proc/{member}/exe")
            if program.removesuffix(" (deleted)").endswith(f"/{name}"):
                return member, program
    raise AssertionError(f"no child runs {name}")


@pytest.mark.skipif(bool(EMULATOR), reason="the kit of a cross build is for the cross compiler")
def test_a_plugin_and_an_interpreter_build_against_the_kit_of_an_installation_and_run(installation, tmp_path):
    prefix = tmp_path / "prefix"
    install(prefix)
    thermostat = build_outside(prefix, "plugin", "plugins.md", tmp_path / "thermostat")
    lines = build_outside(prefix, "interpreter", "interpreters.md", tmp_path / "lines")

    install_as_the_docs_say(lines, "interpreters.md", installation.folder)
    install_as_the_docs_say(thermostat, "plugins.md", installation.folder)

    server = installation.start()
    hall = Thermostat(server, device="hall", temperature="18")
    install_as_the_docs_say(thermostat, "plugins.md", installation.folder)  # a newer build, while an instance runs
    code = "t = getKeywordId hall temperature\nloop\nv = waitForNextAcquisition $t\nprint It is now $v degrees\n"
    rule = server.post("automation/rule", {"name": "Hall watch", "interpreter": "lines", "code": code})["id"]
    eventually(lambda: server.get(f"automation/rule/{rule}")["state"] == "Running")

    install_as_the_docs_say(lines, "interpreters.md", installation.folder)  # a newer build, while a rule runs in it
    interpreter, program = child_running(server, "lines")
    assert program.endswith(" (deleted)")  # it goes on with the build that it started with
    os.kill(interpreter, signal.SIGKILL)
    eventually(lambda: server.get(f"automation/rule/{rule}")["state"] == "Error")
    server.get(f"automation/rule/{rule}/start")  # which starts the interpreter again
    eventually(lambda: server.get(f"automation/rule/{rule}")["state"] == "Running")
    assert not child_running(server, "lines")[1].endswith(" (deleted)")

    def told():
        command(server, hall.setpoint, "19")
        return "It is now 19 degrees" in server.get(f"automation/rule/{rule}/log")["log"]

    eventually(told)  # the rule misses the values that come before its script has reached its wait


@pytest.mark.skipif(bool(EMULATOR), reason="the kit of a cross build is for the cross compiler")
def test_a_project_finds_the_kit_of_a_staged_install_by_the_servers_version(tmp_path):
    staging = re.search(r"`(DESTDIR=\$PWD/stage cmake --install build/release --prefix /opt/virelo)`",
                        (SOURCES / "README.md").read_text()).group(1)
    subprocess.run(["sh", "-ec", staging.replace("build/release", str(BUILD))], cwd=tmp_path, check=True,
                   capture_output=True)
    kit = tmp_path / "stage" / "opt" / "virelo"
    shown = subprocess.run([BUILD / "bin" / "virelo", "--version"], capture_output=True, text=True).stdout
    major, minor, patch = re.match(r"Virelo version (\d+)\.(\d+)\.(\d+)", shown).groups()

    def configure(asked):
        project = tmp_path / f"asks {asked}"
        project.mkdir()
        (project / "CMakeLists.txt").write_text(
            f"cmake_minimum_required(VERSION 3.21)\nproject(consumer LANGUAGES CXX)\n"
            f"find_package(virelo {asked} REQUIRED)\nmessage(STATUS \"found ${{virelo_VERSION}}\")\n")
        return subprocess.run(["cmake", "-S", project, "-B", project / "build", f"-DCMAKE_PREFIX_PATH={kit}",
                               f"-DCMAKE_CXX_COMPILER={cache('CMAKE_CXX_COMPILER')}"], capture_output=True, text=True)

    found = configure(f"{major}.{minor}")
    assert found.returncode == 0 and f"found {major}.{minor}.{patch}" in found.stdout, found.stdout + found.stderr
    refused = configure(f"{int(major) + 1}.0")
    assert refused.returncode != 0 and f"version: {major}.{minor}.{patch}" in refused.stderr, refused.stderr


def test_a_reinstall_replaces_the_programs_and_keeps_what_the_user_edits(tmp_path):
    prefix = tmp_path / "virelo"
    install(prefix)
    programs = {"virelo": BUILD / "bin" / "virelo"}
    for package in ("plugins/thermostat/thermostat", "plugins/thermostat/package.json",
                    "scriptInterpreters/lines/lines", "scriptInterpreters/lines/template.txt"):
        programs[package] = BUILD / "standIns" / package
    edits = {"virelo.ini": "[server]\nport = 8181\n", "www/index.html": "<p>Our house</p>\n",
             "data/plugins/2/state.json": "{}\n", "scripts/locals/rule_1/script.txt": "print kept\n"}

    for program in programs:
        (prefix / program).write_text("#!/bin/sh\necho older\n")
    for path, text in edits.items():
        (prefix / path).parent.mkdir(parents=True, exist_ok=True)
        (prefix / path).write_text(text)
    install(prefix)

    assert [path for path, built in programs.items() if (prefix / path).read_bytes() != built.read_bytes()] == []
    assert {path: (prefix / path).read_text() for path in edits} == edits
