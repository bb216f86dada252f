"""GameBatch.from_fens(..., allow_king_capture=True) builds positions that chess refuses but a game
reaches, where the side to move can take the king, and still refuses what no game can hold."""

import chess
import numpy as np
import pytest

from quelmora import SelfPlayGame
from quelmora_batch import CHANNELS, FOG, STALENESS, GameBatch, position_fen, write_observation

# Each with the king capture that python-chess offers among its pseudo-legal moves.
KING_CAPTURES = [
    pytest.param("rnb1kbnr/pppp1ppp/4p3/8/6Pq/P4P2/1PPPP2P/RNBQKBNR b KQkq - 0 1", "h4e1", id="queen takes"),
    pytest.param("4k3/8/8/8/8/8/8/R3K2r b Q - 0 1", "h1e1", id="rook takes, castling right kept"),
    pytest.param("8/8/8/3kK3/8/8/8/8 w - - 0 1", "e5d5", id="kings side by side"),
    pytest.param("8/8/8/8/8/3n4/8/4K2k b - - 0 1", "d3e1", id="knight takes"),
    pytest.param("4k3/3P4/8/8/8/8/8/4K3 w - - 0 1", "d7e8", id="pawn takes"),
    pytest.param("8/8/8/8/3pP3/8/8/1kK5 b - e3 0 1", "b1c1", id="with en passant"),
]
# A king capture is possible in each of these too; what else they hold no game can hold.
NEVER = [
    pytest.param("4k3/8/8/8/8/8/8/4K2K b - - 0 1", id="two white kings"),
    pytest.param("8/8/8/8/8/8/8/r3K3 b - - 0 1", id="no black king"),
    pytest.param("4k3/8/8/8/8/8/8/r3K3 b K - 0 1", id="castling right without its rook"),
    pytest.param("4k3/8/8/8/8/8/8/r3K3 x - - 0 1", id="no side to move"),
]


@pytest.mark.parametrize("fen, capture", KING_CAPTURES)
def test_a_king_capture_position_is_built_only_when_allowed(fen, capture):
    with pytest.raises(ValueError, match=r"Invalid FEN string \(fens\[1\]\)"):
        GameBatch.from_fens([chess.STARTING_FEN, fen])
    game = GameBatch.from_fens([chess.STARTING_FEN, fen], allow_king_capture=True).game(1)
    board = chess.Board(fen)
    assert position_fen(game) == board.fen(en_passant="fen")
    assert sorted(game.legal_actions_uci()) == sorted(m.uci() for m in board.pseudo_legal_moves)
    mover_is_white = board.turn == chess.WHITE
    game.apply(capture)
    assert game.is_terminal() and game.terminal_value(mover_is_white) == 1.0


@pytest.mark.parametrize("fen, capture", KING_CAPTURES)
def test_the_side_to_move_has_looked_once(fen, capture):
    # As SelfPlayGame(fen) starts a game: what it sees is fresh, the rest has aged one look.
    game = GameBatch.from_fens([fen], allow_king_capture=True).game(0)
    planes = write_observation(game, np.empty((64, CHANNELS), np.float32))
    seen = planes[:, FOG] == 0.0
    assert (planes[seen, STALENESS] == 1.0).all()
    assert (planes[~seen, STALENESS] == SelfPlayGame().encode_flattened()[63 * CHANNELS + STALENESS]).all()
    again = GameBatch.from_bytes(GameBatch.from_games([game]).to_bytes())  # the record reader accepts it
    assert again.to_bytes() == GameBatch.from_games([game]).to_bytes()


def test_positions_chess_accepts_are_built_alike():
    fens = [chess.STARTING_FEN, "r3k2r/8/8/8/3pP3/8/8/R3K2R b KQkq e3 0 1", "4k3/8/8/8/8/8/8/4K3 b - - 0 1"]
    allowed = GameBatch.from_fens(fens, allow_king_capture=True)
    assert allowed.to_bytes() == GameBatch.from_fens(fens).to_bytes()


@pytest.mark.parametrize("fen", NEVER)
def test_what_no_game_holds_is_still_refused(fen):
    with pytest.raises(ValueError, match=r"Invalid FEN string \(fens\[0\]\)"):
        GameBatch.from_fens([fen], allow_king_capture=True)


@pytest.mark.parametrize(
    "call, words",
    [
        (lambda: GameBatch.from_fens([chess.STARTING_FEN], allow_king_capture=1), "argument 'allow_king_capture'"),
        (lambda: GameBatch.from_fens([chess.STARTING_FEN], 1, True), "at most 2 positional arguments"),
    ],
)
def test_the_flag_is_a_keyword_bool(call, words):
    with pytest.raises(TypeError, match=words):
        call()


def test_numpy_s_bool_is_a_flag():
    assert len(GameBatch.from_fens([chess.STARTING_FEN], allow_king_capture=np.bool_(True))) == 1
