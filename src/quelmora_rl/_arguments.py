"""Checks of the adapters' construction arguments, so that a wrong type fails where it is given
rather than as a puzzling error (or a quiet misreading: "no" is a true string) many steps later."""

from __future__ import annotations

import numbers

import numpy as np


def flag(name: str, value: object) -> bool:
    """`value` as a bool; TypeError unless it is one (Python's or numpy's)."""
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be True or False, got {value!r} ({type(value).__name__})")
    return bool(value)


def whole_number(name: str, value: object, least: int) -> int:
    """`value` as an int of at least `least`; TypeError unless an integer (bools are not),
    ValueError when smaller."""
    if not isinstance(value, numbers.Integral) or isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be an integer, got {value!r} ({type(value).__name__})")
    if value < least:
        raise ValueError(f"{name} must be at least {least}, got {value}")
    return int(value)
