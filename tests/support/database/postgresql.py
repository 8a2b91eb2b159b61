#!/usr/bin/env python3
"""A throw-away PostgreSQL cluster on a free loopback port.

  postgresql.py run COMMAND...   run a command with VIRELO_POSTGRESQL_PORT set to the port of a new cluster
  postgresql.py start FILE       start a cluster, and write its port and its folder into FILE
  postgresql.py stop FILE        stop and remove that cluster

The superuser, "virelo" unless a test names another, needs no password; any other must give its own.
"""

import contextlib
import glob
import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile
from pathlib import Path

USER = "virelo"

SETTINGS = """
listen_addresses = '127.0.0.1'
unix_socket_directories = ''
max_connections = 300
dynamic_shared_memory_type = mmap
fsync = off
full_page_writes = off
"""

ACCESS = """
host all {superuser} 127.0.0.1/32 trust
host all all 127.0.0.1/32 scram-sha-256
"""


def find_program(name):
    """Debian keeps the server's programs off the PATH, in a folder for each version."""
    versions = sorted(glob.glob("/usr/lib/postgresql/*/bin"), key=lambda folder: -float(Path(folder).parent.name))
    program = shutil.which(name, path=os.pathsep.join([*versions, os.environ["PATH"]]))
    if not program:
        raise RuntimeError(f"The tests need a PostgreSQL server, but {name} was not found")
    return program


def owner():
    """How to run as the owner of a cluster, who cannot be root."""
    if os.geteuid() != 0:
        return {}
    nobody = pwd.getpwnam("nobody")
    return {"user": nobody.pw_uid, "group": nobody.pw_gid, "extra_groups": []}


class Cluster:
    def __init__(self, port, folder, superuser=USER):
        self.port = int(port)
        self.folder = Path(folder)
        self.superuser = superuser

    @classmethod
    @contextlib.contextmanager
    def running(cls, superuser=USER):
        """A new cluster for the time of a `with` block. Its port stays reserved while it is stopped."""
        with socket.socket() as holder:
            cluster = cls.create(holder, superuser)
            try:
                yield cluster
            finally:
                cluster.remove()

    @classmethod
    def create(cls, holder, superuser=USER):
        """A new, started cluster. The system gives its port to nobody else while the socket `holder` is open."""
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("127.0.0.1", 0))
        cluster = cls(holder.getsockname()[1], tempfile.mkdtemp(prefix="virelo-postgresql-", dir="/tmp"), superuser)
        try:
            if account := owner():
                os.chown(cluster.folder, account["user"], account["group"])
            cluster._run("initdb", "--no-sync", "--no-locale", "--encoding=UTF8", f"--username={superuser}")
            (cluster.folder / "postgresql.auto.conf").write_text(f"{SETTINGS}port = {cluster.port}\n")
            (cluster.folder / "pg_hba.conf").write_text(ACCESS.format(superuser=superuser))
            cluster.start()
        except BaseException:
            cluster.remove()
            raise
        return cluster

    def start(self):
        self._run("pg_ctl", "start", "--wait", "--log", self.folder / "server.log")

    def stop(self, mode="fast"):
        self._run("pg_ctl", "stop", "--wait", "--mode", mode)

    def restart(self, mode="fast"):
        """Ends every session at once, as the server's own restart does, and waits until it takes new ones."""
        self._run("pg_ctl", "restart", "--wait", "--mode", mode, "--log", self.folder / "server.log")

    def query(self, sql, database="virelo"):
        """The rows of a query, each a list of texts."""
        client = [find_program("psql"), "--no-psqlrc", "--tuples-only", "--no-align", "--field-separator", "\t",
                  "--host", "127.0.0.1", "--port", str(self.port), "--username", self.superuser, "--dbname", database]
        result = subprocess.run([*client, "--command", sql], text=True, stdin=subprocess.DEVNULL, capture_output=True,
                                check=True)
        return [line.split("\t") for line in result.stdout.splitlines()]

    def remove(self):
        if (self.folder / "postmaster.pid").exists():
            with contextlib.suppress(RuntimeError):  # the file may have outlived its server
                self.stop("immediate")
        shutil.rmtree(self.folder, ignore_errors=True)

    def settings(self, database="virelo"):
        """The keys of virelo.ini for a database on this cluster. The server creates it at its first start."""
        return {"server.databaseEngine": "postgresql", "server.pgsql.port": self.port, "server.pgsql.login": USER,
                "server.pgsql.dbname": database}

    def _run(self, name, *arguments):
        result = subprocess.run([find_program(name), "--pgdata", self.folder, *arguments], cwd=self.folder, text=True,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **owner())
        if result.returncode != 0:
            raise RuntimeError(f"{name} failed:\n{result.stdout}")


def stop(file):
    if file.exists():
        Cluster(*file.read_text().splitlines()).remove()
        file.unlink()


def start(file):
    stop(file)  # an interrupted run may have left one
    with socket.socket() as holder:
        cluster = Cluster.create(holder)
    file.write_text(f"{cluster.port}\n{cluster.folder}\n")


def run(command):
    with Cluster.running() as cluster:
        return subprocess.call(command, env={**os.environ, "VIRELO_POSTGRESQL_PORT": str(cluster.port)})


def main(verb=None, *arguments):
    if verb == "run" and arguments:
        return run(arguments)
    if verb in ("start", "stop") and len(arguments) == 1:
        return (start if verb == "start" else stop)(Path(arguments[0]))
    return __doc__


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
