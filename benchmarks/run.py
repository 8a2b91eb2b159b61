"""Runs the benchmarks named on the command line, or all, and prints one table. Fails when a goal is missed."""

import sys
import tempfile
from pathlib import Path

import answers
import reads
import scale
import server
import storage
import web
import writes
from figure import BUILD

# Each takes an empty folder and yields its Figures.
BENCHMARKS = [server.plugin_values, server.on_a_card, storage.throughput, storage.stored_value,
              writes.plugin_values_on_postgresql, writes.backlog_after_an_outage, server.rest,
              reads.history, reads.device_list, answers.answers_by_ids, scale.summaries, scale.history_among_others,
              scale.long_changes, web.rest_instructions, web.reads_on_open_connections,
              web.https_on_open_connections,
              server.rest_beside_slow_clients, server.rest_beside_slow_readers, web.under_attack, storage.growth,
              storage.purge,
              server.websocket, server.beside_a_flood, server.keyword_declarations, server.idle_memory,
              server.frames_at_pace, server.idle_processor, server.stops_under_load, server.start_and_stop]
# Too long for every run: each of these is measured only when named.
WHEN_NAMED = [server.hour_soak]


def measure(benchmark):
    print(f"Measuring {benchmark.__name__}...", file=sys.stderr)
    # Not in the system's temporary folder, which may be memory.
    with tempfile.TemporaryDirectory(prefix="benchmark-", dir=BUILD) as folder:
        return list(benchmark(Path(folder)))


def quantity(value, unit):
    return f"{value:,.0f} {unit}" if value >= 100 else f"{value:.3g} {unit}"


def cells(figure):
    return [figure.name, quantity(figure.value, figure.unit),
            f"{quantity(figure.yardstick, figure.unit)}, {figure.yardstick_name}", f"{figure.ratio:.2f}",
            "" if figure.processor_ratio is None else f"{figure.processor_ratio:.2f}",
            figure.goal, ("yes" if figure.met else "NO") if figure.goal else ""]


def print_table(heading, rows):
    """As Markdown."""
    widths = [max(map(len, column)) for column in zip(heading, *rows)]
    for row in [heading, ["-" * width for width in widths], *rows]:
        print("|", " | ".join(cell.ljust(width) for cell, width in zip(row, widths)), "|")


def main(names):
    known = {benchmark.__name__: benchmark for benchmark in BENCHMARKS + WHEN_NAMED}
    if not known.keys() >= set(names):
        return "The benchmarks are: " + ", ".join(known)
    figures = [figure for name in names or [each.__name__ for each in BENCHMARKS]
               for figure in measure(known[name])]
    print_table(["figure", "virelo", "yardstick", "ratio", "by CPU time", "goal", "met"], list(map(cells, figures)))
    return 0 if all(figure.met for figure in figures) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
