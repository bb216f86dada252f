"""docs/architecture.svg is the picture that scripts/architecture.py draws from src/ now."""

import sys
from pathlib import Path

from helpers import run_process

ROOT = Path(__file__).resolve().parents[1]


def test_the_committed_picture_is_up_to_date():
    script = ROOT / "scripts" / "architecture.py"
    result = run_process([sys.executable, str(script), "--check"], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
