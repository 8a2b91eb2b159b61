"""The data access layer on SQLite, as timed by StorageBenchmark.cpp."""

import subprocess
from collections import namedtuple

from figure import BUILD, Figure

Seconds = namedtuple("Seconds", "elapsed processor")


def timings(mode, folder, *arguments, env=None):
    output = subprocess.check_output([BUILD / "bin" / "storageBenchmark", mode, folder, *arguments], text=True,
                                     env=env)
    return {name: Seconds(*map(float, seconds)) for name, *seconds in map(str.split, output.splitlines())}


def throughput(folder):
    times = timings("throughput", folder)
    for key, name, goal in [("single", "historizer, values singly", 0.8),
                            ("batch", "historizer, values in batches of 100", 0.85),
                            ("large", "historizer, 1,000 values a message", 0.7)]:
        ours, bare = times[key], times["bare." + key]
        yield Figure(name, 1 / ours.elapsed, "/s", "bare SQLite", 1 / bare.elapsed, at_least=goal,
                     processor_ratio=bare.processor / ours.processor)


def growth(folder):
    """Needs 600 MB of disk."""
    times = timings("growth", folder)
    for key, name in [("store", "storing a value"), ("read", "reading a keyword's day")]:
        large, small = times["large." + key], times["small." + key]
        yield Figure(f"{name}, 5 million rows", large.elapsed * 1e3, "ms", "50,000 rows", small.elapsed * 1e3,
                     at_most=1.5, processor_ratio=large.processor / small.processor)
