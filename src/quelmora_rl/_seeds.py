"""Seeds derived from a match's seed, the same on every machine."""

from __future__ import annotations

import random


def derive_seed(*parts: object) -> int:
    """A 63-bit seed from the given parts; the same parts give the same seed on every machine
    (random.Random hashes a text seed with SHA-512, not with Python's salted hash)."""
    return random.Random(" ".join(map(str, parts))).getrandbits(63)
