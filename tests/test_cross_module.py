"""Games between quelmora and quelmora_batch: recognised by the class that quelmora's capsule
names, never by a module attribute that Python code can replace.

Each attack runs in a fresh interpreter: on a module that trusts the attribute, it writes a game
record into a foreign object (or reads one from it), which may crash the process.
"""

import os
import sys
import textwrap

import pytest

import quelmora
from helpers import run_process


def run_python(code, path=None):
    """Runs `code` in a new interpreter, with `path` first on its module search path."""
    env = dict(os.environ)
    if path is not None:
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(path), env.get("PYTHONPATH")]))
    return run_process([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, env=env)


def test_the_capsule_is_private_and_named_after_its_attribute():
    assert '"quelmora._C_API"' in repr(quelmora._C_API)
    assert "_C_API" not in quelmora.__all__


# Each replaces what the name quelmora.SelfPlayGame means after both modules are imported.
REPLACEMENTS = {
    "an assigned class": "quelmora.SelfPlayGame = Fake",
    "object": "quelmora.SelfPlayGame = object",
    "unittest.mock.patch": "mock.patch('quelmora.SelfPlayGame', Fake).start()",
    "a module in sys.modules": "sys.modules['quelmora'] = types.SimpleNamespace(SelfPlayGame=Fake)",
}


@pytest.mark.parametrize("replacement", REPLACEMENTS.values(), ids=REPLACEMENTS.keys())
def test_a_replaced_class_name_is_never_trusted(replacement):
    result = run_python(f"""
        import sys, types
        from unittest import mock
        import quelmora, quelmora_batch
        from quelmora import SelfPlayGame

        class Fake:
            pass

        {replacement}
        batch = quelmora_batch.GameBatch(2)
        game = batch.game(1)
        assert type(game) is SelfPlayGame and game.board == SelfPlayGame().board
        for foreign in (Fake(), 1.5, object()):
            try:
                quelmora_batch.GameBatch.from_games([SelfPlayGame(), foreign])
            except TypeError as error:
                assert str(error).startswith("games[1]: expected quelmora.SelfPlayGame, got"), error
            else:
                raise AssertionError(f"{{foreign!r}} taken for a game")
        assert len(quelmora_batch.GameBatch.from_games([game, SelfPlayGame()])) == 2
        print("ok")
        """)
    assert result.returncode == 0 and result.stdout == "ok\n", result.stderr


SHADOW = "class SelfPlayGame:\n    pass\n"


SHADOWS = {
    "sys.path": "pass",
    "sys.modules": f"sys.modules['quelmora'] = types.ModuleType('quelmora'); "
    f"exec({SHADOW!r}, sys.modules['quelmora'].__dict__)",
    "a replaced capsule": "import quelmora; quelmora._C_API = 'not a capsule'",
}


@pytest.mark.parametrize("where", SHADOWS)
def test_a_shadowing_module_makes_the_batch_import_fail_cleanly(tmp_path, where):
    # The shadow is in place before quelmora_batch is first imported; once it is gone, the import
    # succeeds and the batch works with the real class.
    (tmp_path / "quelmora.py").write_text(SHADOW)
    result = run_python(
        f"""
        import sys, types
        {SHADOWS[where]}
        try:
            import quelmora_batch
        except ImportError as error:
            print(error)
        else:
            raise AssertionError("quelmora_batch was imported beside a shadowing quelmora")
        assert "quelmora_batch" not in sys.modules
        del sys.modules["quelmora"]
        sys.path[:] = [p for p in sys.path if p != {str(tmp_path)!r}]
        import quelmora, quelmora_batch
        assert type(quelmora_batch.GameBatch(1).game(0)) is quelmora.SelfPlayGame
        print("ok")
        """,
        path=tmp_path if where == "sys.path" else None,
    )
    assert result.returncode == 0, result.stderr
    message, ok = result.stdout.splitlines()
    assert "quelmora_batch needs the quelmora extension module" in message and "quelmora._C_API" in message
    assert ok == "ok"


def test_a_shadow_inserted_after_the_batch_import_is_never_looked_at(tmp_path):
    (tmp_path / "quelmora.py").write_text(SHADOW)
    result = run_python(f"""
        import sys
        import quelmora_batch
        from quelmora import SelfPlayGame
        sys.path.insert(0, {str(tmp_path)!r})
        del sys.modules["quelmora"]
        import quelmora
        assert quelmora.__file__.endswith("quelmora.py")
        assert type(quelmora_batch.GameBatch(1).game(0)) is SelfPlayGame
        try:
            quelmora_batch.GameBatch.from_games([quelmora.SelfPlayGame()])
        except TypeError:
            print("ok")
        """)
    assert result.returncode == 0 and result.stdout == "ok\n", result.stderr
