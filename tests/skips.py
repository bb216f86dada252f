"""Which skips a strict run allows.

A run is strict under QUELMORA_STRICT=1, which .ci/run sets, or with CI set, as CI services do.
There a skip fails its test (tests/conftest.py) unless it is one of EXPECTED_SKIPS: a missing
dependency or a tool that would not build means a broken product, not an absent option.
docs/build.md lists the same skips.
"""

import os
import re
import sys

GIL_ENABLED = getattr(sys, "_is_gil_enabled", lambda: True)()
TORCH_INSTALLED = sys.version_info < (3, 12)  # the test extra's torch and torchrl, see pyproject.toml

# (the skip's reason, as a regular expression; whether it is expected here; why)
EXPECTED_SKIPS = [
    (
        r"could not import 'torch(rl)?'|encode\(\) needs torch",
        not TORCH_INSTALLED,
        "the test extra installs torch and torchrl on 3.11 only (elsewhere it is the CUDA build)",
    ),
    (r"could not import 'ray'", not TORCH_INSTALLED, "ray comes with torch, for the tests that use both"),
    (r"needs a free-threaded interpreter", GIL_ENABLED, "the test needs a build without the GIL"),
    (
        r"Python classes export buffers \(__buffer__\) from 3\.12 on|needs Python 3\.12",
        sys.version_info < (3, 12),
        "Python classes cannot export buffers before 3.12",
    ),
    (
        r"numpy needs each value aligned to its own size",
        True,
        "table rows whose offset no array of that dtype can have",
    ),
]


def strict():
    """Whether this run fails on the skips that EXPECTED_SKIPS does not list."""
    flag = os.environ.get("QUELMORA_STRICT") or os.environ.get("CI") or ""
    return flag.lower() not in ("", "0", "false", "no")


def skip_reason(report):
    longrepr = report.longrepr
    reason = longrepr[2] if isinstance(longrepr, tuple) else str(longrepr)
    return reason.removeprefix("Skipped: ")


def expected(reason):
    return any(allowed and re.search(pattern, reason) for pattern, allowed, _ in EXPECTED_SKIPS)
