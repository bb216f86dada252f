"""PGN through python-chess for a game without check.

python-chess knows no board for this variant and calls some of its moves illegal (a king
stepping into check, the capture of a king), so the text is written and read against this
game's own moves: a python-chess `Game` whose board is an ordinary board, an exporter that names
each move by its SAN where that names one of this game's moves alone, and a reader that looks
SAN up among them and pushes without python-chess's legality test, along the main line only.
Both read a set-up start through its one FEN spelling, so that python-chess's board is the
position this game holds.
"""

from __future__ import annotations

import io
import itertools
from collections.abc import Iterator
from typing import TextIO

import chess
import chess.pgn

from quelmora import SelfPlayGame
from quelmora_rl._fen import normalised_fen
from quelmora_rl._game_record import GameRecord, termination_of
from quelmora_rl._layout import START_FEN

VARIANT = "Fog of War"


def to_pgn(record: GameRecord) -> str:
    """The game as PGN text, with a Variant header, the result, and moves in SAN.

    There is no check in this game, so python-chess calls some of its moves illegal (a king
    stepping into check, the capture of a king): they are pushed without its legality test, and
    a SAN text that would not name exactly one of this game's moves is written fully
    disambiguated ("Ng1f3"); no move carries "+" or "#". A set-up start is written in the one
    FEN spelling of its position that python-chess reads alike, whatever spelling the record
    holds: its en-passant square is there exactly when the game keeps it.
    `read_pgn` reads the text back; ValueError for a record that is not a game (see
    `GameRecord.check`) or a name with a line break, which no PGN header holds.
    """
    record.check()
    for colour in ("white", "black"):
        if {"\r", "\n"} & set(getattr(record, colour)):
            raise ValueError(f"{colour} {getattr(record, colour)!r} has a line break, which no PGN header holds")
    fen = normalised_fen(record.fen)
    pgn = FogOfWarGame()
    pgn.headers.update(
        {
            "Event": "quelmora game",
            "White": record.white,
            "Black": record.black,
            "Result": record.result,
            "Variant": VARIANT,
            "Termination": record.termination,
        }
    )
    if fen != START_FEN:
        pgn.headers.update({"FEN": fen, "SetUp": "1"})
    node: chess.pgn.GameNode = pgn
    for move in record.moves:
        node = node.add_variation(chess.Move.from_uci(move))
    return pgn.accept(FogOfWarExporter(fen))


def read_pgn(text: str) -> GameRecord:
    """The record of the first game of PGN text (see `iter_pgn`)."""
    for record in iter_pgn(text):
        return record
    raise ValueError("no game in the PGN text")


def iter_pgn(source: str | TextIO) -> Iterator[GameRecord]:
    """The records of the games of this variant in PGN text or an open text file, in order.

    Each is its main line, the moves python-chess's own reader gives as `mainline_moves()`:
    variations are skipped, never mixed in. A game without a Termination header gets the one
    its moves lead to.
    ValueError "PGN game N (White vs Black): ..." names the game and what is not a game of
    these rules in it: another variant, a start position `SelfPlayGame` refuses, a move that is
    not one of its moves there, a result or termination the moves do not give (see
    `GameRecord.check`).
    """
    handle = io.StringIO(source) if isinstance(source, str) else source
    for number in itertools.count(1):
        pgn = chess.pgn.read_game(handle, Visitor=FogOfWarBuilder)
        if pgn is None:
            return
        try:
            record = record_of(pgn)
        except ValueError as error:
            players = " vs ".join(pgn.headers.get(colour, "?")[:60] for colour in ("White", "Black"))
            raise ValueError(f"PGN game {number} ({players}): {error}") from None
        yield record


def record_of(pgn: FogOfWarGame) -> GameRecord:
    """The record of a game read by `FogOfWarBuilder`; ValueError if it is not a game."""
    if pgn.errors:
        raise ValueError(str(pgn.errors[0]))
    headers = pgn.headers
    result = headers.get("Result", "*")
    if pgn.movetext_result not in (None, result):
        raise ValueError(f"the Result header says {result} but the moves end with {pgn.movetext_result}")
    moves = [move.uci() for move in pgn.mainline_moves()]
    fen = headers.get("FEN", START_FEN)
    termination = headers.get("Termination")
    if termination is None:
        end = SelfPlayGame(fen)
        for move in moves:  # the builder played them already
            end.apply(move)
        termination = termination_of(end)
    record = GameRecord(
        white=headers.get("White", "?"),
        black=headers.get("Black", "?"),
        moves=moves,
        result=result,
        termination=termination,
        fen=fen,
    )
    record.check()
    return record


class FogOfWarGame(chess.pgn.Game):
    """A PGN game whose board is an ordinary board: python-chess has no board for this variant.
    `movetext_result` is the result token that ends its movetext, if one does."""

    movetext_result: str | None = None

    def board(self) -> chess.Board:
        return chess.Board(self.headers.get("FEN", START_FEN))


class MoveNames:
    """SAN texts of this game's moves, following the game along its main line.

    Moves are this game's own (`legal_actions_uci`), so python-chess's SAN is kept only where
    it names one of them alone; a shared text gives way to the fully disambiguated one.
    """

    def __init__(self, fen: str) -> None:
        self._game = SelfPlayGame(fen)

    def table(self, board: chess.Board) -> dict[str, chess.Move]:
        table: dict[str, chess.Move] = {}
        shared: set[str] = set()
        for move in map(chess.Move.from_uci, self._game.legal_actions_uci()):
            san = board.san(move).rstrip("+#")
            shared.update({san} & table.keys())
            table[san] = move
            table[long_san(board, move)] = move
        return {san: move for san, move in table.items() if san not in shared}

    def name(self, board: chess.Board, move: chess.Move) -> str:
        """Without "+" or "#": there is no check in this game."""
        san = board.san(move).rstrip("+#")
        return san if self.table(board).get(san) == move else long_san(board, move)

    def play(self, move: chess.Move) -> None:
        self._game.apply(move.uci())

    def ended(self) -> bool:
        """A king has been taken: python-chess's board took it off, this game ended there."""
        return self._game.is_terminal()


class FogOfWarExporter(chess.pgn.StringExporter):
    def __init__(self, fen: str) -> None:
        super().__init__(columns=80)
        self._names = MoveNames(fen)

    def visit_move(self, board: chess.Board, move: chess.Move) -> None:
        if board.turn == chess.WHITE:
            self.write_token(f"{board.fullmove_number}. ")
        elif self.force_movenumber:
            self.write_token(f"{board.fullmove_number}... ")
        self.write_token(self._names.name(board, move) + " ")
        self.force_movenumber = False
        self._names.play(move)


class FogOfWarBuilder(chess.pgn.GameBuilder[FogOfWarGame]):
    """Reads SAN against this game's moves rather than python-chess's legal moves, along the
    main line only, from the start position as `SelfPlayGame` reads it."""

    def __init__(self) -> None:
        super().__init__(Game=FogOfWarGame)
        self._names: MoveNames | None = None

    def end_headers(self) -> chess.pgn.SkipType | None:
        headers = self.game.headers
        if headers.get("Variant", VARIANT) != VARIANT:
            self.handle_error(ValueError(f"Variant {headers['Variant']!r} is not {VARIANT!r}"))
            return chess.pgn.SKIP
        fen = headers.get("FEN", START_FEN)
        try:
            normal = normalised_fen(fen)
        except ValueError:
            self.handle_error(ValueError(f"FEN {fen!r} is not a position this game accepts"))
            return chess.pgn.SKIP
        if "FEN" in headers:
            # python-chess reads the start from this header once the headers end: the one
            # spelling makes its board the position SelfPlayGame holds, en passant included.
            headers["FEN"] = normal
        self._names = MoveNames(normal)
        return None

    def begin_variation(self) -> chess.pgn.SkipType:  # type: ignore[override]  # SKIP is how a visitor skips one
        return chess.pgn.SKIP

    def end_variation(self) -> None:
        """The end of a skipped variation: there is no variation to close."""

    def begin_parse_san(self, board: chess.Board, san: str) -> chess.pgn.SkipType | None:
        assert self._names is not None  # end_headers made it, or the game was skipped
        move = None if self._names.ended() else self._names.table(board).get(san.rstrip("+#"))
        if move is None:
            self.handle_error(ValueError(f"{san!r} is not a move of {board.fen(en_passant='fen')}"))
        else:
            self.visit_move(board, move)
            board.push(move)
            self._names.play(move)
        return chess.pgn.SKIP

    def visit_result(self, result: str) -> None:
        self.game.movetext_result = result
        super().visit_result(result)

    def handle_error(self, error: Exception) -> None:
        """Kept for `record_of` to raise, not logged; the unknown variant is this one."""
        if str(error) != f"unsupported variant: {VARIANT}":
            self.game.errors.append(error)


def long_san(board: chess.Board, move: chess.Move) -> str:
    piece = board.piece_at(move.from_square)
    letter = piece.symbol().upper() if piece is not None and piece.piece_type != chess.PAWN else ""
    capture = "x" if board.piece_at(move.to_square) is not None or board.is_en_passant(move) else ""
    promotion = f"={chess.piece_symbol(move.promotion).upper()}" if move.promotion else ""
    return f"{letter}{chess.square_name(move.from_square)}{capture}{chess.square_name(move.to_square)}{promotion}"


__all__ = ["VARIANT", "iter_pgn", "read_pgn", "to_pgn"]
