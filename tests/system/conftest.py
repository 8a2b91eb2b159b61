import contextlib
import shutil

import pytest

pytest.register_assert_rewrite("harness")

from harness import Server  # noqa: E402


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
