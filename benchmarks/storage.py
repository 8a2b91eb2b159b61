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


def instructions(folder, mode, *arguments):
    """Counted by callgrind, on which the load of a shared machine has no effect. Bare SQLite stores alone in its
    process, into the schema that another has created."""
    folder.mkdir()
    if mode == "alone":
        subprocess.run([BUILD / "bin" / "storageBenchmark", "schema", folder], check=True, capture_output=True)
    profile = folder / "callgrind.out"
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={profile}",
                    BUILD / "bin" / "storageBenchmark", mode, folder, *arguments], check=True, capture_output=True)
    return next(int(line.split()[1]) for line in profile.read_text().splitlines() if line.startswith("summary:"))


def stored_value(folder):
    """What a value takes beyond what a run costs once, from the difference between two runs of different lengths, in
    transactions of 100: the start, the schema and the first statements' preparing fall out."""
    few, many = 100, 3100

    def per_value(name, *arguments):
        counts = [instructions(folder / f"{name}.{values}", name, *arguments, str(values)) for values in (few, many)]
        return (counts[1] - counts[0]) / (many - few)

    yield Figure("instructions a stored value, a plugin's message each", per_value("messages"), "",
                 "bare SQLite alone, its two statements, 100 a transaction", per_value("alone", "100"), at_most=2.5)


def purge(folder):
    """Needs 400 MB of disk."""
    times = timings("purge", folder)
    ours, bare = times["purge"], times["bare.purge"]
    yield Figure("purging a million values, in steps", ours.elapsed * 1e3, "ms", "bare SQLite, one DELETE of them",
                 bare.elapsed * 1e3, at_most=1.2, processor_ratio=ours.processor / bare.processor)
    yield Figure("longest wait of a value stored every 10 ms during the purge", times["purge.wait"].elapsed * 1e3, "ms",
                 "the same without a purge", times["alone.wait"].elapsed * 1e3)


def growth(folder):
    """Needs 600 MB of disk."""
    times = timings("growth", folder)
    for key, name in [("store", "storing a value"), ("read", "reading a keyword's day")]:
        large, small = times["large." + key], times["small." + key]
        yield Figure(f"{name}, 5 million rows", large.elapsed * 1e3, "ms", "50,000 rows", small.elapsed * 1e3,
                     at_most=1.5, processor_ratio=large.processor / small.processor)
