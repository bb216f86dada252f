"""What the installed distribution holds beside the modules' behaviour."""

import importlib
import shutil
from importlib import metadata

import pytest

from helpers import run_process

MODULES = ["quelmora", "quelmora_batch"]


@pytest.mark.skipif(shutil.which("nm") is None, reason="needs nm (binutils)")
@pytest.mark.parametrize("name", MODULES)
def test_module_exports_only_its_entry_point(name):
    path = importlib.import_module(name).__file__
    listing = run_process(["nm", "-D", "--defined-only", path], capture_output=True, text=True, check=True)
    symbols = [line.split()[-1] for line in listing.stdout.splitlines() if line.strip()]
    assert symbols == [f"PyInit_{name}"]


def test_distribution_carries_its_licence():
    files = metadata.files("quelmora") or []
    licences = [f for f in files if f.name == "LICENSE"]
    assert licences and "MIT License" in licences[0].read_text()
