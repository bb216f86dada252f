"""The examples of docs/environments.md run as they are written."""

import re
from pathlib import Path

import pytest

DOC = Path(__file__).resolve().parents[1] / "docs" / "environments.md"


def examples(section):
    """The Python blocks of one "## " section of the document."""
    text = DOC.read_text()
    body = text.split(f"\n## {section}\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"```python\n(.*?)```", body, re.DOTALL)


@pytest.mark.parametrize("section, framework", [("PettingZoo", "pettingzoo"), ("Gymnasium", "gymnasium")])
@pytest.mark.usefixtures("one_torch_thread")  # an example sets it: the suite gets its own setting back
def test_examples_run(section, framework, capsys):
    pytest.importorskip(framework)
    blocks = examples(section)
    assert blocks
    for block in blocks:
        exec(compile(block, f"{DOC.name}: {section}", "exec"), {})
    printed = capsys.readouterr().out.split()
    assert set(printed) <= {"player_0", "player_1", "1.0", "-1.0", "0.0"}
