"""Bots see only their view, are deterministic for a seed, and greedy grabs what it should."""

from __future__ import annotations

import gc
import subprocess
import sys
import types
from pathlib import Path
from typing import Any

import numpy as np
import pytest

from quelmora import SelfPlayGame
from quelmora_batch import ACTIONS, CHANNELS, START_FEN, GameBatch
from quelmora_rl.bots import Bot, GreedyBot, RandomBot, SearchBot, make, view_of

ROOT = Path(__file__).resolve().parents[1]
BOTS = ["random", "greedy", "search"]


def reachable(root: object) -> list[object]:
    """Every object reachable from `root` through references the garbage collector knows,
    short of classes and modules (through those, everything alive is reachable)."""
    seen: dict[int, object] = {}
    stack = [root]
    while stack:
        item = stack.pop()
        if id(item) not in seen:
            seen[id(item)] = item
            if not isinstance(item, (type, types.ModuleType)):
                stack.extend(gc.get_referents(item))
    return list(seen.values())


def play(white: Bot, black: Bot, plies: int) -> list[str]:
    game, moves = SelfPlayGame(), []
    for ply in range(plies):
        if game.is_terminal() or not game.legal_actions_uci():
            break
        moves.append((white if game.turn else black).choose(view_of(game, ply)))
        game.apply(moves[-1])
    return moves


def after(fen: str, *moves: str) -> SelfPlayGame:
    game = SelfPlayGame(fen)
    for move in moves:
        game.apply(move)
    return game


def test_a_view_holds_nothing_of_the_game() -> None:
    game = after(START_FEN, "e2e4", "d7d5")
    view = view_of(game, ply=2)
    assert not any(isinstance(item, SelfPlayGame) for item in reachable(view))
    assert not view.observation.flags.writeable and not view.action_indices.flags.writeable


def games_to_view() -> list[SelfPlayGame]:
    """Positions of random games with either side to move, a promotion, a side without moves."""
    batch = GameBatch(24)
    batch.random_playouts(3, max_plies=60)
    played = [batch.game(i) for i in range(24)]
    fens = ["KP6/PP6/8/8/8/8/8/7k w - - 0 1", "r1n1k3/1P6/8/8/8/8/8/4K3 w - - 0 1"]
    return [SelfPlayGame(), after(START_FEN, "e2e4"), *map(SelfPlayGame, fens), *played]


@pytest.mark.parametrize("game", games_to_view())
def test_a_view_holds_what_the_game_methods_give(game: SelfPlayGame) -> None:
    view = view_of(game, ply=7)
    moves = game.legal_actions_uci()
    expected = np.asarray(game.encode_flattened(), np.float32).reshape(64, CHANNELS)
    assert view.observation.dtype == np.float32 and view.observation.tobytes() == expected.tobytes()
    assert view.legal_moves == tuple(moves)
    assert view.action_indices.dtype == np.int32
    assert view.action_indices.tolist() == [game.action_index(m) for m in moves]
    assert (view.white, view.ply) == (bool(game.turn), 7)


# Each pair differs only on squares the side to move does not see, with the same material, and
# the same moves (seen or not) lead to the position in both.
SAME_KNOWLEDGE = [
    (START_FEN, "r1bqkbnr/pppppppp/n7/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", []),
    (START_FEN, "r1bqkbnr/pppppppp/2n5/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", ["e2e4", "d7d5", "e4e5", "g8f6"]),
    ("r3k3/8/8/3p4/4P3/1q6/8/4K3 w - - 0 1", "4k2r/8/8/3p4/4P3/1q6/8/4K3 w - - 0 1", []),
    ("4k3/1n6/8/2P5/8/8/8/R3K3 b - - 0 1", "4k3/1n6/8/2P5/8/8/8/4K2R b - - 0 1", []),
]


@pytest.mark.parametrize("name", BOTS)
@pytest.mark.parametrize("first, second, moves", SAME_KNOWLEDGE)
def test_the_same_knowledge_gives_the_same_move(name: str, first: str, second: str, moves: list[str]) -> None:
    views = [view_of(after(fen, *moves)) for fen in (first, second)]
    assert np.array_equal(views[0].observation, views[1].observation)
    assert views[0].legal_moves == views[1].legal_moves
    for seed in range(3):
        assert make(name, seed=seed).choose(views[0]) == make(name, seed=seed).choose(views[1])


@pytest.mark.parametrize("name", BOTS)
def test_a_seeded_bot_plays_the_same_game(name: str) -> None:
    games = [play(make(name, seed=5), make(name, seed=6), plies=40) for _ in range(2)]
    assert games[0] == games[1]
    assert games[0] != play(make(name, seed=7), make(name, seed=6), plies=40)


@pytest.mark.parametrize("name", BOTS)
def test_a_reseeded_bot_plays_as_one_made_with_that_seed(name: str) -> None:
    """Whatever it has drawn before, a bot told `seed(s)` plays as `make(name, seed=s)`."""
    used = make(name, seed=1)
    play(used, make(name, seed=2), plies=10)
    used.seed(5)  # type: ignore[attr-defined]
    assert play(used, make(name, seed=6), plies=40) == play(make(name, seed=5), make(name, seed=6), plies=40)


# (position, moves to reach it, what greedy must play)
GRABS = [
    # the rook can take the queen or, up the h-file, the king the black king just stepped onto
    ("6k1/8/8/1q5R/8/8/8/4K3 b - - 0 1", ["g8h8"], {"h5h8"}),
    # a queen and a pawn to take: the queen
    ("4k3/7q/8/3p3R/4P3/8/8/4K3 w - - 0 1", [], {"h5h7"}),
    # two pawns to take: either
    ("4k3/8/8/3p1p2/4P3/8/8/4K3 w - - 0 1", [], {"e4d5", "e4f5"}),
]


@pytest.mark.parametrize("fen, moves, expected", GRABS)
def test_greedy_grabs_the_king_else_the_most_valuable_piece(fen: str, moves: list[str], expected: set[str]) -> None:
    view = view_of(after(fen, *moves))
    assert {GreedyBot(seed=s).choose(view) for s in range(8)} == expected


def test_search_takes_a_king_it_sees() -> None:
    view = view_of(after("6k1/8/8/1q5R/8/8/8/4K3 b - - 0 1", "g8h8"))
    assert SearchBot(seed=0).choose(view) == "h5h8"


def test_search_keeps_its_king_out_of_a_queen_s_reach() -> None:
    """The knight shows the queen on c2; any king step onto the second rank loses the king."""
    view = view_of(SelfPlayGame("7k/8/8/8/8/N7/2q5/5K2 w - - 0 1"))
    assert all(SearchBot(seed=s).choose(view) not in {"f1e2", "f1f2", "f1g2"} for s in range(8))


def factory(seed: int = 0) -> RandomBot:
    return RandomBot(seed=seed + 1)


def test_make_takes_built_in_names_and_module_callables() -> None:
    view = view_of(SelfPlayGame())
    assert isinstance(make("greedy"), GreedyBot) and isinstance(make("search"), SearchBot)
    assert make("test_bots:factory", seed=2).choose(view) == RandomBot(seed=3).choose(view)
    with pytest.raises(ValueError, match="unknown bot 'grredy'"):
        make("grredy")


# ---- TorchPolicy ------------------------------------------------------------------------


def favouring(index: int, flat: bool = False) -> Any:
    """A model whose logits are highest at `index`, then fall with the index: a linear layer
    of zero weights on the flattened observation (2240 inputs: it refuses a (64, 35) one)."""
    torch = pytest.importorskip("torch")
    layer = torch.nn.Linear(64 * CHANNELS, ACTIONS)
    with torch.no_grad():
        layer.weight.zero_()
        layer.bias.copy_(-torch.arange(ACTIONS, dtype=torch.float32))
        layer.bias[index] = 1.0
    return layer if flat else torch.nn.Sequential(torch.nn.Flatten(start_dim=-2), layer)


@pytest.mark.parametrize("flat", [False, True])
def test_torch_policy_plays_the_best_legal_index(flat: bool) -> None:
    pytest.importorskip("torch")
    from quelmora_rl.bots import TorchPolicy

    game = SelfPlayGame()
    e2e4 = game.action_index("e2e4")
    assert TorchPolicy(favouring(e2e4, flat), flat=flat).choose(view_of(game)) == "e2e4"
    # the highest score of all is at an index no legal move has: the best legal one wins
    illegal = game.action_index("e2e5")
    assert TorchPolicy(favouring(illegal, flat), flat=flat).choose(view_of(game)) == min(
        game.legal_actions_uci(), key=game.action_index
    )


def test_sampled_torch_policy_is_seeded() -> None:
    torch = pytest.importorskip("torch")
    from quelmora_rl.bots import TorchPolicy
    from quelmora_rl.bots.torch_policy import policy_network

    torch.manual_seed(0)
    model = policy_network(hidden=8)
    games = [
        play(TorchPolicy(model, sample=True, seed=s), TorchPolicy(model, sample=True, seed=s + 1), 30)
        for s in (4, 4, 9)
    ]
    assert games[0] == games[1] != games[2]


def test_the_trained_example_network_loads_as_a_bot(tmp_path: Path) -> None:
    torch = pytest.importorskip("torch")
    from quelmora_rl.bots import TorchPolicy

    run = subprocess.run(
        [
            sys.executable,
            str(ROOT / "examples" / "train_policy.py"),
            "--seconds",
            "0.5",
            "--batch-games",
            "2",
            "--eval-games",
            "2",
            "--hidden",
            "16",
            "--save",
            "policy.pt",
        ],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert run.returncode == 0, run.stderr
    bot = TorchPolicy.load(tmp_path / "policy.pt")
    view = view_of(SelfPlayGame())
    state = torch.load(tmp_path / "policy.pt", weights_only=True)
    assert torch.equal(bot.model.state_dict()["3.bias"], state["3.bias"])
    assert bot.choose(view) in view.legal_moves
