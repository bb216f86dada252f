"""Checks of the adapters' construction arguments, so that a wrong type fails where it is given
rather than as a puzzling error (or a quiet misreading: "no" is a true string) many steps later."""

from __future__ import annotations

import numbers
from typing import Any, cast

import numpy as np
import numpy.typing as npt

# The dtypes an action mask may take: bool as torch's masked distributions take it, int8 as
# Gymnasium's `Discrete.sample(mask=)` does (it refuses any other), uint8 as the batch writes it.
MASK_DTYPES = ("bool", "int8", "uint8")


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


def check_mask_dtype(value: object) -> np.dtype[Any]:
    """The numpy dtype of MASK_DTYPES that `value` gives: a numpy dtype, a torch dtype or a
    name; TypeError unless it is a dtype, ValueError when it is another dtype."""
    choices = f"mask_dtype must be one of {', '.join(MASK_DTYPES)} (a dtype or its name), got {value!r}"
    torch_dtype = type(value).__module__ == "torch"  # torch.bool and its kin, read by name: torch is not imported
    given = cast("npt.DTypeLike", str(value).removeprefix("torch.") if torch_dtype else value)
    try:
        dtype: np.dtype[Any] | None = None if value is None else np.dtype(given)
    except TypeError:  # np.dtype(None) would be float64, so None is no dtype either
        dtype = None
    if dtype is None:
        raise (ValueError if isinstance(value, str) or torch_dtype else TypeError)(choices)
    if dtype.name not in MASK_DTYPES:
        raise ValueError(choices)
    return dtype
