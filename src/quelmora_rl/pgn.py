"""PGN through python-chess for a game without check.

python-chess knows no board for this variant and calls some of its moves illegal (a king
stepping into check, the capture of a king), so the text is written and read against this
game's own moves: a python-chess `Game` whose board is an ordinary board, an exporter that names
each move by its SAN where that names one of this game's moves alone, and a reader that looks
SAN up among them and pushes without python-chess's legality test.
"""

from __future__ import annotations

import io

import chess
import chess.pgn

from quelmora import SelfPlayGame
from quelmora_rl.records import START_FEN, GameRecord, replay

VARIANT = "Fog of War"


def to_pgn(record: GameRecord) -> str:
    """The game as PGN text, with a Variant header, the result, and moves in SAN.

    There is no check in this game, so python-chess calls some of its moves illegal (a king
    stepping into check, the capture of a king): they are pushed without its legality test, and
    a SAN text that would not name exactly one of this game's moves is written fully
    disambiguated ("Ng1f3"); no move carries "+" or "#". `read_pgn` reads the text back.
    """
    replay(record)
    pgn = FogOfWarGame()
    pgn.headers.update({"Event": "quelmora game", "White": record.white, "Black": record.black,
                        "Result": record.result, "Variant": VARIANT, "Termination": record.termination})
    if record.fen != START_FEN:
        pgn.headers.update({"FEN": record.fen, "SetUp": "1"})
    node: chess.pgn.GameNode = pgn
    for move in record.moves:
        node = node.add_variation(chess.Move.from_uci(move))
    return pgn.accept(FogOfWarExporter(record.fen))


def read_pgn(text: str) -> GameRecord:
    """The record of one PGN game of this variant (its main line), as `to_pgn` writes it."""
    pgn = chess.pgn.read_game(io.StringIO(text), Visitor=FogOfWarBuilder)
    if pgn is None:
        raise ValueError("no game in the PGN text")
    if pgn.errors:
        raise ValueError(f"PGN not readable: {pgn.errors[0]}")
    headers = pgn.headers
    return GameRecord(
        white=headers.get("White", "?"), black=headers.get("Black", "?"),
        moves=[move.uci() for move in pgn.mainline_moves()], result=headers.get("Result", "*"),
        termination=headers.get("Termination", "king_captured"), fen=headers.get("FEN", START_FEN),
    )


class FogOfWarGame(chess.pgn.Game):
    """A PGN game whose board is an ordinary board: python-chess has no board for this variant."""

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
    """Reads SAN against this game's moves rather than python-chess's legal moves."""

    def __init__(self) -> None:
        super().__init__(Game=FogOfWarGame)
        self._names: MoveNames | None = None

    def begin_parse_san(self, board: chess.Board, san: str) -> chess.pgn.SkipType | None:
        if self._names is None:
            self._names = MoveNames(board.fen())
        move = self._names.table(board).get(san.rstrip("+#"))
        if move is None:
            self.handle_error(ValueError(f"{san!r} is not a move of {board.fen()}"))
        else:
            self.visit_move(board, move)
            board.push(move)
            self._names.play(move)
        return chess.pgn.SKIP

    def handle_error(self, error: Exception) -> None:
        if str(error) != f"unsupported variant: {VARIANT}":
            super().handle_error(error)


def long_san(board: chess.Board, move: chess.Move) -> str:
    piece = board.piece_at(move.from_square)
    letter = piece.symbol().upper() if piece is not None and piece.piece_type != chess.PAWN else ""
    capture = "x" if board.piece_at(move.to_square) is not None or board.is_en_passant(move) else ""
    promotion = f"={chess.piece_symbol(move.promotion).upper()}" if move.promotion else ""
    return f"{letter}{chess.square_name(move.from_square)}{capture}{chess.square_name(move.to_square)}{promotion}"


__all__ = ["VARIANT", "read_pgn", "to_pgn"]
