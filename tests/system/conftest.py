import contextlib
import shutil
import sys
from pathlib import Path

import pytest

pytest.register_assert_rewrite("harness")
sys.path.append(str(Path(__file__).parents[1] / "support" / "database"))

from harness import Server  # noqa: E402
from postgresql import Cluster  # noqa: E402


def pytest_configure(config):
    config.addinivalue_line("markers", "alone: times what it checks, and runs by itself")


@pytest.fixture
def installations(tmp_path):
    """Makes installations that are not started yet, and clears them away."""
    made = []

    def make():
        made.append(Server(tmp_path / str(len(made))))
        return made[-1]

    yield make
    try:
        with contextlib.ExitStack() as closing:
            for server in made:
                closing.callback(server.close)
    finally:
        shutil.rmtree(tmp_path, ignore_errors=True)


@pytest.fixture
def installation(installations):
    """A server that is not started yet."""
    return installations()


@pytest.fixture
def server(installation):
    """A running server on SQLite, with nothing installed."""
    return installation.start()


@pytest.fixture
def cluster():
    """A PostgreSQL cluster of the test's own. Name it before the installation, so that it outlives the server."""
    with Cluster.running() as running:
        yield running


@pytest.fixture(params=["sqlite", "postgresql"])
def database_settings(request):
    """Runs the test once for each engine: `installation.settings.update(database_settings)`. Name it first too."""
    return request.getfixturevalue("cluster").settings() if request.param == "postgresql" else {}
