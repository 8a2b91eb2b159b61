"""What a benchmark reports. Alone a number says more about the machine than about virelo, so it has a yardstick."""

import os
from dataclasses import dataclass
from pathlib import Path

BUILD = Path(os.environ.get("VIRELO_BUILD", Path(__file__).parents[1] / "build" / "release")).resolve()


@dataclass(frozen=True)
class Figure:
    """The goal is a bound on value / yardstick. For a budget, the yardstick is the budget and at_most is 1. A figure
    with neither bound is shown for what it tells beside another."""

    name: str
    value: float
    unit: str
    yardstick_name: str
    yardstick: float
    at_least: float | None = None
    at_most: float | None = None
    processor_ratio: float | None = None  # the same ratio from processor time, which a busy machine disturbs less

    @property
    def ratio(self):
        return self.value / self.yardstick

    @property
    def goal(self):
        if self.at_least is not None:
            return f">= {self.at_least:.3g}"
        return "" if self.at_most is None else f"<= {self.at_most:.3g}"

    @property
    def met(self):
        if self.at_least is not None:
            return self.ratio >= self.at_least
        return self.at_most is None or self.ratio <= self.at_most
