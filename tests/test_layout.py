"""No Python file spells the formats that `quelmora_batch` exports: the start FEN, the action
count, the channel count or an observation's channel numbers. Each has one definition, in C++,
which `quelmora_rl._layout` (and a test, `quelmora_batch` itself) reads by name.

The rule, on the syntax tree of every Python file in src/, bench/, examples/ and tests/
(comments and docstrings are prose and may name the numbers):

- a string that holds the start position's piece placement (a FEN built from the start is
  `START_FEN.replace(...)` or a game's `position_fen`);
- the integer 4352 (the action count), 35 (the channel count) or 2240 (the two multiplied);
- a channel number used to index an observation: an integer 1 ... 34, or a slice with such a
  bound, as the last index of a subscript of an observation. An observation is a name that
  contains "obs" (`obs`, `observation`, `self._observations`), or a name assigned from an
  expression that holds one or that uses `CHANNELS` (`rows = observation.reshape(...)`, `row =
  rows[square]`, `for row in rows`). For a one-index subscript (`row[13]`) the index must
  be a lone integer or a slice whose bounds are both integers, and the value must itself come
  from subscripting an observation (a square's row): a batch of observations is sliced by
  game count (`observations[1:3]`), which names no channel. Channel 0 is allowed as a lone
  index: `x[:, 0]` picks a first column far more often than an own pawn;
- a channel number added to a square's first flat index: `square * CHANNELS + 13`, or `base +
  13` where `base` was assigned such a product.

`test_the_rule` shows each clause catching a planted violation and passing its look-alikes.
"""

import ast
from pathlib import Path

import pytest

from quelmora_batch import ACTIONS, CHANNELS, START_FEN

ROOT = Path(__file__).resolve().parent.parent
SCANNED = ("src", "bench", "examples", "tests")
# Files that spell the values on purpose: one pins the exported values against python-chess, the
# other is a typed program of the game module alone, which may import nothing else of ours.
PINNING = {Path("tests/test_batch_constants.py"), Path("tests/typing/typed_selfplay.py")}
PLACEMENT = START_FEN.split()[0]
NUMBERS = {ACTIONS: "the action count", CHANNELS: "the channel count", 64 * CHANNELS: "the observation size"}


def _docstrings(tree):
    kinds = (ast.Module, ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)
    return {
        id(node.body[0].value)
        for node in ast.walk(tree)
        if isinstance(node, kinds) and node.body and isinstance(node.body[0], ast.Expr)
    }


def _names(node):
    return {
        n.id if isinstance(n, ast.Name) else n.attr for n in ast.walk(node) if isinstance(n, (ast.Name, ast.Attribute))
    }


def _is_observation_name(name):
    return "obs" in name.lower()


def _targets(node):
    """The names an assignment target binds: `x`, `self.x` (as "x"), each name of a tuple."""
    if isinstance(node, (ast.Tuple, ast.List)):
        return {name for element in node.elts for name in _targets(element)}
    return {node.id} if isinstance(node, ast.Name) else {node.attr} if isinstance(node, ast.Attribute) else set()


def _scope(function):
    """The nodes of one function (or module) body, without those of the functions inside it."""
    nodes, todo = [], list(ast.iter_child_nodes(function))
    while todo:
        node = todo.pop()
        nodes.append(node)
        if not isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.Lambda)):
            todo.extend(ast.iter_child_nodes(node))
    return nodes


class _Observations:
    """The names of one scope that hold an observation (see the module's docstring); `rows` are
    those that hold a square's channels, taken by subscripting an observation."""

    def __init__(self, nodes):
        self.names, self.rows = set(), set()
        self.bases = {
            name
            for node in nodes
            if isinstance(node, ast.Assign) and _times_channels(node.value)
            for target in node.targets
            for name in _targets(target)
        }
        pairs = []
        for node in nodes:
            if isinstance(node, (ast.Assign, ast.AnnAssign, ast.AugAssign)) and node.value is not None:
                targets = node.targets if isinstance(node, ast.Assign) else [node.target]
                pairs += [(target, node.value) for target in targets]
            elif isinstance(node, (ast.For, ast.comprehension)):
                pairs.append((node.target, node.iter))
        for _ in range(3):  # assignments may come in any order: a few rounds reach a fixed point
            for target, value in pairs:
                if self.holds(value):
                    row = isinstance(value, ast.Subscript) or isinstance(value, ast.Name) and value.id in self.rows
                    self.names |= _targets(target)
                    if row or isinstance(value, ast.Name) and value.id in self.names:
                        self.rows |= _targets(target)

    def holds(self, node):
        names = _names(node)
        return "CHANNELS" in names or any(_is_observation_name(n) or n in self.names for n in names)

    def is_row(self, node):
        return isinstance(node, ast.Subscript) and self.holds(node.value) or bool(_names(node) & self.rows)


def _times_channels(node):
    return isinstance(node, ast.BinOp) and isinstance(node.op, ast.Mult) and "CHANNELS" in _names(node)


def _adds_a_channel(node, observations):
    """`square * CHANNELS + 13`, `base + 13`: a flat index into one square's channels."""
    if not (isinstance(node, ast.BinOp) and isinstance(node.op, ast.Add)):
        return False
    for base, offset in ((node.left, node.right), (node.right, node.left)):
        is_base = _times_channels(base) or isinstance(base, ast.Name) and base.id in observations.bases
        if is_base and _channel(offset):
            return True
    return False


def _channel(node, lowest=1):
    return isinstance(node, ast.Constant) and type(node.value) is int and lowest <= node.value <= CHANNELS - 1


def _channel_slice(node):
    if not isinstance(node, ast.Slice):
        return False
    bounds = [b for b in (node.lower, node.upper) if b is not None]
    return any(_channel(b) or _is_int(b, CHANNELS) for b in bounds)


def _is_int(node, value):
    return isinstance(node, ast.Constant) and type(node.value) is int and node.value == value


def _indexes_a_channel(node, observations):
    if not observations.holds(node.value):
        return False
    index = node.slice
    if isinstance(index, ast.Tuple) and len(index.elts) >= 2:
        last = index.elts[-1]
        return _channel(last) or _channel_slice(last)
    if not observations.is_row(node.value):
        return False
    both_bounds = isinstance(index, ast.Slice) and index.lower is not None and index.upper is not None
    return _channel(index) or both_bounds and _channel_slice(index)


def violations(source):
    """(line, what) for each place of `source` that spells an exported format."""
    tree = ast.parse(source)
    docstrings = _docstrings(tree)
    found = []
    for node in ast.walk(tree):
        if isinstance(node, ast.Constant) and id(node) not in docstrings:
            if isinstance(node.value, str) and PLACEMENT in node.value:
                found.append((node.lineno, "the start FEN"))
            elif type(node.value) is int and node.value in NUMBERS:
                found.append((node.lineno, NUMBERS[node.value]))
    functions = [
        node for node in ast.walk(tree) if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.Lambda))
    ]
    for scope in (tree, *functions):
        nodes = _scope(scope)
        observations = _Observations(nodes)
        found += [
            (node.lineno, f"a channel number in {ast.unparse(node)}")
            for node in nodes
            if isinstance(node, ast.Subscript)
            and _indexes_a_channel(node, observations)
            or _adds_a_channel(node, observations)
        ]
    return sorted(found)


def scanned_files():
    for folder in SCANNED:
        for path in sorted((ROOT / folder).rglob("*.py")):
            relative = path.relative_to(ROOT)
            if relative not in PINNING:
                yield relative


def test_no_python_file_spells_an_exported_format():
    found = [
        f"{path}:{line}: {what}"
        for path in scanned_files()
        for line, what in violations((ROOT / path).read_text(encoding="utf-8"))
    ]
    assert found == [], "\n".join(found)


def test_the_scan_reaches_every_folder():
    folders = {path.parts[0] for path in scanned_files()}
    assert folders == set(SCANNED)


FEN = repr(START_FEN)
BLACK_TO_MOVE = repr(START_FEN.replace(" w ", " b "))


@pytest.mark.parametrize(
    "source, flagged",
    [
        (f"START = {FEN}", ["the start FEN"]),
        (f"game = SelfPlayGame({BLACK_TO_MOVE})", ["the start FEN"]),
        (f'def f():\n    """Starts from {START_FEN}."""', []),
        ("mask = np.zeros(4352, bool)", ["the action count"]),
        ("rows = np.empty((n, 64, 35))", ["the channel count"]),
        ("flat = np.zeros(2240)", ["the observation size"]),
        ("seen = obs[:, :14]", ["a channel number in obs[:, :14]"]),
        ("kingside = view.observation[0, 28]", ["a channel number in view.observation[0, 28]"]),
        ("rows = observation.reshape(OBSERVATION_SHAPE)\nfog = rows[:, 13]", ["a channel number in rows[:, 13]"]),
        ("out = np.empty((n, 64, CHANNELS))\nout[:, :, 27:] = 0", ["a channel number in out[:, :, 27:]"]),
        (
            "rows = observation.reshape(OBSERVATION_SHAPE)\nrow = rows[5]\nseen = row[13] == 0",
            ["a channel number in row[13]"],
        ),
        (
            "for row in obs.reshape(OBSERVATION_SHAPE)[squares]:\n    kinds = row[0:12]",
            ["a channel number in row[0:12]"],
        ),
        ("fog = obs[square * CHANNELS + 13]", ["a channel number in square * CHANNELS + 13"]),
        ("base = square * CHANNELS\nage = obs[base + 27]", ["a channel number in base + 27"]),
        # look-alikes: other numbers, other arrays, names, a batch sliced by games
        ("fen = position_fen(game)\nmoves = 35 * 2 + 1", ["the channel count"]),
        ("seen = obs[:, PRESENCE]\nage = obs[out, STALENESS]\nfirst = obs[:, 0]", []),
        ("pair = observations[1:3]\nfirst = observations[0]", []),
        ("totals = results[:, 1]\nbyte = rows[2, 5]", []),
        ("mask = np.zeros(ACTIONS, bool)\nseeds = range(36)", []),
        ("base = square * CHANNELS\nage = obs[base + STALENESS]\nnext_square = base + CHANNELS", []),
    ],
)
def test_the_rule(source, flagged):
    assert [what for _, what in violations(source)] == flagged
