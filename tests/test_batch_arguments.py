"""GameBatch arguments: buffers that overlap, misaligned buffers, exporters that fail, and Python
code that runs while an argument is converted (it runs under the batch's hold, so it cannot
change the batch in the middle of the call)."""

import mmap
import sys

import numpy as np
import pytest

from quelmora_batch import CHANNELS, GameBatch

N = 4
WIDTH = 30
OPENING = np.array([9, 0, 1, 2], np.int32)  # a different move in each game


def played_batch():
    batch = GameBatch(N)
    batch.step(OPENING)
    return batch


def positions(batch):
    return [(g.board, g.turn, g.legal_actions_uci()) for g in map(batch.game, range(N))]


OUTPUTS = ["observations", "compact", "legal_mask", "legal_actions", "counts", "terminal", "values"]


@pytest.mark.parametrize("method", ["step", "step_index", "step_async"])
def test_an_output_given_as_none_is_not_given(method):
    """Every output keyword defaults to None: passing None is the same as leaving it out."""
    plain, with_none = played_batch(), played_batch()
    choices = np.zeros(N, np.int32) if method != "step_index" else np.full(N, -1, np.int32)
    counts = {batch: np.full(N, -7, np.int32) for batch in (plain, with_none)}
    for batch, extra in ((plain, {}), (with_none, dict.fromkeys(OUTPUTS[:4] + OUTPUTS[5:]))):
        getattr(batch, method)(choices, counts=counts[batch], **extra)
        if method == "step_async":
            batch.wait()
    assert positions(with_none) == positions(plain)
    assert counts[with_none].tolist() == counts[plain].tolist()


# --- two buffers of one call --------------------------------------------------------------


def legal_action_buffers(counts_at):
    """`out` (N, WIDTH) at the start of one int32 block and `counts` (N,) at `counts_at` in it."""
    raw = np.full(N * WIDTH + N, 7, np.int32)
    return raw, raw[: N * WIDTH].reshape(N, WIDTH), raw[counts_at : counts_at + N]


@pytest.mark.parametrize("counts_at", [0, WIDTH + 3, N * WIDTH - 1], ids=["first row", "inside", "across the end"])
def test_overlapping_outputs_are_refused_and_left_unwritten(counts_at):
    raw, out, counts = legal_action_buffers(counts_at)
    with pytest.raises(ValueError) as raised:
        played_batch().write_legal_actions(out, counts)
    assert str(raised.value) == (
        "argument 'counts': expected memory apart from argument 'out', got an array that overlaps it"
    )
    assert (raw == 7).all()


def test_outputs_side_by_side_are_accepted():
    raw, out, counts = legal_action_buffers(N * WIDTH)
    batch = played_batch()
    batch.write_legal_actions(out, counts)
    assert counts.tolist() == [len(moves) for _, _, moves in positions(batch)]


# --- misaligned buffers -------------------------------------------------------------------


def misaligned(shape, dtype):
    """A writable array of `dtype` one byte past an aligned address, as np.frombuffer makes it."""
    count = int(np.prod(shape))
    raw = bytearray(count * np.dtype(dtype).itemsize + 1)
    array = np.frombuffer(raw, dtype, count, offset=1).reshape(shape)
    assert not array.flags.aligned
    return array


MISALIGNED = [
    ("step", lambda: [misaligned(N, np.int64)], "choices"),
    ("step_index", lambda: [misaligned(N, np.int32)], "indices"),
    ("write_observations", lambda: [misaligned((N, 64, CHANNELS), np.float32)], "out"),
    ("write_values", lambda: [misaligned(N, np.float32), True], "out"),
    ("write_legal_actions", lambda: [np.empty((N, WIDTH), np.int32), misaligned(N, np.int32)], "counts"),
]


@pytest.mark.parametrize(("method", "arguments", "name"), MISALIGNED, ids=[m[0] for m in MISALIGNED])
def test_misaligned_buffers_are_refused_and_change_nothing(method, arguments, name):
    batch = played_batch()
    before = positions(batch)
    given = arguments()
    copies = [np.array(a, copy=True) if isinstance(a, np.ndarray) else a for a in given]
    with pytest.raises(ValueError) as raised:
        getattr(batch, method)(*given)
    assert str(raised.value).startswith(f"argument '{name}': expected ")
    assert "got a misaligned array of" in str(raised.value)
    assert positions(batch) == before
    assert all((a == c).all() for a, c in zip(given, copies) if isinstance(a, np.ndarray))


# --- exporters that refuse or fail --------------------------------------------------------


def released_memoryview():
    view = memoryview(np.zeros(N, np.int32))
    view.release()
    return view


def closed_mmap():
    memory = mmap.mmap(-1, N * 4)
    memory.close()
    return memory


EXPORTER_FAILURES = [
    (lambda: np.zeros(N, "datetime64[s]"), ValueError, "cannot include dtype 'M' in a buffer"),
    (released_memoryview, ValueError, "released memoryview"),
    (closed_mmap, ValueError, "mmap closed"),
]


@pytest.mark.parametrize(("make", "error", "words"), EXPORTER_FAILURES, ids=["datetime", "memoryview", "mmap"])
@pytest.mark.parametrize("method", ["step", "reset", "write_turns"])
def test_an_exporters_own_refusal_passes_through(method, make, error, words):
    batch = played_batch()
    before = positions(batch)
    with pytest.raises(error) as raised:
        getattr(batch, method)(make())
    assert words in str(raised.value) and "not an array" not in str(raised.value)
    assert positions(batch) == before


needs_buffer_protocol_in_python = pytest.mark.skipif(
    sys.version_info < (3, 12), reason="Python classes export buffers (__buffer__) from 3.12 on"
)


class Exporter:
    """Exports `array`, after running `on_export` (which may raise or call back into the batch)."""

    def __init__(self, array, on_export):
        self.array, self.on_export = array, on_export

    def __buffer__(self, flags):
        self.on_export()
        return memoryview(self.array)


class OwnError(Exception):
    pass


@needs_buffer_protocol_in_python
@pytest.mark.parametrize("error", [KeyboardInterrupt, MemoryError, OwnError])
@pytest.mark.parametrize("method", ["step", "write_turns"])
def test_what_an_exporter_raises_passes_through(method, error):
    def fail():
        raise error("from the exporter")

    batch = played_batch()
    before = positions(batch)
    with pytest.raises(error, match="from the exporter"):
        getattr(batch, method)(Exporter(np.zeros(N, np.uint8 if method == "write_turns" else np.int32), fail))
    assert positions(batch) == before


# --- Python code run while an argument is converted ---------------------------------------


class Index:
    """An index whose conversion runs `on_convert` first."""

    def __init__(self, value, on_convert):
        self.value, self.on_convert = value, on_convert

    def __index__(self):
        self.on_convert()
        return self.value


def numpy_looking_true(on_lookup):
    """A true flag whose type claims numpy's module: reading its `__module__` runs `on_lookup`."""

    class Meta(type):
        @property
        def __module__(cls):
            on_lookup()
            return "numpy"

    class bool_(metaclass=Meta):
        def __bool__(self):
            return True

    return bool_()


def game_zero(batch, argument):
    return [batch.game(argument).board]


def white_values(batch, argument):
    out = np.empty(N, np.float32)
    batch.write_values(out, argument)
    return out.tolist()


def observations(batch, argument):
    out = np.empty((N, 64, CHANNELS), np.float32)
    batch.write_observations(out, oracle=argument)
    return out.tolist()


def terminal(batch, exporter):
    batch.write_terminal(exporter)
    return exporter.array.tolist()


CONVERSIONS = [
    (game_zero, lambda hook: Index(0, hook)),
    (white_values, numpy_looking_true),
    (observations, numpy_looking_true),
]
if sys.version_info >= (3, 12):
    CONVERSIONS += [(terminal, lambda hook: Exporter(np.empty(N, np.bool_), hook))]


@pytest.mark.parametrize(("call", "argument"), CONVERSIONS, ids=[c[0].__name__ for c in CONVERSIONS])
def test_conversion_code_cannot_step_the_batch_in_the_middle_of_a_call(call, argument):
    batch = played_batch()
    before = positions(batch)
    expected = call(played_batch(), argument(lambda: None))
    refusals = []

    def step_the_batch():
        try:
            batch.step(np.zeros(N, np.int32))
        except RuntimeError as error:
            refusals.append(str(error))

    assert call(batch, argument(step_the_batch)) == expected
    assert refusals == ["Already borrowed"]
    assert positions(batch) == before


@needs_buffer_protocol_in_python
def test_export_code_cannot_read_a_batch_that_is_being_stepped():
    batch = played_batch()
    before = positions(batch)
    refusals = []

    def read_the_batch():
        try:
            batch.game(0)
        except RuntimeError as error:
            refusals.append(str(error))

    batch.step(Exporter(np.full(N, -1, np.int32), read_the_batch))
    assert refusals == ["Already mutably borrowed"] and positions(batch) == before
