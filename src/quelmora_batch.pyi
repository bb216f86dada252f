"""Batches of quelmora games stepped together in C++, reading and writing numpy arrays.

Every game of a batch follows exactly the rules of `quelmora.SelfPlayGame`: the same moves in the
same order, belief boards, staleness, observation and action index. Outputs go into arrays that
the caller owns (numpy arrays, or torch CPU tensors through `tensor.numpy()`): C-contiguous,
writable, of the shape and dtype each method names; nothing is allocated per call. A buffer of
the wrong shape, dtype or layout raises TypeError or ValueError naming what was expected.

Beside the class, functions on one `quelmora.SelfPlayGame` write the same numbers for a single
game (docs/single_game.md). A batch pickles, and `to_bytes`/`from_bytes` save and read it in a
versioned format (docs/serialization.md); a single game travels as a one-game batch.
"""

from collections.abc import Callable, Sequence
from typing import ClassVar, Final, SupportsIndex, TypeVar, final

import numpy
import numpy.typing

from quelmora import SelfPlayGame

__all__ = [
    "GameBatch",
    "InfoSet",
    "write_observation",
    "write_compact",
    "expand_compact",
    "write_legal_actions",
    "write_legal_mask",
    "position_fen",
    "moves_for_index",
    "seed_bot_streams",
    "choose_random",
    "choose_greedy",
    "step_index",
    "START_FEN",
    "ACTIONS",
    "RECORD_VERSION",
    "CHANNELS",
    "OWN_PIECES",
    "ENEMY_PIECES",
    "EMPTY",
    "FOG",
    "BELIEF",
    "BELIEF_EMPTY",
    "STALENESS",
    "CASTLING",
    "MATERIAL",
]

START_FEN: Final[str]
"""The standard start position as FEN text, the one `SelfPlayGame()` and `GameBatch(n)` start from."""
ACTIONS: Final[int]
"""4352, the width of the policy vector and of a legal-move mask (`GameBatch.ACTIONS`)."""
RECORD_VERSION: Final[int]
"""The version of the format that `GameBatch.to_bytes` writes, stored in its header
(docs/serialization.md); `from_bytes` reads this version only."""

# The observation, (64, CHANNELS) per game: the first channel of each group, a piece's channel
# being its group's first plus its kind (pawn 0, knight 1, bishop 2, rook 3, queen 4, king 5).
CHANNELS: Final[int]
"""35, the channels of each of the 64 out-squares of an observation."""
OWN_PIECES: Final[int]
"""Six channels: an own pawn, knight, bishop, rook, queen, king seen on the square."""
ENEMY_PIECES: Final[int]
"""Six channels: an opponent's piece of each kind seen on the square."""
EMPTY: Final[int]
"""The square is seen and empty."""
FOG: Final[int]
"""The square is not seen."""
BELIEF: Final[int]
"""Twelve channels: what the side to move believes stands on the square, its own pawn to king
then the opponent's."""
BELIEF_EMPTY: Final[int]
"""The side to move believes the square empty."""
STALENESS: Final[int]
"""1 / (age + 1), the age being the plies since the side to move last saw the square."""
CASTLING: Final[int]
"""Two channels: the side to move's kingside right on out-square 0 and its queenside right on
out-square 1 (flat indexes CASTLING and CHANNELS + CASTLING + 1); zero elsewhere."""
MATERIAL: Final[int]
"""Five channels, the same on every square: the opponent's pawns, knights, bishops, rooks and
queens missing, as (8 - p) / 8, (2 - n) / 2, (2 - b) / 2, (2 - r) / 2 and 1 - q."""

_Out = TypeVar("_Out", bound=numpy.ndarray)
# numpy's boolean scalar is accepted wherever a flag is expected; an int (even 0 or 1) is not.
_Flag = bool | numpy.bool_
_BytesLike = bytes | bytearray | memoryview
_Choices = numpy.typing.NDArray[numpy.int32] | numpy.typing.NDArray[numpy.int64]
_Observations = numpy.typing.NDArray[numpy.float32] | numpy.typing.NDArray[numpy.float16]
_Mask = numpy.typing.NDArray[numpy.bool_] | numpy.typing.NDArray[numpy.uint8]
_Actions = numpy.typing.NDArray[numpy.int32] | numpy.typing.NDArray[numpy.int16]

@final
class GameBatch:
    """N independent games. Calls may split the work over `threads` threads, with the
    interpreter lock released; the results never depend on the number of threads."""

    ACTIONS: ClassVar[int]  # 4352, the width of a legal-move mask
    MAX_MOVES: ClassVar[int]  # 1728, more legal moves than any position can have
    COMPACT_SHAPE: ClassVar[tuple[int]]  # (200,), one compact observation row
    COMPACT_DTYPE: ClassVar[str]  # "uint8", the numpy dtype of its elements

    def __new__(cls, size: int = 1, threads: int = 1) -> GameBatch:
        """`size` games (1 to 2**24) from the standard start position."""

    @classmethod
    def from_fens(cls, fens: Sequence[str], threads: int = 1, *, allow_king_capture: _Flag = False) -> GameBatch:
        """One game per FEN text, each as `SelfPlayGame(fen)` builds it. A refused text raises
        ValueError "Invalid FEN string (fens[i])".

        `allow_king_capture=True` also accepts a position where the side to move can take the
        king (the other king attacked, or the kings side by side), which a game reaches since a
        move may leave the own king attacked; the game starts as any other, the side to move
        having looked once, and its first capture of a king ends it."""

    @classmethod
    def from_games(cls, games: Sequence[SelfPlayGame], threads: int = 1) -> GameBatch:
        """Copies of the games, beliefs and staleness included."""

    def __len__(self) -> int: ...
    @property
    def threads(self) -> int:
        """The most threads that share the work of a call (1 to 256); may be changed between
        calls. No more start than the games keep busy: one per 16 games at most."""

    @threads.setter
    def threads(self, value: int) -> None: ...
    def game(self, index: int) -> SelfPlayGame:
        """A new SelfPlayGame equal to game `index` (0 <= index < len(self))."""

    def write_observations(self, out: _Out, oracle: _Flag = False) -> _Out:
        """Each game's `encode_flattened(oracle)` into float32 (N, 64, 35); returns `out`."""

    def write_compact(self, out: _Out, oracle: _Flag = False) -> _Out:
        """Each game's compact observation into uint8 (N, 200): per out-square a code of what it
        shows and believes (bytes 0-63) and the age of its belief (uint16, bytes 64-191, 65535 for
        any older age), then the rights and the opponent's material (docs/batch.md).
        `quelmora_rl.compact.expand` turns the rows into `write_observations(oracle)`, bit for
        bit. Returns `out`."""

    def expand_compact(self, rows: numpy.typing.NDArray[numpy.uint8], out: _Out) -> _Out:
        """`quelmora_batch.expand_compact(rows, out)` run on this batch's worker threads: rows
        uint8 (M, 200) of any games, any M, into float32 (M, 64, 35). Returns `out`."""

    def write_legal_mask(self, out: _Out) -> _Out:
        """1 at the action index of each legal move, 0 elsewhere, into bool or uint8 (N, 4352),
        or bit-packed into uint8 (N, 544) as `numpy.packbits(mask, axis=1, bitorder="little")`."""

    def write_legal_actions(self, out: _Out, counts: numpy.typing.NDArray[numpy.int32]) -> _Out:
        """The action index of each legal move, in the order of `legal_actions_uci()`, into int32
        or int16 (N, M) padded with -1, and the number of moves into int32 (N,). Raises ValueError when a
        game has more than M moves (MAX_MOVES always suffices); its row then holds the first M."""

    def write_turns(self, out: _Out) -> _Out:
        """True where White is to move, into bool or uint8 (N,)."""

    def write_terminal(self, out: _Out) -> _Out:
        """Each game's `is_terminal()`, into bool or uint8 (N,)."""

    def write_values(self, out: _Out, player_is_white: _Flag) -> _Out:
        """Each game's `terminal_value(player_is_white)`, into float32 (N,)."""

    def step(
        self,
        choices: _Choices,
        *,
        observations: _Observations | None = None,
        oracle: _Flag = False,
        compact: numpy.typing.NDArray[numpy.uint8] | None = None,
        legal_mask: _Mask | None = None,
        legal_actions: _Actions | None = None,
        pad: _Flag = True,
        counts: numpy.typing.NDArray[numpy.int32] | None = None,
        terminal: _Mask | None = None,
        values: numpy.typing.NDArray[numpy.float32] | None = None,
        reset: _Flag = False,
    ) -> None:
        """Game i plays move number choices[i] of its legal-move list; -1 leaves it as it is.
        A choice out of range raises ValueError naming the game, and no game moves.

        Then, in the same pass, every output given is written for the position after the move:
        `observations` float32 or float16 (N, 64, 35) as `write_observations(oracle)` (float16
        rounded to nearest), `compact` uint8 (N, 200) as `write_compact(oracle)`, `legal_mask`
        bool or uint8 (N, 4352) or bit-packed uint8 (N, 544) in the order of
        `numpy.packbits(mask, axis=1, bitorder="little")`, `legal_actions` and
        `counts` as `write_legal_actions` (either may come alone; with `pad=False` the entries
        of a row past its count are left as they were), `terminal` bool or uint8 (N,)
        and `values` float32 (N,), the result for White. With `reset`, a game that has ended is
        restarted after its terminal flag and value are written, and the rest is the new game's.
        Every buffer is checked before anything is played: a bad one changes nothing."""

    def step_index(
        self,
        indices: _Choices,
        *,
        observations: _Observations | None = None,
        oracle: _Flag = False,
        compact: numpy.typing.NDArray[numpy.uint8] | None = None,
        legal_mask: _Mask | None = None,
        legal_actions: _Actions | None = None,
        pad: _Flag = True,
        counts: numpy.typing.NDArray[numpy.int32] | None = None,
        terminal: _Mask | None = None,
        values: numpy.typing.NDArray[numpy.float32] | None = None,
        reset: _Flag = False,
    ) -> None:
        """Game i plays the first legal move whose action index is indices[i]; -1 leaves it as
        it is. Promotions of one pawn to one piece share an index, so the push is played before
        the captures. An index that no legal move has raises ValueError naming the game, and no
        game moves. The outputs are written as by `step`."""

    def step_async(
        self,
        choices: _Choices,
        *,
        observations: _Observations | None = None,
        oracle: _Flag = False,
        compact: numpy.typing.NDArray[numpy.uint8] | None = None,
        legal_mask: _Mask | None = None,
        legal_actions: _Actions | None = None,
        pad: _Flag = True,
        counts: numpy.typing.NDArray[numpy.int32] | None = None,
        terminal: _Mask | None = None,
        values: numpy.typing.NDArray[numpy.float32] | None = None,
        reset: _Flag = False,
    ) -> None:
        """`step(...)` run on the batch's threads while the caller goes on; `wait()` ends it.
        Bad buffers raise at once. Until `wait()` every other call on the batch raises
        RuntimeError and the buffers stay exported: do not touch them meanwhile. A buffer of any
        other call that shares memory with them, where either is written, raises ValueError."""

    def wait(self) -> None:
        """Blocks until the step started by `step_async` is done, with the interpreter lock
        released, and raises what `step` would have raised. RuntimeError without such a step."""

    def reset(self, mask: numpy.typing.NDArray[numpy.bool_] | numpy.typing.NDArray[numpy.uint8]) -> None:
        """Games where mask is true start again from the standard start position."""

    def random_playouts(self, seed: int, max_plies: SupportsIndex | None = None) -> int:
        """Plays every game to its end by uniform random moves (a game whose side to move has no
        move stops there), or until it has played `max_plies` plies; returns the number of plies
        played. Game i draws from a stream of its own, fixed by (seed, i): the same seed gives the
        same games on any number of threads. Ctrl-C stops the call within milliseconds with
        KeyboardInterrupt; every game then stands at a ply boundary and the batch stays usable."""

    def to_bytes(self) -> bytes:
        """The games (positions, belief boards, staleness, captured king) in the format that
        `from_bytes` reads: 16 bytes of header, then 904 bytes per game."""

    @classmethod
    def from_bytes(cls, data: _BytesLike, threads: int = 1) -> GameBatch:
        """The games that `to_bytes` wrote. Every byte is checked: data that no game can hold
        (another format or version, a wrong size, an inconsistent position, beliefs or ages out
        of range) raises ValueError naming the game and the field."""

    def __reduce__(self) -> tuple[Callable[[bytes, int], GameBatch], tuple[bytes, int]]:
        """Pickles and copies through `to_bytes`, keeping `threads`."""

@final
class InfoSet:
    """The positions that one side considers possible: every position (placement, side to move,
    castling rights, en-passant square) consistent with all that the side has observed since a
    position both sides knew. Kept exactly up to `max_size` positions; past that, a uniform
    random subset of that size (`exact` is then False for good).

    Feed it at each of the side's turns with what the side has: the move it played since its
    last turn, what it observes now and its legal moves now (docs/knowledge.md). Updates of
    large sets run on `threads` threads with the interpreter lock released; Ctrl-C stops one
    within milliseconds and leaves the set as it was."""

    def __new__(
        cls,
        white: _Flag,
        start: str | SelfPlayGame | None = None,
        *,
        max_size: int = 1_000_000,
        seed: int = 0,
        threads: int = 1,
    ) -> InfoSet:
        """The set of White (`white` True) or Black, holding the one position `start`: the
        standard start (None), FEN text or an object with `fen` (as `SelfPlayGame(fen)` reads
        it), or a game's current position. `max_size` from 1 to 2**28; `seed` (an int >= 0)
        chooses the subsets kept past it, with the number of the update."""

    def __len__(self) -> int: ...
    @property
    def white(self) -> bool:
        """Whose set it is."""

    @property
    def max_size(self) -> int:
        """The most positions kept."""

    @property
    def exact(self) -> bool:
        """True while the set holds every consistent position; False once an update had to
        keep a random subset."""

    @property
    def tried(self) -> int:
        """The successors that the last update compared with the observation (0 before the
        first): its work, for measuring its speed."""

    @property
    def threads(self) -> int:
        """The most threads an update uses (1 to 256); may be changed between calls. One
        thread per 1024 positions at most."""

    @threads.setter
    def threads(self, value: int) -> None: ...
    def update(
        self,
        own_move: str | None,
        observation: numpy.typing.NDArray[numpy.float32],
        legal_moves: Sequence[str],
    ) -> None:
        """One turn of the side. `own_move` (UCI text) is played in every position; None for
        the side's first turn, or a turn without a move. Then, where the opponent is to move,
        every opponent move is tried in every position; one that takes the side's king ends the
        game and is dropped. A position stays only if it shows the side exactly `observation`
        (float32 (64, 35) or (2240,), as `encode_flattened(False)` writes it: the squares seen
        and what stands on them, the opponent's material, the own castling rights; beliefs and
        staleness are not read) and its legal moves are `legal_moves` (as a set).

        Raises ValueError, leaving the set unchanged, when no position is left: the inputs do
        not belong to the side's history or, once `exact` is False, the subset kept has lost
        every consistent position (the message says which). Also ValueError when `own_move` is
        not legal in the positions or is given while the opponent is to move in them;
        TypeError or ValueError for a bad buffer or move text."""

    def sample(self, n: int, seed: int) -> GameBatch:
        """`n` games (1 to 2**24) drawn uniformly, with replacement, from the set by the stream
        of `seed`. Each game starts as `SelfPlayGame(fen)` would: the side to move (the set's
        side after an update) has looked once, so its belief board holds what it sees there
        now, nothing remembered, and the other side's belief board is empty. A position where
        a king can be taken is a game like any other."""

    def fens(self) -> list[str]:
        """Every position as FEN text, in the set's order, which depends on the positions alone.
        Raises ValueError for more than 100,000 positions."""

    def contains(self, game: SelfPlayGame) -> bool:
        """Whether the game's position (placement, side to move, castling rights, en passant)
        is in the set."""

    def marginals(self) -> numpy.typing.NDArray[numpy.float32]:
        """float32 (64, 13): for each square (a1, b1, ..., h8) the share of the positions with
        it empty (channel 0), a White pawn, knight, bishop, rook, queen, king (1-6) or a Black
        one (7-12). Each row sums to 1."""

def write_observation(game: SelfPlayGame, out: _Out, oracle: _Flag = False) -> _Out:
    """The game's `encode_flattened(oracle)`, bit for bit, into float32 (64, 35) or (2240,);
    returns `out`."""

def write_compact(game: SelfPlayGame, out: _Out, oracle: _Flag = False) -> _Out:
    """The game's compact observation (`GameBatch.write_compact`) into uint8 (200,); returns
    `out`."""

def expand_compact(rows: numpy.typing.NDArray[numpy.uint8], out: _Out) -> _Out:
    """The observations that compact rows uint8 (N, 200) hold, into float32 (N, 64, 35): what
    `write_observations` wrote for the same games, bit for bit. A byte of 182 or more among a
    row's square codes raises ValueError and nothing is written. Returns `out`."""

def write_legal_actions(game: SelfPlayGame, out: numpy.typing.NDArray[numpy.int32]) -> int:
    """The action index of each legal move, in the order of `legal_actions_uci()`, into the
    first entries of int32 (M,); returns their number n (`out[n:]` is left as it was). A game
    with more than M moves raises ValueError naming how many it has, and nothing is written
    (GameBatch.MAX_MOVES always suffices)."""

def write_legal_mask(game: SelfPlayGame, out: _Out) -> _Out:
    """1 at the action index of each legal move, 0 elsewhere, into bool or uint8 (4352,);
    returns `out`."""

def position_fen(game: SelfPlayGame) -> str:
    """The true position as FEN text: both sides' castling rights, the en-passant square (the
    square the pawn passed over) and "0 1" for the counters, which a game does not keep.
    `SelfPlayGame(position_fen(game))` has the same board and legal moves whenever it accepts
    the position (one king each, not side by side, the side not to move not in check)."""

def moves_for_index(game: SelfPlayGame, index: SupportsIndex) -> list[str]:
    """The legal moves (UCI text) whose action index is `index`, in the order of
    `legal_actions_uci()`: one move, none, or for a promotion the push and then the captures to
    the same piece. An index outside 0 to 4351 raises ValueError."""

def step_index(
    game: SelfPlayGame,
    index: SupportsIndex,
    *,
    observation: numpy.typing.NDArray[numpy.float32] | None = None,
    oracle: _Flag = False,
    compact: numpy.typing.NDArray[numpy.uint8] | None = None,
    legal_actions: numpy.typing.NDArray[numpy.int32] | None = None,
) -> int:
    """One learning step in one call: the game plays the first legal move whose action index
    is `index` (the push before the promotion captures of that index, as
    `GameBatch.step_index`); -1 leaves it as it is. Then every output given is written for the
    position after the move: `observation` float32 (64, 35) or (2240,) as
    `write_observation(oracle)`, `compact` uint8 (200,) as `write_compact(oracle)`, and
    `legal_actions` int32 (M,) as `write_legal_actions`. Returns the number n of legal moves,
    whose indices are `legal_actions[:n]`, or 0 once the game has ended: there is no move to
    choose, though the row still holds the position's moves. An index that no legal move has
    raises ValueError and the game does not move; every buffer is checked before anything is
    played, and a bad one changes nothing. More than M moves after the move raises ValueError,
    with the move played and M of them written. A game that has ended still plays, as `apply`
    does, and returns 0."""

def seed_bot_streams(
    streams: numpy.typing.NDArray[numpy.int32],
    rows: numpy.typing.NDArray[numpy.int64],
    seeds: numpy.typing.NDArray[numpy.int64],
) -> None:
    """Row `rows[k]` of int32 (N, 625) becomes the stream of `random.Random(seed)`, with seed the
    unsigned 64-bit value of `seeds[k]`: its words as `getstate()[1]` holds them. A row outside
    0 to N-1 raises ValueError and nothing is seeded."""

def choose_random(
    streams: numpy.typing.NDArray[numpy.int32],
    counts: numpy.typing.NDArray[numpy.int32],
    out: _Out,
    where: _Mask | None = None,
) -> _Out:
    """A uniformly random move number of each game into int32 (N,), as `random.Random.choice`
    draws it from the game's stream (`seed_bot_streams`); -1 where `counts` is 0 or `where` is
    false, and only the games that choose draw. Returns `out`."""

def choose_greedy(
    streams: numpy.typing.NDArray[numpy.int32],
    observations: numpy.typing.NDArray[numpy.uint8] | _Observations,
    legal_actions: _Actions,
    counts: numpy.typing.NDArray[numpy.int32],
    out: _Out,
    where: _Mask | None = None,
) -> _Out:
    """The greedy bot's move number of each game into int32 (N,), from compact rows uint8
    (N, 200) or observations float32 or float16 (N, 64, 35) and the legal actions and counts a step writes:
    a move onto an enemy king the side sees or remembers, else a capture of the most valuable
    enemy piece it sees, else any move, drawn among them as `random.Random.choice` does from the
    game's stream. -1 where `counts` is 0 or `where` is false. A count or index that no step
    writes raises ValueError before any draw. Returns `out`."""
