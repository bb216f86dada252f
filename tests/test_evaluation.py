"""`quelmora_rl.evaluate` and the arena's matches of bot objects and batched players, played on
one GameBatch: the same games as the arena's workers play, whatever form a player takes."""

import numpy as np
import pytest

from quelmora_rl import evaluate
from quelmora_rl.arena import play_match
from quelmora_rl.bots import GreedyBot, RandomBot
from quelmora_rl.evaluation import of_points
from quelmora_rl.records import replay


class FirstMove:
    """A bot that plays the first of its legal moves."""

    def choose(self, view):
        return view.legal_moves[0]


def first_moves(compact, legal_actions, counts):
    """The batched form of FirstMove: move number 0 where it is to move, -1 elsewhere."""
    assert compact.shape == (len(counts), 200) and legal_actions.shape[0] == len(counts)
    return np.where(counts > 0, 0, -1)


class BatchedFirstMove:
    def __init__(self):
        self.calls, self.resets = 0, []

    def reset(self, rows, seeds):
        self.resets.append((list(rows), list(seeds)))

    def choose_batch(self, compact, legal_actions, counts):
        self.calls += 1
        return first_moves(compact, legal_actions, counts)


def moves_and_results(match):
    return [(record.white, record.black, record.moves, record.result, record.termination) for record in match.records]


@pytest.mark.parametrize(
    "a, b, a_object, b_object",
    [
        ("greedy", "random", GreedyBot(seed=12), RandomBot(seed=34)),
        ("random", "greedy", RandomBot(seed=1), GreedyBot(seed=2)),
    ],
)
def test_bot_objects_on_the_batch_play_the_games_the_arena_s_workers_play(a, b, a_object, b_object):
    """Each game's copy of an object is reseeded as the arena seeds a named bot."""
    by_name = play_match(a, b, 8, seed=3, workers=1, swap=True, max_plies=120)
    by_object = play_match(a_object, b_object, 8, seed=3, swap=True, max_plies=120)
    names = {"GreedyBot": "greedy", "RandomBot": "random"}
    renamed = [(names[w], names[k], moves, result, end) for w, k, moves, result, end in moves_and_results(by_object)]
    assert renamed == moves_and_results(by_name)
    assert [r.seed for r in by_object.records] == [r.seed for r in by_name.records]
    evaluation = evaluate(a, b, games=8, seed=3, max_plies=120)
    assert (evaluation.wins, evaluation.draws, evaluation.losses) == (by_name.wins, by_name.draws, by_name.losses)
    assert evaluation.plies == sum(record.plies for record in by_name.records)


def test_a_batched_player_plays_as_its_per_view_form_called_once_per_ply():
    batched = BatchedFirstMove()
    by_batch = play_match(batched, "random", 6, seed=5, swap=True, max_plies=60)
    by_view = play_match(FirstMove(), "random", 6, seed=5, swap=True, max_plies=60)
    assert [r.moves for r in by_batch.records] == [r.moves for r in by_view.records]
    assert [r.white for r in by_batch.records[:2]] == ["BatchedFirstMove", "random"]  # colours swap
    assert batched.calls == max(r.plies for r in by_batch.records)  # every game moved at each call
    # reseeded once, each game with the seed a named bot of its colour would be made with
    own_settings = [r.white_settings if k % 2 == 0 else r.black_settings for k, r in enumerate(by_batch.records)]
    assert batched.resets == [(list(range(6)), [settings["seed"] for settings in own_settings])]
    for record in by_batch.records:
        replay(record)  # the moves are legal and give the recorded result


@pytest.mark.parametrize(
    "reply, error, message",
    [
        (
            lambda compact, legal, counts: np.where(counts > 0, counts, -1),
            ValueError,
            r"chose move \d+ in game \d+, which has",
        ),
        (lambda compact, legal, counts: np.zeros(len(counts), np.float32), TypeError, "must be integer"),
        (lambda compact, legal, counts: np.zeros(len(counts) + 1, np.int32), ValueError, "shape"),
    ],
)
def test_a_batched_player_s_wrong_replies_are_refused(reply, error, message):
    with pytest.raises(error, match=message):
        evaluate(reply, "random", games=3, seed=0)


def test_a_bot_object_s_illegal_move_and_players_of_no_kind_are_refused():
    class Stubborn:
        def choose(self, view):
            return "e2e4"

    with pytest.raises(ValueError, match="'Stubborn' chose 'e2e4', which is not one of its legal moves"):
        evaluate("random", Stubborn(), games=2, seed=0)
    with pytest.raises(TypeError, match="a player must be a bot's name"):
        evaluate(5, "random", games=2)
    with pytest.raises(ValueError, match="leave out address"):
        play_match(FirstMove(), "random", 2, address="auto")


@pytest.mark.parametrize(
    "points, wins, draws, losses",
    [
        ([1.0, 1.0, 0.5, 0.0], 2, 1, 1),
        ([1.0] * 5, 5, 0, 0),
        ([0.5, 0.0, 0.0], 0, 1, 2),
    ],
)
def test_an_evaluation_counts_the_results_and_brackets_the_score(points, wins, draws, losses):
    evaluation = of_points(points)
    assert (evaluation.wins, evaluation.draws, evaluation.losses, evaluation.games) == (
        wins,
        draws,
        losses,
        len(points),
    )
    assert evaluation.score == pytest.approx(sum(points) / len(points)) == evaluation.elo.score
    assert 0.0 <= evaluation.score_low <= evaluation.score <= evaluation.score_high <= 1.0
    assert f"{wins}-{draws}-{losses}, score " in str(evaluation)


def test_evaluate_gives_the_same_result_for_the_same_seed():
    class Sampler:
        """A batched random player whose stream is fixed by the seed it is made with."""

        def __init__(self, seed):
            self.rng = np.random.default_rng(seed)

        def __call__(self, compact, legal, counts):
            return (self.rng.random(len(counts)) * np.maximum(counts, 1)).astype(np.int64)

    results = [evaluate(Sampler(0), "greedy", games=10, seed=7, max_plies=80) for _ in range(2)]
    assert results[0] == results[1] and results[0].games == 10
