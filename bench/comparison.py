"""One measured operation of the module set against a floor or a peer, with its target if any.

A floor is CPython's own cost for building the same result objects; the ratio is then the
module's time over the floor's (lower is better). A peer is another package doing the same job;
the ratio is then the peer's time over the module's, a speed-up (higher is better). Either is
taken round by round, and the median over the rounds is reported. A target is a bound on that
ratio: at most `target` for a floor, at least `target` for a peer.
"""

from __future__ import annotations

import statistics
from dataclasses import dataclass

from timing import Timer


@dataclass
class Comparison:
    operation: str
    subject: Timer | None  # None when the operation itself needs a package that is missing
    reference_label: str
    reference: Timer | None  # None when the floor or peer cannot be measured here
    kind: str  # "floor" or "peer"
    target: float | None = None
    note: str = ""  # why a side is missing

    @property
    def measured(self) -> bool:
        return self.subject is not None and self.reference is not None

    @property
    def ratio(self) -> float | None:
        """The median over rounds of the ratio within each round: the two sides of a round ran
        close together in time, so drift of the machine between rounds cancels out."""
        if not self.measured:
            return None
        pairs = zip(self.subject.samples, self.reference.samples)
        return statistics.median(mine / theirs if self.kind == "floor" else theirs / mine for mine, theirs in pairs)

    @property
    def met(self) -> bool | None:
        if self.target is None or not self.measured:
            return None
        return self.ratio <= self.target if self.kind == "floor" else self.ratio >= self.target

    def target_text(self) -> str:
        if self.target is None:
            return ""
        return f"<= {self.target:g}x" if self.kind == "floor" else f">= {self.target:g}x"

    def ratio_text(self) -> str:
        if self.ratio is None:
            return ""
        return f"{self.ratio:.2f}x floor" if self.kind == "floor" else f"{self.ratio:.2f}x faster"


def missing(module_name: str, pip_name: str) -> str:
    return f"{module_name} is not installed here (pip install {pip_name}); not measured"
