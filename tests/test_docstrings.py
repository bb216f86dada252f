"""The type stubs are the one source of the modules' docstrings: what help() shows at run time is
the stub's text, under the signature that the stub declares. quelmora's docstrings are its text
signatures alone (tests/test_binding.py checks their exact form). stubtest checks the signatures."""

import ast
import inspect
from pathlib import Path

import pytest

import quelmora
import quelmora_batch

SRC = Path(__file__).resolve().parents[1] / "src"


def stub_docstrings(module_name):
    """(runtime object, stub docstring) for the module, its classes' documented members and its
    functions, as the stub declares them."""
    module = __import__(module_name)
    stub = ast.parse((SRC / f"{module_name}.pyi").read_text(encoding="utf-8"))
    found = [(module, ast.get_docstring(stub))]
    for node in stub.body:
        if isinstance(node, ast.FunctionDef):
            found.append((getattr(module, node.name), ast.get_docstring(node)))
        if not isinstance(node, ast.ClassDef) or node.name.startswith("_"):
            continue
        cls = getattr(module, node.name)
        for member in node.body:
            if isinstance(member, ast.FunctionDef) and member.name != "__new__" and ast.get_docstring(member):
                found.append((vars(cls)[member.name], ast.get_docstring(member)))
    return found


BATCH = stub_docstrings("quelmora_batch")


@pytest.mark.parametrize("runtime, text", BATCH, ids=[getattr(r, "__name__", "?") for r, _ in BATCH])
def test_batch_docstrings_are_the_stubs(runtime, text):
    assert inspect.cleandoc(runtime.__doc__) == text


def test_batch_class_docstring_is_the_stubs_class_and_constructor_text():
    stub = ast.parse((SRC / "quelmora_batch.pyi").read_text(encoding="utf-8"))
    node = next(n for n in stub.body if isinstance(n, ast.ClassDef) and n.name == "GameBatch")
    constructor = next(n for n in node.body if isinstance(n, ast.FunctionDef) and n.name == "__new__")
    assert quelmora_batch.GameBatch.__doc__ == ast.get_docstring(node) + "\n\n" + ast.get_docstring(constructor)
    assert str(inspect.signature(quelmora_batch.GameBatch)) == "(size=1, threads=1)"


def test_quelmora_module_docstring_is_the_stubs():
    stub = ast.parse((SRC / "quelmora.pyi").read_text(encoding="utf-8"))
    assert quelmora.__doc__ == ast.get_docstring(stub)
