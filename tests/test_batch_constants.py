"""quelmora_batch's constants name what the observation, the action index and the record hold:
each is checked against what the extension writes for known positions, read by python-chess."""

import struct

import chess
import numpy as np
import pytest

import quelmora_batch as qb
from quelmora import SelfPlayGame

FENS = [
    chess.STARTING_FEN,
    "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4",
    "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R b Kq - 4 4",
    "4k3/8/8/3q4/8/8/1P6/R3K3 b Q - 0 1",
    "r3k2r/p6p/8/8/3N4/8/PPP5/4K3 w kq - 0 1",
]
KINDS = [chess.PAWN, chess.KNIGHT, chess.BISHOP, chess.ROOK, chess.QUEEN, chess.KING]


def observation(fen, oracle):
    out = np.full((64, qb.CHANNELS), np.nan, np.float32)
    return qb.write_observation(SelfPlayGame(fen), out, oracle)


def true_square(board, out_square):
    """The board's square at an out-square: the ranks are mirrored when Black is to move."""
    return out_square if board.turn == chess.WHITE else chess.square_mirror(out_square)


def presence(board):
    """Own pieces by kind, the opponent's by kind and empty squares, per out-square: (64, 13)."""
    rows = np.zeros((64, 13), np.float32)
    for o in range(64):
        piece = board.piece_at(true_square(board, o))
        if piece is None:
            rows[o, 12] = 1.0
        else:
            rows[o, KINDS.index(piece.piece_type) + (0 if piece.color == board.turn else 6)] = 1.0
    return rows


def test_start_fen_is_the_standard_start():
    assert qb.START_FEN == chess.STARTING_FEN
    assert qb.position_fen(SelfPlayGame()) == qb.START_FEN
    assert qb.GameBatch(1).to_bytes() == qb.GameBatch.from_fens([qb.START_FEN]).to_bytes()


@pytest.mark.parametrize("fen", FENS)
def test_actions_is_the_width_of_the_legal_mask(fen):
    assert qb.ACTIONS == qb.GameBatch.ACTIONS
    game = SelfPlayGame(fen)
    mask = qb.write_legal_mask(game, np.zeros(qb.ACTIONS, np.bool_))
    assert np.flatnonzero(mask).tolist() == sorted({game.action_index(m) for m in game.legal_actions_uci()})


def test_record_version_is_the_header_s_version():
    data = bytearray(qb.GameBatch(2).to_bytes())
    assert struct.unpack_from("<I", data, 8) == (qb.RECORD_VERSION,)
    struct.pack_into("<I", data, 8, qb.RECORD_VERSION + 1)
    with pytest.raises(ValueError, match="version"):
        qb.GameBatch.from_bytes(data)


@pytest.mark.parametrize("fen", FENS)
def test_presence_channels_show_the_board_without_fog(fen):
    seen, truth = observation(fen, oracle=True), presence(chess.Board(fen))
    assert np.array_equal(seen[:, qb.OWN_PIECES : qb.OWN_PIECES + 6], truth[:, :6])
    assert np.array_equal(seen[:, qb.ENEMY_PIECES : qb.ENEMY_PIECES + 6], truth[:, 6:12])
    assert np.array_equal(seen[:, qb.EMPTY], truth[:, 12])
    assert not seen[:, qb.FOG].any()


@pytest.mark.parametrize("fen", FENS)
def test_fog_marks_every_square_not_shown(fen):
    fogged, seen = observation(fen, oracle=False), observation(fen, oracle=True)
    shown = fogged[:, qb.FOG] == 0.0
    assert 0 < shown.sum() < 64
    columns = np.r_[qb.OWN_PIECES : qb.OWN_PIECES + 6, qb.ENEMY_PIECES : qb.ENEMY_PIECES + 6, qb.EMPTY]
    assert np.array_equal(fogged[shown][:, columns], seen[shown][:, columns])
    assert not fogged[~shown][:, columns].any()


@pytest.mark.parametrize("fen", FENS)
def test_beliefs_on_seen_squares_are_what_is_seen(fen):
    fogged = observation(fen, oracle=False)
    shown = fogged[:, qb.FOG] == 0.0
    believed = fogged[:, qb.BELIEF : qb.BELIEF + 12]
    assert np.array_equal(believed[shown], presence(chess.Board(fen))[shown, :12])
    assert np.array_equal(fogged[shown, qb.BELIEF_EMPTY], fogged[shown, qb.EMPTY])
    assert (fogged[shown, qb.STALENESS] == 1.0).all() and (fogged[~shown, qb.STALENESS] < 1.0).all()


@pytest.mark.parametrize("fen", FENS)
@pytest.mark.parametrize("oracle", [False, True])
def test_castling_rights_of_the_side_to_move(fen, oracle):
    board, flat = chess.Board(fen), observation(fen, oracle).ravel()
    rights = [board.has_kingside_castling_rights(board.turn), board.has_queenside_castling_rights(board.turn)]
    assert flat[[qb.CASTLING, qb.CHANNELS + qb.CASTLING + 1]].tolist() == [float(r) for r in rights]
    planes = observation(fen, oracle)[:, qb.CASTLING : qb.CASTLING + 2].copy()
    planes[0, 0] = planes[1, 1] = 0.0
    assert not planes.any()


@pytest.mark.parametrize("fen", FENS)
def test_material_counts_the_opponent_s_missing_pieces(fen):
    board = chess.Board(fen)
    counts = [len(board.pieces(kind, not board.turn)) for kind in KINDS[:5]]
    missing = [(start - n) / start for start, n in zip([8, 2, 2, 2, 1], counts)]
    planes = observation(fen, oracle=False)[:, qb.MATERIAL : qb.MATERIAL + 5]
    assert np.array_equal(planes, np.tile(np.float32(missing), (64, 1)))
    assert planes.shape[1] == qb.CHANNELS - qb.MATERIAL  # the last group
