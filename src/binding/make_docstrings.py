"""Writes a C++ header of a module's docstrings from its type stub, so that the stub is their one
source: each docstring starts with the signature that the stub declares ("name($self, x=1)\\n--\\n\\n",
which the interpreter reports as the signature), followed by the stub's docstring.

    python make_docstrings.py [--signatures-only] STUB HEADER

--signatures-only keeps the signatures alone (a docstring with no text after them, properties
without one), for a module whose help texts live in its stub only. The header is a table that
names each text after its place in the stub ("module", "SelfPlayGame", "SelfPlayGame.apply",
"write_observation"), in which doc(name) finds one at compile time. A method without a
docstring in the stub (`__len__`, a slot) gets no entry.
"""

from __future__ import annotations

import argparse
import ast
from pathlib import Path


def is_property(function: ast.FunctionDef) -> bool:
    return any(isinstance(d, ast.Name) and d.id == "property" for d in function.decorator_list)


def is_setter(function: ast.FunctionDef) -> bool:
    return any(isinstance(d, ast.Attribute) and d.attr == "setter" for d in function.decorator_list)


def signature(name: str, function: ast.FunctionDef, receiver: str | None, in_class: bool) -> str:
    """The text signature "name($self, a, b=1, *, c=None)"; a constructor's has no receiver:
    "Class(a=1)"."""
    arguments = function.args
    defaults = [None] * (len(arguments.args) - len(arguments.defaults)) + list(arguments.defaults)
    parameters = list(zip(arguments.args, defaults))[1 if in_class else 0 :]  # not self or cls
    texts = [f"${receiver}"] if receiver else []
    texts += [p.arg if d is None else f"{p.arg}={ast.unparse(d)}" for p, d in parameters]
    if arguments.kwonlyargs:
        texts.append("*")
        texts += [
            p.arg if d is None else f"{p.arg}={ast.unparse(d)}"
            for p, d in zip(arguments.kwonlyargs, arguments.kw_defaults)
        ]
    return f"{name}({', '.join(texts)})"


def doc(text_signature: str | None, body: str | None, signatures_only: bool) -> str | None:
    if signatures_only:
        return None if text_signature is None else f"{text_signature}\n--\n\n"
    if text_signature is None:
        return body
    return f"{text_signature}\n--\n\n{body or ''}"


def class_docs(node: ast.ClassDef, signatures_only: bool) -> dict[str, str | None]:
    functions = [f for f in node.body if isinstance(f, ast.FunctionDef)]
    constructor = next((f for f in functions if f.name == "__new__"), None)
    body = "\n\n".join(t for t in (ast.get_docstring(node), constructor and ast.get_docstring(constructor)) if t)
    text_signature = signature(node.name, constructor, None, True) if constructor else None
    docs = {node.name: doc(text_signature, body, signatures_only)}
    for function in functions:
        if function.name == "__new__" or is_setter(function) or ast.get_docstring(function) is None:
            continue
        key = f"{node.name}.{function.name}"
        if is_property(function):
            docs[key] = None if signatures_only else ast.get_docstring(function)
            continue
        classmethod = any(isinstance(d, ast.Name) and d.id == "classmethod" for d in function.decorator_list)
        receiver = "cls" if classmethod else "self"
        text_signature = signature(function.name, function, receiver, True)
        docs[key] = doc(text_signature, ast.get_docstring(function), signatures_only)
    return docs


def module_docs(stub: ast.Module, signatures_only: bool) -> dict[str, str | None]:
    docs: dict[str, str | None] = {"module": ast.get_docstring(stub)}
    for node in stub.body:
        if isinstance(node, ast.ClassDef) and not node.name.startswith("_"):
            docs.update(class_docs(node, signatures_only))
        elif isinstance(node, ast.FunctionDef):
            text_signature = signature(node.name, node, None, False)
            docs[node.name] = doc(text_signature, ast.get_docstring(node), signatures_only)
    return docs


def literal(text: str | None) -> str:
    """A C++ expression for the text: a string literal, or nullptr for no docstring."""
    if text is None:
        return "nullptr"
    escaped = []
    for byte in text.encode("utf-8"):
        character = chr(byte)
        if character in '"\\':
            escaped.append("\\" + character)
        elif character == "\n":
            escaped.append("\\n")
        elif 32 <= byte < 127:
            escaped.append(character)
        else:
            escaped.append(f"\\{byte:03o}")  # octal: never runs on into the next character
    return '"' + "".join(escaped) + '"'


def header(stub_path: Path, docs: dict[str, str | None]) -> str:
    namespace = stub_path.stem
    lines = [
        f"// The docstrings of {namespace}, made from {stub_path.name} by make_docstrings.py at build time.",
        "#pragma once",
        "",
        '#include "binding/docstrings.h"',
        "",
        f"namespace quelmora::binding::{namespace}_docstrings {{",
        "",
        "inline constexpr Docstring kDocstrings[] = {",
    ]
    lines += [f'    {{"{key}", {literal(text)}}},' for key, text in docs.items()]
    lines += [
        "};",
        "",
        "// The text named `name`; a name that the stub does not have fails the build.",
        "consteval const char* doc(std::string_view name) { return find_docstring(kDocstrings, name); }",
        "",
        f"}}  // namespace quelmora::binding::{namespace}_docstrings",
        "",
    ]
    return "\n".join(lines)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--signatures-only", action="store_true")
    parser.add_argument("stub", type=Path)
    parser.add_argument("header", type=Path)
    options = parser.parse_args()
    stub = ast.parse(options.stub.read_text(encoding="utf-8"))
    text = header(options.stub, module_docs(stub, options.signatures_only))
    options.header.parent.mkdir(parents=True, exist_ok=True)
    # Rewritten only when it changes, so that a build after an unrelated edit recompiles nothing.
    if not options.header.exists() or options.header.read_text(encoding="utf-8") != text:
        options.header.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
