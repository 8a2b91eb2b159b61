#!/usr/bin/env python3
"""Brings the rules in timeZones.csv up to date from the system's tz database.

The identifiers and their order stay. The columns are those of Boost.Date_Time's zone table.
"""

import csv
import re
from pathlib import Path

TABLE = Path(__file__).with_name("timeZones.csv")
ZONEINFO = Path("/usr/share/zoneinfo")

# These lines are kept by hand.
PINNED = {"Africa/Abidjan", "America/New_York", "America/St_Johns", "Australia/Sydney", "Europe/Paris"}

NAME = r"<?([A-Za-z]+|(?<=<)[^>]+)>?"
TIME = r"([-+]?[\d:]+)"
RULE = rf",M(\d+)\.(\d)\.(\d)(?:/{TIME})?"
POSIX_ZONE = re.compile(rf"{NAME}{TIME}(?:{NAME}{TIME}?{RULE}{RULE})?")


def seconds(text):
    total = sum(int(number) * 60 ** (2 - place) for place, number in enumerate(text.lstrip("+-").split(":")))
    return -total if text.startswith("-") else total


def clock(total):
    return f"{'-' if total < 0 else '+'}{abs(total) // 3600:02}:{abs(total) // 60 % 60:02}:{abs(total) % 60:02}"


def change(month, week, day, time):
    return [f"{-1 if week == '5' else week};{day};{month}", clock(seconds(time or "2"))]


def derive(zone):
    # A zone file ends with the rule for all future years, as a POSIX TZ text: its offsets count westward.
    footer = (ZONEINFO / zone).read_bytes().splitlines()[-1].decode()
    standard, west, daylight, daylight_west, *rules = POSIX_ZONE.fullmatch(footer).groups()
    offset = -seconds(west)
    if not daylight:
        return [zone, standard, standard, "", "", clock(offset), clock(0), "", "", "", clock(0)]

    gain = -seconds(daylight_west) - offset if daylight_west else 3600
    start, end = change(*rules[:4]), change(*rules[4:])
    if gain < 0:  # Ireland calls its summer time the standard one, which Boost can't express
        standard, daylight, offset, gain, start, end = daylight, standard, offset + gain, -gain, end, start
    return [zone, standard, standard, daylight, daylight, clock(offset), clock(gain), *start, *end]


if __name__ == "__main__":
    lines = [line if line[0] in PINNED else derive(line[0]) for line in csv.reader(TABLE.read_text().splitlines())]
    with TABLE.open("w", newline="") as table:
        csv.writer(table, quoting=csv.QUOTE_ALL, lineterminator="\n").writerows(lines)
